#pragma once
// One HTTP POST whose reply is handed over as it arrives: the status of the head,
// each body chunk, then the end. Redirects are not followed, so a 3xx is a reply
// like any other. When no byte moves for the no-data time-out (program time, on
// the replaceable clock) the transfer fails with HttpTransportError (time-out).
// Aborting, or destroying the transfer, stops it at once: no handler runs after.
// Handlers may abort or destroy the transfer themselves. One turn of the event
// loop hands over at most one chunk of at most 256 KiB; the rest follows on later
// turns, and the end after it. The reply reads at most 1 MiB ahead of the handler,
// and nothing while paused: a server that sends faster waits on its socket.

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QByteArray>
#include <QNetworkRequest>
#include <QPointer>
#include <QCoroTask>

#include "Support/Clock.h"

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace melko {

class HttpTransfer {
public:
    struct Options {
        QNetworkAccessManager* manager = nullptr;
        QNetworkRequest request;
        QByteArray body;
        std::optional<Clock::Duration> noDataTimeout;
    };
    struct Handlers {
        // The head's HTTP status, once. False aborts the transfer.
        std::function<bool(int statusCode)> onHead;
        // A body chunk as it arrives. False aborts the transfer.
        std::function<bool(std::string_view chunk)> onChunk;
        // The end: null after a complete reply (status 0 when it had no HTTP head),
        // else the transport failure (HttpTransportError).
        std::function<void(std::exception_ptr failure)> onEnd;
    };

    static std::unique_ptr<HttpTransfer> post(Options options, Handlers handlers);
    ~HttpTransfer();
    HttpTransfer(const HttpTransfer&) = delete;
    HttpTransfer& operator=(const HttpTransfer&) = delete;

    // Stops the transfer at once; nothing more is reported.
    void abort();
    // Hands nothing over until resume() (the end included); the no-data time-out
    // rests meanwhile. Both may be called from a handler.
    void pause();
    void resume();
    bool isActive() const { return !m_reply.isNull(); }
    // 0 until the head has arrived.
    int statusCode() const { return m_statusCode; }
    // A header of the response head; none when absent.
    std::optional<std::string> header(const char* name) const;

    // A whole reply: the status (0 for a reply without an HTTP head) and the body.
    struct Reply {
        int statusCode = 0;
        QByteArray body;
        bool bodyCut = false;  // an error body stopped at the limit
    };
    // POSTs and collects the whole reply. The body of a status of 300 or more is
    // kept up to `maxErrorBodyBytes`; the transfer ends there. Throws HttpTransportError.
    static QCoro::Task<Reply> collect(Options options, std::size_t maxErrorBodyBytes);

private:
    HttpTransfer() = default;
    void start(Options options, Handlers handlers);
    void readHead();
    void onReadyRead();
    // Hands over up to one turn's share, then waits for the next turn.
    void readShare();
    // The next share (or the end) on the next turn.
    void scheduleShare();
    void onFinished();
    void finish();
    void onIdle();
    void touch();
    void end(std::exception_ptr failure);

    Handlers m_handlers;
    QPointer<QNetworkReply> m_reply;
    std::unique_ptr<QObject> m_receiver;
    QTimer* m_idleTimer = nullptr;  // a child of m_receiver
    std::optional<Clock::Duration> m_noDataTimeout;
    int m_statusCode = 0;
    bool m_headSeen = false;
    bool m_finished = false;    // the reply has ended; bytes may still wait to be handed over
    bool m_readQueued = false;  // a share was handed over this turn
    bool m_paused = false;
    std::string m_url;
    // Expires with the transfer: a handler may destroy it.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

}  // namespace melko
