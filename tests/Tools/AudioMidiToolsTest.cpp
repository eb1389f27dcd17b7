// The audio-to-MIDI instruction tools: fixed texts, nothing sent to Live.

#include <gtest/gtest.h>

#include "LiveToolsFixture.h"

using namespace melko;

namespace {

struct Instruction {
    std::string tool;
    Json args;
    // Size of the whole returned JSON text, with keys, quotes and escapes, not of the message
    // alone. Any edit to a text has to update it.
    std::size_t bytes;
    std::string firstLine;
    std::string lastLine;
};

// The slice's step names Live's keys: "(Cmd+Shift+I on Mac)" on macOS, "(Ctrl+Shift+I)" here.
#ifdef Q_OS_MACOS
constexpr std::size_t sliceBytes = 924;
#else
constexpr std::size_t sliceBytes = 918;
#endif

}  // namespace

// Works on the raw text as well as the parsed JSON, because parsing would hide key order and
// spacing. The size, the start and the end together pin each text without repeating it in full.
TEST(AudioMidiTools, EachTextIsItsFixedJsonWithStatusFirstAndNothingIsSent) {
    test::LiveTools tools(registerAudioMidiTools);
    const std::vector<Instruction> instructions = {
        {"slice_to_new_midi_track", Json::object(), sliceBytes, "To slice audio to a new MIDI track:",
         "Available in: Ableton Live 9+ (all editions with Simpler; Drum Rack requires Suite or Standard)."},
        {"convert_audio_to_midi",
         {{"mode", "harmony"}},
         887,
         "To convert harmony from audio to MIDI:",
         "Available in: Ableton Live 9+ (all editions)."},
        {"convert_audio_to_midi",
         {{"mode", "melody"}},
         956,
         "To convert melody from audio to MIDI:",
         "Available in: Ableton Live 9+ (all editions)."},
        {"convert_audio_to_midi",
         {{"mode", "drums"}},
         967,
         "To convert drums from audio to MIDI:",
         "Available in: Ableton Live 9+ (all editions)."},
        {"separate_stems", Json::object(), 1092,
         "To separate audio into stems (Ableton 12+ only):", "Not available in: Ableton Live 11 or earlier."},
    };
    for (const Instruction& i : instructions) {
        SCOPED_TRACE(i.tool + " " + i.args.dump());
        const std::string text = tools.call(i.tool, i.args);
        EXPECT_EQ(text.size(), i.bytes);
        // Literal text: "status" before "message", no spaces between tokens, "\n" escapes.
        EXPECT_TRUE(text.starts_with(R"({"status":"instruction","message":")" + i.firstLine + R"(\n\n1. )")) << text;
        // In the raw string, \n is a backslash and an n, as in the escaped JSON, so the last line
        // must be followed directly by the closing quote and brace.
        EXPECT_TRUE(text.ends_with(R"(\n)" + i.lastLine + R"("})")) << text;
        const Json parsed = Json::parse(text);
        EXPECT_EQ(parsed.size(), 2u);
        EXPECT_EQ(parsed["status"], "instruction");
        // Line breaks may appear only as escapes, which keeps the reply on one line.
        EXPECT_EQ(text.find('\n'), std::string::npos);
        EXPECT_TRUE(tools.sent().empty());
    }
}

// A missing mode, a non-string and an unknown word each get their own message. Matching neither
// trims nor folds case, so "drums " and "Drums" are refused.
TEST(AudioMidiTools, TheModeIsRequiredAndComparedExactly) {
    test::LiveTools tools(registerAudioMidiTools);
    EXPECT_EQ(tools.call("convert_audio_to_midi"), "error: Missing required parameter: mode");
    EXPECT_EQ(tools.call("convert_audio_to_midi", {{"mode", 3}}),
              "error: Invalid parameter 'mode': must be a string, got 3");
    for (const char* mode : {"Drums", "drums ", "", "vocals"}) {
        EXPECT_EQ(tools.call("convert_audio_to_midi", {{"mode", mode}}),
                  "error: Invalid parameter 'mode': must be 'harmony', 'melody', or 'drums'")
            << mode;
    }
}

// Takes the tool table out of the registry and calls the handlers after the registry is gone. A
// handler that returns a fixed text needs nothing from it, while the conversion must fail with a
// ToolError.
TEST(AudioMidiTools, TheFixedTextsOutliveTheRegistryButTheConversionDoesNot) {
    std::map<std::string, ToolDef> table;
    {
        // No client is given: registering these tools does not need one.
        ToolRegistry registry(nullptr, "v1");
        registerAudioMidiTools(registry, registry.context());
        table = registry.tools();
        ASSERT_EQ(table.size(), 3u);
        EXPECT_EQ(table.at("convert_audio_to_midi").category, "create");
        EXPECT_TRUE(table.at("convert_audio_to_midi").parameters.at(0).required);
        EXPECT_TRUE(table.at("separate_stems").parameters.empty());
    }
    EXPECT_TRUE(test::run(table.at("separate_stems").handler(Json::object())).starts_with(R"({"status")"));
    // The mode is valid, so the error comes from the registry's end and not from the arguments.
    EXPECT_THROW(test::run(table.at("convert_audio_to_midi").handler({{"mode", "drums"}})), ToolError);
}
