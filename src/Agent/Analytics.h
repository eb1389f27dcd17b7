#pragma once
// The one entry point for usage events. Analytics is on unless the user switched
// it off ("telemetryEnabled" in the user defaults); in a test run nothing
// reaches the client, though the switch is still stored.

#include <functional>
#include <memory>
#include <string>

#include <QCoroTask>

#include "Agent/ProductAnalyticsClient.h"
#include "Agent/ModelProvider.h"
#include "Agent/ProductAnalyticsEvent.h"
#include "Support/Clock.h"

namespace melko {

// The analytics vocabulary's name of a model provider.
ProductAnalyticsProvider analyticsProvider(ModelProvider provider);

class Analytics {
public:
    static Analytics& shared();

    struct Options {
        bool runningTests = false;
        // Makes the client on first use; the product service's by default.
        std::function<std::unique_ptr<ProductAnalyticsClient>()> makeClient;
    };
    explicit Analytics(Options options);
    ~Analytics();

    void track(const ProductAnalyticsEvent& event);
    // Starts the send of what is buffered.
    void flush();
    // The quit path's flush: starts the send and waits for the sends under way,
    // at most `limit`, so the last batch is not lost with the process.
    QCoro::Task<void> flushAndWait(Clock::Duration limit);
    void setEnabled(bool enabled);

    static bool isEnabled();
    // "CFBundleShortVersionString" of the running bundle, else "dev".
    static const std::string& appVersion();
    static const std::string& osVersion();
    static ProductAnalyticsClient::Configuration defaultConfiguration();

    // The client, when one was made (tests).
    ProductAnalyticsClient* existingClient() const { return m_client.get(); }

    static constexpr const char* enabledDefaultsKey = "telemetryEnabled";

    // Sees every tracked event, sent or not (tests).
    using Observer = std::function<void(const ProductAnalyticsEvent&)>;
    void setObserver(Observer observer) { m_observer = std::move(observer); }

private:
    ProductAnalyticsClient& client();

    Options m_options;
    std::unique_ptr<ProductAnalyticsClient> m_client;
    Observer m_observer;
};

}  // namespace melko
