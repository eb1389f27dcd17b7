// The surface mirror: display writes, cell reading, LCD values, LEDs, faders, names.

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Logic/LCDValue.h"
#include "Logic/LogicSurfaceModel.h"
#include "Logic/MCUDisplayState.h"

namespace melko {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Frames text as a display write: F0 00 00 66, device, command and start offset, then the
// characters and a closing F7. Seven bytes come before the text, so character i sits at index 7 +
// i. The cast keeps offsets up to 255, so a start past the display still reaches the parser.
Bytes displayWrite(int start, const std::string& text, std::uint8_t device = 0x14, std::uint8_t command = 0x12) {
    Bytes out = {0xF0, 0x00, 0x00, 0x66, device, command, static_cast<std::uint8_t>(start)};
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0xF7);
    return out;
}

TEST(MCUDisplayStateTest, AcceptsOnlyDisplayWrites) {
    struct Case {
        const char* what;
        Bytes message;
        bool accepted;
    };
    // A complete frame with a start offset but no character to write.
    const Bytes shortOne = {0xF0, 0x00, 0x00, 0x66, 0x14, 0x12, 0x00, 0xF7};
    Bytes badEnd = displayWrite(0, "Kick   ");
    // Overwriting the F7 keeps the length, so the terminator is the sole difference from the
    // accepted write.
    badEnd.back() = 0x00;
    const Case cases[] = {
        {"main unit", displayWrite(0, "Kick   "), true},
        {"extender", displayWrite(0, "Kick   ", 0x15), true},
        {"other command", displayWrite(0, "Kick   ", 0x14, 0x13), false},
        {"eight bytes", shortOne, false},
        {"no F7", badEnd, false},
        {"wrong header", Bytes{0xF0, 0x00, 0x01, 0x66, 0x14, 0x12, 0x00, 0x41, 0xF7}, false},
    };
    for (const Case& c : cases) {
        // A fresh display for each case, so text from an accepted write cannot show up in a
        // refused one.
        MCUDisplayState display;
        EXPECT_EQ(display.apply(c.message), c.accepted) << c.what;
        // Checks both sides of a refusal: apply returns false and the cell stays empty. An
        // accepted "Kick   " reads back without its padding.
        EXPECT_EQ(display.cell(0, 0), c.accepted ? "Kick" : "") << c.what;
    }
}

TEST(MCUDisplayStateTest, WritesClipAtTheEndAndCellsTrim) {
    MCUDisplayState display;
    // A row has 56 columns, so offset 110 is row 1, column 54. A and B fill the last two columns;
    // CDE is cut off and does not wrap to the start.
    EXPECT_TRUE(display.apply(displayWrite(110, "ABCDE")));
    EXPECT_EQ(display.row(1).substr(54), "AB");
    EXPECT_TRUE(display.apply(displayWrite(200, "XYZ")));  // wholly past the end: accepted, nothing written
    // Eight characters from offset 7 fill cell 1 and put one blank into cell 2. Trimming takes
    // spaces and tabs off the ends and keeps the inner space.
    EXPECT_TRUE(display.apply(displayWrite(7, " \tSn r\t ")));
    EXPECT_EQ(display.cell(0, 1), "Sn r");
    EXPECT_EQ(display.cell(0, 2), "");
    Bytes high = displayWrite(14, "Ba");
    // Index 8 is the second character of the text, the 'a' at display offset 15.
    high[8] = 0x80;
    EXPECT_TRUE(display.apply(high));
    EXPECT_EQ(display.cell(0, 2), "");  // not ASCII
    // One byte outside ASCII empties the whole row, even though cell 1 still holds "Sn r".
    EXPECT_EQ(display.row(0), "");
    // Valid rows are 0 and 1 and valid cells 0 to 7; these are the first indexes past each.
    EXPECT_THROW(display.cell(2, 0), std::out_of_range);
    EXPECT_THROW(display.cell(0, 8), std::out_of_range);
}

// The name runs from the first quote to the last, so inner quotes stay in it. Fewer than two
// quotes give no name, which differs from the empty name between two adjacent quotes.
TEST(MCUDisplayStateTest, SelectedTrackName) {
    EXPECT_EQ(MCUDisplayState::selectedTrackName("Track \"Bass\" sel"), "Bass");
    EXPECT_EQ(MCUDisplayState::selectedTrackName("only \" one"), std::nullopt);
    EXPECT_EQ(MCUDisplayState::selectedTrackName("none"), std::nullopt);
    EXPECT_EQ(MCUDisplayState::selectedTrackName("\"\""), "");
    EXPECT_EQ(MCUDisplayState::selectedTrackName("\"a\"b\""), "a\"b");
}

TEST(LCDValueTest, Levels) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* text;
        std::optional<double> expected;
    };
    // Infinity reads as minus infinity whatever its sign. A decimal comma refuses the whole text;
    // it is not read as 1.
    const Case cases[] = {
        {"-6.0dB", -6.0},  {"+3.5 dB", 3.5},      {"0.0 db", 0.0},      {"-oo", -inf},
        {"-inf", -inf},    {"+oo dB", -inf},      {"dB", std::nullopt}, {"Gain", std::nullopt},
        {"  -12 ", -12.0}, {"1,5", std::nullopt}, {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(LCDValue::parseDB(c.text), c.expected) << c.text;
}

TEST(LCDValueTest, FrequenciesAndPlainNumbers) {
    struct Case {
        const char* text;
        std::optional<double> expected;
    };
    // The kHz unit multiplies by 1000, in any letter case, and a bare number counts as Hz. A lone
    // "k" is no unit.
    const Case hz[] = {
        {"1.20kHz", 1200.0},     {"250 Hz", 250.0},     {"80", 80.0},
        {"18.5k", std::nullopt}, {" 2.5 KHZ ", 2500.0}, {"Hz", std::nullopt},
    };
    for (const Case& c : hz) EXPECT_EQ(LCDValue::parseHz(c.text), c.expected) << c.text;
    // Unlike the other two parsers, this one refuses blanks at either end; the whole text must be
    // the number.
    const Case plain[] = {
        {"0.71", 0.71},       {"+2", 2.0},          {"1e3", 1000.0},    {"0x10", 16.0},
        {" 1", std::nullopt}, {"1 ", std::nullopt}, {"", std::nullopt}, {"1.2.3", std::nullopt},
    };
    for (const Case& c : plain) EXPECT_EQ(LCDValue::parsePlain(c.text), c.expected) << c.text;
    // NaN is unequal to itself, so it cannot be a row in the table above.
    EXPECT_TRUE(std::isnan(*LCDValue::parsePlain("nan")));
}

TEST(LCDValueTest, ReadsTheSameUnderACommaLocale) {
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because a later setlocale call may overwrite the string that the query returned.
    const std::string saved = previous ? previous : "C";
    // A failed setlocale changes nothing, so skipping here leaves no locale to restore. German
    // writes decimals with a comma, which would make a locale-aware parser stop at the 0 of
    // "0.71".
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "no de_DE locale here";
    EXPECT_EQ(LCDValue::parsePlain("0.71"), 0.71);
    EXPECT_EQ(LCDValue::parseHz("1.20kHz"), 1200.0);
    std::setlocale(LC_NUMERIC, saved.c_str());
}

// Values not yet reported are nullopt, which is distinct from an LED reported as off.
TEST(LogicSurfaceModelTest, LEDsFadersAndUnreportedValues) {
    LogicSurfaceModel model;
    EXPECT_EQ(model.muteLED(2), std::nullopt);
    EXPECT_EQ(model.isPlaying(), std::nullopt);
    EXPECT_EQ(model.faderValue(8), std::nullopt);
    model.apply(MCUEvent::noteLED(18, true));
    EXPECT_EQ(model.muteLED(2), true);
    model.apply(MCUEvent::noteLED(18, false));
    EXPECT_EQ(model.muteLED(2), false);
    model.apply(MCUEvent::noteLED(9, true));
    EXPECT_EQ(model.soloLED(1), true);
    model.apply(MCUEvent::faderEcho(8, 16383));
    EXPECT_EQ(model.faderValue(8), 16383);
    model.apply(MCUEvent::controlChange(16, 1));
    model.apply(MCUEvent::meter(0x25));
    EXPECT_EQ(model.faderValue(0), std::nullopt);
    // A note above 0x7F is no LED's, least of all that of its low seven bits.
    model.apply(MCUEvent::noteLED(0xDE, true));
    // 0x80 | 18 is 146; masked to seven bits it would be 18 and light mute 2 again. Likewise 0xDE
    // would become 94, the play LED.
    model.apply(MCUEvent::noteLED(0x80 | 18, true));
    EXPECT_EQ(model.isPlaying(), std::nullopt);
    EXPECT_EQ(model.muteLED(2), false);
}

TEST(LogicSurfaceModelTest, NamesAreFiledByBankOffset) {
    LogicSurfaceModel model;
    model.bankOffset = 8;
    // Cells are seven characters wide, so the names fall in cells 0, 1 and 3. With offset 8 they
    // are filed under 8, 9 and 11, and blank cell 2 adds no entry for 10.
    EXPECT_TRUE(model.apply(displayWrite(0, "Kick   Snare         Bass")));
    EXPECT_EQ(model.trackName(0), "Kick");
    EXPECT_EQ(model.trackName(2), std::nullopt);
    EXPECT_EQ(model.globalTrackNames(), (std::map<int, std::string>{{8, "Kick"}, {9, "Snare"}, {11, "Bass"}}));

    // A write to the bottom row recaptures the unchanged top row; blank cells keep old names.
    model.bankOffset = 0;
    EXPECT_TRUE(model.apply(displayWrite(56, " -3.0dB")));
    EXPECT_EQ(model.globalTrackNames().at(0), "Kick");
    // Filing under the new offset adds keys beside the old ones, so Kick now stands at both 0 and
    // 8.
    EXPECT_EQ(model.globalTrackNames().at(8), "Kick");
    EXPECT_FALSE(model.apply(Bytes{0xF0, 0x7E, 0xF7}));

    // Lights play so that the reset has an LED state to forget.
    model.apply(MCUEvent::noteLED(94, true));
    model.bankOffset = 5;
    // Reset forgets names, LEDs and display text but keeps the bank offset.
    model.reset();
    EXPECT_EQ(model.bankOffset, 5);
    EXPECT_TRUE(model.globalTrackNames().empty());
    EXPECT_EQ(model.isPlaying(), std::nullopt);
    EXPECT_EQ(model.trackName(0), std::nullopt);
}

}  // namespace
}  // namespace melko
