#include "Agent/HttpTransfer.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include "Agent/ProviderErrors.h"
#include "Support/Trigger.h"

namespace melko {

namespace {

// Errors that Qt derives from the HTTP status are the caller's to judge;
// everything else is the transport failing.
bool isTransportFailure(QNetworkReply::NetworkError error) {
    if (error == QNetworkReply::NoError) return false;
    const int code = static_cast<int>(error);
    return code < 200 || error == QNetworkReply::ProtocolFailure || error == QNetworkReply::UnknownNetworkError;
}

// What one turn of the event loop hands the handler at most: a reply that piled
// up while the program was busy is read over several turns, with the window's
// own events between them, however many pieces of it the network delivered.
constexpr qint64 bytesPerTurn = 256 * 1024;

// What the network reply reads ahead of the handler at most: a server that sends
// faster than the program reads waits on its socket instead of filling memory.
constexpr qint64 readBufferBytes = 4 * bytesPerTurn;

}  // namespace

std::unique_ptr<HttpTransfer> HttpTransfer::post(Options options, Handlers handlers) {
    std::unique_ptr<HttpTransfer> transfer(new HttpTransfer());
    transfer->start(std::move(options), std::move(handlers));
    return transfer;
}

void HttpTransfer::start(Options options, Handlers handlers) {
    m_handlers = std::move(handlers);
    m_noDataTimeout = options.noDataTimeout;
    m_receiver = std::make_unique<QObject>();
    QNetworkRequest request = options.request;
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Qt's HTTP/2 grants the server more data as soon as it arrives, however much
    // waits unread; over HTTP/1.1 the read buffer below holds the socket back.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    m_url = request.url().toString().toStdString();
    QNetworkReply* reply = options.manager->post(request, options.body);
    m_reply = reply;
    QObject* receiver = m_receiver.get();
    // The bound reaches the network thread only once the request has started there,
    // which the reply does on a later turn: set here for the reply's side, and
    // again after that turn for the network side, before any byte of the answer.
    reply->setReadBufferSize(readBufferBytes);
    // The receiver outlives a transfer destroyed before that turn.
    QMetaObject::invokeMethod(
        receiver,
        [this, alive = std::weak_ptr<int>(m_alive)] {
            if (!alive.expired() && m_reply) m_reply->setReadBufferSize(readBufferBytes);
        },
        Qt::QueuedConnection);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, receiver, [this] {
        touch();
        readHead();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, receiver, [this] { onReadyRead(); });
    QObject::connect(reply, &QNetworkReply::uploadProgress, receiver, [this](qint64 sent, qint64) {
        if (sent > 0) touch();
    });
    QObject::connect(reply, &QNetworkReply::finished, receiver, [this] { onFinished(); });
    if (m_noDataTimeout) {
        m_idleTimer = new QTimer(receiver);
        m_idleTimer->setSingleShot(true);
        QObject::connect(m_idleTimer, &QTimer::timeout, receiver, [this] { onIdle(); });
        touch();
    }
}

HttpTransfer::~HttpTransfer() {
    abort();
    // Possibly inside one of the receiver's own slots: let the event loop free it.
    if (m_receiver) m_receiver.release()->deleteLater();
}

void HttpTransfer::abort() {
    if (m_idleTimer) m_idleTimer->stop();
    if (!m_reply) return;
    QNetworkReply* reply = m_reply.data();
    m_reply.clear();
    // Only our own connections: Qt's internal ones must stay for abort() to close the socket.
    if (m_receiver) QObject::disconnect(reply, nullptr, m_receiver.get(), nullptr);
    reply->abort();
    reply->deleteLater();
}

std::optional<std::string> HttpTransfer::header(const char* name) const {
    if (!m_reply || !m_reply->hasRawHeader(name)) return std::nullopt;
    return m_reply->rawHeader(name).toStdString();
}

void HttpTransfer::touch() {
    if (m_idleTimer && m_noDataTimeout && !m_paused)
        m_idleTimer->start(Clock::current().realInterval(*m_noDataTimeout));
}

void HttpTransfer::readHead() {
    if (m_headSeen || !m_reply) return;
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) return;
    m_headSeen = true;
    m_statusCode = status.toInt();
    std::weak_ptr<int> alive = m_alive;
    // A copy: the handler may destroy this transfer, and with it the member.
    const auto handler = m_handlers.onHead;
    const bool go = handler ? handler(m_statusCode) : true;
    if (alive.expired()) return;
    if (!go) abort();
}

void HttpTransfer::onReadyRead() {
    if (!m_reply) return;
    touch();
    std::weak_ptr<int> alive = m_alive;
    readHead();
    if (alive.expired() || !m_reply) return;
    // This turn's share has been handed over: the rest waits for the next turn.
    if (m_readQueued || m_paused) return;
    readShare();
}

void HttpTransfer::pause() {
    m_paused = true;
    if (m_idleTimer) m_idleTimer->stop();
}

void HttpTransfer::resume() {
    if (!m_paused) return;
    m_paused = false;
    if (!m_reply) return;
    touch();
    if (!m_readQueued) scheduleShare();
}

void HttpTransfer::readShare() {
    std::weak_ptr<int> alive = m_alive;
    const QByteArray chunk = m_reply->read(bytesPerTurn);
    // The network side learns that its buffer has room only from a read that finds
    // it empty: a read that took exactly what was buffered leaves it waiting.
    if (m_reply->bytesAvailable() == 0 && chunk.size() == bytesPerTurn) {
        char none = 0;
        m_reply->read(&none, 1);
    }
    const auto handler = m_handlers.onChunk;
    if (!chunk.isEmpty() && handler) {
        const bool go = handler(std::string_view(chunk.constData(), static_cast<std::size_t>(chunk.size())));
        if (alive.expired()) return;
        if (!go) {
            abort();
            return;
        }
    }
    if (!m_reply) return;
    scheduleShare();
}

void HttpTransfer::scheduleShare() {
    std::weak_ptr<int> alive = m_alive;
    m_readQueued = true;
    QMetaObject::invokeMethod(
        m_receiver.get(),
        [this, alive] {
            if (alive.expired() || !m_reply) return;
            m_readQueued = false;
            if (m_paused) return;
            if (m_reply->bytesAvailable() > 0) readShare();
            else if (m_finished) finish();
        },
        Qt::QueuedConnection);
}

void HttpTransfer::onFinished() {
    if (!m_reply) return;
    // The end is reported once every byte before it has been handed over.
    m_finished = true;
    std::weak_ptr<int> alive = m_alive;
    readHead();
    if (alive.expired() || !m_reply || m_readQueued || m_paused) return;
    if (m_reply->bytesAvailable() > 0) readShare();
    else finish();
}

void HttpTransfer::finish() {
    const auto error = m_reply->error();
    // Our own abort() never gets here: a reply that ends cancelled was given up by a
    // time-out of the network layer (a transfer time-out of the session or request).
    if (error == QNetworkReply::OperationCanceledError) {
        end(std::make_exception_ptr(HttpTransportError(QNetworkReply::TimeoutError, "The request timed out.", m_url)));
        return;
    }
    std::exception_ptr failure;
    if (isTransportFailure(error) || (!m_headSeen && error != QNetworkReply::NoError))
        failure = std::make_exception_ptr(
            HttpTransportError(static_cast<int>(error), m_reply->errorString().toStdString(), m_url));
    end(failure);
}

void HttpTransfer::onIdle() {
    if (!m_reply) return;
    end(std::make_exception_ptr(HttpTransportError(QNetworkReply::TimeoutError, "The request timed out.", m_url)));
}

void HttpTransfer::end(std::exception_ptr failure) {
    auto onEnd = m_handlers.onEnd;
    abort();
    if (onEnd) onEnd(std::move(failure));
}

QCoro::Task<HttpTransfer::Reply> HttpTransfer::collect(Options options, std::size_t maxErrorBodyBytes) {
    struct State {
        Reply reply;
        std::exception_ptr failure;
        Trigger done;
    };
    auto state = std::make_shared<State>();
    std::unique_ptr<HttpTransfer> transfer;
    Handlers handlers;
    handlers.onHead = [state](int status) {
        state->reply.statusCode = status;
        return true;
    };
    handlers.onChunk = [state, maxErrorBodyBytes](std::string_view chunk) {
        Reply& r = state->reply;
        if (r.statusCode < 300) {
            r.body.append(chunk.data(), static_cast<qsizetype>(chunk.size()));
            return true;
        }
        const std::size_t room = maxErrorBodyBytes - std::min<std::size_t>(maxErrorBodyBytes, r.body.size());
        r.body.append(chunk.data(), static_cast<qsizetype>(std::min(room, chunk.size())));
        if (chunk.size() <= room) return true;
        r.bodyCut = true;
        state->done.fire();
        return false;
    };
    handlers.onEnd = [state](std::exception_ptr failure) {
        state->failure = std::move(failure);
        state->done.fire();
    };
    transfer = post(std::move(options), std::move(handlers));
    co_await state->done;
    transfer.reset();
    if (state->failure) std::rethrow_exception(state->failure);
    co_return std::move(state->reply);
}

}  // namespace melko
