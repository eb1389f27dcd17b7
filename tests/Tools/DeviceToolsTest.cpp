// The device tools against fake-live: parameters by raw value, by calibration and by
// search; Racks, lists, loading by URI and by name, deletion, search, invalidation.

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "DeviceToolsFixture.h"
#include "Tools/DeviceCalibration/CalibrationStore.h"
#include "Tools/Device/DeviceTools.h"

using namespace melko;
using fakelive::CommandError;
using fakelive::Fault;

namespace {

// Bass (model track 2) carries an EQ Eight at device 1; Vocals (track 3) a
// Compressor at 0 and an Auto Filter at 1.
struct Devices : test::DeviceToolsFixture {
    // The tools take the store from the registry's context, so a test can exchange it before its
    // first call, as the one with its own folder does.
    Devices() : DeviceToolsFixture({registerDeviceTools}) {
        registry->context().calibrationStore = CalibrationStore::shared();
    }
    // Both indexes count from 0, while the tools count tracks from 1: parameter(1, 1, ...) reads
    // the EQ Eight that eq() addresses as track 2, device 1. The name must match exactly, and a
    // missing one throws. The reference points into the live set and is valid as long as the
    // device stays in place.
    const fakelive::LiveParameter& parameter(int track, int device, const std::string& name) {
        for (const auto& p :
             live.set().tracks[static_cast<std::size_t>(track)].devices[static_cast<std::size_t>(device)].parameters)
            if (p.name == name) return p;
        throw std::runtime_error("no parameter " + name);
    }
};

// Track numbers start at 1 and device numbers at 0 here. Both replace any that the arguments
// already hold.
Json eq(Json args) {
    args["track_index"] = 2;
    args["device_index"] = 1;
    return args;
}

// The Compressor, or with "device_index" 1 the Auto Filter.
Json compressor(Json args) {
    args["track_index"] = 3;
    // Set only when absent, so that a case can name device 1 and reach the Auto Filter through the
    // same helper.
    if (!args.contains("device_index")) args["device_index"] = 0;
    return args;
}

}  // namespace

TEST(DeviceTools, ARawValueWinsAndIsSentAsGiven) {
    Devices d;
    // The raw value comes as text and contradicts display_value. It must reach Live as the number
    // -3 with 5 dB ignored; a converted display value would leave a calibration_method in the
    // result.
    const Json result = d.call("set_device_parameter",
                               eq({{"parameter_name", "1 gain a"}, {"value", "-3"}, {"display_value", "5 dB"}}));
    EXPECT_EQ(result["display_value"], "-3.0 dB");
    EXPECT_FALSE(result.contains("calibration_method"));
    EXPECT_EQ(d.parameter(1, 1, "1 Gain A").value, -3);
    // The read comes first because the name has to be resolved to a parameter; after it the value
    // takes one write and no sweep.
    EXPECT_EQ(d.sentTypes(), (std::vector<std::string>{"get_device_parameters", "set_device_parameter"}));
    EXPECT_EQ(d.sent("set_device_parameter")[0].params->at("value"), -3.0);
}

TEST(DeviceTools, CalibratedParametersTakeOneWrite) {
    Devices d;
    struct Case {
        const char* name;
        const char* display;
        const char* shown;
    };
    // The store turns the text into a raw value before it is sent. The display in the result comes
    // from the reply to the write, so 2.5 kHz returns as 2.50 kHz and 2 as 2.00; the request is
    // therefore reported beside it.
    const Case cases[] = {
        {"1 Frequency A", "2.5 kHz", "2.50 kHz"},
        {"1 Resonance A", "2", "2.00"},         // calibrated as "1 Q A"
        {"1 Filter Type A", "3 Bell", "Bell"},  // a label reached through a number
        {"1 Gain A", "-4.5 dB", "-4.5 dB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One fixture serves all the cases, so the commands of the case before must be cleared or
        // the exact list below would not match.
        d.live.clearReceived();
        const Json result =
            d.call("set_device_parameter", eq({{"parameter_name", c.name}, {"display_value", c.display}}));
        EXPECT_EQ(result["calibration_method"], "calibrated");
        EXPECT_EQ(result["requested_display_value"], c.display);
        EXPECT_EQ(result["display_value"], c.shown);
        EXPECT_EQ(d.sentTypes(), (std::vector<std::string>{"get_device_parameters", "set_device_parameter"}));
    }
}

TEST(DeviceTools, TestsMayGiveTheStoreAFolderOfTheirOwn) {
    Devices d;
    QTemporaryDir dir;
    // The folder is empty, so the store knows no device, and a parameter that was converted
    // directly above has to be searched. With bounds of -15 and 15 dB the halving probes 0 and
    // then -7.5, which is the target exactly.
    d.registry->context().calibrationStore = std::make_shared<const CalibrationStore>(dir.path());
    const Json result =
        d.call("set_device_parameter", eq({{"parameter_name", "1 Gain A"}, {"display_value", "-7.5 dB"}}));
    EXPECT_EQ(result["calibration_method"], "binary_search");
    EXPECT_EQ(result["status"], "success");
    EXPECT_EQ(d.parameter(1, 1, "1 Gain A").value, -7.5);
}

TEST(DeviceTools, WithoutACalibrationTheValueIsSearchedInAtMostSevenProbes) {
    struct Case {
        const char* what;
        Json args;
        const char* status;
        const char* shown;
    };
    // The probes halve the raw range. Threshold runs from -60 to 0 dB over raw 0 to 1, so -15 dB
    // is met by the second probe: 0.5 shows -30 dB and 0.75 shows -15 dB. For 0 dB the halving
    // nears 1 from below and ends at the seventh probe, 1 - 1/128 = 0.9921875, which is -0.47 dB.
    // Choosing by index skips the calibration even on a device that has one.
    const Case cases[] = {
        {"linear decibels", compressor({{"parameter_name", "thresh"}, {"display_value", "-15 dB"}}), "success",
         "-15.0 dB"},
        {"a logarithmic frequency",
         compressor({{"device_index", 1}, {"parameter_name", "Frequency"}, {"display_value", "1 kHz"}}), "approximate",
         "1.03 kHz"},
        {"a calibrated device by index", eq({{"parameter_index", 4}, {"display_value", "3 dB"}}), "success", "3.0 dB"},
        // Measured against 0.001 dB, the last probe's -0.47 dB is far off.
        {"a target of 0 dB", compressor({{"parameter_name", "Threshold"}, {"display_value", "0 dB"}}), "approximate",
         "-0.5 dB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh fixture for each case keeps the command counts separate and undoes the last
        // parameter write.
        Devices d;
        const Json result = d.call("set_device_parameter", c.args);
        EXPECT_EQ(result["status"], c.status) << result.dump();
        EXPECT_EQ(result["calibration_method"], "binary_search");
        EXPECT_EQ(result["display_value"], c.shown);
        EXPECT_EQ(result["requested_display_value"], c.args["display_value"]);
        const auto sweeps = d.sent("sweep_parameter");
        ASSERT_EQ(sweeps.size(), 1u);
        // Two steps are enough, as the search needs just the ends of the range with their
        // displays.
        EXPECT_EQ(sweeps[0].params->at("steps"), 2);
        ASSERT_FALSE(d.sent("set_device_parameter").empty());
        EXPECT_LE(d.sent("set_device_parameter").size(), 7u);
        // Nine is the full budget: one parameter read, one sweep and seven probes.
        EXPECT_LE(d.live.received().size(), 9u);
        // The parameter keeps the last value sent, which is the one reported.
        EXPECT_EQ(d.sent("set_device_parameter").back().params->at("value"), result["value"]);
    }
}

TEST(DeviceTools, SearchFailuresComeBackAsErrorTexts) {
    struct Case {
        const char* what;
        Json args;
        std::function<void(fakelive::FakeLive&)> setup;
        std::string error;
        int sweeps;
    };
    // Text without a number fails before anything is swept, hence a count of 0. The range check
    // needs the sweep's displays and so counts 1. It leaves a margin beyond the ends: -60.5 dB is
    // searched although the range starts at -60, while -70 dB is refused.
    const Case cases[] = {
        {"below the range",
         compressor({{"parameter_name", "Threshold"}, {"display_value", "-70 dB"}}),
         {},
         "Target -70 dB is outside parameter range [-60.0...0.0]",
         1},
        {"just inside the widened range",
         compressor({{"parameter_name", "Threshold"}, {"display_value", "-60.5 dB"}}),
         {},
         "",
         1},
        {"no number",
         compressor({{"parameter_name", "Threshold"}, {"display_value", "Bell"}}),
         {},
         "Cannot parse display value 'Bell'. Expected format: '500 Hz', '-12.5 dB', '120 ms', etc.",
         0},
        {"a quote in the text",
         compressor({{"parameter_name", "Threshold"}, {"display_value", "\"loud\""}}),
         {},
         "Cannot parse display value '\"loud\"'. Expected format: '500 Hz', '-12.5 dB', '120 ms', etc.",
         0},
        {"an unusable sweep", compressor({{"parameter_name", "Threshold"}, {"display_value", "-6 dB"}}),
         [](fakelive::FakeLive& live) {
             // The reply is a success in form but has no points, so the error lists the keys it
             // did get, in alphabetical order although b is given first.
             live.setFault("sweep_parameter",
                           Fault{.reply = Json{{"status", "success"}, {"result", {{"b", 1}, {"a", "x"}}}}});
         },
         "Failed to sweep parameter for binary search (unusable sweep_parameter response; keys: [a, b])", 1},
        {"a sweep without points", compressor({{"parameter_name", "Threshold"}, {"display_value", "-6 dB"}}),
         [](fakelive::FakeLive& live) {
             // Here the points field is present but empty, which gives a different error from a
             // reply that lacks it.
             live.addCommand("sweep_parameter", [](fakelive::FakeLive&, const Json&) {
                 return Json{{"points", Json::array()}, {"min", "0"}, {"max", 1}};
             });
         },
         "Failed to parse display values from sweep", 1},
        {"unreadable displays", compressor({{"parameter_name", "Threshold"}, {"display_value", "-6 dB"}}),
         [](fakelive::FakeLive& live) {
             // -inf dB does not begin with a number, so one end has no display value; the readable
             // 0 dB at the other end is not enough to search.
             live.addCommand("sweep_parameter", [](fakelive::FakeLive&, const Json&) {
                 return Json{{"points", Json::array({Json::array({0, "-inf dB"}), Json::array({1, "0 dB"})})},
                             {"min", 0},
                             {"max", 1}};
             });
         },
         "Failed to parse display values from sweep", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Devices d;
        // Cases without a setup hold an empty std::function, which throws when called.
        if (c.setup) c.setup(d.live);
        const Json result = d.call("set_device_parameter", c.args);
        // An empty expected text marks a search that must run; its status is left open.
        if (c.error.empty()) EXPECT_FALSE(result.contains("error")) << result.dump();
        else EXPECT_EQ(result, (Json{{"error", c.error}}));
        EXPECT_EQ(d.sent("sweep_parameter").size(), static_cast<std::size_t>(c.sweeps));
    }
}

TEST(DeviceTools, ProbesWithoutAReadableDisplayEndTheSearchApproximately) {
    for (bool withText : {false, true}) {
        SCOPED_TRACE(withText);
        Devices d;
        // The handler replaces the write, so the set stays unchanged and the reply has either an
        // unreadable display or none.
        d.live.addCommand("set_device_parameter", [withText](fakelive::FakeLive&, const Json&) {
            return withText ? Json{{"display_value", "loud"}} : Json::object();
        });
        const Json result =
            d.call("set_device_parameter", compressor({{"parameter_name", "Threshold"}, {"display_value", "-6 dB"}}));
        EXPECT_EQ(result["status"], "approximate");
        // Without a display value there is nothing to compare with the target and no side to halve
        // towards. The search therefore ends at its first probe, the middle of 0...1, and reports
        // that value as approximate.
        EXPECT_EQ(result["value"], 0.5);
        EXPECT_EQ(result["display_value"], withText ? "loud" : "");
        EXPECT_EQ(d.sent("set_device_parameter").size(), 1u);
    }
    Devices d;  // reversed bounds still narrow onto the target
    // The new fixture brings back the normal write. The bounds come with 1 first, so a search that
    // relied on min < max could narrow to the wrong side. Here too 0.5 shows -30 dB and 0.75 shows
    // -15 dB.
    d.live.addCommand("sweep_parameter", [](fakelive::FakeLive&, const Json&) {
        return Json{{"points", Json::array({Json::array({1, "0.0 dB"}), Json::array({0, "-60.0 dB"})})},
                    {"min", 1},
                    {"max", 0}};
    });
    const Json result =
        d.call("set_device_parameter", compressor({{"parameter_name", "Threshold"}, {"display_value", "-15 dB"}}));
    EXPECT_EQ(result["status"], "success") << result.dump();
}

TEST(DeviceTools, ParameterChoiceAndItsErrors) {
    Devices d;
    // These four calls throw before anything is sent, which the empty record below proves. The
    // later failures depend on Live's reply and come back as an error object instead, so they go
    // through call() or text().
    EXPECT_EQ(d.error("set_device_parameter", eq({{"parameter_name", "x"}})),
              "Missing required parameter: value or display_value");
    EXPECT_EQ(d.error("set_device_parameter", eq({{"value", 1}})),
              "Missing required parameter: parameter_index or parameter_name");
    EXPECT_EQ(d.error("set_device_parameter", {{"device_index", 0}, {"value", 1}, {"parameter_index", 0}}),
              "Missing required parameter: track_index");
    EXPECT_EQ(d.error("set_device_parameter", {{"track_index", 2}, {"value", 1}, {"parameter_index", 0}}),
              "Missing required parameter: device_index");
    EXPECT_TRUE(d.live.received().empty());

    EXPECT_EQ(d.call("set_device_parameter", eq({{"parameter_index", 99}, {"value", 1}})),
              (Json{{"error", "Parameter index 99 is not present in the current device state"}}));
    // The quote and the backslash have to be escaped in the reply; otherwise call() could not
    // parse it.
    const Json missing =
        d.call("set_device_parameter", compressor({{"parameter_name", "Thr\"esh\\old"}, {"value", 1}}));
    EXPECT_EQ(missing, (Json{{"error", "Parameter 'Thr\"esh\\old' not found. Available: Device On, Threshold, Ratio, "
                                       "Attack, Dry/Wet"}}));
    // text() compares the reply as written, so the space after the colon is part of the format.
    EXPECT_EQ(d.text("set_device_parameter", compressor({{"parameter_name", "nope"}, {"value", 1}})),
              R"({"error": "Parameter 'nope' not found. Available: Device On, Threshold, Ratio, Attack, Dry/Wet"})");
    // Four characters held in a name find it; three must match whole.
    EXPECT_EQ(d.call("set_device_parameter", compressor({{"parameter_name", "atta"}, {"value", 0.5}}))["name"],
              "Attack");
    EXPECT_TRUE(
        d.call("set_device_parameter", compressor({{"parameter_name", "att"}, {"value", 0.5}})).contains("error"));

    // Replaces the parameter list with entries whose index is missing or a text. Frequency stands
    // at position 1 and its "7" is not an integer, so 1 is what gets sent.
    d.live.addCommand("get_device_parameters", [](fakelive::FakeLive&, const Json&) {
        return Json{
            {"parameters", Json::array({{{"name", "1 Frequency A"}}, {{"name", "Frequency"}, {"index", "7"}}})}};
    });
    // Echoes what was sent, so the result shows the parameter_index that the tool chose.
    d.live.addCommand("set_device_parameter", [](fakelive::FakeLive&, const Json& p) { return p; });
    // The exact name wins over an earlier one holding it; without an integer index, the position.
    EXPECT_EQ(d.call("set_device_parameter", eq({{"parameter_name", "frequency"}, {"value", 1}}))["parameter_index"],
              1);
    // Entries that are not objects do not count as parameters, so this list is treated as empty.
    d.live.addCommand("get_device_parameters", [](fakelive::FakeLive&, const Json&) {
        return Json{{"parameters", Json::array({1, 2})}};
    });
    EXPECT_EQ(d.text("set_device_parameter", eq({{"parameter_index", 0}, {"value", 1}})),
              R"({"error": "No parameters returned for device_index 1"})");
}

TEST(DeviceTools, RacksListsLoadsAndDeletions) {
    Devices d;
    const Json chains = d.call("get_rack_contents", {{"track_index", 1}, {"device_index", 0}});
    EXPECT_EQ(chains["chain_count"], 2);
    const Json inner = d.call("get_rack_contents", {{"track_index", 1}, {"device_index", 0}, {"chain_index", 1}});
    EXPECT_EQ(inner["devices"][0]["name"], "Simpler");
    // Track 1 of the tool is track 0 in the command, while device and chain numbers pass
    // unchanged. The track type is filled in when not given.
    EXPECT_EQ(*d.sent("get_chain_devices")[0].params,
              (Json{{"track_type", "track"}, {"track_index", 0}, {"device_index", 0}, {"chain_index", 1}}));
    // The same tool reads a device inside a Rack: chain_index and chain_device_index lead from the
    // Rack at device 0 into its first chain.
    const Json chained =
        d.call("get_device_parameters",
               {{"track_index", 1}, {"device_index", 0}, {"chain_index", 0}, {"chain_device_index", 0}});
    EXPECT_EQ(chained["name"], "Simpler");

    // The flag is accepted as text. The command then goes out with no params at all, not with an
    // empty object.
    EXPECT_EQ(d.call("list_devices", {{"all_tracks", "true"}}).contains("tracks"), true);
    EXPECT_FALSE(d.sent("get_all_track_devices").back().params.has_value());
    EXPECT_EQ(d.call("list_devices", {{"track_type", "master"}})["devices"], Json::array());
    EXPECT_EQ(*d.sent("get_track_devices").back().params, (Json{{"track_type", "master"}, {"track_index", 0}}));
    // With neither a track nor all_tracks given, the selected track is asked for. The count of 1
    // also shows that the earlier calls did not ask.
    d.call("list_devices");
    EXPECT_EQ(d.sent("get_selected_track").size(), 1u);

    // The Reverb goes to the end of track 3, behind the Compressor at 0 and the Auto Filter at 1.
    // That makes it device 2, which delete_device removes below, so the two steps depend on this
    // order.
    const Json loaded = d.call("load_device_to_track", {{"track_index", 3}, {"item_uri", "query:AudioFx#Reverb"}});
    EXPECT_EQ(loaded["loaded"], true);
    EXPECT_EQ(d.live.set().tracks[2].devices.back().name, "Reverb");
    EXPECT_EQ(d.error("load_device_to_track", {{"item_uri", "query:AudioFx#Reverb"}}),
              "Missing required parameter: track_index");
    d.call("delete_device", {{"track_index", 3}, {"device_index", 2}});
    EXPECT_EQ(d.live.set().tracks[2].devices.size(), 2u);
    EXPECT_EQ(d.error("delete_device", {{"track_index", 3}}), "Missing required parameter: device_index");
}

TEST(DeviceTools, LoadingByNameFindsTheItemAndSaysWhatHappened) {
    struct Case {
        const char* what;
        Json args;
        std::string text;
        Json sentParams;  // of load_device_to_track; null: none sent
    };
    // The texts count tracks from 1 and sentParams from 0, so track 3 is sent as 2. Without a
    // track number the item goes to track 1, or to the master if that type is given. An instrument
    // drops a given return type and lands on the ordinary track of that number, while an audio
    // effect honours it. For an effect, track_index 0 means the master.
    const Case cases[] = {
        {"an instrument without a track",
         {{"category", "instrument"}, {"name", "wave"}},
         "Loaded Wavetable on track 1",
         {{"track_type", "track"}, {"track_index", 0}, {"item_uri", "query:Synths#Wavetable"}}},
        {"an instrument ignores the return type",
         {{"category", "instrument"}, {"instrument_name", "operator"}, {"track_type", "return"}, {"track_index", 2}},
         "Loaded Operator on track 2",
         {{"track_type", "track"}, {"track_index", 1}, {"item_uri", "query:Synths#Operator"}}},
        {"only a plug-in has it",
         {{"category", "instrument"}, {"name", "Serum"}, {"track_index", 3}},
         "Loaded Serum on track 3",
         {{"track_type", "track"}, {"track_index", 2}, {"item_uri", "query:Plugins#VST3:Serum"}}},
        {"an empty Drum Rack",
         {{"category", "instrument"}, {"name", "drum rack"}, {"track_index", 4}},
         "Warning: Loaded Drum Rack on track 4 (empty container, 0 chains \u2014 no sounds yet). Next steps: Use "
         "load_drum_kit to load a kit preset into it, or search_devices(query: \"drum kit\") or search_devices(query: "
         "\"808\") to find a preset with sounds already loaded and use load_instrument with that name.",
         {{"track_type", "track"}, {"track_index", 3}, {"item_uri", "query:Synths#Drum%20Rack"}}},
        {"an empty Instrument Rack",
         {{"category", "instrument"}, {"name", "instrument rack"}, {"track_index", 4}},
         "Warning: Loaded Instrument Rack on track 4 (empty container, 0 chains \u2014 no sounds yet). Next steps: Use "
         "search_devices to find presets to load into this rack, or load_instrument with a specific preset name.",
         {{"track_type", "track"}, {"track_index", 3}, {"item_uri", "query:Synths#Instrument%20Rack"}}},
        {"no such instrument",
         {{"category", "instrument"}, {"name", "Kazoo"}},
         "Error: No instrument found matching 'Kazoo'.\nTry search_devices(query: 'Kazoo') to see available "
         "instruments across all categories including third-party plug-ins.",
         nullptr},
        {"no such MIDI effect",
         {{"category", "midi_effect"}, {"name", "Kazoo"}},
         "Error: No MIDI effect found matching 'Kazoo'.\nTry search_devices(query: 'Kazoo') to see available MIDI "
         "effects across all categories including third-party plug-ins.",
         nullptr},
        {"no such audio effect",
         {{"category", "audio_effect"}, {"name", "Kazoo"}, {"track_index", 1}},
         "Error: No audio effect found matching 'Kazoo'.\nTry search_devices(query: 'Kazoo') to see available effects "
         "across all categories including third-party plug-ins.",
         nullptr},
        {"a MIDI effect",
         {{"category", "midi_effect"}, {"name", "arp"}, {"track_index", 1}},
         "Loaded Arpeggiator on track 1",
         {{"track_type", "track"}, {"track_index", 0}, {"item_uri", "query:MidiFx#Arpeggiator"}}},
        {"an effect on the master",
         {{"category", "audio_effect"}, {"name", "reverb"}, {"track_index", 0}},
         "Loaded Reverb on Master",
         {{"track_type", "master"}, {"track_index", 0}, {"item_uri", "query:AudioFx#Reverb"}}},
        {"an effect on a return",
         {{"category", "audio_effect"}, {"name", "reverb"}, {"track_type", "return"}, {"track_index", 1}},
         "Loaded Reverb on return track 1",
         {{"track_type", "return"}, {"track_index", 0}, {"item_uri", "query:AudioFx#Reverb"}}},
        {"an effect on the master by type",
         {{"category", "audio_effect"}, {"name", "compressor"}, {"track_type", "master"}},
         "Loaded Compressor on Master",
         {{"track_type", "master"}, {"track_index", 0}, {"item_uri", "query:AudioFx#Compressor"}}},
        {"an effect without a track",
         {{"category", "audio_effect"}, {"name", "compressor"}},
         "Loaded Compressor on track 1",
         {{"track_type", "track"}, {"track_index", 0}, {"item_uri", "query:AudioFx#Compressor"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Devices d;
        // Has to be added before load_device runs: the two Rack cases aim at track 4, where the
        // new Rack is then the first device.
        d.live.set().tracks.push_back({"Empty", "midi"});  // a Rack's chains are read at device 0
        EXPECT_EQ(d.text("load_device", c.args), c.text);
        const auto loads = d.sent("load_device_to_track");
        // null marks the cases where no item is found; the tool must then return its text without
        // sending a load.
        if (c.sentParams.is_null()) {
            EXPECT_TRUE(loads.empty());
        } else {
            ASSERT_EQ(loads.size(), 1u);
            EXPECT_EQ(*loads[0].params, c.sentParams);
        }
    }
}

TEST(DeviceTools, LoadingAnAutoFilterReusesTheOneOnTheTrack) {
    Devices d;
    const Json reused =
        d.call("load_device", {{"category", "audio_effect"}, {"name", "auto-filter"}, {"track_index", 3}});
    // The reply is an object here instead of the usual text. It says loaded together with
    // newly_loaded false, so a caller can go on with the device it names. Its track_index counts
    // from 1 and its device_index from 0.
    EXPECT_EQ(reused, (Json{{"loaded", true},
                            {"newly_loaded", false},
                            {"reused_existing", true},
                            {"already_present", true},
                            {"item_name", "Auto Filter"},
                            {"device_name", "Auto Filter"},
                            {"device_index", 1},
                            {"track_type", "track"},
                            {"track_index", 3},
                            {"track_label", "track 3"},
                            {"message", "Auto Filter already exists on track 3; reusing device_index 1 instead of "
                                        "adding a redundant Auto Filter."}}));
    EXPECT_TRUE(d.sent("load_device_to_track").empty());
    // Another track has none: it is loaded.
    EXPECT_EQ(d.text("load_device", {{"category", "audio_effect"}, {"name", "Auto Filter"}, {"track_index", 1}}),
              "Loaded Auto Filter on track 1");
    // A failed device listing only skips the check.
    d.live.setFault("get_track_devices", Fault{.error = CommandError("X", "no list")});
    // This track already has an Auto Filter, which was reused above. With the listing failing, the
    // tool cannot see it and loads another.
    EXPECT_EQ(d.text("load_device", {{"category", "audio_effect"}, {"name", "Auto Filter"}, {"track_index", 3}}),
              "Loaded Auto Filter on track 3");
    // The category is matched by case here, unlike in search_devices, and a wrong one throws.
    EXPECT_EQ(d.error("load_device", {{"category", "Instrument"}, {"name", "x"}}),
              "Invalid parameter 'category': must be 'instrument', 'audio_effect', or 'midi_effect'");

    // Live may answer without an error and still not load. The reply holds no reason, hence
    // "unknown error", and the tool returns this as text instead of throwing.
    d.live.addCommand("load_device_to_track", [](fakelive::FakeLive&, const Json&) { return Json{{"loaded", false}}; });
    EXPECT_EQ(d.text("load_device", {{"category", "instrument"}, {"name", "operator"}}),
              "Failed to load Operator: unknown error");
    // When Live itself reports the device as already present, the result is an object again, with
    // the track_index turned from 0 into 1.
    d.live.addCommand("load_device_to_track", [](fakelive::FakeLive&, const Json&) {
        return Json{{"already_present", true}, {"track_type", "track"}, {"track_index", 0}};
    });
    EXPECT_EQ(
        d.call("load_device", {{"category", "audio_effect"}, {"name", "reverb"}, {"track_index", 1}})["track_index"],
        1);
}

TEST(DeviceTools, SearchListsMatchesAndChecksTheCategory) {
    Devices d;
    // Both Racks are marked as containers because they load empty; the Reverb found below has no
    // such line.
    EXPECT_EQ(d.text("search_devices", {{"query", "rack"}}),
              "Found 2 device(s) matching 'rack':\n\n1. Drum Rack\n   URI: query:Synths#Drum%20Rack\n   [CONTAINER] "
              "Empty device \u2014 loads with no sounds. Load drum kits or presets into it afterward.\n2. Instrument "
              "Rack\n   URI: query:Synths#Instrument%20Rack\n   [CONTAINER] Empty device \u2014 loads with no sounds. "
              "Load drum kits or presets into it afterward.");
    // The query may also come as "search". The category is trimmed and mapped, so FX limits the
    // search to audio_effects.
    EXPECT_EQ(d.text("search_devices", {{"search", "reverb"}, {"category", " FX"}}),
              "Found 1 device(s) matching 'reverb':\n\n1. Reverb\n   URI: query:AudioFx#Reverb");
    EXPECT_EQ(d.text("search_devices", {{"query", "serum"}, {"category", "vst"}}).substr(0, 7), "Found 1");
    EXPECT_EQ(d.text("search_devices", {{"query", "preset"}, {"limit", 3}}).substr(0, 7), "Found 3");
    EXPECT_EQ(d.text("search_devices", {{"query", "zzz"}, {"category", "effects"}}),
              "No devices found matching 'zzz' in category 'audio_effects'.");
    EXPECT_EQ(d.text("search_devices", {{"query", "zzz"}}), "No devices found matching 'zzz'.");
    // Starts the record anew, so that the count at the end covers just the rebuild after the
    // invalidation.
    d.live.clearReceived();
    // A wrong category comes back as text with the valid names, while a missing query throws.
    EXPECT_EQ(d.text("search_devices", {{"query", "kick"}, {"category", "samples"}}),
              "Error: Invalid category 'samples'. Valid categories are: audio_effects, instruments, midi_effects, "
              "plugins. Omit the category parameter to search all.");
    EXPECT_EQ(d.error("search_devices", Json::object()), "Missing required parameter: query");

    EXPECT_EQ(d.text("invalidate_browser_cache"),
              "Browser cache invalidated. Next search_devices call will rebuild the cache from Ableton's browser.");
    // The fixture had warmed the cache, so the null pointer shows that the invalidation took
    // effect.
    EXPECT_EQ(d.client->browserCache()->cache("instruments"), nullptr);
    // The search refills the cache by itself and asks for the one category it needs, hence a
    // single get_category_all_items.
    EXPECT_EQ(d.text("search_devices", {{"query", "arp"}, {"category", "midi"}}).substr(0, 7), "Found 1");
    EXPECT_EQ(d.sent("get_category_all_items").size(), 1u);
}

TEST(DeviceTools, NamesAndLabels) {
    // Case and surrounding spaces and tabs are ignored, but a line break is not trimmed, so fx
    // followed by one is unknown.
    const std::pair<const char*, std::optional<std::string>> categories[] = {{" FX\t", "audio_effects"},
                                                                             {"VST", "plugins"},
                                                                             {"Third Party", "plugins"},
                                                                             {"drums", "instruments"},
                                                                             {"midi effects", "midi_effects"},
                                                                             {"samples", std::nullopt},
                                                                             {"fx\n", std::nullopt}};
    for (const auto& [input, category] : categories)
        EXPECT_EQ(DeviceTools::normalizeDeviceCategory(input), category) << input;
    // A hyphen, an underscore or a run of spaces counts as one space between the words. The word
    // legacy may follow, but the number 2 may not, and the two words must be separate.
    for (const char* name : {"Auto Filter", " auto-filter ", "AUTO_FILTER legacy", "auto  filter"})
        EXPECT_TRUE(DeviceTools::isAutoFilterFamilyName(name)) << name;
    for (const char* name : {"Auto Filter 2", "autofilter", "filter"})
        EXPECT_FALSE(DeviceTools::isAutoFilterFamilyName(name)) << name;
    // The class name is enough to recognise a device whose name says something else. A name that
    // is not text is passed over without an error.
    EXPECT_TRUE(DeviceTools::isAutoFilterFamilyDevice({{"name", "My Filter"}, {"class_name", "AutoFilter2"}}));
    EXPECT_FALSE(DeviceTools::isAutoFilterFamilyDevice({{"name", 3}, {"class_name", "Eq8"}}));
    // The index counts from 0 and the label from 1. The master has no number, so its index is
    // ignored.
    EXPECT_EQ(DeviceTools::displayTrackLabel("master", 4), "Master");
    EXPECT_EQ(DeviceTools::displayTrackLabel("return", 0), "return track 1");
    EXPECT_EQ(DeviceTools::displayTrackLabel("track", 2), "track 3");
    // Whole numbers keep a ".0", the form that the bounds in the range error also have.
    EXPECT_EQ(DeviceTools::shortestDecimal(-15), "-15.0");
    EXPECT_EQ(DeviceTools::shortestDecimal(22000), "22000.0");
    EXPECT_EQ(DeviceTools::shortestDecimal(0.1), "0.1");
    // A point is a pair of raw value and display text, and kHz is scaled to Hz. A display that is
    // a bare number, or a point with a single element, gives no value.
    EXPECT_EQ(DeviceTools::parseDisplayFromPoint(Json::array({0, "2.5 kHz"})), 2500);
    EXPECT_EQ(DeviceTools::parseDisplayFromPoint(Json::array({0, 5})), std::nullopt);
    EXPECT_EQ(DeviceTools::parseDisplayFromPoint(Json::array({"5 dB"})), std::nullopt);
}
