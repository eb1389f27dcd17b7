// The manual guide's wording, chosen by the major version in the installation's name.

#include <gtest/gtest.h>

#include "Models/Wizard/AbletonManualSetupGuide.h"
#include "Platform/PlatformWords.h"

namespace melko {
namespace {

using Style = AbletonManualSetupGuide::SettingsStyle;

// The first characters of `text`, as many as `expected` has.
std::string head(const std::string& text, const std::string& expected) {
    // substr clamps the count, so a text shorter than the expected start comes back whole, and the
    // comparison fails showing both strings rather than throwing.
    return text.substr(0, expected.size());
}

// Builds an installation in which the name is the one thing that varies. The path follows from it,
// so "Ableton Live 9" gives "/Applications/Ableton Live 9.app", and the other arguments are fixed
// fillers.
AbletonInstallation named(const std::string& name) {
    return AbletonInstallation(name, "/Applications/" + name + ".app", "/r", std::nullopt, std::nullopt, false, {});
}

// Runs the constructor that takes an optional installation over a table of names and compares the
// two fields it derives, the displayed name and the style.
TEST(AbletonManualSetupGuideTest, WordingFollowsTheMajorVersion) {
    struct Row {
        // nullopt stands for no installation at all, which differs from an installation whose name
        // is empty: the first is shown as "Ableton Live", the second keeps its empty name.
        std::optional<std::string> name;
        std::string installationName;
        Style style;
    };
    // The boundary lies between 11 and 12, so 11, 10 and 9 give preferences while 12 and 13 give
    // settings. A number joined to the word, as in "Live11", does not count as a version and falls
    // to settings.
    const std::vector<Row> rows = {
        {std::nullopt, "Ableton Live", Style::settings},
        {"Ableton Live 12 Suite", "Ableton Live 12 Suite", Style::settings},
        {"Ableton Live 13 Beta", "Ableton Live 13 Beta", Style::settings},
        {"Ableton Live 11 Suite", "Ableton Live 11 Suite", Style::preferences},
        {"Ableton Live 10 Standard", "Ableton Live 10 Standard", Style::preferences},
        {"Ableton Live 9", "Ableton Live 9", Style::preferences},
        // No whole number after "Live": no version, so the newer wording.
        {"Ableton Live 11.3 Suite", "Ableton Live 11.3 Suite", Style::settings},
        {"Ableton Live Suite", "Ableton Live Suite", Style::settings},
        {"Ableton Live", "Ableton Live", Style::settings},
        {"Live11", "Live11", Style::settings},
        {"", "", Style::settings},
    };
    for (const auto& row : rows) {
        // Wrapping the installation in std::optional gives both branches of the conditional a
        // common type, to which nullopt converts.
        const AbletonManualSetupGuide guide(row.name ? std::optional(named(*row.name)) : std::nullopt);
        EXPECT_EQ(guide.installationName, row.installationName) << row.name.value_or("(none)");
        EXPECT_EQ(guide.settingsStyle, row.style) << row.name.value_or("(none)");
    }
}

// Checks the settings wording in full, then the preferences wording mainly where it differs:
// window name, page name, screenshot names and the product name put into the sentences.
TEST(AbletonManualSetupGuideTest, TextsOfBothWordings) {
    // The platform's settings shortcut: "\u2318," on macOS.
    const std::string keys = PlatformWords::current().settingsShortcut;
    // Without an installation the guide uses the name "Ableton Live" and the settings style, and
    // both show in the texts expected below.
    const AbletonManualSetupGuide settings(std::nullopt);
    EXPECT_EQ(settings.settingsName(), "Settings");
    EXPECT_EQ(settings.midiPageName(), "Tempo & MIDI");
    // The shortcut is spliced in from the platform's words, so the expected sentence holds on
    // whichever platform the test runs.
    EXPECT_EQ(settings.openInstruction(),
              "Open **Ableton Live**, then open **Settings** (" + keys +
                  "). If Ableton was already running when Melko installed, quit and reopen it first\u2014it only "
                  "detects Melko when it launches.");
    EXPECT_EQ(settings.midiInstruction(),
              "Choose **Tempo & MIDI**. Under **Control Surface**, open an empty slot and choose **Melko** from the "
              "list. Melko does not need a MIDI **Input** or **Output**\u2014leave both set to **None**.");
    EXPECT_EQ(settings.pluginScreenshotName(), "ManualSetupPlugins");
    EXPECT_EQ(settings.midiScreenshotName(), "ManualSetupTempoMIDI");
    EXPECT_EQ(settings.pluginScreenshotDescription(),
              "Ableton Live with Plug-Ins selected and Use VST3 Plug-In System Folders turned on.");
    EXPECT_EQ(settings.midiScreenshotDescription(),
              "Ableton Live with Tempo & MIDI selected, Melko chosen as the Control Surface, and Input and Output set "
              "to None.");

    // The full name, edition included, goes into the sentences, while the 11 in it selects the
    // older wording.
    const AbletonManualSetupGuide preferences(named("Ableton Live 11 Suite"));
    EXPECT_EQ(preferences.settingsName(), "Preferences");
    // Just the start is compared, up to the shortcut. The advice to quit and reopen was checked in
    // full for the other style.
    const std::string open = "Open **Ableton Live 11 Suite**, then open **Preferences** (" + keys + ").";
    EXPECT_EQ(head(preferences.openInstruction(), open), open);
    const std::string midi = "Choose **Link / Tempo / MIDI**. Under **Control Surface**";
    EXPECT_EQ(head(preferences.midiInstruction(), midi), midi);
    // The older style has its own pictures, named with the suffix "Live11"; the newer style's
    // names carry no suffix.
    EXPECT_EQ(preferences.pluginScreenshotName(), "ManualSetupPluginsLive11");
    EXPECT_EQ(preferences.midiScreenshotName(), "ManualSetupTempoMIDILive11");
    EXPECT_EQ(preferences.midiScreenshotDescription(),
              "Ableton Live 11 Suite with Link / Tempo / MIDI selected, Melko chosen as the Control Surface, and Input "
              "and Output set to None.");
    // The plug-ins step reads the same in both.
    EXPECT_EQ(AbletonManualSetupGuide::pluginInstruction(),
              "Choose **Plug-Ins**. Turn on **Use VST3 Plug-In System Folders**.");
}

TEST(AbletonManualSetupGuideTest, GuidesCompareByNameAndStyle) {
    // This constructor takes name and style as given, without reading a version from the name, so
    // a guide can pair "Ableton Live 12 Suite" with preferences below.
    const AbletonManualSetupGuide a("Ableton Live 12 Suite", Style::settings);
    // A guide derived from an installation equals one built by hand from the same name and style.
    EXPECT_EQ(a, AbletonManualSetupGuide(named("Ableton Live 12 Suite")));
    // This guide and the next differ from the first in one field apiece, so an equality that
    // ignored either field would fail here.
    EXPECT_NE(a, AbletonManualSetupGuide("Ableton Live 12 Suite", Style::preferences));
    EXPECT_NE(a, AbletonManualSetupGuide("Ableton Live 12 Intro", Style::settings));
    // Names go in verbatim, Markdown-looking characters included.
    const AbletonManualSetupGuide odd("Live **12** <b>", Style::settings);
    // The instruction's own bold markers surround the name, and the name's asterisks stay inside
    // them unescaped, which gives "**Live **12** <b>**".
    const std::string open = "Open **Live **12** <b>**, then";
    EXPECT_EQ(head(odd.openInstruction(), open), open);
}

}  // namespace
}  // namespace melko
