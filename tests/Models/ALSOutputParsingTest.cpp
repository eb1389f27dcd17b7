// Reading setwright's reports and JSON lists: what each rule takes from a line, and
// what it leaves alone.

#include <gtest/gtest.h>

#include "Models/ProjectPrep/ALSOutputParsing.h"

using namespace melko;

TEST(ALSOutputParsing, EmptyOrForeignReportsGiveTheStartingValues) {
    // Comparing with a default-built value covers all fields at once, the error included: a report
    // without known lines is not a failure. "Tracks" lacks the colon, so it does not open the
    // track list.
    for (const char* text : {"", "\n\n", "garbage\nmore garbage", "Tracks"}) {
        EXPECT_EQ(ALSOutputParsing::parseInspectOutput(text), ALSInspectOutput{}) << text;
        EXPECT_EQ(ALSOutputParsing::parseInjectOutput(text), ALSInjectOutput{}) << text;
        EXPECT_EQ(ALSOutputParsing::parseRemoveOutput(text), ALSRemoveOutput{}) << text;
        EXPECT_EQ(ALSOutputParsing::parseInjectDeviceOutput(text), DeviceInjectOutput{}) << text;
    }
}

TEST(ALSOutputParsing, InspectVersionFromTheFileLine) {
    // Each pair is a line and the version expected from it. No value means no usable bracket pair,
    // while "()" gives an empty version. In "File: a (b) (Live (12))" nothing is escaped, so the
    // text from the first "(" to the last ")" is taken: "b) (Live (12)". In ")(" the closing
    // bracket comes first, so there is no version.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"File: a.als (Ableton Live 12.0.5)", "Ableton Live 12.0.5"},
        // setwright escapes the brackets of the name and of the version: only its own pair counts.
        {"File: a \\(b\\) (Live \\(12\\))", "Live (12)"},
        {"File: Song \\(final\\).als (Ableton Live 12.0.5)", "Ableton Live 12.0.5"},
        {"File: Song.als (Ableton Live 12 \\(beta)", "Ableton Live 12 (beta"},
        {"File: Mix\\nFinal.als (Live \\\\ 12\\))", "Live \\ 12)"},
        // Unescaped, from the first "(" to the last ")".
        {"File: a (b) (Live (12))", "b) (Live (12)"},
        {"File: x (a) b)", "a) b"},
        {"File: a.als ()", ""},
        {"File: a.als )(", std::nullopt},
        {"File: a.als (Live", std::nullopt},
        {"  File: x (v)  ", "v"},
        {"Files: x (v)", std::nullopt},
    };
    for (const auto& [line, version] : cases)
        EXPECT_EQ(ALSOutputParsing::parseInspectOutput(line).version, version) << line;
}

TEST(ALSOutputParsing, InspectTrackLines) {
    // Track lines count only after the "Tracks:" line, so the MIDI line at the top is ignored.
    // Lines are trimmed before they are compared, no-break spaces included, and empty ones are
    // skipped.
    const auto out = ALSOutputParsing::parseInspectOutput("MIDI \"Before\": has Melko\n"
                                                          "File: s.als (12)\n"
                                                          "\t  Tracks:  \n"
                                                          "  MIDI \"Bass\": has Melko\n"
                                                          "\n"
                                                          "  Audio \"Vox\": no Melko\n"
                                                          "  MIDI \"Bare\": no Devices element found\n"
                                                          "  Odd no Melko then has Melko here\n"
                                                          "  Nothing known\n"
                                                          "\u00a0Return \"R\": no Melko\u00a0\n"
                                                          "File: t.als (13)\n");
    // The version is read wherever a File line stands, and the last one wins over 12.
    EXPECT_EQ(out.version, "13");
    // A line is split where its status begins. The unquoted "Odd" line holds both markers and is
    // split at "has Melko", although "no Melko" comes earlier. A line without a marker becomes the
    // label whole, with the status unknown; that includes the second File line, which also sets
    // the version.
    const std::vector<ALSTrackInfo> tracks = {
        {"MIDI \"Bass\":", "has Melko", true},
        {"Audio \"Vox\":", "no Melko", false},
        {"MIDI \"Bare\":", "no Devices element found", false},
        {"Odd no Melko then", "has Melko here", true},
        {"Nothing known", "unknown", false},
        {"Return \"R\":", "no Melko", false},
        {"File: t.als (13)", "unknown", false},
    };
    EXPECT_EQ(out.tracks, tracks);
    EXPECT_FALSE(out.error);
}

// The status is read after the quoted name, so no name changes a track's state:
// a marker, a parenthesis or an escaped quote inside the name is the name's.
TEST(ALSOutputParsing, NamesNeverChangeATracksState) {
    // In the name that ends in a backslash, the two backslashes are one escaped backslash, so the
    // quote after them closes the name; a backslash directly before a quote keeps the name open.
    // When the words after the name are no known status, the whole line stays in the label.
    const std::vector<std::pair<std::string, ALSTrackInfo>> cases = {
        {"MIDI \"Drums has Melko\": no Melko", {"MIDI \"Drums has Melko\":", "no Melko", false}},
        {"MIDI \"no Melko has Melko\": no Melko", {"MIDI \"no Melko has Melko\":", "no Melko", false}},
        {"Audio \"no Melko\": has Melko", {"Audio \"no Melko\":", "has Melko", true}},
        {"Audio \"Vox \\\"Lead\\\" has Melko\": no Melko",
         {"Audio \"Vox \\\"Lead\\\" has Melko\":", "no Melko", false}},
        {"Audio \"ends in \\\\\": no Melko", {"Audio \"ends in \\\\\":", "no Melko", false}},
        {"MIDI \"no Devices element found (1)\": no Melko",
         {"MIDI \"no Devices element found (1)\":", "no Melko", false}},
        {"Group \"(\": no Devices element found", {"Group \"(\":", "no Devices element found", false}},
        {"Master \"has Melko\": unknown words", {"Master \"has Melko\": unknown words", "unknown", false}},
    };
    for (const auto& [line, track] : cases) {
        // The line is set in a minimal report, since it would not be read as a track without the
        // header before it.
        const auto out = ALSOutputParsing::parseInspectOutput("File: x.als (12)\nTracks:\n  " + line + "\n");
        ASSERT_EQ(out.tracks.size(), 1u) << line;
        EXPECT_EQ(out.tracks[0], track) << line;
    }
}

TEST(ALSOutputParsing, ShownLabelsDecodeTheQuotedName) {
    // A label is decoded only if it is a kind, a blank, a quoted name and a final colon; the colon
    // is then dropped and the escapes are resolved. Without a kind, with words after the closing
    // quote, or with no closing quote, the label comes back unchanged, colon included.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"MIDI \"Drums\":", "MIDI \"Drums\""},
        {"Audio \"Vox \\\"Lead\\\"\":", "Audio \"Vox \"Lead\"\""},
        {"Audio \"K\u00e4se Keys \\\\ \u00dcmlaut\":", "Audio \"K\u00e4se Keys \\ \u00dcmlaut\""},
        {"MIDI \"bad \\q\":", "MIDI \"bad \\q\""},  // an escape setwright never writes stands
        {"MIDI \"Dr\\(u\\)ms\\nx\":", "MIDI \"Dr(u)ms\nx\""},
        {"MIDI \"\":", "MIDI \"\""},
        {"Odd no Melko then", "Odd no Melko then"},
        {"\"No kind\":", "\"No kind\":"},
        {"MIDI \"a\" and more:", "MIDI \"a\" and more:"},
        {"MIDI \"unclosed:", "MIDI \"unclosed:"},
    };
    for (const auto& [label, shown] : cases) EXPECT_EQ(ALSOutputParsing::shownLabel(label), shown) << label;
}

TEST(ALSOutputParsing, CarriageReturnsDefeatTheEqualityRules) {
    // Trimming removes blanks and tabs but not "\r", so the line is "Tracks:\r", the header is
    // never recognised, and the track after it is not read.
    EXPECT_TRUE(ALSOutputParsing::parseInspectOutput("Tracks:\r\n  A has Melko\r\n").tracks.empty());
    EXPECT_EQ(ALSOutputParsing::parseInjectOutput("Nothing to do.\r\n").message, std::nullopt);
    EXPECT_EQ(ALSOutputParsing::parseRemoveOutput("Nothing to remove.\r\n").message, std::nullopt);
}

TEST(ALSOutputParsing, InjectReport) {
    // The message is the whole "Injected" line. A raw blank at the end of the path is trimmed off,
    // whereas an escaped one, written as \x20, is decoded after trimming and survives.
    EXPECT_EQ(
        ALSOutputParsing::parseInjectOutput("Injected Melko into 3 of 4 track(s).\n  + x\nWritten: /a/b c.als \n"),
        (ALSInjectOutput{"Injected Melko into 3 of 4 track(s).", "/a/b c.als", std::nullopt}));
    // Of two lines that set the message, the later one wins, in either order. "Nothing to do." is
    // replaced by a text for the user, while an "Injected" line is passed on as it is.
    EXPECT_EQ(ALSOutputParsing::parseInjectOutput("Injected x\nNothing to do.").message,
              "All tracks already have Melko");
    EXPECT_EQ(ALSOutputParsing::parseInjectOutput("Nothing to do.\nInjected x").message, "Injected x");
    // A "Written:" line without a path gives an empty path, which differs from having no such
    // line.
    EXPECT_EQ(ALSOutputParsing::parseInjectOutput("Written:").outputPath, "");
    EXPECT_EQ(ALSOutputParsing::parseInjectOutput("Written: /a\nWritten: /b").outputPath, "/b");
    // The path as setwright escapes it reads back whole: a line break, brackets, a backslash, blanks at its end.
    EXPECT_EQ(ALSOutputParsing::parseInjectOutput("Written: /m/Mix\\nFinal \\(2\\) \\\\ x\\x20\n").outputPath,
              "/m/Mix\nFinal (2) \\ x ");
    // The remove and device reports decode the path by the same rules as the inject report.
    EXPECT_EQ(ALSOutputParsing::parseRemoveOutput("Written: /m/a\\rb.als").outputPath, "/m/a\rb.als");
    EXPECT_EQ(ALSOutputParsing::parseInjectDeviceOutput("Written: /m/\\(x\\).als").outputPath, "/m/(x).als");
}

TEST(ALSOutputParsing, RemoveReport) {
    EXPECT_EQ(ALSOutputParsing::parseRemoveOutput("Found 3 Melko device(s).\nRemoved 3 device(s).\nWritten: /w.als"),
              (ALSRemoveOutput{"Removed 3 device(s).", "/w.als", 3, 3, std::nullopt}));
    // "all" is not a number, so the removed count stays 0 and that line gives no message either.
    // The found count takes its sign as written.
    const auto odd =
        ALSOutputParsing::parseRemoveOutput("Found 2 devices\nRemoved all device(s).\nFound -4 Melko device");
    EXPECT_EQ(odd.devicesFound, -4);
    EXPECT_EQ(odd.devicesRemoved, 0);
    EXPECT_EQ(odd.message, std::nullopt);
    EXPECT_EQ(ALSOutputParsing::parseRemoveOutput("Found  2 Melko device(s).").devicesFound, 0)
        << "two spaces: an empty word";
    EXPECT_EQ(ALSOutputParsing::parseRemoveOutput("Nothing to remove.").message, "No Melko devices found");
    // Twenty nines do not fit in 64 bits; the count stays 0 instead of being cut to the largest
    // value.
    EXPECT_EQ(ALSOutputParsing::parseRemoveOutput("Found 99999999999999999999 Melko device").devicesFound, 0);
}

TEST(ALSOutputParsing, InjectDeviceReport) {
    EXPECT_EQ(ALSOutputParsing::parseInjectDeviceOutput("Injected 3, skipped 1.\nWritten: /x.als"),
              (DeviceInjectOutput{3, 1, "/x.als", std::nullopt}));
    // The two counts are read separately, so a bad first one becomes 0 and the second still
    // counts.
    EXPECT_EQ(ALSOutputParsing::parseInjectDeviceOutput("Injected many, skipped 2."),
              (DeviceInjectOutput{0, 2, std::nullopt, std::nullopt}));
    // With no word after "skipped" the line is ignored as a whole, and even the 3 is not taken.
    EXPECT_EQ(ALSOutputParsing::parseInjectDeviceOutput("Injected 3, skipped"), DeviceInjectOutput{});
    // "Nothing to do." sets the injected count back to 0 but leaves the skipped count from the
    // line before.
    EXPECT_EQ(ALSOutputParsing::parseInjectDeviceOutput("Injected 3, skipped 1.\nNothing to do."),
              (DeviceInjectOutput{0, 1, std::nullopt, std::nullopt}));
    // Commas and full stops are stripped from both ends of a word before it is read, so ",,5,," is
    // 5.
    EXPECT_EQ(ALSOutputParsing::parseInjectDeviceOutput("Injected ,,5,, skipped ..7..").injectedCount, 5);
}

TEST(ALSOutputParsing, NumbersAreWholeSignedDecimalsThatFit) {
    EXPECT_EQ(ALSOutputParsing::number("42"), 42);
    EXPECT_EQ(ALSOutputParsing::number("+42"), 42);
    // The smallest value needs care, because its digits without the sign do not fit in a signed
    // 64-bit number.
    EXPECT_EQ(ALSOutputParsing::number("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(ALSOutputParsing::number("9223372036854775807"), INT64_MAX);
    EXPECT_EQ(ALSOutputParsing::number("9223372036854775808"), std::nullopt);
    // A number must fill the whole text and use ASCII digits; the last entry is written in
    // Arabic-Indic digits.
    for (const char* bad : {"", "+", "-", "4 2", "0x1", "1.0", "١٢"})
        EXPECT_EQ(ALSOutputParsing::number(bad), std::nullopt) << bad;
}

TEST(ALSOutputParsing, PluginAndDeviceListsDecodeWholeOrNotAtAll) {
    // Unknown keys such as "extra" are ignored, path and vendor may be absent, and a null vendor
    // counts as absent.
    const auto plugins = ALSOutputParsing::decodePlugins(
        R"([{"name":"Melko","type":"vst3","source":"user","path":"/p","extra":1},
            {"name":"EQ","type":"au","source":"system","vendor":null}])");
    ASSERT_EQ(plugins.size(), 2u);
    EXPECT_EQ(plugins[0].path, "/p");
    EXPECT_EQ(plugins[0].id(), "Melko-vst3-user");
    EXPECT_EQ(plugins[1].vendor, std::nullopt);
    // The source is missing here, and a required key that is missing empties the list. An optional
    // key of the wrong type, like the numeric path in the next check, does the same.
    EXPECT_TRUE(ALSOutputParsing::decodePlugins(R"([{"name":"A","type":"vst3"}])").empty());
    EXPECT_TRUE(ALSOutputParsing::decodePlugins(R"([{"name":"A","type":"vst3","source":"user","path":3}])").empty());
    EXPECT_TRUE(ALSOutputParsing::decodePlugins(R"({"name":"A"})").empty());
    EXPECT_TRUE(ALSOutputParsing::decodePlugins("not json").empty());

    // All five keys are given here. The id checked below joins the track name and the device
    // index.
    const auto devices = ALSOutputParsing::decodeDevices(
        R"([{"track_name":"Bass","track_type":"midi","device_index":0,"device_element":"Eq8","device_name":"EQ"}])");
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].id(), "Bass-0");
    // The index must be a JSON whole number: neither "0" as a string nor 1.5 is converted.
    EXPECT_TRUE(
        ALSOutputParsing::decodeDevices(
            R"([{"track_name":"Bass","track_type":"midi","device_index":"0","device_element":"E","device_name":"E"}])")
            .empty());
    EXPECT_TRUE(
        ALSOutputParsing::decodeDevices(
            R"([{"track_name":"Bass","track_type":"midi","device_index":1.5,"device_element":"E","device_name":"E"}])")
            .empty());
    EXPECT_TRUE(ALSOutputParsing::decodeDevices("[1]").empty());
}
