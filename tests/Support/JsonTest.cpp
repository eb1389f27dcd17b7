/*
 * Checks JSON reading and writing, the taking of single members as raw text, and number
 * conversion. Texts go through the parsers to a value or an empty optional, with a reason in the
 * error string where one is passed; values go through the writers and are compared with the exact
 * text expected. Several tests run a table, so a new edge case is one more row. The last test
 * changes the process-wide locale and puts it back.
 */
#include <clocale>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "Support/Json.h"
#include "Support/Utf8.h"
#include "Support/NumberText.h"

using namespace melko;

TEST(JsonText, WireFormIsCompactSortedAndEscapesSlash) {
    const Json value = {{"path", "/Users/a/b.als"}, {"b", 1}, {"a", {{"z", true}, {"y", nullptr}}}};
    EXPECT_EQ(jsonWireText(value), R"({"a":{"y":null,"z":true},"b":1,"path":"\/Users\/a\/b.als"})");
    // Parsing the wire form gives back the same value.
    EXPECT_EQ(*parseJson(jsonWireText(value)), value);
}

// Written in one pass, every "/" escaped wherever the serializer's buffer breaks
// the text, and appended after what the text already holds.
TEST(JsonText, TheWireFormEscapesEverySlashOfALongTextAndAppends) {
    std::string slashes;
    // Slashes fall on multiples of 7 and quotes on other multiples of 11: 0 is a slash, 11 a
    // quote, 77 a slash. Each quote grows to two bytes when written, so the slashes land at uneven
    // offsets in the output.
    for (int i = 0; i < 3000; ++i) slashes += i % 7 == 0 ? "/" : i % 11 == 0 ? "\"" : "a";
    const Json value = {{"k/" + slashes, Json::array({slashes, "/", "\u00e9/\n"})}};
    std::string expected;
    // dump() leaves a slash as it is, so replacing each one in its output gives the expected text
    // without relying on the writer under test.
    for (const char c : value.dump()) {
        if (c == '/') expected += "\\/";
        else expected += c;
    }
    EXPECT_EQ(jsonWireText(value), expected);
    std::string out = "[1,";
    appendJsonWireText(out, value);
    EXPECT_EQ(out, "[1," + expected);
    EXPECT_THROW(appendJsonWireText(out, Json("a\xff"), InvalidUtf8::fail), Json::exception);
}

TEST(JsonText, CompactFormLeavesSlashAndEmptyObject) {
    EXPECT_EQ(jsonCompactText(Json::object()), "{}");
    EXPECT_EQ(jsonCompactText(Json{{"url", "a/b"}}), R"({"url":"a/b"})");
}

TEST(JsonText, PrettyFormHasOneMemberPerLineInKeyOrder) {
    const Json value = {{"zeta", 1}, {"alpha", {{"d", 2}, {"c", 3}}}};
    EXPECT_EQ(jsonPrettyText(value), "{\n  \"alpha\": {\n    \"c\": 3,\n    \"d\": 2\n  },\n  \"zeta\": 1\n}");
}

TEST(JsonText, InvalidUtf8InAValueDoesNotThrowWhenWritten) {
    // The literal is split because a hex escape takes every hex digit after it: unsplit, the b
    // would join the escape.
    const Json value = std::string("a\xff"
                                   "b");
    EXPECT_NO_THROW(jsonWireText(value));
    EXPECT_NO_THROW(jsonPrettyText(value));
}

TEST(JsonParse, RejectsBadInputWithAReason) {
    struct Case {
        std::string text;
        const char* what;
    };
    // C3 opens a two-byte sequence that 28 cannot continue. The 200 nested arrays are well formed,
    // so it is the default depth limit that must refuse them.
    const Case cases[] = {
        {"", "empty"},
        {"{", "truncated"},
        {"{\"a\":1} x", "trailing text"},
        {"\"\xc3\x28\"", "invalid UTF-8"},
        {"NaN", "NaN literal"},
        {std::string(200, '[') + std::string(200, ']'), "too deep"},
        {"{\"a\": tr\xff\xfe}", "a bad literal of bytes that are not UTF-8"},
    };
    for (const auto& c : cases) {
        // A fresh string for each case, so a reason left by the one before cannot pass the check.
        std::string error;
        EXPECT_FALSE(parseJson(c.text, &error).has_value()) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        // The reason quotes what the parser read: it stays UTF-8 whatever the bytes were.
        EXPECT_TRUE(isValidUtf8(error)) << c.what;
    }
}

TEST(JsonParse, EnforcesSizeAndDepthLimits) {
    std::string error;
    EXPECT_FALSE(parseJson(R"({"a":"0123456789"})", &error, {.maxBytes = 10}).has_value());
    EXPECT_NE(error.find("longer"), std::string::npos);
    // Only containers count as levels: the 1 inside three arrays adds none, while a fourth array
    // is refused.
    EXPECT_TRUE(parseJson("[[[1]]]", nullptr, {.maxDepth = 3}).has_value());
    EXPECT_FALSE(parseJson("[[[[1]]]]", &error, {.maxDepth = 3}).has_value());
    // Empty containers count as levels too.
    EXPECT_TRUE(parseJson("[[{}]]", nullptr, {.maxDepth = 3}).has_value());
    EXPECT_FALSE(parseJson("[[[{}]]]", nullptr, {.maxDepth = 3}).has_value());
    EXPECT_FALSE(parseJson("{\"a\":{\"b\":{\"c\":[]}}}", nullptr, {.maxDepth = 3}).has_value());
    // The calls just above pass no error string, so this still reads the reason given for
    // [[[[1]]]].
    EXPECT_NE(error.find("deeper"), std::string::npos);
}

// Valid JSON text that no double holds: refused as a rule, read as an infinity of
// its sign where the caller asks; a number too small still reads as zero.
TEST(JsonParse, NumbersPastADoublesRangeReadAsInfinitiesOnlyWhenAsked) {
    const double inf = std::numeric_limits<double>::infinity();
    // 400 nines are close to 1e400, past the largest double of about 1.8e308, without an exponent
    // to show it.
    const std::string huge(400, '9');
    const struct {
        std::string text;
        Json read;  // with infinityBeyondRange
    } cases[] = {
        {"1e400", inf},
        {"-1E+400", -inf},
        {"[1e309, 2, -" + huge + ".5, 0.1e-400]", Json::array({inf, 2, -inf, 0.0})},
        {R"({"a":"1e400","b":1e400,"c":{"d":[-1e99999999999999999999]}})",
         {{"a", "1e400"}, {"b", inf}, {"c", {{"d", Json::array({-inf})}}}}},
        // The mark the reader writes in their place is a spelling no number of the text has.
        {"[0e-0, 1e400, 0e-00, 0.0]", Json::array({0.0, inf, 0.0, 0.0})},
        {"[0e-00, 0e-0, 1e400]", Json::array({0.0, 0.0, inf})},
        // Escapes inside strings are skipped: what follows an escaped quote is text.
        {R"({"a":"say \"1e400\" now","b":-1e400})", {{"a", "say \"1e400\" now"}, {"b", -inf}}},
        {R"(["back\\", 1e400, "\\\"0e-0 1e400"])", Json::array({"back\\", inf, "\\\"0e-0 1e400"})},
        {"[1.5e308, 1e-400]", Json::array({1.5e308, 0.0})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto read = parseJson(c.text, nullptr, {.infinityBeyondRange = true});
        ASSERT_TRUE(read.has_value());
        // Each comparison covers what the other misses. Json equality takes 2 as equal to 2.0 and
        // 0.0 to -0.0, which the text tells apart; infinities of either sign are written as null,
        // which the equality tells apart.
        EXPECT_EQ(jsonWireText(*read), jsonWireText(c.read));
        EXPECT_EQ(*read, c.read);
        // The one row whose numbers all fit or shrink to zero: the plain reader must take it and
        // refuse the rest.
        const bool finite = c.text == "[1.5e308, 1e-400]";
        EXPECT_EQ(parseJson(c.text).has_value(), finite);
    }
    // Every other fault stays one, and the limits still hold.
    std::string error;
    EXPECT_FALSE(parseJson("[1e400,]", &error, {.infinityBeyondRange = true}));
    EXPECT_FALSE(error.empty());
    // Three levels against a limit of 2, then 7 bytes against a limit of 6.
    EXPECT_FALSE(parseJson("[[[1e400]]]", nullptr, {.maxDepth = 2, .infinityBeyondRange = true}));
    EXPECT_FALSE(parseJson("[1e400]", nullptr, {.maxBytes = 6, .infinityBeyondRange = true}));
}

TEST(JsonParse, LoneSurrogateEscapesReadAsReplacementCharacters) {
    const std::string fffd = "\xEF\xBF\xBD";
    // A high half (D800 to DBFF) pairs only with a low half (DC00 to DFFF) right after it: D83C
    // and DFB5 make U+1F3B5, the bytes F0 9F 8E B5. In D800 D83C DFB5 the first is alone, and the
    // second must still be free to pair.
    const struct {
        const char* text;
        std::string read;  // the string the text reads as
    } cases[] = {
        {R"("lone\ud800mid \udc00 end")", "lone" + fffd + "mid " + fffd + " end"},
        {R"("pair \ud83c\udfb5 kept")", "pair \xF0\x9F\x8E\xB5 kept"},
        {R"("upper \uD83C\uDFB5 and \uDBFF")", "upper \xF0\x9F\x8E\xB5 and " + fffd},
        {R"("high then high \ud800\ud83c\udfb5")", "high then high " + fffd + "\xF0\x9F\x8E\xB5"},
        {R"("high then other \ud800\u0041")", "high then other " + fffd + "A"},
        {R"("low then high \udc00\ud800")", "low then high " + fffd + fffd},
        {R"("escaped backslash \\ud800 is text, \ud800 is not")",
         "escaped backslash \\ud800 is text, " + fffd + " is not"},
        {R"("at the end \ud800")", "at the end " + fffd},
    };
    for (const auto& c : cases) {
        const auto parsed = parseJsonMendingSurrogates(c.text);
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(parsed->get<std::string>(), c.read) << c.text;
    }
    // The plain reader still refuses them; other faults stay faults.
    EXPECT_FALSE(parseJson(R"("lone\ud800mid")"));
    EXPECT_FALSE(parseJsonMendingSurrogates(R"({"a": "\ud800")"));
    std::string error;
    EXPECT_FALSE(parseJsonMendingSurrogates(R"("\ud800" x)", &error));
    EXPECT_FALSE(error.empty());
}

TEST(JsonMemberText, TheValueAsWrittenOfTheMemberTheParserKeeps) {
    struct Case {
        const char* text;
        std::optional<std::string> id;
    };
    // A number keeps its digits: 30 of them fit no 64-bit integer, and a double would round them.
    // Spaces between tokens go, those inside strings stay. Of two equal keys the last counts, and
    // a key is compared after its escapes are read.
    const Case cases[] = {
        {R"({"id":123456789012345678901234567890})", "123456789012345678901234567890"},
        {R"({ "a" : {"id":1} , "id" : -1.50e3 })", "-1.50e3"},
        {R"({"id":"a\"b\\","x":[1,"id"]})", R"("a\"b\\")"},
        {R"({"id" :[ 1, { "k" : "v w" } ]})", R"([1,{"k":"v w"}])"},
        {R"({"id":1,"id":true})", "true"},
        {R"({"\u0069d":null})", "null"},
        {R"({"idx":1,"d":2})", std::nullopt},
        {R"({})", std::nullopt},
        {R"([{"id":1}])", std::nullopt},
        {R"({"id":)", std::nullopt},
        {R"({"id":"open)", std::nullopt},
        {"", std::nullopt},
        // The parser passes over a byte-order mark; so does the id.
        {"\xEF\xBB\xBF{\"id\":-0}", "-0"},
        {"\xEF\xBB\xBF {\"id\":\"a\\/b\"}", R"("a\/b")"},
        {"\xEF\xBB{\"id\":1}", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(jsonMemberText(c.text, "id"), c.id) << c.text;
}

// The first bytes of a reply line cut at a limit: a member counts once its value is
// whole there (a number may go on past the cut).
TEST(JsonMemberText, InTheFirstPartOfAnObject) {
    struct Case {
        std::string text;
        std::optional<std::string> id;
    };
    // 12 at the cut could be the start of 123, so it counts only once the comma ends it; a string
    // counts at its closing quote.
    const Case cases[] = {
        {R"({"id":"r-1","result":{"blob":"aaaa)", R"("r-1")"},
        {R"({"result":{"id":"inner"},"id":"r-2","status":"succ)", R"("r-2")"},
        {R"({"result":{"blob":"aaaa)", std::nullopt},
        {R"({"id":12)", std::nullopt},
        {R"({"id":12,)", "12"},
        {R"({"id":"r-)", std::nullopt},
        {R"(["id","r-1",)", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(jsonMemberTextInPrefix(c.text, "id"), c.id) << c.text;
}

TEST(JsonMemberText, TheElementsOfAnArrayAsWritten) {
    EXPECT_EQ(jsonElementTexts(R"([ 1e300 , -9223372036854775809,"a b",[1, 2]])"),
              (std::vector<std::string>{"1e300", "-9223372036854775809", R"("a b")", "[1,2]"}));
    // An empty array gives an empty list; an empty optional means the text is no whole array.
    EXPECT_EQ(jsonElementTexts("[]"), std::vector<std::string>());
    EXPECT_EQ(jsonElementTexts(R"({"a":1})"), std::nullopt);
    EXPECT_EQ(jsonElementTexts("[1,"), std::nullopt);
}

TEST(JsonNumbers, IntegersFromWholeDoublesOnly) {
    struct Case {
        Json value;
        std::optional<std::int64_t> expected;
    };
    // 9223372036854775808.0 is 2^63, one past the largest int64; the double below it, 2^63 - 1024,
    // fits. At the other end -2^63 fits exactly and the next double down does not. A check against
    // the largest int64 turned into a double would let 2^63 through, since it rounds up to that.
    const Case cases[] = {
        {3, 3},
        {-7, -7},
        {3.0, 3},
        {-0.0, 0},
        {2.5, std::nullopt},
        {1e19, std::nullopt},
        {-1e19, std::nullopt},
        {9223372036854775808.0, std::nullopt},
        {9223372036854774784.0, 9223372036854774784},
        {-9223372036854775808.0, std::numeric_limits<std::int64_t>::min()},
        {-9223372036854777856.0, std::nullopt},
        {std::numeric_limits<std::uint64_t>::max(), std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt},
        {std::nan(""), std::nullopt},
        {"3", std::nullopt},
        {true, std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(jsonToInt(c.value), c.expected) << c.value.dump();
}

TEST(JsonNumbers, DoublesMustBeFinite) {
    EXPECT_EQ(jsonToDouble(Json(1.5)), 1.5);
    EXPECT_EQ(jsonToDouble(Json(2)), 2.0);
    EXPECT_EQ(jsonToDouble(Json(std::numeric_limits<double>::infinity())), std::nullopt);
    EXPECT_EQ(jsonToDouble(Json(std::nan(""))), std::nullopt);
    EXPECT_EQ(jsonToDouble(Json("1.5")), std::nullopt);
}

TEST(NumberText, IgnoresTheUserLocale) {
    const char* previous = std::setlocale(LC_ALL, nullptr);
    // Copied, because the setlocale call below may overwrite the string the first call returned.
    const std::string saved = previous ? previous : "C";
    // A comma-decimal locale when the machine has one; the check holds either way.
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    EXPECT_EQ(fixed(1.5, 1), "1.5");
    EXPECT_EQ(fixed(-0.04, 1), "-0.0");
    EXPECT_EQ(fixed(2.0, 0), "2");
    EXPECT_EQ(fixed(1234.5678, 2), "1234.57");
    // Later tests in the process would inherit the locale. The checks above are EXPECT, so a
    // failure still reaches this line.
    std::setlocale(LC_ALL, saved.c_str());
}
