#pragma once
// A scripted conversation: a list of steps, each one reply in a compact form with
// an optional match on the request it answers. The first unused step that matches
// answers; a request no step matches gets the service's 400. A step renders as an
// Anthropic Messages stream or a chat-completions stream by endpoint, and as one
// whole Messages reply (JSON) for a "v1/messages" request without "stream": true.
//
// A step (JSON):
//   {"match": {"request": 2, "answers": "toolu_1", "text": "tempo"},   // all optional
//    "reply": {"blocks": [{"text": "Hi"}, {"thinking": "hm"},
//                         {"tool_use": {"id": "toolu_1", "name": "get_session_info", "input": {}}},
//                         {"tool_use": {"id": "toolu_2", "name": "x", "input_text": "{\"a\":"}}],
//              "stop_reason": "tool_use", "usage": {"input_tokens": 10, "output_tokens": 5},
//              "chunk": 4,                                          // text deltas of 4 bytes
//              "interleave": true}}       // chat-completions: the calls' argument pieces
//                                         // interleave, every call in each chunk (after the text)
//   {"status": 429, "headers": {"Retry-After": "2"}, "body": "{...}"}
//   {"reply": {...}, "fault": "cut" | "no-stop" | "error-event"}    // after the blocks
//   {"reply": {...}, "fault": "flood"}   // the last text piece again and again, 5,000
//                                        // a second, until the client leaves (FakeProvider.h)
//   {"reply": {...}, "fault": "flood", "flood_burst": 50}   // bursts of 50 instead
//   {"reply": {...}, "fault": "torrent"} // the same without pauses, as fast as the
//                                        // connection takes it
//   {"reply": {...}, "delay_ms": 50}                                // before each event
//   {"reply": {...}, "head_delay_ms": 5000}   // before the response head; the request
//                                             // counts as answered only from the head on

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "FakeProvider.h"

namespace melko::fake {

class ScriptedConversation {
public:
    // Throws std::invalid_argument naming the faulty step.
    static ScriptedConversation fromJson(const nlohmann::json& steps);

    // The reply for a request to `endpoint` ("v1/messages" or "v1/chat/completions"),
    // the `requestNumber`th of this scenario (from 1); the step is used up.
    std::optional<ScriptedReply> answer(const std::string& endpoint, const nlohmann::json& body, int requestNumber);

    std::size_t unusedSteps() const;

private:
    struct Step {
        nlohmann::json match;
        nlohmann::json step;
        bool used = false;
    };
    std::vector<Step> m_steps;
};

// The service's own check of an Anthropic request: roles alternate, every tool_use
// answered in the next message, no empty content except in a last assistant message. The error
// text when the request breaks a rule.
std::optional<std::string> anthropicRequestViolation(const nlohmann::json& body);

// What the strict chat template of a local model refuses in a chat-completions
// request: two user or two assistant messages in a row, or a tool result that does
// not follow the call. The error text when the request breaks a rule.
std::optional<std::string> chatTemplateViolation(const nlohmann::json& body);

// A 400 in the service's error form.
ScriptedReply invalidRequest(const std::string& message);

}  // namespace melko::fake
