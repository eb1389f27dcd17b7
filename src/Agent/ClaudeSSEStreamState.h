#pragma once
// The state of one streaming request of the standalone Claude client, fed by the
// reply's head, body chunks and completion. It cuts the body into event blocks
// (on LF LF, else on CR LF CR LF), reads their lines with the Anthropic event
// parser, yields the mapped events, keeps the body of a failed reply, ends the
// sequence with the right error and writes the streaming diagnostics lines.
// Once the sequence has terminated (either side) it does nothing more.

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Agent/AnthropicSSEParser.h"
#include "Agent/ClaudeEventStream.h"
#include "Support/Clock.h"

namespace melko {

class ClaudeSSEStreamState {
public:
    using Diagnostics = std::function<void(const std::string&)>;

    // An event block still without its separator past this size ends the stream
    // (decodeFailed); an error body is kept up to its limit, then the reply ends.
    static constexpr std::size_t maxEventBytes = 8 * 1024 * 1024;
    static constexpr std::size_t maxErrorBodyBytes = 1024 * 1024;

    ClaudeSSEStreamState(ClaudeEventStream::Continuation continuation, std::string requestID,
                         std::string mode = "stream-urlsession", Diagnostics diagnostics = nullptr);

    // The head's status; whether the transfer should go on.
    bool receive(int statusCode);
    // One body chunk; whether the transfer should go on.
    bool receive(std::string_view chunk);
    // The transfer ended, with its transport failure or none.
    void finish(std::exception_ptr error);

    int httpStatus() const { return m_httpStatus; }
    std::int64_t responseBytes() const { return m_responseBytes; }

private:
    bool cancelled() const { return m_continuation.isTerminated(); }
    std::int64_t elapsedMilliseconds() const;
    void line(const std::string& text) const;
    bool drainEvents();
    void drainFinalEvent();
    bool handleEvent(std::string_view block);
    bool yieldMapped(std::optional<AnthropicStreamEvent> event);
    // Ends the sequence with `error` and its "ai failure" line.
    void fail(std::exception_ptr error);
    void finishWithErrorBody();

    ClaudeEventStream::Continuation m_continuation;
    std::string m_requestID;
    std::string m_mode;
    Diagnostics m_diagnostics;
    Clock::TimePoint m_startedAt;
    std::string m_buffer;
    std::size_t m_consumed = 0;  // bytes of m_buffer already cut into blocks
    std::size_t m_scanned = 0;   // bytes of m_buffer searched for a separator
    std::string m_errorBody;
    AnthropicSSEParser m_parser;
    int m_httpStatus = 0;
    std::int64_t m_responseBytes = 0;
    bool m_receivedFirstByte = false;
};

}  // namespace melko
