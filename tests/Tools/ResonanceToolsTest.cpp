// fix_resonance for Live against fake-live with real analyzer stores: the peak is
// measured on the track being cut (found by its name, instance ids filed first), a
// bell on its EQ Eight (loaded when missing), and the re-reads of that track decide
// the verification. Then the Channel EQ tools' own checks and the replies that only
// a scripted transport can give.

#include <limits>

#include <QTimer>

#include <gtest/gtest.h>

#include "Tools/Resonance/ChannelEQBands.h"
#include "fakes/MixDemoSet.h"
#include "fakes/StubTransport.h"
#include "MixToolsFixture.h"

using namespace melko;
using test::MixTools;

namespace {

// A spectrum with signal everywhere (-60 dB) and peaks standing out of it.
std::vector<float> spectrum(std::initializer_list<std::pair<int, float>> peaks) {
    // The floor lies at -60 dB, not at the -100 dB of the fixture's spectrumWith, which the tool
    // treats as silence. Bins must be 0 to 127, as the index is not checked.
    std::vector<float> bins(128, -60.0f);
    for (const auto& [bin, db] : peaks) bins[static_cast<std::size_t>(bin)] = db;
    return bins;
}

// Drives fix_resonance on the demo set. A test stores the frames that stand for the sound before
// the cut, then calls the tool, optionally with a timer that delivers the sound after it.
class Resonance : public MixTools {
public:
    Resonance() : MixTools(test::mixDemoSet(), {registerResonanceTools}) {
        // The buffer holds a flat spectrum under a key that is no track. A peak that a test sees
        // reported must therefore come from the frames stored for the track.
        stores.spectrumBuffer->update(DAW::ableton, spectrum({}), std::nullopt, "anything");
    }
    // One beat counter serves all keys, so each frame is later than every earlier one of any
    // track. The tests use this to make another track's frame the newest and show that it is not
    // picked.
    void frame(const std::string& key, const std::vector<float>& bins) {
        stores.timeSeriesStore->addFrame(DAW::ableton, key, beat, bins, std::nullopt);
        beat += 0.25f;
    }
    // Sends `bins` for `key` from the first EQ write on, as a playing track would.
    Json callWhileSending(const std::string& key, std::vector<float> bins, Json args) {
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] { frame(key, bins); });
        // Nothing is sent before the first write, so the measurement before the cut sees only what
        // the test stored. The check for a running timer matters because one cut writes several
        // parameters, and each restart would put the next frame off. The timer can fire only
        // because the event loop runs while the tool waits.
        auto started = QObject::connect(&live, &fakelive::FakeLive::commandReceived, [&](const QString& type) {
            if (type == QStringLiteral("set_device_parameter") && !timer.isActive()) timer.start(20);
        });
        Json result = callJson("fix_resonance", std::move(args));
        // The connection belongs to the fake, which outlives this call, but its handler refers to
        // the local timer and bins. Left in place, the next parameter write would reach objects
        // that are gone.
        QObject::disconnect(started);
        return result;
    }
    float beat = 0;
};

// Takes the expected peak from the same detector the tool relies on, so the tests don't hard-code
// frequencies. The last argument equals the 6 dB threshold the tool reports when none is given.
// The spectrum must contain such a peak, since front() on an empty list is undefined.
ResonantPeak worstOf(const std::vector<float>& bins) {
    return detectResonantPeaks(bins, 44100, 2048, 128, 6.0f).front();
}

}  // namespace

TEST(FixResonance, MeasuresTheTrackItCutsAndHearsTheCutOnIt) {
    Resonance r;
    // The peak stands 40 dB above the floor, far more than the 16 dB at which the cut reaches its
    // limit, hence the gain of -15 expected below.
    const auto bassBins = spectrum({{20, -20}});
    r.frame("Bass", bassBins);
    r.frame("Kick", spectrum({{40, -10}}));  // sent last, louder: not the track asked for
    // The frames sent after the write leave bin 20 only 3 dB above the floor, well under half of
    // what was measured before, so the cut counts as resolved.
    const Json result = r.callWhileSending("Bass", spectrum({{20, -57}}), {{"track_index", 4}});
    const ResonantPeak worst = worstOf(bassBins);
    EXPECT_EQ(result["status"], "applied") << result.dump();
    EXPECT_EQ(result["detected_peak"]["frequency_hz"], static_cast<double>(worst.freqHz));
    // Frequency and Q are worked out from the spectrum before the cut. Band 4 is the first one
    // handed out; the second call below gets band 5, so a new cut doesn't overwrite the earlier
    // one.
    EXPECT_EQ(result["applied_move"], Json({{"frequency_hz", static_cast<double>(worst.freqHz)},
                                            {"gain_db", -15.0},
                                            {"q", static_cast<double>(eqMoveForPeak(worst, 1).q)},
                                            {"filter_type", "bell"},
                                            {"band", 4}}));
    EXPECT_EQ(result["eq8_loaded"], false);
    EXPECT_EQ(result["verification"]["resolved"], true);
    EXPECT_LT(result["verification"]["after_prominence_db"].get<double>(), 5.0);
    // The demo set's Bass already carries an EQ Eight, so that one must be reused and not joined
    // by a second.
    EXPECT_EQ(r.sent("load_device_to_track").size(), 0u);
    // Tools count tracks from 1, so track 4 is element 3 here. Setting the band's values is not
    // enough: its filter must be switched on for the cut to be heard.
    for (const auto& p : r.set().tracks[3].devices[0].parameters) {
        if (p.name == "4 Filter On A") {
            EXPECT_EQ(p.value, 1.0);
        }
    }

    // The peak still there after the cut: measured, not resolved.
    r.frame("Bass", bassBins);
    // The peak falls by just 5 dB, from 40 above the floor to 35, which is far from the halving
    // that counts as resolved.
    const Json still = r.callWhileSending("Bass", spectrum({{20, -25}}), {{"track_index", 4}});
    EXPECT_EQ(still["verification"]["resolved"], false);
    EXPECT_EQ(still["applied_move"]["band"], 5);
}

TEST(FixResonance, LoadsEQEightOnATrackWithoutOneAndFilesInstanceIdsFirst) {
    Resonance r;
    // The frame is stored under an id, while the frames after the cut arrive under the track's
    // name. The tool has to ask for the mapping and file the id's frames under Snare, or it would
    // find nothing for track 3.
    r.frame("1002", spectrum({{30, -30}}));  // Snare, still under its analyzer's id
    const Json result = r.callWhileSending("Snare", spectrum({{30, -60}}), {{"track_index", 3}});
    EXPECT_EQ(result["status"], "applied") << result.dump();
    EXPECT_EQ(result["eq8_loaded"], true);
    EXPECT_EQ(r.sent("get_instance_mapping").size(), 1u);
    // The track had one device, so the loaded equaliser must be the second. The count also guards
    // the index in the next line.
    ASSERT_EQ(r.set().tracks[2].devices.size(), 2u);
    EXPECT_EQ(r.set().tracks[2].devices[1].name, "EQ Eight");
}

TEST(FixResonance, NoNewSignalAfterTheCutIsInconclusive) {
    Resonance r;
    r.frame("Bass", spectrum({{20, -20}}));
    // No frames follow the write here. The old frame is still in the store and must not be read
    // again as the state after the cut, since it would look like a peak that hasn't moved.
    const Json result = r.callJson("fix_resonance", {{"track_index", 4}});
    EXPECT_EQ(result["verification"],
              Json({{"before_prominence_db", result["detected_peak"]["prominence_db"]},
                    {"inconclusive", true},
                    {"note", "No signal captured on re-read \u2014 play audio and re-check."}}));
    // Silence after the cut is no measurement either.
    const Json quiet = r.callWhileSending("Bass", std::vector<float>(128, -100.0f), {{"track_index", 4}});
    EXPECT_EQ(quiet["verification"]["inconclusive"], true);
}

// Track index 0 means the master, whose frames are stored under "Master". Its peak is kept small
// so that the gain comes from the formula and not from the limit.
TEST(FixResonance, CutsTheMastersOwnPeakByItsMeasuredProminence) {
    Resonance r;
    const auto masterBins = spectrum({{30, -52}});
    r.frame("Master", masterBins);
    r.frame("Bass", spectrum({{20, -20}}));  // sent last: not the master's
    const ResonantPeak worst = worstOf(masterBins);
    // These two checks guard the test's own data. Outside 1 to 16 dB the gain would be held at a
    // bound, and the comparison with the formula below would say nothing about the measured peak.
    ASSERT_GT(worst.prominenceDB, 1.0f);
    ASSERT_LT(worst.prominenceDB, 16.0f);  // below the clamp: the gain follows the peak
    const Json result = r.callWhileSending("Master", spectrum({}), {{"track_index", 0}});
    EXPECT_EQ(result["status"], "applied") << result.dump();
    EXPECT_EQ(result["detected_peak"]["frequency_hz"], static_cast<double>(worst.freqHz));
    // Exact comparison is fine, because both sides do the same float arithmetic before widening to
    // double.
    EXPECT_EQ(result["applied_move"]["gain_db"], static_cast<double>(-(worst.prominenceDB - 1.0f)));
    EXPECT_EQ(result["verification"]["resolved"], true);
    EXPECT_EQ(result["eq8_loaded"], true);
    // Without this the loop below would pass on an empty list and prove nothing about where the
    // writes went.
    ASSERT_FALSE(r.sent("set_device_parameter").empty());
    for (const auto& write : r.sent("set_device_parameter")) {
        // Index 0 alone could also mean the first ordinary track on the wire, where tracks count
        // from 0, so each write must carry the track type too.
        EXPECT_EQ(write.params->at("track_type"), "master");
        EXPECT_EQ(write.params->at("track_index"), 0);
    }
    ASSERT_FALSE(r.set().master.devices.empty());
    EXPECT_EQ(r.set().master.devices.back().name, "EQ Eight");
}

TEST(FixResonance, CutGainAndResolvedThresholdOnEitherSideOfTheirBounds) {
    // Gain: -(prominence - 1), held to -15..0.
    const std::pair<float, float> gains[] = {{30.0f, -15.0f}, {16.1f, -15.0f}, {16.0f, -15.0f}, {15.9f, -14.9f},
                                             {4.0f, -3.0f},   {1.1f, -0.1f},   {1.0f, 0.0f},    {0.8f, 0.0f}};
    for (const auto& [prominence, gain] : gains) {
        // Only the prominence changes from row to row. 15.9 gives -(15.9 - 1) = -14.9, just inside
        // the limit, while 16.1 would give -15.1 and is held at -15.
        const EQMove move = eqMoveForPeak(ResonantPeak{1000.0f, 5, prominence, 4.0f}, 1.0f);
        EXPECT_NEAR(move.gain, gain, 1e-5) << prominence;
        // For 0.8 the formula would give +0.2, a boost. The tolerance in the line above would let
        // a tiny positive gain through, so the sign is checked on its own.
        EXPECT_LE(move.gain, 0.0f) << prominence;
    }
    // Resolved: what is left lies below half the peak, and below 3 dB at least.
    struct Case {
        float before;
        float after;
        bool resolved;
    };
    // The limit is the larger of half the peak and 3 dB, and what remains must lie strictly below
    // it. From 10 the limit is 5, so 4.99 passes and 5.0 doesn't. From 4 half would be 2, but the
    // 3 dB floor applies and 2.99 still passes. Halving 6.2f gives exactly 3.1f, so that row
    // really sits on the bound.
    const Case cases[] = {
        {10.0f, 4.99f, true}, {10.0f, 5.0f, false}, {6.2f, 3.09f, true}, {6.2f, 3.1f, false}, {6.0f, 2.99f, true},
        {6.0f, 3.0f, false},  {4.0f, 2.99f, true},  {4.0f, 3.0f, false}, {1.0f, 0.0f, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(resonanceResolved(c.before, c.after), c.resolved) << c.before << " -> " << c.after;
}

TEST(FixResonance, RefusalsAndAnswersBeforeAnythingIsWritten) {
    Resonance r;
    r.frame("Bass", spectrum({{20, -20}}));
    r.frame("Pad", spectrum({}));
    const char* noData = R"({"error": "No spectrum data. Run setup_melko and play audio first."})";
    struct Case {
        Json args;
        std::string outcome;
    };
    // Having no frames and having no peak are different answers. Pad has signal but is flat, and
    // Bass's 40 dB peak stays under a threshold of 50; both replies repeat the threshold used.
    // 1e300 is finite as a double but too large for a float, and it is refused like infinity.
    const std::vector<Case> cases = {
        {{{"track_index", 6}}, noData},   // Vocals: no analyzer, no frames
        {{{"track_index", 40}}, noData},  // no such track
        {{{"track_index", 5}}, R"({"min_prominence_db":6.0,"status":"no resonance found"})"},
        {{{"track_index", 4}, {"min_prominence_db", 50}},
         R"({"min_prominence_db":50.0,"status":"no resonance found"})"},
        {{{"track_index", 4}, {"min_prominence_db", 1e300}},
         "error: Invalid parameter 'min_prominence_db': must be a finite number of dB"},
        // The infinity's text is read as one, and refused, not taken for no value.
        {{{"track_index", 4}, {"min_prominence_db", "inf"}},
         "error: Invalid parameter 'min_prominence_db': must be a finite number of dB"},
        {{{"track_index", 4}, {"min_prominence_db", "-INFINITY"}},
         "error: Invalid parameter 'min_prominence_db': must be a finite number of dB"},
        {Json::object(), "error: Missing required parameter: track_index"},
        {{{"track_index", -2}}, "error: Invalid parameter 'track_index': must be 0 (master) or a track number from 1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(r.call("fix_resonance", c.args), c.outcome) << c.args.dump();
        // Checked after every row, so none of these answers may have written a parameter or loaded
        // a device on the way.
        EXPECT_TRUE(r.sent("set_device_parameter").empty());
        EXPECT_TRUE(r.sent("load_device_to_track").empty());
    }

    // A load Live refuses is reported with its reason, quoted safely.
    r.live.setFault("load_device_to_track",
                    fakelive::Fault{.reply = Json{{"status", "success"},
                                                  {"result", {{"loaded", false}, {"error", "no \"room\" \\ here"}}}}});
    // Kick needs a peak of its own, or the call would end with the no-data answer and never try to
    // load the equaliser.
    r.frame("Kick", spectrum({{20, -20}}));
    const std::string failed = r.call("fix_resonance", {{"track_index", 2}});
    EXPECT_EQ(failed, R"({"error": "Failed to load EQ Eight: no \"room\" \\ here"})");
    // The reason contains quotes and a backslash. Parsing the reply shows that they were escaped
    // and that the original text comes back intact.
    EXPECT_EQ(Json::parse(failed)["error"], "Failed to load EQ Eight: no \"room\" \\ here");
    // A successful reply that doesn't say the device was loaded still counts as a failed load, and
    // the missing reason is filled with a fixed text.
    r.live.setFault("load_device_to_track",
                    fakelive::Fault{.reply = Json{{"status", "success"}, {"result", Json::object()}}});
    EXPECT_EQ(r.call("fix_resonance", {{"track_index", 2}}), R"({"error": "Failed to load EQ Eight: unknown error"})");

    // This comes last because it takes the stores away from the registry. The Bass frames still
    // exist in the fixture but can no longer be reached by the tool.
    r.registry->context().analyzer = AnalyzerStores{};
    EXPECT_EQ(Json::parse(r.call("fix_resonance", {{"track_index", 4}}))["error"],
              "Audio analyzer not initialized. Run setup_melko first.");
}

TEST(ChannelEQTools, ProbeStepsStayWithinTheSurfacesNavigation) {
    // The rows sit on both sides of each bound: select stops at 7, sleep runs from 0 to 10000, and
    // a vpot turn of -64 passes while 65 doesn't. Note numbers are hexadecimal and may carry a
    // plus sign. An empty part between colons is skipped, so "select::2" passes. The vocabulary is
    // exact in case, and a bare string or an object is no list, while an empty list is fine.
    const std::vector<std::pair<Json, bool>> cases = {
        {Json::array(), true},
        {{"bankL", "bankR", "dump", "select:0", "push:7", "vpot:3:-64", "vpot:0:+5", "press:eq", "press:cursorup",
          "note:18", "note:2b", "note:+32", "note:60", "note:64", "sleep:0", "sleep:10000", "select::2"},
         true},
        {{"press:record"}, false},
        {{"press:play"}, false},
        {{"note:5f"}, false},
        {{"note:17"}, false},
        {{"note:33"}, false},
        {{"note:100"}, false},
        {{"sleep:10001"}, false},
        {{"sleep:-1"}, false},
        {{"select:8"}, false},
        {{"vpot:1:65"}, false},
        {{"vpot:1"}, false},
        {{"bankL:x"}, false},
        {{"BANKL"}, false},
        {{""}, false},
        {{"dump", 3}, false},
        {"bankL", false},
        {Json::object(), false},
    };
    // probeStepsError returns a message or nothing, so the negation reads as "accepted".
    for (const auto& [steps, ok] : cases) EXPECT_EQ(!probeStepsError(steps), ok) << steps.dump();
    // One hundred steps are the most a single probe takes, however harmless each step is.
    EXPECT_TRUE(probeStepsError(Json(std::vector<std::string>(100, "dump"))) == std::nullopt);
    EXPECT_TRUE(probeStepsError(Json(std::vector<std::string>(101, "dump"))).has_value());
    // The message quotes the first step that fails. The later "note:90" is outside the vocabulary
    // too but isn't mentioned.
    EXPECT_EQ(*probeStepsError({"dump", "press:record", "note:90"}),
              "\"press:record\" is not a navigation step (bankL, bankR, dump, select:N, push:N, vpot:S:D, "
              "press:<button>, note:<hex>, sleep:MS)");
}

// The band asked for is kept when its gain is neutral. Otherwise the first neutral one in the list
// takes its place, so an existing setting isn't overwritten.
TEST(ChannelEQTools, FreeBandsAreTheNeutralParametricOnes) {
    auto settings = [](std::initializer_list<std::pair<std::string, Json>> bands) {
        Json list = Json::array();
        for (const auto& [name, gain] : bands) {
            Json band = {{"band", name}};
            // A null gain leaves the field out altogether, which is how the rows below describe a
            // band whose gain was not read.
            if (!gain.is_null()) band["gain_db"] = gain;
            list.push_back(band);
        }
        return Json{{"bands", list}};
    };
    const Json mixed = settings({{"parametric_1", 0}, {"parametric_2", 0}, {"parametric_3", -3}, {"parametric_4", 0}});
    // parametric_3 already cuts by 3 dB, so the search starts over and finds parametric_1. In the
    // next line parametric_4 is neutral and is kept, although parametric_1 comes earlier.
    EXPECT_EQ(availableChannelEQBand("parametric_3", mixed), "parametric_1");
    EXPECT_EQ(availableChannelEQBand("parametric_4", mixed), "parametric_4");
    // Neutral means closer to zero than 0.01 dB: 0.01 itself counts as in use, 0.005 doesn't. The
    // name "x" matches no band, so the first free one is given.
    EXPECT_EQ(availableChannelEQBand("x", settings({{"parametric_1", 0.01}, {"parametric_2", 0.005}})), "parametric_2");
    // Nothing here qualifies. The first four names lie outside parametric_1 to parametric_4, and
    // the other gains are a text, missing and a boolean. An unreadable gain must not pass for a
    // neutral one.
    EXPECT_EQ(availableChannelEQBand("x", settings({{"parametric_5", 0},
                                                    {"parametric_0", 0},
                                                    {"parametric_a", 0},
                                                    {"shelf_1", 0},
                                                    {"parametric_1", "0"},
                                                    {"parametric_2", nullptr},
                                                    {"parametric_3", true}})),
              std::nullopt);
    // Settings without a proper list of band objects give no band and don't throw, so the caller
    // can answer with its own message.
    EXPECT_EQ(availableChannelEQBand("x", Json{{"needs_manual_insert", true}}), std::nullopt);
    EXPECT_EQ(availableChannelEQBand("x", Json{{"bands", "parametric_1"}}), std::nullopt);
    EXPECT_EQ(availableChannelEQBand("x", Json{{"bands", {1, 2}}}), std::nullopt);
}

// Only the routing is checked, so the replies of the three calls are ignored. Setting a band reads
// the current settings first, which is why its first command is get_channel_eq.
TEST(ChannelEQTools, WithoutLogicTheCommandsGoToLive) {
    Resonance r;
    for (const char* tool : {"probe_channel_eq", "get_channel_eq", "set_channel_eq_band"}) {
        Json args{{"track_index", 2}};
        if (tool == std::string("set_channel_eq_band")) args["band"] = "parametric_1";
        r.call(tool, args);
        ASSERT_FALSE(r.sent().empty()) << tool;
        EXPECT_EQ(r.sent().front().type, tool == std::string("set_channel_eq_band") ? "get_channel_eq" : tool);
        // The tools count tracks from 1 and the wire from 0, so track 2 travels as 1.
        EXPECT_EQ(r.sent().front().params, (Json{{"track_index", 1}})) << tool;
    }
    EXPECT_EQ(r.call("get_channel_eq", {{"track_index", -1}}),
              "error: Invalid parameter 'track_index': must be 0 (master) or a track number from 1");
    // sent() covers the latest call only: the loop above did send commands, and the list is empty
    // again after this refusal.
    EXPECT_TRUE(r.sent().empty());
    // A step outside the navigation vocabulary is refused before anything is sent.
    EXPECT_EQ(r.call("probe_channel_eq", {{"track_index", 1}, {"steps", {"press:record"}}}),
              "error: Invalid parameter 'steps': \"press:record\" is not a navigation step (bankL, bankR, dump, "
              "select:N, push:N, vpot:S:D, press:<button>, note:<hex>, sleep:MS)");
    EXPECT_TRUE(r.sent().empty());
}

// Replies fake-logic never gives, from a scripted Logic transport.
TEST(ChannelEQTools, OddLogicRepliesAreReadStrictly) {
    // The stub answers each command from a table and records what was sent. A test can thus give
    // any reply it likes and count the commands that led to it.
    auto logic = std::make_shared<test::StubTransport>();
    ToolRegistry registry(nullptr, "test");
    registry.context().logicClient = logic;
    registry.context().analyzer = AnalyzerStores::make();
    registerResonanceTools(registry, registry.context());
    registerAudioTools(registry, registry.context());
    // Every call goes to Logic. As in the other fixtures, an exception becomes text so that
    // refusals can be compared.
    auto call = [&](const std::string& tool, Json args) {
        args["daw"] = "logic";
        try {
            return test::run(registry.execute(tool, std::move(args)));
        } catch (const std::exception& e) {
            return std::string("error: ") + e.what();
        }
    };
    const char* noBand = "No neutral Channel EQ band is available. Read the current EQ settings and ask which band to "
                         "revise.";
    // In the first two rows the bands can't be read as neutral, so no band is offered. In the
    // third needs_manual_insert is the text "yes" and not true; it is ignored and the free
    // parametric_2 is used.
    const std::vector<std::pair<Json, std::string>> reads = {
        {{{"daw", "logic"}, {"bands", "parametric_1"}}, noBand},
        {{{"daw", "logic"}, {"bands", {{{"band", "parametric_1"}, {"gain_db", "0"}}}}}, noBand},
        {{{"daw", "logic"}, {"needs_manual_insert", "yes"}, {"bands", {{{"band", "parametric_2"}, {"gain_db", 0}}}}},
         ""},
    };
    for (const auto& [reply, error] : reads) {
        logic->replies = {{"get_channel_eq", reply}, {"set_channel_eq_band", {{"daw", "logic"}, {"band", "x"}}}};
        // The record is cleared for each row, because the counts below are meant per call: one
        // command when the tool stops after the read, two when it goes on to write.
        logic->sent.clear();
        const Json r = Json::parse(call("fix_collision", {{"band", "mid"}, {"track_index", 2}}));
        if (error.empty()) {
            // The scripted write reply names band "x", yet the answer must show the band that the
            // tool chose from the read.
            EXPECT_EQ(r["parametric_band"], "parametric_2") << r.dump();
            EXPECT_EQ(logic->sent.size(), 2u);
        } else {
            EXPECT_EQ(r["error"], error) << reply.dump();
            EXPECT_EQ(logic->sent.size(), 1u);
        }
    }

    // A write that finds no Channel EQ after all: the answer carries what the surface showed.
    registry.context().analyzer.spectrumBuffer->update(DAW::logic, spectrum({{20, -20}}), std::nullopt, "7");
    // The read offers a neutral band and the tool goes ahead. Only the write then says that the
    // equaliser is missing, so the answer has to be handled at that stage too.
    logic->replies = {{"get_channel_eq", {{"bands", {{{"band", "parametric_1"}, {"gain_db", 0}}}}}},
                      {"set_channel_eq_band", {{"needs_manual_insert", true}, {"debug_lcd", {{"top", "No EQ"}}}}}};
    const Json answer = Json::parse(call("fix_resonance", {{"track_index", 1}}));
    EXPECT_EQ(answer["status"], "needs_manual_insert");
    EXPECT_EQ(answer["message"], "No Channel EQ on this track. Add one and retry.");
    EXPECT_EQ(answer["debug_lcd"], Json({{"top", "No EQ"}}));
    // The measurement succeeded even though the cut didn't, so the peak is still reported.
    EXPECT_TRUE(answer.contains("detected_peak"));

    // A servo answer without its values is no cut reached.
    logic->replies = {{"get_channel_eq", {{"bands", {{{"band", "parametric_1"}, {"gain_db", 0}}}}}},
                      {"set_channel_eq_band",
                       {{"band", "parametric_1"}, {"achieved_gain_db", -9.0}, {"achieved_gain_db_converged", true}}}};
    // The gain arrived at -9 and is marked as converged, but frequency and Q are absent from the
    // reply. One good value out of three must not be reported as an applied cut.
    const Json partial = Json::parse(call("fix_resonance", {{"track_index", 1}}));
    EXPECT_EQ(partial["status"], "not_reached");
    EXPECT_FALSE(partial.contains("applied_move"));
    // The message lists only what is wrong: frequency and Q as not read back, and nothing about
    // the gain, which did converge.
    const std::string message = partial["message"];
    EXPECT_NE(message.find("(frequency wanted "), std::string::npos) << message;
    EXPECT_NE(message.find(", not read back; Q wanted "), std::string::npos) << message;
    EXPECT_EQ(message.find("gain wanted"), std::string::npos) << message;

    // A value JSON cannot carry is a failure, never a text that reads as an answer.
    const double inf = std::numeric_limits<double>::infinity();
    // JSON has no infinity, and the library would write it as null, which a reader could take for
    // a band without a gain. Both the read and the write must therefore end in an error.
    logic->replies = {{"get_channel_eq", {{"bands", {{{"band", "parametric_1"}, {"gain_db", -inf}}}}}},
                      {"set_channel_eq_band", {{"band", "parametric_1"}, {"achieved_gain_db", -inf}}}};
    const std::string unreadable = R"(error: {"error":"the Logic control surface gave a value that cannot be read"})";
    EXPECT_EQ(call("get_channel_eq", {{"track_index", 1}}), unreadable);
    EXPECT_EQ(call("set_channel_eq_band", {{"track_index", 1}, {"band", "parametric_1"}, {"gain_db", -3}}), unreadable);
}
