#pragma once
// Recorded provider streams, as the providers send them.

#include <string>

namespace melko::fake {

// Anthropic Messages server-sent events.
std::string anthropicTextStream();        // ping, one text block "Hello, world!", usage, stop
std::string anthropicThinkingStream();    // a thinking block, then text
std::string anthropicToolStream();        // text, then one tool call with its input in three fragments
std::string anthropicTwoToolsStream();    // two tool calls
std::string anthropicErrorEventStream();  // text, then an "error" event
std::string anthropicNoStopStream();      // everything but message_stop
std::string anthropicBadDataStream();     // an undecodable delta between good ones
std::string anthropicCutStream();         // ends in the middle of an event

// Chat-completions chunks.
std::string openAITextStream();            // text, finish "stop", usage in a final chunk, [DONE]
std::string openAIReasoningStream();       // reasoning, text, one tool call, usage with the finish
std::string openAIToolStream();            // one tool call with split arguments
std::string openAITwoToolsStream();        // indexes 0 and 1
std::string openAISameIndexToolsStream();  // two calls under index 0 with different ids
std::string openAIErrorChunkStream();      // text, then an error chunk
std::string openAINoFinishStream();        // text, then the body ends
std::string openAICutStream();

// Line ends turned into CR LF.
std::string withCRLF(const std::string& text);

std::string lmStudioModels();
std::string modelCatalog();

// The web-search service's replies.
std::string webSearchResults();  // three hits: no title, HTML and entities in descriptions, no description

}  // namespace melko::fake
