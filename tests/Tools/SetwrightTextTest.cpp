// The escaped form of the paths and names on setwright's report lines: what each
// character becomes, and that every text reads back as it was.

#include <gtest/gtest.h>

#include "Tools/ALS/SetwrightText.h"

using namespace melko;

TEST(SetwrightText, EscapesWhatWouldBreakALineOrItsBracketsAndReadsBackExactly) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/Users/me/Mix.als", "/Users/me/Mix.als"},
        {"Mix\nFinal.als", "Mix\\nFinal.als"},
        {"a\rb\tc", "a\\rb\\tc"},
        {"back\\slash", "back\\\\slash"},
        {"Song (v2).als", "Song \\(v2\\).als"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"bell\x07"
         "del\x7f",
         "bell\\x07del\\x7F"},
        {" lead and trail ", "\\x20lead and trail\\x20"},
        {"\u00A0no-break", "\\xC2\\xA0no-break"},
        {"ends in a tab\t", "ends in a tab\\x09"},
        {"Käse \u05D0\u200F 🎛 &amp;", "Käse \u05D0\u200F 🎛 &amp;"},
        {"", ""},
    };
    for (const auto& [text, form] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(SetwrightText::escaped(text), form);
        EXPECT_EQ(SetwrightText::decoded(form), text);
        EXPECT_EQ(SetwrightText::escaped(text).find_first_of("\n\r"), std::string::npos);
    }
    // What the form never writes reads as it stands.
    for (const std::string odd : {"a\\q", "end\\", "\\x4", "\\xZZ"}) EXPECT_EQ(SetwrightText::decoded(odd), odd);
    EXPECT_EQ(SetwrightText::findUnescaped("a\\(b(c", '('), 4u);
    EXPECT_EQ(SetwrightText::findLastUnescaped("(x) \\)", ')'), 2u);
    EXPECT_EQ(SetwrightText::findLastUnescaped("\\\\)", ')'), 2u);
}
