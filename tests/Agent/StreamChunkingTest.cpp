// Streamed provider replies cut into lines at every chunk size.

#include <gtest/gtest.h>

#include "Agent/MessageStream.h"
#include "Agent/OpenAIChatClient.h"
#include "Agent/OpenRouterClient.h"
#include "Support/LineSplitter.h"
#include "Support/Utf8.h"
#include "Transcripts.h"

namespace melko {
namespace {

// Events of a recorded stream fed through the client's decoder in chunks of `size` bytes.
std::vector<std::string> decode(StreamDecoder& decoder, const std::string& body, std::size_t size) {
    LineSplitter splitter({8 * 1024 * 1024, LineSplitter::LineEnds::anyOfCrLf, LineSplitter::OverLong::refuse});
    std::vector<StreamEvent> events;
    auto line = [&](std::string_view l) {
        decoder.consumeLine(utf8WithReplacement(l), events);
        return true;
    };
    for (std::size_t i = 0; i < body.size(); i += size) splitter.feed(std::string_view(body).substr(i, size), line);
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
