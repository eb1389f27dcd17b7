/*
 * Gates usage events between the app and the analytics client. Events, flushes and the quit-time
 * wait pass only when the stored switch is on and no test is running. The client is made the first
 * time something needs it and then kept, so its configuration is read once and later changes of
 * the switch reach it through setEnabled.
 */
#include "Agent/Analytics.h"

#include <QSysInfo>
#include <QUuid>

#include "Agent/ChatAPIClient.h"
#include "Agent/MachineIdentifier.h"
#include "Agent/ProductAnalyticsIdentity.h"
#include "Agent/ServiceEndpoints.h"
#include "Config/UserDefaults.h"
#include "Platform/Bundles.h"
#include "Support/TestHost.h"
#include "Support/UuidText.h"

namespace melko {

ProductAnalyticsProvider analyticsProvider(ModelProvider provider) {
    switch (provider) {
    case ModelProvider::openRouter: return ProductAnalyticsProvider::openrouter;
    case ModelProvider::lmStudio: return ProductAnalyticsProvider::lmStudio;
    case ModelProvider::dezeda: return ProductAnalyticsProvider::dezeda;
    }
    // Reached only by a value outside the enumerators; the switch has no default, so compilers can
    // warn about a provider left out.
    return ProductAnalyticsProvider::dezeda;
}

Analytics& Analytics::shared() {
    // Built on the first call; whether this is a test run is decided then and holds for the rest
    // of the process.
    static Analytics instance(Options{isTestHost(), {}});
    return instance;
}

Analytics::Analytics(Options options) : m_options(std::move(options)) {}

Analytics::~Analytics() = default;

// Reads the store on each call, so a change counts at once. A missing value or one of another type
// means on; as text, only the exact word false means off.
bool Analytics::isEnabled() {
    const QVariant value = UserDefaults().value(enabledDefaultsKey);
    if (value.typeId() == QMetaType::Bool) return value.toBool();
    // The INI store keeps a stored Boolean as its text.
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString();
        if (text == QLatin1String("false")) return false;
    }
    return true;
}

const std::string& Analytics::appVersion() {
    static const std::string version = [] {
        if (const auto bundle = Bundles::ownBundlePath())
            if (auto v = Bundles::info(*bundle).shortVersion) return *v;
        return std::string("dev");
    }();
    return version;
}

const std::string& Analytics::osVersion() {
    static const std::string version =
        (QSysInfo::productType() + QLatin1Char(' ') + QSysInfo::productVersion()).toStdString();
    return version;
}

ProductAnalyticsClient::Configuration Analytics::defaultConfiguration() {
    ProductAnalyticsClient::Configuration configuration;
    configuration.endpoint = appendingPath(MelkoAPI::baseURL(), QStringLiteral("v1/events"));
    configuration.anonymousID = ProductAnalyticsIdentity::anonymousID(MachineIdentifier::machineID());
    // A fresh identifier per call, so each client configured here has a session of its own.
    configuration.sessionID = uuidText(QUuid::createUuid());
    configuration.appVersion = appVersion();
    configuration.osVersion = osVersion();
    configuration.platform = ProductAnalyticsPlatform::macos;
    configuration.enabled = isEnabled();
    configuration.batchSize = 20;
    configuration.flushInterval = 15;
    return configuration;
}

ProductAnalyticsClient& Analytics::client() {
    // No lock guards the check and the creation, so calls must not overlap across threads.
    if (!m_client) {
        m_client = m_options.makeClient ? m_options.makeClient()
                                        : std::make_unique<ProductAnalyticsClient>(defaultConfiguration());
    }
    return *m_client;
}

void Analytics::track(const ProductAnalyticsEvent& event) {
    // Comes before the gate, so the observer also sees events that are then dropped.
    if (m_observer) m_observer(event);
    if (!isEnabled() || m_options.runningTests) return;
    client().track(event);
}

void Analytics::flush() {
    if (!isEnabled() || m_options.runningTests) return;
    client().flush();
}

QCoro::Task<void> Analytics::flushAndWait(Clock::Duration limit) {
    if (!isEnabled() || m_options.runningTests) co_return;
    // The reference is used across the suspension below, so this object must outlive the returned
    // task.
    ProductAnalyticsClient& c = client();
    c.flush();
    co_await c.sendsFinished(limit);
}

void Analytics::setEnabled(bool enabled) {
    // Stored before the client is touched: a client made by the next statement already reads the
    // new value in its default configuration.
    UserDefaults().setValue(enabledDefaultsKey, enabled);
    // Reaches the client even when analytics was off: that is how it drops its buffer.
    if (!m_options.runningTests) client().setEnabled(enabled);
}

}  // namespace melko
