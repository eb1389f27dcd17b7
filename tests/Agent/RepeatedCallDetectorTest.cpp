// The repeated-call guard: counts, signatures, error patterns and the notes.

#include <gtest/gtest.h>

#include <limits>

#include "Agent/RepeatedCallDetector.h"

using namespace melko;

TEST(RepeatedCallDetector, CountsSuccessesAndFailures) {
    // The three limits are, in order: the repeat count from which a note is added, the failures
    // that block a call, and the count from which the pattern note is added.
    RepeatedCallDetector d(3, 2, 4);
    const std::string sig = RepeatedCallDetector::signature("set_tempo", Json{{"bpm", 120}});
    EXPECT_EQ(d.record(sig), 1);
    // The note depends on the count passed in, so a caller hands over what record returned. Below
    // the limit of 3 the result is unchanged.
    EXPECT_EQ(d.annotate("ok", 1), "ok");
    EXPECT_EQ(d.record(sig), 2);
    EXPECT_EQ(d.annotate("ok", 2), "ok");
    EXPECT_EQ(d.record(sig), 3);
    EXPECT_EQ(d.annotate("ok", 3),
              "ok [REPEATED 3x \u2014 this tool call is not achieving the desired effect. You MUST try a different "
              "approach: change the parameters, use a different tool, or ask the user for help.]");

    EXPECT_EQ(d.recordFailure(sig), 1);
    EXPECT_FALSE(d.shouldBlock(sig));
    d.record(sig);  // a success clears the failures
    EXPECT_EQ(d.failureCount(sig), 0);
    // Counting starts again from zero after the success, so this failure alone doesn't block. The
    // next one makes two in a row and does.
    d.recordFailure(sig);
    EXPECT_FALSE(d.shouldBlock(sig));
    d.recordFailure(sig);
    EXPECT_TRUE(d.shouldBlock(sig));
    EXPECT_EQ(d.failureCount("never seen"), 0);
}

TEST(RepeatedCallDetector, PatternNoteFromTheLimit) {
    RepeatedCallDetector d(3, 2, 4);
    const std::string p = RepeatedCallDetector::errorPattern("get_clip", "Clip 12 not found");
    // Patterns are counted apart from signatures, and the note begins with the fourth failure, so
    // the third leaves the text as it was.
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(d.recordErrorPattern(p), i);
    EXPECT_EQ(d.annotateErrorPattern("failed", 3), "failed");
    EXPECT_EQ(d.recordErrorPattern(p), 4);
    EXPECT_EQ(d.annotateErrorPattern("failed", 4),
              "failed [PATTERN \u2014 this tool has now failed 4x the same way with different parameters. The "
              "parameters are not the problem. Stop retrying it, explain the failure to the user, and either use a "
              "different tool or ask them for help.]");
    // Both notes: the repeat note first.
    EXPECT_EQ(d.annotateErrorPattern(d.annotate("r", 3), 4).find(" [REPEATED 3x"), 1u);
}

TEST(RepeatedCallDetector, SignaturesInTheWireForm) {
    Json a = Json::object();
    a["b"] = 1;
    a["a"] = "x/y";
    Json b = Json::object();
    b["a"] = "x/y";
    b["b"] = 1;
    // The order in which arguments were added must not matter, or the same call would be counted
    // as two different ones.
    EXPECT_EQ(RepeatedCallDetector::signature("t", a), RepeatedCallDetector::signature("t", b));
    EXPECT_EQ(RepeatedCallDetector::signature("t", a), "t|{\"a\":\"x\\/y\",\"b\":1}");
    EXPECT_EQ(RepeatedCallDetector::signature("set_tempo", Json{{"bpm", 120}}), "set_tempo|{\"bpm\":120}");
    // Infinity and broken UTF-8 can't be written as JSON. The arguments part is then empty instead
    // of an exception being thrown, so such calls of one tool share a signature.
    EXPECT_EQ(RepeatedCallDetector::signature("t", Json{{"v", std::numeric_limits<double>::infinity()}}), "t|");
    EXPECT_EQ(RepeatedCallDetector::signature("t", Json{{"v", std::string("\xC3")}}), "t|");
}

TEST(RepeatedCallDetector, ErrorPatterns) {
    // Text is put in lower case, beyond ASCII too, and each run of digits becomes one "#", so
    // errors that differ only in their numbers fall together. A decimal point splits the run:
    // "3.5" becomes "#.#" and stays apart from "30".
    const struct {
        const char* error;
        const char* pattern;
    } cases[] = {
        {"Clip 12 not found on track 3 (of 8)", "t|clip # not found on track # (of #)"},
        {"Timeout after 30 s", "t|timeout after # s"},
        {"timeout after 45 s", "t|timeout after # s"},
        {"Timeout after 3.5 s", "t|timeout after #.# s"},
        {"Gain \xC2\xBD\xC2\xB2 dB", "t|gain # db"},          // ½² is one run of numerals
        {"\xC3\x89TAT \xD9\xA3\xD9\xA4", "t|\xC3\xA9tat #"},  // Arabic-Indic digits
    };
    for (const auto& c : cases) EXPECT_EQ(RepeatedCallDetector::errorPattern("t", c.error), c.pattern) << c.error;

    const std::string head(160, 'a');
    // The two errors differ only after the first 160 characters, which is where the pattern ends.
    EXPECT_EQ(RepeatedCallDetector::errorPattern("t", head + "one"),
              RepeatedCallDetector::errorPattern("t", head + "two"));
    // Only the error is put in lower case; the tool's name is kept as written.
    EXPECT_EQ(RepeatedCallDetector::errorPattern("Tool", "X"), "Tool|x");
    // Cut after 160 characters, not bytes.
    std::string emoji;
    for (int i = 0; i < 170; ++i) emoji += "\xF0\x9F\x8E\xB5";
    // Two bytes for "t|", then 160 characters of 4 bytes each, 642 in all.
    EXPECT_EQ(RepeatedCallDetector::errorPattern("t", emoji).size(), 2 + 160 * 4u);
}

TEST(RepeatedCallDetector, SoftErrorText) {
    // A result counts as an error only if all of it is one JSON object whose "error" is a text
    // that isn't empty. Arrays, nested objects, numbers, text around the JSON and broken UTF-8 all
    // give nullopt, so ordinary results that merely mention an error are not counted as failures.
    const struct {
        const char* result;
        std::optional<std::string> error;
    } cases[] = {
        {R"({"error":"Track not found"})", "Track not found"},
        {R"({"error":""})", std::nullopt},
        {R"([{"error":"Track not found"}])", std::nullopt},
        {R"({"error":{"message":"x"}})", std::nullopt},
        {R"({"error":3})", std::nullopt},
        {R"({"status":"error in name"})", std::nullopt},
        {R"(note {"error":"x"})", std::nullopt},
        {R"({"error":"x"} trailing)", std::nullopt},
        {"{\"error\":\"\xFF\"}", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(RepeatedCallDetector::softErrorText(c.result), c.error) << c.result;
}
