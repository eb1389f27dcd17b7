#pragma once
// Buffers usage events and posts them to the product service in batches: at
// once when a batch is full, else one flush interval after the first event
// buffered. Each batch is sent once; switching off drops the buffer and every
// send under way. Batches never carry the account token. Main thread.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QCoroTask>

#include "Agent/ProductAnalyticsEvent.h"
#include "Agent/WireEvent.h"
#include "Support/Clock.h"

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace melko {

class ProductAnalyticsClient : public QObject {
    Q_OBJECT
public:
    struct Configuration {
        QUrl endpoint;
        std::string anonymousID;
        std::string sessionID;
        std::string appVersion;
        std::string osVersion;
        ProductAnalyticsPlatform platform = ProductAnalyticsPlatform::macos;
        bool enabled = true;
        int batchSize = 20;         // below 1 counts as 1
        double flushInterval = 15;  // seconds; negative or not a number counts as 0
    };

    explicit ProductAnalyticsClient(Configuration configuration, QObject* parent = nullptr);
    ~ProductAnalyticsClient() override;

    void track(const ProductAnalyticsEvent& event);
    // Cancels the pending timer and sends what is buffered.
    void flush();
    void setEnabled(bool enabled);

    // Finishes when no send is under way any more, or after `limit` of program time.
    QCoro::Task<void> sendsFinished(Clock::Duration limit);

    bool isEnabled() const { return m_enabled; }
    std::size_t bufferedCount() const { return m_buffer.size(); }
    std::size_t sendsInFlight() const { return m_inFlight.size(); }
    bool isFlushScheduled() const { return m_scheduledFlush != nullptr; }
    int batchSize() const { return m_batchSize; }
    double flushInterval() const { return m_flushInterval; }

Q_SIGNALS:
    // The last send under way has ended.
    void idle();

private:
    void scheduleFlushIfNeeded();
    void cancelScheduledFlush();
    void sendBufferedEvents();

    const Configuration m_configuration;
    const int m_batchSize;
    const double m_flushInterval;
    bool m_enabled;
    std::vector<WireEvent> m_buffer;
    QTimer* m_scheduledFlush = nullptr;
    std::map<quint64, QPointer<QNetworkReply>> m_inFlight;
    quint64 m_nextSend = 0;
    std::unique_ptr<QNetworkAccessManager> m_session;
};

}  // namespace melko
