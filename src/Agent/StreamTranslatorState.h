#pragma once
// Translates an OpenAI chat-completions stream, one "data: " line at a time, into
// the Anthropic-shaped stream events: a message start, numbered blocks that open,
// grow and close, then the stop reason with usage and the message stop.
// Reasoning text becomes text between "<thinking>" tags in a block of its own.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Agent/StreamEvent.h"

namespace melko {

class StreamTranslatorState {
public:
    struct ToolCallState {
        std::string id;
        std::string name;
        std::string argumentsBuffer;
        std::int64_t blockIndex = 0;
    };

    explicit StreamTranslatorState(std::string model);

    std::vector<StreamEvent> processLine(std::string_view line);
    void processLine(std::string_view line, std::vector<StreamEvent>& out);

    // The body ended: delivers a stop that waited for late usage.
    void finish(std::vector<StreamEvent>& out);

    // The reply ended with its stop; false for a reply cut short.
    bool messageStopped() const { return m_messageStopped; }
    // The provider reported an error inside the stream.
    const std::optional<std::string>& providerError() const { return m_providerError; }

    const std::string& responseId() const { return m_responseId; }
    std::int64_t currentBlockIndex() const { return m_currentBlockIndex; }
    std::int64_t inputTokens() const { return m_inputTokens; }
    std::int64_t outputTokens() const { return m_outputTokens; }

private:
    void closeReasoning(std::vector<StreamEvent>& out);
    void closeText(std::vector<StreamEvent>& out);
    void flushStop(std::vector<StreamEvent>& out);

    std::string m_model;
    bool m_messageStarted = false;
    std::int64_t m_currentBlockIndex = 0;
    bool m_inTextBlock = false;
    bool m_inReasoningBlock = false;
    // Every open call in opening order; several may share a provider index when
    // their ids differ, and the newest of an index receives its arguments.
    std::vector<ToolCallState> m_toolCalls;
    std::map<std::int64_t, std::size_t> m_currentCallOfIndex;
    std::int64_t m_inputTokens = 0;
    std::int64_t m_outputTokens = 0;
    std::string m_responseId;

    std::optional<std::string> m_pendingStopReason;  // a stop waiting for late usage
    bool m_messageStopped = false;
    std::optional<std::string> m_providerError;
};

}  // namespace melko
