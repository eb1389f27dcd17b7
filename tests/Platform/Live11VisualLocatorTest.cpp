// The Live 11 locator's rules over tables of recognised text lines.

#include <gtest/gtest.h>

#include "Platform/Automation/Live11Screen.h"
#include "Platform/Automation/Live11VisualLocator.h"

namespace melko {
namespace {

namespace L = Live11VisualLocator;
using Obs = Live11TextObservation;
using Target = Live11ControlSurfaceTarget;

// A text whose box is centred at (x, y), 0.1 wide and 0.02 high.
Obs at(const std::string& text, double x, double y, double width = 0.1) {
    // The box is stored from its smallest x and y, so half the size is taken off the centre:
    // at("MIDI", 0.2, 0.3) spans x 0.15 to 0.25 and y 0.29 to 0.31.
    return {text, {x - width / 2, y - 0.01, width, 0.02}};
}

// Gives the message of the exception that f throws. A normal return gives "no error", so a throw
// that did not happen shows up as a text mismatch.
std::string failure(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

// Normalising lowers the case and drops spaces and punctuation, so "PLUG INS" and "Plug-Ins"
// compare equal. The whole text must match: a longer text is refused, and a label split over two
// boxes is not joined.
TEST(Live11LocatorTest, LabelsMatchWholeNormalisedTextsAndTheLeftMostWins) {
    EXPECT_EQ(L::normalize("Use VST3 Plug-In System Folders"), "usevst3pluginsystemfolders");
    EXPECT_EQ(L::normalize("Link/Tempo/MIDI"), "linktempomidi");
    EXPECT_EQ(L::normalize(std::string("\xff\xfe Plug-Ins")), "plugins");  // OCR garbage is dropped
    const struct {
        std::vector<Obs> seen;
        std::optional<std::string> found;
    } cases[] = {
        {{at("PLUG INS", 0.2, 0.5)}, "PLUG INS"},
        {{at("Plug-Ins Folder", 0.2, 0.5)}, std::nullopt},
        {{at("Plug-", 0.2, 0.5), at("Ins", 0.3, 0.5)}, std::nullopt},
        {{at("plugins right", 0.6, 0.5), at("Plug-Ins", 0.6, 0.5), at("PlugIns", 0.2, 0.5)}, "PlugIns"},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        // In the fourth case two texts match, with left edges at 0.55 and 0.15, so "PlugIns" wins
        // although it comes last in the list.
        const auto found = L::exact("Plug-Ins", c.seen);
        EXPECT_EQ(found ? std::optional(found->text) : std::nullopt, c.found);
    }
    // Equal left edges: the higher box.
    const std::vector<Obs> two{at("MIDI", 0.2, 0.3), at("MIDI", 0.2, 0.7)};
    // y grows upwards in these boxes, so the one at 0.7 is the higher.
    EXPECT_EQ(L::exact("MIDI", two)->bounds, two[1].bounds);
    EXPECT_TRUE(L::remoteScriptMenuContainsMelko({at("None", 0.1, 0.9), at("Melko", 0.1, 0.8)}));
    EXPECT_FALSE(L::remoteScriptMenuContainsMelko({at("Melko Pro", 0.1, 0.8)}));
}

// A candidate must have its centre right of the label's right edge and close to the label's
// height. The first three cases put the limit between 0.029 and 0.031 from the label's centre.
// With two candidates the smaller vertical distance decides: "Off" is 0.01 away and "On" 0.02, so
// "Off" is taken.
TEST(Live11LocatorTest, TheVst3SwitchIsTheNearestOnOrOffRightOfItsLabel) {
    const Obs label = at("Use VST3 Plug-In System Folders", 0.3, 0.5, 0.3);  // right edge 0.45
    const struct {
        std::vector<Obs> candidates;
        std::optional<std::pair<Live11ToggleState, double>> expected;  // state and the chosen centre y
    } cases[] = {
        {{at("On", 0.7, 0.529)}, std::pair{Live11ToggleState::on, 0.529}},
        {{at("On", 0.7, 0.471)}, std::pair{Live11ToggleState::on, 0.471}},
        {{at("On", 0.7, 0.531)}, std::nullopt},
        {{at("On", 0.44, 0.5, 0.02)}, std::nullopt},  // centre not right of the label
        {{at("On", 0.7, 0.52), at("Off", 0.7, 0.49)}, std::pair{Live11ToggleState::off, 0.49}},
        {{at("OFF", 0.7, 0.5)}, std::pair{Live11ToggleState::off, 0.5}},
    };
    for (const auto& c : cases) {
        std::vector<Obs> seen{label};
        seen.insert(seen.end(), c.candidates.begin(), c.candidates.end());
        if (!c.expected) {
            // The label is present here, so the error is about the control; a missing label has
            // its own message, checked at the end.
            EXPECT_EQ(failure([&] { L::vst3SystemFolderSwitch(seen); }),
                      "Could not find the VST3 System Folders On/Off control in Ableton Live 11 Preferences");
            continue;
        }
        const auto match = L::vst3SystemFolderSwitch(seen);
        EXPECT_EQ(match.state, c.expected->first);
        // The centre is worked out again from the box's edge and height, so it is compared with a
        // tolerance for rounding.
        EXPECT_NEAR(match.control.bounds.midY(), c.expected->second, 1e-9);
    }
    EXPECT_EQ(failure([] { L::vst3SystemFolderSwitch({at("On", 0.7, 0.5)}); }),
              "Could not find Use VST3 Plug-In System Folders in Ableton Live 11 Preferences");
}

TEST(Live11LocatorTest, RowsCellsAndTheirValues) {
    // Markers 0.009 apart are one row, kept at the higher position; 0.011 apart they are two.
    EXPECT_EQ(L::distinctRows({at("Dump", 0.8, 0.500), at("Dump", 0.8, 0.509)}), (std::vector<double>{0.509}));
    EXPECT_EQ(L::distinctRows({at("Dump", 0.8, 0.498), at("Dump", 0.8, 0.509)}).size(), 2u);
    const std::vector<double> rows{0.8, 0.7};
    // Rows are numbered from 1 at the top. A height 0.015 away from a row still belongs to it,
    // while 0.683 is 0.017 below the last row and belongs to none.
    EXPECT_EQ(L::nearestRow(0.785, rows), 1);
    EXPECT_EQ(L::nearestRow(0.715, rows), 2);
    EXPECT_EQ(L::nearestRow(0.683, rows), std::nullopt);
    EXPECT_EQ(L::nearestRow(0.5, {}), std::nullopt);
    // Only "none" and "melko" are values; another surface's name gives nothing. A slot number read
    // together with the cell is dropped, with or without a space, but 0 and 7 are not taken as
    // slot numbers.
    const std::pair<const char*, std::optional<std::string>> values[] = {
        {"None", "none"},     {"1None", "none"},       {"6 None", "none"},
        {"3 Melko", "melko"}, {"7None", std::nullopt}, {"0None", std::nullopt},
        {"4", std::nullopt},  {"", std::nullopt},      {"Push2", std::nullopt},
    };
    for (const auto& [text, value] : values) EXPECT_EQ(L::surfaceValue(at(text, 0, 0)), value) << text;
}

// A Control Surface table: header at the top, "Input" right of it, rows of
// cells with their "Dump" markers.
std::vector<Obs> table(const std::vector<std::string>& cells, bool withInput = true) {
    std::vector<Obs> seen{at("Control Surface", 0.2, 0.9, 0.2)};  // 0.1 ... 0.3
    // The split lies half way between the header's right edge and the left edge of "Input": (0.3 +
    // 0.45) / 2 = 0.375. The "None" texts of the Input column, centred at 0.5, are thus not taken
    // for free slots.
    if (withInput) seen.push_back(at("Input", 0.5, 0.9));         // left edge 0.45: split 0.375
    for (std::size_t i = 0; i < cells.size(); ++i) {
        // Rows go down in steps of 0.1, so the third cell, index 2, is at 0.6.
        const double y = 0.8 - 0.1 * static_cast<double>(i);
        seen.push_back(at("Dump", 0.9, y));
        seen.push_back(at("None", 0.5, y));  // the Input column
        if (!cells[i].empty()) seen.push_back(at(cells[i], 0.2, y));
    }
    return seen;
}

TEST(Live11LocatorTest, TheControlSurfaceSlotToUse) {
    // An enabled Melko goes before a free slot, wherever it stands: the third case has a free slot
    // 2 but answers 5. With several of the same kind the topmost is chosen, as in the second case,
    // where Melko is in slots 3 and 5.
    const struct {
        std::vector<Obs> seen;
        std::optional<Target> expected;  // none: noEmptyControlSurfaceSlot
    } cases[] = {
        {table({"APC40", "Push2", "None", "None"}), Target{Target::Kind::empty, 3, at("None", 0.2, 0.6)}},
        {table({"APC40", "None", "Melko", "None", "Melko"}), Target{Target::Kind::alreadyEnabled, 3, std::nullopt}},
        {table({"APC40", "None", "Push2", "Push2", "Melko"}), Target{Target::Kind::alreadyEnabled, 5, std::nullopt}},
        {table({"APC40", "Push2"}), std::nullopt},
        {table({"APC40", "2 None"}), Target{Target::Kind::empty, 2, at("2 None", 0.2, 0.7)}},
    };
    for (const auto& c : cases) {
        if (!c.expected) {
            EXPECT_EQ(failure([&] { L::controlSurfaceTarget(c.seen); }),
                      "No empty Control Surface slot available. Please disable one of the existing control surfaces "
                      "first.");
            continue;
        }
        const Target target = L::controlSurfaceTarget(c.seen);
        EXPECT_EQ(target.kind, c.expected->kind);
        EXPECT_EQ(target.slot, c.expected->slot);
        EXPECT_EQ(target.control.has_value(), c.expected->control.has_value());
        // Only the empty slot comes with a control to click.
        if (target.control) {
            EXPECT_EQ(target.control->text, c.expected->control->text);
        }
    }
}

TEST(Live11LocatorTest, TheTableNeedsItsHeaderRowsAndColumn) {
    EXPECT_EQ(failure([] { L::controlSurfaceTarget({at("None", 0.2, 0.5)}); }),
              "Could not find the Control Surface table in Ableton Live 11 Preferences");
    // The header is there, but without a "Dump" marker there are no rows.
    EXPECT_EQ(failure([] {
                  L::controlSurfaceTarget({at("Control Surface", 0.2, 0.9, 0.2), at("None", 0.2, 0.5)});
              }),
              "Could not find the Control Surface rows in Ableton Live 11 Preferences");
    // A cell off its row by more than 0.016 belongs to none.
    auto off = table({"APC40"});
    off.push_back(at("None", 0.2, 0.8 - 0.017));
    EXPECT_THROW(L::controlSurfaceTarget(off), Live11VisualLocatorError);
    off.back() = at("None", 0.2, 0.8 - 0.015);
    // At 0.015 the text counts for row 1, although "APC40" was read in that row too.
    EXPECT_EQ(L::controlSurfaceTarget(off).slot, 1);
    // Without "Input", the column ends 0.08 right of the header's right edge (0.3).
    std::vector<Obs> narrow = table({}, false);
    narrow.push_back(at("Dump", 0.9, 0.8));
    // The cell's centre decides, not its box: this one reaches to 0.429 and still counts as inside
    // the column.
    narrow.push_back(at("None", 0.379, 0.8));
    EXPECT_EQ(L::controlSurfaceTarget(narrow).slot, 1);
    narrow.back() = at("None", 0.3801, 0.8);
    EXPECT_THROW(L::controlSurfaceTarget(narrow), Live11VisualLocatorError);
}

TEST(Live11LocatorTest, ScreenPointFlipsTheVerticalAxis) {
    const Obs text{"On", {0.5, 0.75, 0.1, 0.05}};  // centre (0.55, 0.775)
    // x is 100 + 0.55 * 200 = 210. Screen y grows downwards, so the distance from the top is 1 -
    // 0.775 = 0.225 of the height, which gives 140.
    EXPECT_EQ(screenPoint(text, {100, 50, 200, 400}), (Live11Point{210, 50 + 0.225 * 400}));
}

}  // namespace
}  // namespace melko
