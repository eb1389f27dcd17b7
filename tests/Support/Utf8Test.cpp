/*
 * Checks a strict UTF-8 validator and a converter that puts U+FFFD (bytes EF BF BD) in place of a
 * malformed byte.
 */
#include <gtest/gtest.h>

#include "Support/Utf8.h"

TEST(Utf8, StrictValidation) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain", true},
        {"caf\xc3\xa9", true},
        {"\xf0\x9f\x8e\xb9", true},
        {"\xff", false},
        {"\xc3\x28", false},
        {"\xc0\xaf", false},          // overlong "/"
        {"\xed\xa0\x80", false},      // surrogate
        {"\xf4\x90\x80\x80", false},  // above U+10FFFF
        {"\xe2\x82", false},          // cut short
    };
    for (const auto& c : cases) EXPECT_EQ(melko::isValidUtf8(c.bytes), c.valid) << c.bytes;
}

TEST(Utf8, InvalidSequencesBecomeReplacementCharacters) {
    EXPECT_EQ(melko::utf8WithReplacement("ok"), "ok");
    // The literal is split because a hex escape takes as many hex digits as follow, so "\xffb"
    // would be one escape.
    EXPECT_EQ(melko::utf8WithReplacement("a\xff"
                                         "b"),
              "a\xEF\xBF\xBD"
              "b");
}
