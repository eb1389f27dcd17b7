/*
 * Checks that splitting a byte stream into lines, and decoding a model's stream into events, does
 * not depend on where the chunks fall. Text is fed to a LineSplitter in slices, a callback takes
 * each line, and finish hands over a last line that has no line end. The length cap and the
 * replacement of invalid UTF-8 are checked separately.
 */
#include <gtest/gtest.h>

#include "Agent/LineSplitter.h"
#include "Agent/MessageStream.h"
#include "Agent/OpenAIChatClient.h"
#include "Agent/OpenRouterClient.h"
#include "Transcripts.h"

namespace melko {
namespace {

// `chunk` must be at least 1, or the loop would never advance. The result of feed is ignored, so a
// line over `cap` would show only as missing output.
std::vector<std::string> lines(const std::string& text, std::size_t chunk, std::size_t cap = 1 << 20) {
    LineSplitter splitter(cap);
    std::vector<std::string> out;
    auto take = [&](std::string_view line) {
        out.emplace_back(line);
        return true;
    };
    for (std::size_t i = 0; i < text.size(); i += chunk) splitter.feed(std::string_view(text).substr(i, chunk), take);
    splitter.finish(take);
    return out;
}

// With chunks of 1, the CR and LF after "b" arrive in separate feeds and must still end one line,
// not add an empty one.
TEST(LineSplitterTest, BreaksAtLFCRAndCRLFWhereverTheChunksFall) {
    const std::string text = "a\nb\r\nc\rd\r\n\r\ne";
    const std::vector<std::string> expected = {"a", "b", "c", "d", "", "e"};
    for (std::size_t chunk : {1u, 2u, 3u, 64u}) EXPECT_EQ(lines(text, chunk), expected) << chunk;
}

TEST(LineSplitterTest, RefusesALineLongerThanTheCap) {
    LineSplitter splitter(8);
    auto take = [](std::string_view) { return true; };
    // Five bytes fit the cap of 8; four more make 9 and overflow. After that even a short line is
    // refused.
    EXPECT_TRUE(splitter.feed("12345", take));
    EXPECT_FALSE(splitter.feed("6789\n", take));
    EXPECT_TRUE(splitter.overflowed());
    EXPECT_FALSE(splitter.feed("ok\n", take));
}

TEST(LineSplitterTest, InvalidUtf8BecomesReplacementCharacters) {
    EXPECT_EQ(utf8WithReplacement("ok"), "ok");
    // The literal is split because "\xffb" would be read as a single hex escape.
    EXPECT_EQ(utf8WithReplacement("a\xff"
                                  "b"),
              "a\xEF\xBF\xBD"
              "b");
}

// Events of a recorded stream fed through the client's decoder in chunks of `size` bytes.
std::vector<std::string> decode(StreamDecoder& decoder, const std::string& body, std::size_t size) {
    LineSplitter splitter;
    std::vector<StreamEvent> events;
    auto line = [&](std::string_view l) {
        decoder.consumeLine(utf8WithReplacement(l), events);
        return true;
    };
    for (std::size_t i = 0; i < body.size(); i += size) splitter.feed(std::string_view(body).substr(i, size), line);
    // Must precede the decoder's finish, so that an unterminated last line is still decoded.
    splitter.finish(line);
    decoder.finish(events);
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.debugText());
    return out;
}

TEST(StreamChunkingTest, EveryChunkSizeGivesTheSameEvents) {
    const std::string anthropic = fake::withCRLF(fake::anthropicToolStream()) + fake::anthropicThinkingStream();
    const std::string openai = fake::withCRLF(fake::openAIReasoningStream());
    const auto anthropicWhole = decode(*makeAnthropicStreamDecoder(), anthropic, anthropic.size());
    auto openaiDecoder = makeOpenAIStreamDecoder("m");
    const auto openaiWhole = decode(*openaiDecoder, openai, openai.size());
    // Guards against a comparison of empty lists, which would pass at every size.
    ASSERT_GT(anthropicWhole.size(), 10u);
    ASSERT_GT(openaiWhole.size(), 10u);
    for (std::size_t size : {1u, 2u, 3u, 7u, 64u, 1024u, 65536u}) {
        EXPECT_EQ(decode(*makeAnthropicStreamDecoder(), anthropic, size), anthropicWhole) << size;
        // The translator's message id is random unless the provider sends one (it does here).
        EXPECT_EQ(decode(*makeOpenAIStreamDecoder("m"), openai, size), openaiWhole) << size;
    }
}

}  // namespace
}  // namespace melko
