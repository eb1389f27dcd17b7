// The argument and result helpers every tool uses.

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Tools/ToolRegistry.h"

using namespace melko;
using R = ToolRegistry;

namespace {

// Malformed text throws from Json::parse, so a typo in a case's JSON ends that test with an
// exception instead of comparing against an empty value.
Json args(const char* text) {
    return Json::parse(text);
}

}  // namespace

// The lookup is by the canonical name: asking for "type" also finds "track_type", but asking for
// "track_type" does not find "type". A tool therefore has to ask for the canonical name, or it
// misses what callers send under the other one.
TEST(ToolArguments, AliasesMapOneWayAndNullCountsAsPresent) {
    EXPECT_EQ(*R::arg(args(R"({"device_name":"Operator"})"), "name"), "Operator");
    EXPECT_EQ(*R::arg(args(R"({"search":"kick"})"), "query"), "kick");
    EXPECT_EQ(*R::arg(args(R"({"track_type":"return"})"), "type"), "return");
    EXPECT_EQ(R::arg(args(R"({"type":"return"})"), "track_type"), nullptr);
    // The canonical name wins over an alias.
    EXPECT_EQ(*R::arg(args(R"({"name":"a","device_name":"b"})"), "name"), "a");

    // A null gives a pointer to a null value, not a null pointer, so a caller can tell "sent as
    // null" from "not sent". A check of the pointer alone does not prove a usable value, and
    // requireString still throws here.
    const Json withNull = args(R"({"name":null})");
    ASSERT_NE(R::arg(withNull, "name"), nullptr);
    EXPECT_TRUE(R::arg(withNull, "name")->is_null());
    EXPECT_THROW(R::requireString(withNull, "name"), ToolError);
    // Arguments that are not an object hold no key at all; the lookup answers nullptr instead of
    // throwing.
    EXPECT_EQ(R::arg(Json::array(), "name"), nullptr);
}

TEST(ToolArguments, LenientConversions) {
    // One JSON value read three ways; an empty optional means that reader takes it for no value.
    struct Case {
        const char* value;
        std::optional<bool> asBool;
        std::optional<std::int64_t> asInt;
        std::optional<double> asDouble;
    };
    const std::optional<bool> nb;
    const std::optional<std::int64_t> ni;
    const std::optional<double> nd;
    // Numbers with a fraction are cut toward zero for an integer, so -2.9 gives -2, but text must
    // itself be a whole number: "3.5" and "1e3" read only as doubles. Text is never trimmed. For a
    // boolean an integer counts by being zero or not, while 0.5 and the text "1" give none. The
    // unsigned 18446744073709551615 is true and a double, yet too large for a signed 64-bit
    // integer.
    const Case cases[] = {
        {"true", true, 1, 1.0},
        {"false", false, 0, 0.0},
        {R"("TRUE")", true, 1, 1.0},
        {R"("False")", false, 0, 0.0},
        {R"("yes")", nb, ni, nd},
        {R"("1")", nb, 1, 1.0},
        {"2", true, 2, 2.0},
        {"0", false, 0, 0.0},
        {"0.5", nb, 0, 0.5},
        {"3.99", nb, 3, 3.99},
        {"-2.9", nb, -2, -2.9},
        {R"("007")", nb, 7, 7.0},
        {R"("+5")", nb, 5, 5.0},
        {R"("-12")", nb, -12, -12.0},
        {R"("1e3")", nb, ni, 1000.0},
        {R"("-0.25")", nb, ni, -0.25},
        {R"("3.5")", nb, ni, 3.5},
        {R"(" 3")", nb, ni, nd},
        {R"("3 ")", nb, ni, nd},
        {R"("")", nb, ni, nd},
        {R"("abc")", nb, ni, nd},
        {R"("+-3")", nb, ni, nd},
        {R"("nan")", nb, ni, nd},
        {R"("inf")", nb, ni, nd},
        {R"("9223372036854775807")", nb, std::numeric_limits<std::int64_t>::max(), 9223372036854775807.0},
        {R"("-9223372036854775808")", nb, std::numeric_limits<std::int64_t>::min(), -9223372036854775808.0},
        {R"("9223372036854775808")", nb, ni, 9223372036854775808.0},
        {"18446744073709551615", true, ni, 18446744073709551615.0},
        {"1e300", nb, ni, 1e300},
        {"null", nb, ni, nd},
        {"[1]", nb, ni, nd},
        {R"({"a":1})", nb, ni, nd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // The double braces make an object with the key "v"; a single pair would make a
        // two-element array, and every reader would find nothing.
        const Json a = {{"v", Json::parse(c.value)}};
        EXPECT_EQ(R::optionalBool(a, "v"), c.asBool);
        EXPECT_EQ(R::optionalInt(a, "v"), c.asInt);
        EXPECT_EQ(R::optionalDouble(a, "v"), c.asDouble);
        // requireInt has to agree with optionalInt on every row: the same number where there is
        // one, a ToolError where there is none.
        if (c.asInt) {
            EXPECT_EQ(R::requireInt(a, "v"), *c.asInt);
        } else {
            EXPECT_THROW(R::requireInt(a, "v"), ToolError);
        }
    }
    const Json none = Json::object();
    // On an optional this checks that no value is there, not that the value is false: an optional
    // holding false would fail here.
    EXPECT_FALSE(R::optionalBool(none, "v"));
    EXPECT_FALSE(R::optionalInt(none, "v"));
    EXPECT_FALSE(R::optionalDouble(none, "v"));
}

TEST(ToolArguments, InfinitiesOnlyAsTheirTextAndOnlyWhereAsked) {
    const double inf = std::numeric_limits<double>::infinity();
    // JSON has no number for infinity, so it can arrive only as text. Case does not matter and one
    // sign is allowed, but spaces, a second sign, longer words such as "infinite", and nan all
    // give no value. Ordinary numbers read as usual.
    const std::pair<const char*, std::optional<double>> cases[] = {
        {R"("-inf")", -inf},
        {R"("-INF")", -inf},
        {R"("Inf")", inf},
        {R"("+inf")", inf},
        {R"("-Infinity")", -inf},
        {R"("-3.5")", -3.5},
        {"-2", -2.0},
        {R"("nan")", std::nullopt},
        {R"("- inf")", std::nullopt},
        {R"("-inf ")", std::nullopt},
        {R"("--inf")", std::nullopt},
        {R"("infinite")", std::nullopt},
        {R"("")", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        const Json a = {{"v", Json::parse(text)}};
        EXPECT_EQ(R::optionalDoubleOrInfinity(a, "v"), expected);
        // The plain reader keeps refusing them.
        if (expected && std::isinf(*expected)) {
            // A caller that cannot handle an infinite value can stay with optionalDouble, which
            // gives no value for the very text that reads as infinite above.
            EXPECT_FALSE(R::optionalDouble(a, "v"));
        }
    }
    EXPECT_FALSE(R::optionalDoubleOrInfinity(Json::object(), "v"));
}

TEST(ToolArguments, ANegativeIndexIsRefusedOnlyWhenSomethingChanges) {
    using Use = R::TrackUse;
    // An index sent as text is converted, and a reading use hands -1 on unchanged instead of
    // refusing or clamping it. The reading tool has to cope with a negative index itself.
    EXPECT_EQ(R::requireIndex(args(R"({"device_index":"3"})"), "device_index", "device", Use::change), 3);
    EXPECT_EQ(R::requireIndex(args(R"({"device_index":-1})"), "device_index", "device", Use::read), -1);
    EXPECT_FALSE(R::optionalIndex(args(R"({})"), "chain_index", "chain", Use::change));
    for (const Use use : {Use::change, Use::changeWithDefault}) {
        try {
            // The lowest 64-bit value is a readable integer, so it gets the plain message for
            // negatives, without the "got" part that unreadable values carry.
            R::requireIndex(args(R"({"clip_index":-9223372036854775808})"), "clip_index", "clip", use);
            // FAIL returns from the whole test, so the remaining uses are not tried once one of
            // them accepts the index.
            FAIL() << "took a negative index";
        } catch (const ToolError& e) {
            EXPECT_STREQ(e.what(), "Invalid parameter 'clip_index': must be a clip index from 0");
        }
    }
    // A required index has no absent case to fall back on, so text that is no number throws even
    // for a reading use.
    EXPECT_THROW(R::requireIndex(args(R"({"clip_index":"last"})"), "clip_index", "clip", Use::read), ToolError);
}

// Read as absent, an index given but unreadable would send a change to the default
// target (the outer Rack instead of its chain); a change refuses it, a read keeps
// reading it as absent.
TEST(ToolArguments, AnIndexGivenButUnreadableIsRefusedWhenSomethingChanges) {
    using Use = R::TrackUse;
    const std::string mustBe = "Invalid parameter 'chain_index': must be a chain index from 0";
    // Values that give no integer are quoted back after "got"; negative ones get the bare message.
    // That is why -1.5 as a number, cut to -1, has no "got" while the text "1.5" has one. The
    // quoted value is its JSON text cut to 40 characters: the opening quote, 36 letters and three
    // dots.
    const struct {
        std::string given;
        std::string error;
    } cases[] = {
        {"null", mustBe + ", got null"},
        {R"("x")", mustBe + R"(, got "x")"},
        {"[1]", mustBe + ", got [1]"},
        {"{}", mustBe + ", got {}"},
        {R"("1.5")", mustBe + R"(, got "1.5")"},
        {"-1.5", mustBe},
        {"-9223372036854775808", mustBe},
        {R"("-1")", mustBe},
        {R"(")" + std::string(60, 'x') + R"(")", mustBe + R"(, got ")" + std::string(36, 'x') + "..."},
    };
    for (const auto& c : cases) {
        const Json a = Json::parse(R"({"chain_index":)" + c.given + "}");
        SCOPED_TRACE(a.dump());
        // A default target does not soften the rule: it stands in for an index that was left out,
        // not for one that was sent and cannot be read.
        for (const Use use : {Use::change, Use::changeWithDefault}) {
            try {
                R::optionalIndex(a, "chain_index", "chain", use);
                FAIL() << "took an unreadable index";
            } catch (const ToolError& e) {
                // The expected side is a std::string, so the comparison is by content; with two
                // char pointers EXPECT_EQ would compare addresses, which is why other tests here
                // use EXPECT_STREQ.
                EXPECT_EQ(e.what(), c.error);
            }
        }
        EXPECT_NO_THROW(R::optionalIndex(a, "chain_index", "chain", Use::read));
    }
    // The counterparts to the refusals: a key that is absent stays an empty optional even for a
    // change, "2" as text is an index, and a null under a reading use is no value.
    EXPECT_FALSE(R::optionalIndex(args("{}"), "chain_index", "chain", Use::change));
    EXPECT_EQ(R::optionalIndex(args(R"({"chain_index":"2"})"), "chain_index", "chain", Use::change), 2);
    EXPECT_EQ(R::givenInt(args(R"({"n":null})"), "n", Use::read, "must be n"), std::nullopt);
}

// "Missing" only for a key that is absent; one given is refused as what it is.
TEST(ToolArguments, RequiredArgumentsNameTheCanonicalParameter) {
    // An empty string is a value, and surrounding spaces are kept; a tool that needs a non-empty
    // or trimmed name has to see to that itself.
    EXPECT_EQ(R::requireString(args(R"({"s":""})"), "s"), "");
    EXPECT_EQ(R::requireString(args(R"({"instrument_name":" Bass "})"), "name"), " Bass ");
    // The error names the parameter asked for, not the key that was sent: a bad device_name is
    // reported as 'name'. The kind separates an absent key from a wrong value, so a null is
    // invalid and not missing. 18446744073709551616 does not fit an unsigned 64-bit integer
    // either, so the parser holds it as a double and the message shows 1.8446744073709552e+19.
    const struct {
        std::function<void()> read;
        ToolError::Kind kind;
        std::string text;
    } cases[] = {
        {[] { R::requireString(args(R"({"device_name":5})"), "name"); }, ToolError::Kind::invalidParameter,
         "Invalid parameter 'name': must be a string, got 5"},
        {[] { R::requireString(args(R"({"name":null})"), "name"); }, ToolError::Kind::invalidParameter,
         "Invalid parameter 'name': must be a string, got null"},
        {[] { R::requireString(args("{}"), "name"); }, ToolError::Kind::missingParameter,
         "Missing required parameter: name"},
        {[] { R::requireInt(args(R"({"track_index":"two"})"), "track_index"); }, ToolError::Kind::invalidParameter,
         R"(Invalid parameter 'track_index': must be an integer, got "two")"},
        {[] { R::requireInt(args(R"({"track_index":18446744073709551616})"), "track_index"); },
         ToolError::Kind::invalidParameter,
         "Invalid parameter 'track_index': track_index 1.8446744073709552e+19 is out of range"},
        {[] { R::requireInt(args("{}"), "track_index"); }, ToolError::Kind::missingParameter,
         "Missing required parameter: track_index"},
        {[] { R::requireIndex(args(R"({"device_index":"x"})"), "device_index", "device", R::TrackUse::read); },
         ToolError::Kind::invalidParameter,
         R"(Invalid parameter 'device_index': must be a device index from 0, got "x")"},
    };
    for (const auto& c : cases) {
        try {
            c.read();
            // ADD_FAILURE records the failure and goes on, so one reader that wrongly accepts its
            // value does not hide the remaining cases.
            ADD_FAILURE() << "read " << c.text;
        } catch (const ToolError& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.text;
            EXPECT_EQ(e.what(), c.text);
        }
    }
}

// Read as no value, a number past 64 bits would address the default (the master
// track, the first device): every reader refuses it by name, reading ones too.
TEST(ToolArguments, IntegersPastSixtyFourBitsAreRefusedByName) {
    using Use = R::TrackUse;
    // The shown text follows how the parser holds the number: 9223372036854775808 still fits an
    // unsigned integer and keeps its digits, 18446744073709551616 becomes a double, and text keeps
    // its quotes. Among the edges taken at the end, 9223372036854775295.0 lies just under the
    // midpoint of the two nearest doubles, so it rounds down to 9223372036854774784 and stays in
    // range.
    const struct {
        const char* given;
        const char* shown;
    } cases[] = {
        {"9223372036854775808", "9223372036854775808"},
        {"18446744073709551616", "1.8446744073709552e+19"},
        {"1e300", "1e+300"},
        {"-1e19", "-1e+19"},
        {R"("9223372036854775808")", R"("9223372036854775808")"},
        {R"("-9223372036854775809")", R"("-9223372036854775809")"},
    };
    for (const auto& c : cases) {
        // Both keys carry the same bad number, so the name in each message shows which key that
        // reader looked at.
        const Json a = Json::parse(std::string(R"({"track_index":)") + c.given + R"(,"device_index":)" + c.given + "}");
        SCOPED_TRACE(c.given);
        EXPECT_TRUE(R::integerOutOfRange(a["track_index"]));
        const std::string track =
            std::string("Invalid parameter 'track_index': track_index ") + c.shown + " is out of range";
        const std::string device =
            std::string("Invalid parameter 'device_index': device_index ") + c.shown + " is out of range";
        for (const Use use : {Use::read, Use::change, Use::changeWithDefault}) {
            // The lambdas hold a and use by reference; they are built and run within one turn of
            // the loop, while both still exist.
            for (const auto& [read, text] : std::vector<std::pair<std::function<void()>, std::string>>{
                     {[&] { R::resolveTrackType(a, use); }, track},
                     {[&] { R::resolveClipTrackType(a, use); }, track},
                     {[&] { R::optionalIndex(a, "device_index", "device", use); }, device},
                 }) {
                try {
                    read();
                    ADD_FAILURE() << "took it";
                } catch (const ToolError& e) {
                    EXPECT_EQ(e.what(), text);
                }
            }
        }
    }
    // The edges of the range are taken.
    for (const char* edge : {"9223372036854775807", "-9223372036854775808", "9223372036854775295.0", "-1e18"})
        EXPECT_FALSE(R::integerOutOfRange(Json::parse(edge))) << edge;
}

// As written, exactly: the parsed double may have rounded a number into the range.
TEST(ToolArguments, IntegersPastSixtyFourBitsAsWritten) {
    // 9.223372036854775807e18 is inside the range by its digits, although the nearest double is
    // already 2^63, and -9223372036854775809 is outside although its double is exactly the lowest
    // integer. A fraction does not push a number out: 92233720368547758079e-1 is
    // 9223372036854775807.9, whose whole part still fits. The exponent can be far too long for an
    // integer itself. Text that is not a complete number, such as "1e" or a quoted number, is
    // never reported as out of range.
    const std::pair<const char*, bool> cases[] = {
        {"9223372036854775807", false},
        {"9223372036854775808", true},
        {"-9223372036854775808", false},
        {"-9223372036854775809", true},
        {"18446744073709551616", true},
        {"1e300", true},
        {"-1e300", true},
        {"9.223372036854775807e18", false},
        {"9.223372036854775808e18", true},
        {"92233720368547758079e-1", false},
        {"0.9e19", false},
        {"1e-300", false},
        {"0", false},
        {"-0", false},
        {"00", false},
        {"1e999999999999999999", true},
        {"1.5", false},
        {"abc", false},
        {"9223372036854775807.5", false},
        {"\"9223372036854775808\"", false},
        {"1e", false},
        {"", false},
    };
    for (const auto& [token, outside] : cases) EXPECT_EQ(R::integerTextOutOfRange(token), outside) << token;
}

TEST(ToolArguments, TrackResolutionForTrackTools) {
    struct Case {
        const char* args;
        R::ResolvedTrack expected;
    };
    // Track numbers come in from 1 and go out from 0, so 3 becomes 2. Number 0, or none at all,
    // means the master for ordinary tracks but the first return for returns. The type is compared
    // exactly: "Master" and " return " pass through as they are and only their number is shifted.
    // A type that is empty or not a string counts as "track". Negative numbers end at 0, the
    // lowest 64-bit one too, where subtracting 1 would overflow.
    const Case cases[] = {
        {R"({"track_index":3})", {"track", 2}},
        {R"({"track_type":"track","track_index":1})", {"track", 0}},
        {R"({"track_type":"track","track_index":0})", {"master", 0}},
        {R"({"track_type":"track"})", {"master", 0}},
        {R"({"track_type":"","track_index":5})", {"track", 4}},
        {R"({"track_type":"return","track_index":2})", {"return", 1}},
        {R"({"track_type":"return","track_index":0})", {"return", 0}},
        {R"({"track_type":"return"})", {"return", 0}},
        {R"({"track_type":"master","track_index":7})", {"master", 0}},
        {R"({"track_type":"regular","track_index":2})", {"regular", 1}},
        {R"({"track_type":"regular"})", {"master", 0}},
        {R"({"track_type":"track","track_index":-4})", {"track", 0}},
        {R"({"track_type":"track","track_index":"2"})", {"track", 1}},
        {R"({"track_type":"Master","track_index":2})", {"Master", 1}},
        {R"({"track_type":" return ","track_index":2})", {" return ", 1}},
        {R"({"track_type":5,"track_index":2})", {"track", 1}},
        {R"({"track_index":-9223372036854775808})", {"track", 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // With no use given, the call is as lenient as a reading one: a missing or negative number
        // resolves and does not throw.
        EXPECT_EQ(R::resolveTrackType(args(c.args)), c.expected);
    }
}

TEST(ToolArguments, TrackResolutionForClipTools) {
    struct Case {
        const char* args;
        R::ResolvedTrack expected;
    };
    // Clip tools never resolve to the master: that type becomes "track" and number 0 means the
    // first track, where the track tools above would give the master. The type is trimmed here, so
    // " return\n" is a return.
    const Case cases[] = {
        {R"({"track_index":3})", {"track", 2}},
        {R"({"track_type":"master","track_index":2})", {"track", 1}},
        {R"({"track_type":" return\n","track_index":2})", {"return", 1}},
        {R"({"track_type":"return"})", {"return", 0}},
        {R"({"track_type":"   ","track_index":1})", {"track", 0}},
        {R"({"track_type":7,"track_index":0})", {"track", 0}},
        {R"({"track_index":-9223372036854775808})", {"track", 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(R::resolveClipTrackType(args(c.args)), c.expected);
    }
}

TEST(ToolArguments, AChangeWithoutItsTrackFailsInsteadOfActingOnTheMaster) {
    using Use = R::TrackUse;
    // A named type does not replace the number: even "return" alone is refused for a change,
    // although a reading use would resolve it to the first return.
    for (const char* text : {R"({})", R"({"track_type":"track"})", R"({"track_type":"return"})"}) {
        SCOPED_TRACE(text);
        try {
            R::resolveTrackType(args(text), Use::change);
            FAIL() << "resolved a track without one";
        } catch (const ToolError& e) {
            EXPECT_STREQ(e.what(), "Missing required parameter: track_index");
        }
        EXPECT_THROW(R::resolveClipTrackType(args(text), Use::change), ToolError);
    }
    // A number given but unreadable is no missing one: it is refused as what it is.
    const std::string mustBe = "Invalid parameter 'track_index': must be 0 (master) or a track number from 1, got ";
    // The message lists 0 as the master because it comes from resolveTrackType; for clip tools
    // only the refusal itself is checked below.
    for (const auto& [text, shown] :
         {std::pair{R"({"track_index":"first"})", R"("first")"}, {R"({"track_index":null})", "null"}}) {
        SCOPED_TRACE(text);
        // changeWithDefault is tried as well because its default covers only a number that was
        // left out, not one that cannot be read.
        for (const Use use : {Use::change, Use::changeWithDefault}) {
            try {
                R::resolveTrackType(args(text), use);
                FAIL() << "resolved a track from an unreadable number";
            } catch (const ToolError& e) {
                EXPECT_EQ(e.what(), mustBe + shown);
            }
            EXPECT_THROW(R::resolveClipTrackType(args(text), use), ToolError);
        }
    }
    // An explicit master, or an explicit 0, is the master on purpose.
    EXPECT_EQ(R::resolveTrackType(args(R"({"track_type":"master"})"), Use::change), (R::ResolvedTrack{"master", 0}));
    EXPECT_EQ(R::resolveTrackType(args(R"({"track_index":0})"), Use::change), (R::ResolvedTrack{"master", 0}));
    EXPECT_EQ(R::resolveTrackType(args(R"({"track_index":2})"), Use::change), (R::ResolvedTrack{"track", 1}));
    EXPECT_EQ(R::resolveClipTrackType(args(R"({"track_index":2})"), Use::change), (R::ResolvedTrack{"track", 1}));
    // A negative number is a mistake when something changes; a reading tool takes the first track.
    for (const char* text : {R"({"track_index":-1})", R"({"track_type":"return","track_index":-2})",
                             R"({"track_index":"-9223372036854775808"})"}) {
        // The lowest 64-bit number is given as text here, so the check for negatives has to come
        // after the conversion from text.
        SCOPED_TRACE(text);
        EXPECT_THROW(R::resolveTrackType(args(text), Use::change), ToolError);
        EXPECT_THROW(R::resolveClipTrackType(args(text), Use::change), ToolError);
        EXPECT_EQ(R::resolveTrackType(args(text), Use::read).trackIndex, 0);
        EXPECT_EQ(R::resolveClipTrackType(args(text), Use::read).trackIndex, 0);
    }
    // With the type "master" the number plays no part, so even a negative one is not refused.
    EXPECT_EQ(R::resolveTrackType(args(R"({"track_type":"master","track_index":-1})"), Use::change),
              (R::ResolvedTrack{"master", 0}));
    // A change with a default target: no track is the default, a negative one a mistake.
    EXPECT_EQ(R::resolveTrackType(args(R"({})"), Use::changeWithDefault), (R::ResolvedTrack{"master", 0}));
    EXPECT_THROW(R::resolveTrackType(args(R"({"track_index":-1})"), Use::changeWithDefault), ToolError);
}

TEST(ToolArguments, ResultsComeBackInTheModelsNumbering) {
    // The command matters as well as the content: results of commands that create a track carry a
    // bare "index", which only the command tells apart from any other index.
    struct Case {
        const char* command;
        const char* in;
        const char* out;
    };
    // The way back from track resolution: an integer track_index beside a track_type goes up by 1,
    // at any depth, and the master's becomes 0. Without a track_type the number stays, since
    // nothing says what it counts. Creating a track shifts "index" and copies it to track_index
    // with the fitting type, replacing what stood there: 9 becomes 1 for a new return. Text is
    // left alone, as is the highest 64-bit number, where adding 1 would overflow.
    const Case cases[] = {
        {"get_track_info", R"({"track_type":"track","track_index":0,"name":"Bass"})",
         R"({"name":"Bass","track_index":1,"track_type":"track"})"},
        {"x", R"({"track_type":"master","track_index":3})", R"({"track_index":0,"track_type":"master"})"},
        {"x", R"({"track_type":"return","track_index":1})", R"({"track_index":2,"track_type":"return"})"},
        {"x", R"({"track_index":4})", R"({"track_index":4})"},
        {"x", R"({"track_type":"track","track_index":"4"})", R"({"track_index":"4","track_type":"track"})"},
        {"x", R"({"tracks":[[{"track_type":"return","track_index":1}]]})",
         R"({"tracks":[[{"track_index":2,"track_type":"return"}]]})"},
        {"create_midi_track", R"({"index":4,"name":"MIDI"})",
         R"({"index":5,"name":"MIDI","track_index":5,"track_type":"track"})"},
        {"insert_return_track", R"({"index":0,"track_type":"track","track_index":9})",
         R"({"index":1,"track_index":1,"track_type":"return"})"},
        {"create_audio_track", R"({"index":"4"})", R"({"index":"4"})"},
        {"x", R"({"track_type":"track","track_index":9223372036854775807})",
         R"({"track_index":9223372036854775807,"track_type":"track"})"},
        {"x", "[1,\"a\",null]", "[1,\"a\",null]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        // Both sides are compared as parsed JSON, so key order and spacing in the expected text do
        // not matter.
        EXPECT_EQ(R::normalizeToolResult(args(c.in), c.command), args(c.out));
    }
    EXPECT_EQ(R::normalizeToolResult(Json(5), "x"), Json(5));
    EXPECT_EQ(R::normalizeToolResult(Json(nullptr), "x"), Json(nullptr));
}

TEST(ToolArguments, JsonTextOfResults) {
    EXPECT_EQ(R::toJSON(Json::object()), "{}");
    EXPECT_EQ(R::toJSON(Json::array()), "[]");
    // Only an object or an array is a result; a bare text or number gives the fixed error text,
    // which is itself valid JSON for the caller to parse.
    EXPECT_EQ(R::toJSON(Json("text")), R"({"error": "invalid JSON object"})");
    EXPECT_EQ(R::toJSON(Json(3)), R"({"error": "invalid JSON object"})");
    // JSON cannot write infinity or nan, so one such number, even deep inside an array, turns the
    // whole result into the error text and not just its own field.
    EXPECT_EQ(R::toJSON(Json{{"a", std::numeric_limits<double>::infinity()}}), R"({"error": "invalid JSON object"})");
    EXPECT_EQ(R::toJSON(Json{{"a", {1.0, std::nan("")}}}), R"({"error": "invalid JSON object"})");
    EXPECT_EQ(R::toJSON(Json{{"b", 1}, {"a", "x/y"}}), R"({"a":"x/y","b":1})");
    // Bytes that are not UTF-8 end differently from the cases above: the result is an empty
    // object, with no error text in it.
    EXPECT_EQ(R::toJSON(Json{{"a", std::string("\xff\xfe")}}), "{}");
}

TEST(ToolArguments, DecibelCompanions) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Silence has no finite level, so a fader at 0 gets the text "-inf" where other rows get a
    // number. A fader that is text, or missing, adds no volume_db at all.
    const Case cases[] = {
        {R"({"raw_fader":0.0})", R"({"raw_fader":0.0,"volume_db":"-inf"})"},
        {R"({"raw_fader":0.85})", R"({"raw_fader":0.85,"volume_db":0.0})"},
        {R"({"raw_fader":1.0})", R"({"raw_fader":1.0,"volume_db":6.0})"},
        // The wire reads a whole-valued fader as an integer: the same fader value.
        {R"({"raw_fader":1})", R"({"raw_fader":1.0,"volume_db":6.0})"},
        {R"({"raw_fader":0})", R"({"raw_fader":0.0,"volume_db":"-inf"})"},
        {R"({"raw_fader":"0.85"})", R"({"raw_fader":"0.85"})"},
        {R"({"name":"x"})", R"({"name":"x"})"},
    };
    for (const Case& c : cases) {
        Json d = args(c.in);
        R::enrichVolume(d);
        // Json compares 1 and 1.0 as equal, so this checks the fader's value and not whether it is
        // stored as an integer or a double.
        EXPECT_EQ(d, args(c.out)) << c.in;
    }
    // The finite levels expected in this test lie on one line, 40 * value - 34: 0.7 gives -6, 0.85
    // gives 0 and 0.55 gives -12. The comparison is exact, so the result must be -6.0 and not a
    // neighbouring double.
    Json send = args(R"({"raw_value":0.7})");
    R::enrichSendLevel(send);
    EXPECT_EQ(send, args(R"({"raw_value":0.7,"level_db":-6.0})"));

    // Tracks are numbered by their place in the list, so the 7 sent with the first one is replaced
    // by 1. A track without a fader still gets its number and type, only no volume_db. Returns are
    // counted separately, from 1 again.
    Json session = args(R"({"tracks":[{"name":"A","raw_fader":0.85,"track_index":7},{"name":"B"}],
                            "return_tracks":[{"raw_fader":0.0}],"tempo":120})");
    R::enrichSessionVolumes(session);
    EXPECT_EQ(session,
              args(R"({"tracks":[{"name":"A","raw_fader":0.85,"track_index":1,"track_type":"track","volume_db":0.0},
                                          {"name":"B","track_index":2,"track_type":"track"}],
                               "return_tracks":[{"raw_fader":0.0,"track_index":1,"track_type":"return","volume_db":"-inf"}],
                               "tempo":120})"));
    // A "tracks" value that is not a list is left as it is, and the master is still completed,
    // with number 0.
    Json withMaster = args(R"({"master_track":{"raw_fader":0.55},"tracks":"none"})");
    R::enrichSessionVolumes(withMaster);
    EXPECT_EQ(withMaster,
              args(R"({"master_track":{"raw_fader":0.55,"track_index":0,"track_type":"master","volume_db":-12.0},
                                   "tracks":"none"})"));
}

TEST(ToolArguments, ArmResultsSayWhenLiveIgnoredTheRequest) {
    // Live reports the track as armed although false was requested: only such a contradiction
    // between two booleans becomes "unchanged". The last loop shows the other side, where a
    // matching state, a missing "arm" or one given as text comes back untouched, since it proves
    // nothing was ignored.
    const Json ignored = R::formatTrackArmResult(args(R"({"arm":true})"), false);
    EXPECT_EQ(ignored["status"], "unchanged");
    EXPECT_EQ(ignored["requested_arm"], false);
    EXPECT_EQ(ignored["reason_known"], false);
    EXPECT_TRUE(ignored["guidance"].get<std::string>().starts_with("Ableton did not apply the requested arm state"));
    for (const char* text : {R"({"arm":true})", R"({})", R"({"arm":"false"})"})
        EXPECT_EQ(R::formatTrackArmResult(args(text), true), args(text)) << text;
}

TEST(ToolArguments, NotesAreCompletedClampedAndWarnedAbout) {
    // An empty list is valid and gives no warning, so a caller that needs at least one note has to
    // check for that itself.
    const auto empty = R::validateNotes(Json::array());
    EXPECT_TRUE(empty.notes.empty());
    EXPECT_TRUE(empty.warnings.empty());

    // Each entry aims at one rule: pitch and velocity limited to 0 to 127, fractions cut, negative
    // starts raised to 0 and a zero duration to 0.001. A pitch given as text is not converted, so
    // "64" ends as the default 60 and not as 64.
    const auto result = R::validateNotes(args(R"([
        {"pitch":200,"extra":1},
        {"pitch":-3,"start_time":-2,"duration":0},
        {"pitch":60.9,"duration":0.5,"velocity":300,"mute":true},
        {"velocity":true,"pitch":"64","start_time":false},
        {"pitch":1e300,"velocity":-1e300,"duration":2},
        "not a note"
    ])"));
    // Every entry yields a note, even the plain text, so the positions match the input. The
    // default start is that position in beats: the third note, without a start, begins at 2.0.
    // Unknown keys such as "extra" are dropped.
    EXPECT_EQ(result.notes, args(R"([
        {"pitch":127,"start_time":0.0,"duration":1.0,"velocity":100,"mute":false},
        {"pitch":0,"start_time":0.0,"duration":0.001,"velocity":100,"mute":false},
        {"pitch":60,"start_time":2.0,"duration":0.5,"velocity":127,"mute":true},
        {"pitch":60,"start_time":3.0,"duration":1.0,"velocity":100,"mute":false},
        {"pitch":127,"start_time":4.0,"duration":2.0,"velocity":0,"mute":false},
        {"pitch":60,"start_time":5.0,"duration":1.0,"velocity":100,"mute":false}
    ])"));
    // Only a boolean where a number belongs is warned about, with the note's position counted from
    // 0. Clamped values, the pitch given as text and the entry that is no note are changed without
    // a warning.
    EXPECT_EQ(result.warnings, (std::vector<std::string>{
                                   "notes[3].start_time was boolean (false), used default 3.0",
                                   "notes[3].velocity was boolean (true), used default 100",
                               }));
}
