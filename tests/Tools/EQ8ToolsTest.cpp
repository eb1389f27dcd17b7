// The EQ Eight tools and applyEQ8Move against fake-live's EQ Eight (Bass, model
// track 2, device 1), whose Q parameters carry Live's "Resonance" names.

#include <cmath>

#include <gtest/gtest.h>

#include "DeviceToolsFixture.h"
#include "Tools/EQ8/EQ8Tools.h"

using namespace melko;

namespace {

// A plain struct that each test, or each table row, creates for itself, so parameter changes and
// recorded commands never carry over. Only the EQ Eight tools are registered.
struct EQ : test::DeviceToolsFixture {
    EQ() : DeviceToolsFixture({registerEQ8Tools}) {}
    // Tool arguments count tracks from 1 and the fake set counts from 0, so track 2 is tracks[1].
    // Device indices start at 0 on both sides.
    fakelive::LiveDevice& device() { return live.set().tracks[1].devices[1]; }
    // Returns a reference into the live device, so tests use it both to prepare a value and to
    // read one back. A misspelt name throws instead of quietly testing nothing.
    fakelive::LiveParameter& parameter(const std::string& name) {
        for (auto& p : device().parameters)
            if (p.name == name) return p;
        throw std::runtime_error("no parameter " + name);
    }
    // Adds the address of the EQ Eight, so callers give only the band and its settings. Any
    // address already in the arguments is overwritten.
    std::string band(Json args) {
        args["track_index"] = 2;
        args["device_index"] = 1;
        return text("set_eq8_band", std::move(args));
    }
};

}  // namespace

TEST(EQ8Tools, ABandIsWrittenInTheModelsUnits) {
    EQ e;
    EXPECT_EQ(
        e.band({{"band", 3},
                {"frequency_hz", 1200},
                {"gain_db", -4.5},
                {"q", 2},
                {"filter_type", "bell"},
                {"enabled", true}}),
        "EQ8 Band 3 on Track 2:\n  Frequency -> 1.20 kHz\n  Gain -> -4.5 dB\n  Q -> 2.00\n  Filter Type -> Bell\n  "
        "Enabled");
    // Frequency is stored as a 0 to 1 position on a logarithmic scale from 10 Hz to 22 kHz:
    // log10(hz / 10) / log10(2200). For 1200 Hz that is log10(120) / log10(2200), about 0.622.
    EXPECT_NEAR(e.parameter("3 Frequency A").value, std::log10(120) / std::log10(2200), 1e-12);
    // Gain needs no conversion, as the raw value is already in decibels.
    EXPECT_EQ(e.parameter("3 Gain A").value, -4.5);
    // Q uses the same kind of scale from 0.1 to 18: log10(q / 0.1) / log10(180). A Q of 2 gives
    // log10(20) / log10(180), about 0.577.
    EXPECT_NEAR(e.parameter("3 Resonance A").value, std::log10(20) / std::log10(180), 1e-12);
    EXPECT_EQ(e.parameter("3 Filter Type A").value, 3);
    EXPECT_EQ(e.parameter("3 Filter On A").value, 1);
    // One read comes first, to find the parameters by name, followed by one write for each of the
    // five settings given.
    std::vector<std::string> order;
    for (const auto& r : e.live.received()) order.push_back(r.type);
    EXPECT_EQ(order,
              (std::vector<std::string>{"get_device_parameters", "set_device_parameter", "set_device_parameter",
                                        "set_device_parameter", "set_device_parameter", "set_device_parameter"}));
}

TEST(EQ8Tools, ValuesAreClampedAndFilterTypesReadByNameOrIndex) {
    struct Case {
        Json args;
        std::string label;
        const char* parameter;
        double raw;
    };
    // The label reports the value after clamping, so 5 Hz reads back as 10 Hz and -20 dB as -15.0
    // dB. 999.6 Hz is below the switch to kHz and prints as "1000 Hz", but the raw value keeps the
    // unrounded 99.96. A filter type of "3" or "7" is an index. "8" lies past the last index, 7,
    // and is instead matched as text, where "Low Cut 48" is the first name to contain it.
    const Case cases[] = {
        {{{"frequency_hz", 5}}, "Frequency -> 10 Hz", "2 Frequency A", 0},
        {{{"frequency_hz", 30000}}, "Frequency -> 22.00 kHz", "2 Frequency A", 1},
        {{{"frequency_hz", 1000}}, "Frequency -> 1.00 kHz", "2 Frequency A", std::log10(100) / std::log10(2200)},
        {{{"frequency_hz", 999.6}}, "Frequency -> 1000 Hz", "2 Frequency A", std::log10(99.96) / std::log10(2200)},
        {{{"gain_db", 0}}, "Gain -> +0.0 dB", "2 Gain A", 0},
        {{{"gain_db", -20}}, "Gain -> -15.0 dB", "2 Gain A", -15},
        {{{"q", 0.05}}, "Q -> 0.10", "2 Resonance A", 0},
        {{{"q", 18}}, "Q -> 18.00", "2 Resonance A", 1},
        {{{"q", 0.71}}, "Q -> 0.71", "2 Resonance A", std::log10(7.1) / std::log10(180)},
        {{{"filter_type", "3"}}, "Filter Type -> Bell", "2 Filter Type A", 3},
        {{{"filter_type", "7"}}, "Filter Type -> High Cut 12", "2 Filter Type A", 7},
        {{{"filter_type", "8"}}, "Filter Type -> Low Cut 48", "2 Filter Type A", 1},
        {{{"filter_type", "notch"}}, "Filter Type -> Notch", "2 Filter Type A", 4},
        {{{"filter_type", "HP"}}, "Filter Type -> Low Cut 12", "2 Filter Type A", 0},
        {{{"enabled", "false"}}, "Disabled", "2 Filter On A", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh set for each row, so a write from an earlier row cannot make a later one pass.
        EQ e;
        Json args = c.args;
        args["band"] = 2;
        EXPECT_EQ(e.band(args), "EQ8 Band 2 on Track 2:\n  " + c.label);
        // The tolerance absorbs rounding in the logarithms; the clamped ends, 0 and 1, are held to
        // it too.
        EXPECT_NEAR(e.parameter(c.parameter).value, c.raw, 1e-12);
    }
}

TEST(EQ8Tools, NothingIsWrittenUnlessEverythingChecksOut) {
    EQ e;
    // The values just outside both ends of 1 to 8, and a negative one.
    for (int band : {0, 9, -1}) {
        EXPECT_EQ(e.error("set_eq8_band", {{"track_index", 2}, {"device_index", 1}, {"band", band}, {"gain_db", 1}}),
                  "Invalid parameter 'band': must be 1-8, got " + std::to_string(band));
    }
    // Twenty nines do not fit in 64 bits. The text is refused as out of range for a number, with
    // its own message, before the 1 to 8 check applies.
    EXPECT_EQ(e.error("set_eq8_band", {{"track_index", 2}, {"device_index", 1}, {"band", "99999999999999999999"}}),
              "Invalid parameter 'band': band \"99999999999999999999\" is out of range");
    EXPECT_EQ(e.error("set_eq8_band", {{"device_index", 1}, {"band", 1}}), "Missing required parameter: track_index");
    // All refusals so far come from checking the arguments alone, so not even the read of the
    // device's parameters was sent.
    EXPECT_TRUE(e.live.received().empty());

    // The gain in this call is valid, but the bad filter type stops it too: every setting is
    // checked before the first write. "-1" is neither an index nor part of a type's name.
    EXPECT_EQ(
        e.band({{"band", 1}, {"gain_db", 3}, {"filter_type", "-1"}}),
        R"({"error": "Unknown filter type '-1'. Valid: Low Cut 12, Low Cut 48, Low Shelf, Bell, Notch, High Shelf, High Cut 48, High Cut 12"})");
    // Every type's name holds the empty text, so matching by containment would turn the
    // band into a low cut; an empty type names none, and nothing is written.
    const double gainBefore = e.parameter("1 Gain A").value;
    EXPECT_EQ(
        e.band({{"band", 1}, {"gain_db", 3}, {"filter_type", ""}}),
        R"({"error": "Unknown filter type ''. Valid: Low Cut 12, Low Cut 48, Low Shelf, Bell, Notch, High Shelf, High Cut 48, High Cut 12"})");
    EXPECT_EQ(e.parameter("1 Gain A").value, gainBefore);
    // Reads are allowed by this point; only writes would break the rule.
    for (const auto& r : e.live.received()) EXPECT_NE(r.type, "set_device_parameter");
    // Parsed before comparing, since the quote in the type is escaped in the raw reply.
    EXPECT_EQ(Json::parse(e.band({{"band", 1}, {"filter_type", "wob\"ble"}}))["error"],
              "Unknown filter type 'wob\"ble'. Valid: Low Cut 12, Low Cut 48, Low Shelf, Bell, Notch, High Shelf, High "
              "Cut 48, High Cut 12");
    // The JSON number 3 is not read as a filter type, unlike the string "3", so the call counts as
    // having no settings at all.
    EXPECT_EQ(e.band({{"band", 1}, {"filter_type", 3}}),
              "No parameters specified. Provide at least one of: frequency_hz, gain_db, q, filter_type, enabled.");
    // The Compressor is no EQ Eight.
    EXPECT_EQ(e.text("set_eq8_band", {{"track_index", 3}, {"device_index", 0}, {"band", 1}, {"gain_db", 3}}),
              R"({"error": "Parameter '1 Gain A' not found. Is this an EQ Eight?"})");
    // Q may go by either of two names, so the message lists both once neither is found.
    EXPECT_EQ(e.text("set_eq8_band", {{"track_index", 3}, {"device_index", 0}, {"band", 1}, {"q", 3}}),
              R"({"error": "Parameter '1 Q A' / '1 Resonance A' not found. Is this an EQ Eight?"})");
    // From here on, reads answer with a number where the parameter list belongs. Both tools must
    // treat that like an empty list and name the device index.
    e.live.addCommand("get_device_parameters", [](fakelive::FakeLive&, const Json&) {
        return Json{{"parameters", 3}};
    });
    EXPECT_EQ(e.band({{"band", 1}, {"gain_db", 3}}),
              R"({"error": "No parameters returned. Is device_index 1 an EQ Eight?"})");
    EXPECT_EQ(e.text("get_eq8_settings", {{"track_index", 2}, {"device_index", 1}}),
              R"({"error": "No parameters returned. Is device_index 1 an EQ Eight?"})");
    // Covers the whole test: none of the calls above wrote anything, including those that paired a
    // valid gain with a bad type.
    EXPECT_TRUE(e.sent("set_device_parameter").empty());
    EXPECT_EQ(e.parameter("1 Gain A").value, 0);
}

TEST(EQ8Tools, SettingsReadBackInHertzDecibelsAndQ) {
    EQ e;
    e.parameter("2 Filter On A").value = 1;
    e.parameter("2 Gain A").value = -3.26;
    // Half way is not on for this report, so band 3 reads OFF. applyEQ8Move takes the same 0.5 as
    // a band in use.
    e.parameter("3 Filter On A").value = 0.5;
    // Types run from 0 to 7, so 9 has no name and is shown as Unknown instead of failing the
    // report.
    e.parameter("4 Filter Type A").value = 9;
    e.parameter("5 Frequency A").value = std::log10(120) / std::log10(2200);
    const std::string text = e.text("get_eq8_settings", {{"track_index", 2}, {"device_index", 1}});
    EXPECT_TRUE(text.starts_with("EQ Eight:\n\n  Band 1 [OFF]: Low Cut 48\n    Frequency: 47 Hz\n    Gain:      +0.0 "
                                 "dB\n    Q:         0.71\n  Band 2 [ON]: Bell\n"))
        << text;
    // -3.26 is rounded to one decimal for display.
    EXPECT_NE(text.find("    Gain:      -3.3 dB\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  Band 3 [OFF]: Bell\n"), std::string::npos);
    EXPECT_NE(text.find("  Band 4 [OFF]: Unknown\n"), std::string::npos);
    EXPECT_NE(text.find("  Band 5 [OFF]: Bell\n    Frequency: 1.20 kHz\n"), std::string::npos);
    EXPECT_TRUE(text.ends_with("\n\n  Output Gain: +0.0 dB\n  Scale:       1.0\n  Adaptive Q:  On")) << text;

    // A sparse reply: the device's own name becomes the heading, and Q is found under "1 Q A"
    // instead of "1 Resonance A".
    e.live.addCommand("get_device_parameters", [](fakelive::FakeLive&, const Json&) {
        return Json{{"name", "My EQ"},
                    {"parameters", Json::array({{{"name", "1 Filter On A"}, {"value", 1}},
                                                {{"name", "1 Q A"}, {"value", 1}},
                                                {{"name", "1 Filter Type A"}, {"value", "x"}}})}};
    });
    const std::string bare = e.text("get_eq8_settings", {{"track_index", 2}, {"device_index", 1}});
    // Missing values read as raw 0, hence 10 Hz and +0.0 dB, and a type that is not a number falls
    // back to Bell. Raw Q 1 is the top of the scale, 18.00.
    EXPECT_TRUE(
        bare.starts_with("My EQ:\n\n  Band 1 [ON]: Bell\n    Frequency: 10 Hz\n    Gain:      +0.0 dB\n    Q:   "
                         "      18.00\n"))
        << bare;
    // The report ends with the last band, because the output gain, scale and adaptive Q lines are
    // dropped when their parameters are absent. A missing Q is raw 0 and shows as 0.10.
    EXPECT_TRUE(bare.ends_with("    Q:         0.10\n")) << bare;
}

TEST(EQ8Tools, AMoveGoesIntoTheFirstFreeBandOrTheOneGiven) {
    EQ e;
    // Bands 4 and 5 are taken, so the move goes to 6. Band 1 is off in a fresh device, as the
    // settings test shows, but the search does not begin there.
    e.parameter("4 Filter On A").value = 1;
    e.parameter("5 Filter On A").value = 0.5;  // counts as in use here
    // Frequency, gain, Q and type. The gain and Q lie outside their ranges, to show that a move is
    // clamped the way the tool's values are: -20 becomes -15, and 0.05 becomes 0.1, which is raw
    // 0.
    const EQMove cut{250, -20, 0.05f, "bell"};
    // Called directly, the function takes the track index counted from 0, so 1 is the model's
    // track 2. It returns the band it used.
    EXPECT_EQ(test::run(applyEQ8Move(e.client, "track", 1, 1, cut)), 6);
    std::vector<std::string> written;
    // Writes name their parameter by index, so each one is turned back into a name through the
    // device's own list.
    for (const auto& r : e.sent("set_device_parameter"))
        written.push_back(e.device().parameters.at(r.params->at("parameter_index").get<std::size_t>()).name);
    // The order matters: the band is switched on last, once its type, frequency, gain and Q are in
    // place, so it never runs with its old settings.
    EXPECT_EQ(written, (std::vector<std::string>{"6 Filter Type A", "6 Frequency A", "6 Gain A", "6 Resonance A",
                                                 "6 Filter On A"}));
    EXPECT_EQ(e.parameter("6 Gain A").value, -15);
    EXPECT_EQ(e.parameter("6 Resonance A").value, 0);
    EXPECT_NEAR(e.parameter("6 Frequency A").value, std::log10(25) / std::log10(2200), 1e-12);
    // A band given explicitly is written even though band 4 is already on; only the search skips
    // bands in use.
    EXPECT_EQ(test::run(applyEQ8Move(e.client, "track", 1, 1, {1000, 3, 1, "Peak"}, 4)), 4);
    EXPECT_EQ(e.parameter("4 Gain A").value, 3);

    for (int band = 1; band <= 8; ++band) e.parameter(std::to_string(band) + " Filter On A").value = 1;
    // Returns the exception's text, or "no error" so that an unexpected success shows up as a
    // plain mismatch.
    const auto failure = [&](EQMove move, std::int64_t device) {
        try {
            test::run(applyEQ8Move(e.client, "track", 1, device, move));
        } catch (const std::exception& error) {
            return std::string(error.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(failure(cut, 1),
              "Invalid parameter 'band': No unused EQ8 band is available. Read the current EQ settings and ask which "
              "enabled band to revise.");
    // Frees one band, so that the next failure comes from the filter type and not from a lack of
    // room.
    e.parameter("8 Filter On A").value = 0;
    EXPECT_EQ(failure({100, 0, 1, "wobble"}, 1), "Invalid parameter 'filter_type': unknown filter type 'wobble'");
    // Device 0 has no EQ bands to be in use, so the search settles on its first choice, band 4,
    // and then fails on the first parameter it looks up.
    EXPECT_EQ(failure(cut, 0), "Invalid parameter 'band': EQ8 parameter '4 Filter Type A' not found \u2014 is this an "
                               "EQ Eight?");
    e.live.addCommand("get_device_parameters", [](fakelive::FakeLive&, const Json&) { return Json::object(); });
    EXPECT_EQ(failure(cut, 1),
              "Invalid parameter 'device_index': no parameters returned \u2014 is device 1 an EQ Eight?");
}

TEST(EQ8Tools, FilterTypesByNameAliasOrContainment) {
    // Exact names and aliases win over containment: "high cut" is 7, although "High Cut 48" at 6
    // would be the first name to contain it. Containment takes the lowest index, so "high" is High
    // Shelf and "12" is Low Cut 12. It also works the other way round, as "bell curve" contains
    // "bell".
    const std::pair<const char*, std::optional<int>> cases[] = {
        {"HIGH CUT 12", 7}, {"high cut", 7},          {"Peak", 3},        {"high", 5}, {"12", 0}, {"8", 1},
        {"bell curve", 3},  {"wobble", std::nullopt}, {"", std::nullopt}, {"lp48", 6}};
    for (const auto& [text, index] : cases) EXPECT_EQ(eq8FilterTypeIndex(text), index) << text;
    EXPECT_EQ(eq8QParamNames(3, "A"), (std::array<std::string, 2>{"3 Q A", "3 Resonance A"}));
    EXPECT_EQ(formatFrequency(999.6), "1000 Hz");
    // The sign comes from the value before rounding, so a small cut prints as -0.0 while exact
    // zero prints as +0.0.
    EXPECT_EQ(formatGain(-0.04), "-0.0 dB");
}
