#include "Agent/MessageStream.h"

#include <algorithm>
#include <utility>

#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QThread>

#include "Agent/AgentDefaults.h"
#include "Agent/HttpTransfer.h"
#include "Agent/ProviderErrors.h"
#include "Support/Cancellation.h"
#include "Support/LineSplitter.h"
#include "Support/Trigger.h"
#include "Support/Utf8.h"

namespace melko {

namespace {

constexpr std::size_t kErrorBodyCharacters = 2001;
constexpr std::size_t kReplyBytesPerToken = 512;
// Besides its text, every event counts against a second budget of the same size:
// a few bytes for itself, and for a tool call's start what the loop keeps and
// runs for a call. So a stream of empty events ends too.
constexpr std::size_t kEventBytes = 8;
constexpr std::size_t kToolCallBytes = 128;
// Events read ahead of the consumer: past the high mark the network reply waits
// until the consumer has taken the queue down to the low one.
constexpr std::size_t kQueueHigh = 4096;
constexpr std::size_t kQueueLow = 1024;
constexpr std::int64_t kMostTokens = std::int64_t(1) << 24;

// The reply text an event adds to what the consumer keeps.
std::string* replyTextOf(StreamEvent& event) {
    if (auto* delta = std::get_if<StreamEvent::ContentBlockDelta>(&event.kind)) return &delta->text;
    if (auto* json = std::get_if<StreamEvent::InputJsonDelta>(&event.kind)) return &json->partialJson;
    return nullptr;
}

const ContentBlock::ToolUse* toolUseStart(const StreamEvent& event) {
    const auto* start = event.as<StreamEvent::ContentBlockStart>();
    return start ? start->contentBlock.as<ContentBlock::ToolUse>() : nullptr;
}

std::size_t replyBytesOf(const StreamEvent& event) {
    const auto* use = toolUseStart(event);
    return use ? use->id.size() + use->name.size() : 0;
}

std::size_t codePoints(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// Events in arrival order: a vector read from the front, so a replayed reply is
// adopted whole and a queued event costs no allocation of its own.
class EventQueue {
public:
    bool empty() const { return m_head == m_events.size(); }
    std::size_t size() const { return m_events.size() - m_head; }
    void assign(std::vector<StreamEvent> events) {
        m_events = std::move(events);
        m_head = 0;
    }
    void push_back(StreamEvent event) {
        if (m_head > 0 && (empty() || m_head >= m_events.size() / 2)) {
            m_events.erase(m_events.begin(), m_events.begin() + static_cast<std::ptrdiff_t>(m_head));
            m_head = 0;
        }
        m_events.push_back(std::move(event));
    }
    StreamEvent take() { return std::move(m_events[m_head++]); }
    std::vector<StreamEvent> takeAll() {
        if (m_head > 0) m_events.erase(m_events.begin(), m_events.begin() + static_cast<std::ptrdiff_t>(m_head));
        m_head = 0;
        return std::exchange(m_events, {});
    }
    void clear() {
        m_events.clear();
        m_head = 0;
    }

private:
    std::vector<StreamEvent> m_events;
    std::size_t m_head = 0;
};

}  // namespace

struct MessageStream::State {
    enum class Phase { waitingHead, errorBody, streaming, ended };

    Options options;
    std::unique_ptr<HttpTransfer> transfer;
    std::unique_ptr<QObject> receiver = std::make_unique<QObject>();
    LineSplitter splitter;
    Phase phase = Phase::waitingHead;

    HttpResponseHead head;
    std::string errorText;
    std::exception_ptr openFailure;
    std::shared_ptr<Trigger> opened = std::make_shared<Trigger>();

    EventQueue queue;
    std::size_t bodyBytes = 0;        // of the streamed body read so far
    std::size_t replyBytes = 0;       // reply text handed to the queue so far
    std::size_t eventBytes = 0;       // what the events themselves count, so far
    bool waitingForConsumer = false;  // the transfer is paused until the queue drains
    std::exception_ptr endFailure;
    std::shared_ptr<Trigger> waiter;
    CancellationToken::Registration cancelRegistration;

    // Server-sent events end a line with LF, CR or CR LF; a line past the cap ends the stream.
    static LineSplitter::Rules lineRules(std::size_t maxLineBytes) {
        return {maxLineBytes, LineSplitter::LineEnds::anyOfCrLf, LineSplitter::OverLong::refuse};
    }

    explicit State(Options o) : options(std::move(o)), splitter(lineRules(options.maxLineBytes)) {}

    ~State() {
        cancelRegistration.reset();
        abortReply();
    }

    // Stop: nothing more is read or delivered.
    void cancel() {
        queue.clear();
        endFailure = std::make_exception_ptr(CancelledError());
        const bool opening = phase == Phase::waitingHead || phase == Phase::errorBody;
        phase = Phase::ended;
        abortReply();
        if (opening) {
            openFailure = endFailure;
            opened->fire();
        }
        wake();
    }

    void abortReply() {
        if (transfer) transfer->abort();
    }

    void wake() {
        if (waiter) waiter->fire();
    }

    void logError(const char* what) {
        if (options.log) qCCritical(options.log, "%s", what);
    }

    bool onHead(int statusCode) {
        if (phase != Phase::waitingHead) return false;
        head.statusCode = statusCode;
        head.contentType = transfer->header("Content-Type");
        head.retryAfter = transfer->header("Retry-After");
        if (head.statusCode == 200) {
            phase = Phase::streaming;
            opened->fire();
        } else {
            phase = Phase::errorBody;
        }
        return true;
    }

    void finishErrorBody() {
        phase = Phase::ended;
        const QByteArray bytes = QByteArray::fromStdString(errorText);
        if (options.rejectStatus) openFailure = options.rejectStatus(head, bytes);
        if (!openFailure)
            openFailure = std::make_exception_ptr(std::runtime_error("HTTP " + std::to_string(head.statusCode)));
        abortReply();
        opened->fire();
    }

    void end(std::exception_ptr failure, bool withEvent) {
        if (phase == Phase::ended) return;
        phase = Phase::ended;
        if (failure && withEvent) {
            std::string text = "stream failed";
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& e) {
                text = e.what();
            } catch (...) {
            }
            queue.push_back(StreamEvent{StreamEvent::Error{text, failure}});
        }
        endFailure = failure;
        abortReply();
        wake();
    }

    bool onLine(std::string_view raw) {
        if (phase == Phase::errorBody) {
            if (raw.empty()) return true;
            // Like the streamed lines: bytes that are not UTF-8 become U+FFFD, so
            // the summary still shows what the provider said.
            errorText.append(utf8WithReplacement(raw));
            if (codePoints(errorText) >= kErrorBodyCharacters) {
                finishErrorBody();
                return false;
            }
            return true;
        }
        if (phase != Phase::streaming) return false;
        const std::string line = utf8WithReplacement(raw);
        std::vector<StreamEvent> events;
        std::exception_ptr failure = options.decoder->consumeLine(line, events);
        if (const auto past = admit(events); past && !failure)
            failure = std::make_exception_ptr(ReplyTooLongError(options.maxReplyBytes, *past));
        for (auto& e : events) queue.push_back(std::move(e));
        if (failure) {
            logStreamError(failure);
            end(failure, true);
            return false;
        }
        if (!events.empty()) wake();
        if (queue.size() >= kQueueHigh && transfer && !waitingForConsumer) {
            waitingForConsumer = true;
            transfer->pause();
        }
        return true;
    }

    // The consumer took events: reading goes on once few are left.
    void taken() {
        if (!waitingForConsumer || queue.size() > kQueueLow) return;
        waitingForConsumer = false;
        if (transfer && phase == Phase::streaming) transfer->resume();
    }

    // Counts the events and their reply text against the bound; past it, the event
    // that crosses keeps what fits (cut at a character), the rest are dropped, and
    // which of the two crossed it.
    std::optional<ReplyTooLongError::Measure> admit(std::vector<StreamEvent>& events) {
        for (std::size_t i = 0; i < events.size(); ++i) {
            const std::size_t own = toolUseStart(events[i]) ? kToolCallBytes : kEventBytes;
            if (own > options.maxReplyBytes - eventBytes) {
                events.resize(i);
                return ReplyTooLongError::Measure::stream;
            }
            eventBytes += own;
            std::string* text = replyTextOf(events[i]);
            const std::size_t bytes = text ? text->size() : replyBytesOf(events[i]);
            if (bytes <= options.maxReplyBytes - replyBytes) {
                replyBytes += bytes;
                continue;
            }
            const std::size_t room = options.maxReplyBytes - replyBytes;
            if (text) {
                text->resize(utf8CharacterStart(*text, room));
                replyBytes += text->size();
            }
            events.resize(text && !text->empty() ? i + 1 : i);
            return ReplyTooLongError::Measure::text;
        }
        return std::nullopt;
    }

    void logStreamError(const std::exception_ptr& failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            const std::string text = std::string("Stream error: ") + e.what();
            logError(text.c_str());
        } catch (...) {
        }
    }

    bool onChunk(std::string_view chunk) {
        if (phase == Phase::waitingHead || phase == Phase::ended) return false;
        // What is read counts whatever it yields: lines the decoder makes nothing of
        // (empty tool-call pieces, say) would otherwise stream for ever. The lines
        // whole within the bound are read; the stream ends there.
        bool pastBound = false;
        if (phase == Phase::streaming) {
            const std::size_t room = options.maxReplyBytes - bodyBytes;
            pastBound = chunk.size() > room;
            if (pastBound) chunk = chunk.substr(0, room);
            bodyBytes += chunk.size();
        }
        const bool ok = splitter.feed(chunk, [this](std::string_view line) { return onLine(line); });
        if (!ok && splitter.overflowed()) overflow();
        if (pastBound && phase == Phase::streaming) {
            const auto failure =
                std::make_exception_ptr(ReplyTooLongError(options.maxReplyBytes, ReplyTooLongError::Measure::stream));
            logStreamError(failure);
            end(failure, true);
        }
        if (phase != Phase::ended) return true;
        // An unfinished line may hold megabytes; nothing reads it any more.
        splitter = LineSplitter(lineRules(options.maxLineBytes));
        return false;
    }

    void overflow() {
        const std::string text =
            "a line of the reply is longer than " + std::to_string(options.maxLineBytes) + " bytes";
        if (phase == Phase::errorBody) {
            finishErrorBody();
        } else if (phase == Phase::streaming) {
            auto failure = options.decoder->streamingError(text);
            logStreamError(failure);
            end(failure, true);
        }
    }

    void onEnd(std::exception_ptr transportFailure) {
        if (phase == Phase::ended) return;
        if (phase == Phase::waitingHead) {
            phase = Phase::ended;
            if (!transportFailure && options.rejectStatus)
                openFailure = options.rejectStatus(head, QByteArray());  // status 0: not an HTTP response
            else
                openFailure = transportFailure ? transportFailure
                                               : std::make_exception_ptr(HttpTransportError(0, "no response", ""));
            opened->fire();
            return;
        }
        if (transportFailure) {
            if (phase == Phase::errorBody) {
                phase = Phase::ended;
                openFailure = transportFailure;
                opened->fire();
            } else {
                logStreamError(transportFailure);
                end(transportFailure, true);
            }
            return;
        }
        const auto line = [this](std::string_view l) { return onLine(l); };
        if (!splitter.finish(line) && splitter.overflowed()) overflow();
        if (phase == Phase::errorBody) {
            finishErrorBody();
        } else if (phase == Phase::streaming) {
            std::vector<StreamEvent> events;
            auto failure = options.decoder->finish(events);
            if (const auto past = admit(events); past && !failure)
                failure = std::make_exception_ptr(ReplyTooLongError(options.maxReplyBytes, *past));
            for (auto& e : events) queue.push_back(std::move(e));
            if (failure) logStreamError(failure);
            end(failure, true);
        }
    }
};

std::size_t MessageStream::replyByteLimit(std::int64_t maxTokens) {
    const std::int64_t tokens = maxTokens > 0 ? std::min(maxTokens, kMostTokens) : AgentDefaults::maxTokens;
    return static_cast<std::size_t>(tokens) * kReplyBytesPerToken;
}

QCoro::Task<std::shared_ptr<MessageStream>> MessageStream::open(Options options) {
    auto state = std::make_shared<State>(std::move(options));
    State* raw = state.get();
    HttpTransfer::Handlers handlers;
    handlers.onHead = [raw](int status) { return raw->onHead(status); };
    handlers.onChunk = [raw](std::string_view chunk) { return raw->onChunk(chunk); };
    handlers.onEnd = [raw](std::exception_ptr failure) { raw->onEnd(std::move(failure)); };
    state->transfer = HttpTransfer::post(
        {state->options.manager, state->options.request, state->options.body, state->options.noDataTimeout},
        std::move(handlers));

    std::weak_ptr<State> weak = state;
    state->cancelRegistration = state->options.cancellation.onCancel([weak] {
        auto s = weak.lock();
        if (!s || !s->receiver) return;
        // The reply belongs to this thread; a cancel from elsewhere is queued to it.
        QMetaObject::invokeMethod(
            s->receiver.get(),
            [weak] {
                if (auto alive = weak.lock()) alive->cancel();
            },
            QThread::currentThread() == s->receiver->thread() ? Qt::DirectConnection : Qt::QueuedConnection);
    });

    auto opened = state->opened;
    co_await *opened;
    if (state->openFailure) std::rethrow_exception(state->openFailure);
    co_return std::shared_ptr<MessageStream>(new MessageStream(std::move(state)));
}

MessageStream::~MessageStream() {
    if (m_state) m_state->abortReply();
}

void MessageStream::cancel() {
    m_state->cancel();
}

std::shared_ptr<MessageStream> MessageStream::fromEvents(std::vector<StreamEvent> events, std::exception_ptr failure) {
    auto state = std::make_shared<State>(Options{});
    state->queue.assign(std::move(events));
    state->endFailure = std::move(failure);
    state->phase = State::Phase::ended;
    return std::shared_ptr<MessageStream>(new MessageStream(std::move(state)));
}

QCoro::Task<std::optional<StreamEvent>> MessageStream::next() {
    auto state = m_state;
    while (state->queue.empty() && state->phase != State::Phase::ended) {
        auto waiter = std::make_shared<Trigger>();
        state->waiter = waiter;
        co_await *waiter;
        state->waiter.reset();
    }
    if (!state->queue.empty()) {
        StreamEvent event = state->queue.take();
        state->taken();
        co_return event;
    }
    if (state->endFailure) std::rethrow_exception(state->endFailure);
    co_return std::nullopt;
}

std::vector<StreamEvent> MessageStream::takeQueued() {
    auto events = m_state->queue.takeAll();
    m_state->taken();
    return events;
}

QCoro::Task<std::vector<StreamEvent>> MessageStream::collect(std::exception_ptr* failure) {
    std::vector<StreamEvent> events;
    try {
        for (;;) {
            std::optional<StreamEvent> event = co_await next();
            if (!event) break;
            events.push_back(std::move(*event));
        }
    } catch (...) {
        if (failure) *failure = std::current_exception();
    }
    co_return events;
}

}  // namespace melko
