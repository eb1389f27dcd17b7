/*
 * Collects usage records in memory and posts them as JSON, on the thread that owns the object.
 * track, flush and the one-shot timer all end in sendBufferedEvents, which empties the buffer into
 * a batch and enters the reply in m_inFlight under a running number. A finished reply removes its
 * own entry, and the one that empties the map emits idle, the signal sendsFinished waits for. Code
 * that aborts replies must take them out of the map first, because their finished handlers change
 * it.
 */
#include "Agent/ProductAnalyticsClient.h"

#include <algorithm>
#include <cmath>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include "Support/Json.h"
#include "Support/Trigger.h"

namespace melko {

namespace {

double sanitizedInterval(double seconds) {
    // NaN compares false with everything, so `seconds < 0` alone would let it through to the
    // timer.
    return std::isnan(seconds) || seconds < 0 ? 0.0 : seconds;
}

QNetworkRequest batchRequest(const QUrl& endpoint) {
    QNetworkRequest request(endpoint);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // Qt aborts a transfer that makes no progress for this long. The reply then finishes like any
    // other and leaves m_inFlight, so a dead connection cannot hold back idle for ever.
    request.setTransferTimeout(static_cast<int>(Clock::current().realInterval(std::chrono::seconds(10)).count()));
    return request;
}

}  // namespace

ProductAnalyticsClient::ProductAnalyticsClient(Configuration configuration, QObject* parent)
    : QObject(parent),
      m_configuration(std::move(configuration)),
      m_batchSize(std::max(1, m_configuration.batchSize)),
      m_flushInterval(sanitizedInterval(m_configuration.flushInterval)),
      m_enabled(m_configuration.enabled),
      m_session(std::make_unique<QNetworkAccessManager>()) {}

ProductAnalyticsClient::~ProductAnalyticsClient() {
    // An aborted reply reports at once, and its report changes the list.
    auto sends = std::move(m_inFlight);
    // A moved-from map has no guaranteed content. Clearing it makes sure the handlers find no
    // entry, and so emit no idle during destruction.
    m_inFlight.clear();
    for (auto& [key, reply] : sends)
        if (reply) reply->abort();
}

void ProductAnalyticsClient::track(const ProductAnalyticsEvent& event) {
    if (!m_enabled) return;
    const WireContext context{m_configuration.anonymousID, m_configuration.sessionID, m_configuration.appVersion,
                              m_configuration.osVersion, m_configuration.platform};
    std::optional<WireEvent> record = WireEvent::make(event, context);
    // An event that yields no record is dropped without notice; it neither counts towards the
    // batch nor starts the timer.
    if (!record) return;
    m_buffer.push_back(std::move(*record));
    // With a batch size of 20, a buffer of 19 waits for the timer and the 20th record sends all of
    // them. The size is at least 1, so the cast cannot wrap.
    if (m_buffer.size() >= static_cast<std::size_t>(m_batchSize)) sendBufferedEvents();
    else scheduleFlushIfNeeded();
}

void ProductAnalyticsClient::flush() {
    cancelScheduledFlush();
    if (m_enabled) sendBufferedEvents();
}

// Switching on only sets the flag; the timer starts again with the next tracked event.
void ProductAnalyticsClient::setEnabled(bool enabled) {
    m_enabled = enabled;
    if (enabled) return;
    cancelScheduledFlush();
    m_buffer.clear();
    auto sends = std::move(m_inFlight);
    m_inFlight.clear();
    for (auto& [key, reply] : sends)
        if (reply) reply->abort();
    // The aborted replies no longer find their keys and stay silent, so idle is emitted here;
    // otherwise a waiter in sendsFinished would sit out its whole limit.
    if (!sends.empty()) Q_EMIT idle();
}

void ProductAnalyticsClient::scheduleFlushIfNeeded() {
    // A pending timer is neither restarted nor replaced by later events.
    if (m_scheduledFlush) return;
    m_scheduledFlush = new QTimer(this);
    m_scheduledFlush->setSingleShot(true);
    connect(m_scheduledFlush, &QTimer::timeout, this, [this] {
        // The timer is inside its own signal here, so it must not be deleted directly. The pointer
        // is cleared before sending so that a later event can start a new timer.
        m_scheduledFlush->deleteLater();
        m_scheduledFlush = nullptr;
        if (m_enabled) sendBufferedEvents();
    });
    const auto interval = std::chrono::duration<double>(m_flushInterval);
    m_scheduledFlush->start(Clock::current().realInterval(std::chrono::duration_cast<Clock::Duration>(interval)));
}

void ProductAnalyticsClient::cancelScheduledFlush() {
    if (!m_scheduledFlush) return;
    // deleteLater leaves the timer alive until the event loop runs, so it has to be stopped first.
    m_scheduledFlush->stop();
    m_scheduledFlush->deleteLater();
    m_scheduledFlush = nullptr;
}

void ProductAnalyticsClient::sendBufferedEvents() {
    if (!m_enabled || m_buffer.empty()) return;
    WireBatch batch;
    // The buffer is emptied before anything can fail, and no path puts a batch back. The swap also
    // gives away the buffer's storage, hence the reserve that follows.
    batch.events.swap(m_buffer);
    m_buffer.reserve(batch.events.capacity());
    QByteArray body;
    try {
        // Strict handling throws on text that is not valid UTF-8 instead of altering it. The -1
        // asks for JSON without line breaks or indentation.
        body = QByteArray::fromStdString(batch.toJson().dump(-1, ' ', false, Json::error_handler_t::strict));
    } catch (const std::exception&) {
        return;  // a batch that cannot be written is dropped
    }
    // No "Authorization": the account token would make anonymous events personal.
    QNetworkReply* reply = m_session->post(batchRequest(m_configuration.endpoint), body);
    const quint64 key = m_nextSend++;
    m_inFlight.emplace(key, reply);
    connect(reply, &QNetworkReply::finished, this, [this, reply, key] {
        // Sent once: whatever the answer, the batch is done with.
        reply->deleteLater();
        // With sends 4 and 5 under way, the end of 4 leaves 5 and is silent; the end of 5 emits
        // idle. The erase count is 0 if setEnabled or the destructor has already taken the entry.
        if (m_inFlight.erase(key) > 0 && m_inFlight.empty()) Q_EMIT idle();
    });
}

// Ends on whichever comes first, idle or the timer, and does not tell the caller which. Sends
// started during the wait prolong it, since idle needs an empty map.
QCoro::Task<void> ProductAnalyticsClient::sendsFinished(Clock::Duration limit) {
    // With nothing under way no idle would come, and the wait would run to the limit.
    if (m_inFlight.empty()) co_return;
    auto trigger = std::make_shared<Trigger>();
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, trigger->context(), [trigger] { trigger->fire(); });
    const auto connection =
        connect(this, &ProductAnalyticsClient::idle, trigger->context(), [trigger] { trigger->fire(); });
    timer.start(Clock::current().realInterval(limit));
    co_await *trigger;
    QObject::disconnect(connection);
}

}  // namespace melko
