#pragma once
// One streamed HTTP reply of a chat client, read line by line as it arrives and
// turned into stream events by the client's decoder. Opening waits for the
// response head: a status other than 200 reads a bounded part of the error body
// and fails the open. Events wait in a queue until the consumer asks; while a few
// thousand wait, nothing more is read and the server waits on its socket. What one
// reply reads and carries is bounded at `maxReplyBytes`, three ways: the body read
// from the socket, whatever its lines yield (the lines whole within the bound are
// read); its text (text and tool-input deltas, tool names and ids, which may grow
// past the bytes read where bytes that are not UTF-8 become U+FFFD), where the
// last delta is cut at a character; and its events, of whatever kind (8 bytes an
// event, 128 a tool call's start). Past any of them the stream ends with
// ReplyTooLongError and the request is aborted, so no reply reads or keeps
// without end.
// Cancelling, or dropping the stream, aborts the HTTP request at once.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <QByteArray>
#include <QNetworkRequest>
#include <QCoroTask>

#include "Agent/ProviderErrorBody.h"
#include "Agent/StreamEvent.h"
#include "Support/Cancellation.h"
#include "Support/Clock.h"

class QNetworkAccessManager;
class QLoggingCategory;

namespace melko {

// Turns body lines into events. A returned exception ends the stream with that
// failure (after an `error` event carrying it).
class StreamDecoder {
public:
    virtual ~StreamDecoder() = default;
    virtual std::exception_ptr consumeLine(std::string_view line, std::vector<StreamEvent>& out) = 0;
    // The body ended normally.
    virtual std::exception_ptr finish(std::vector<StreamEvent>& out) = 0;
    // The failure for a stream that breaks a rule of ours (an oversized line).
    virtual std::exception_ptr streamingError(const std::string& text) = 0;
};

class MessageStream {
public:
    // What a reply of at most `maxTokens` tokens (none or 0: the agent's own
    // "max_tokens") may read: 512 bytes a token, room for the longest token of any
    // model's vocabulary inside the event that carries it (a chat-completions chunk
    // of one token is a few hundred bytes), so only a runaway stream ever reaches it.
    static std::size_t replyByteLimit(std::int64_t maxTokens);

    struct Options {
        QNetworkAccessManager* manager = nullptr;
        QNetworkRequest request;
        QByteArray body;
        std::unique_ptr<StreamDecoder> decoder;
        // The failure for a status other than 200, from the head and the error body
        // read; a status of 0 means the response was not HTTP.
        std::function<std::exception_ptr(const HttpResponseHead&, const QByteArray&)> rejectStatus;
        std::size_t maxLineBytes = 8 * 1024 * 1024;
        std::size_t maxReplyBytes = replyByteLimit(0);
        // No byte for this long (program time) fails the request with a time-out.
        std::optional<Clock::Duration> noDataTimeout;
        const QLoggingCategory& (*log)() = nullptr;
        // Cancelling aborts the request at once, before or after the head.
        CancellationToken cancellation = CancellationToken::none();
    };

    // Sends the POST and waits for the head. Throws HttpTransportError, or the client's error.
    static QCoro::Task<std::shared_ptr<MessageStream>> open(Options options);
    // A stream that has already received `events` and then ends (with `failure`
    // when given): replays without a network, for benchmarks and in-process clients.
    static std::shared_ptr<MessageStream> fromEvents(std::vector<StreamEvent> events,
                                                     std::exception_ptr failure = nullptr);

    ~MessageStream();
    MessageStream(const MessageStream&) = delete;
    MessageStream& operator=(const MessageStream&) = delete;

    // The next event; none when the stream ended normally. Throws the failure the
    // stream ended with, and CancelledError after cancel().
    QCoro::Task<std::optional<StreamEvent>> next();
    // The events that have already arrived, in order, without waiting; empty when
    // none has (next() then waits for one, or reports the end).
    std::vector<StreamEvent> takeQueued();

    // Aborts the request at once; queued events are dropped.
    void cancel();

    // Reads every event to the end (tests and tools): the events, and the failure if any.
    QCoro::Task<std::vector<StreamEvent>> collect(std::exception_ptr* failure = nullptr);

    struct State;

private:
    explicit MessageStream(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    std::shared_ptr<State> m_state;
};

}  // namespace melko
