#pragma once
// The in-memory index of the DAW's browser, reached through its transport (held
// weakly). This is the least form the transports need: building the indexes from
// Live arrives with the browser tools.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <QCoroTask>

namespace melko {

class AbletonTransport;

class BrowserCache {
public:
    // One entry of the browser.
    struct BrowserItem {
        std::string name;
        std::string uri;
        bool isLoadable = true;
        bool isFolder = false;
    };

    // Holds `client` weakly; builds nothing yet.
    explicit BrowserCache(AbletonTransport* client);

    // Drops every cached index so that the next lookup rebuilds it from Live.
    void invalidate();
    // Builds the category indexes; never throws.
    QCoro::Task<void> warmAllCaches();

    // The transport, or null once it is gone.
    AbletonTransport* client() const;

    // How often the cache was invalidated and warmed (diagnostics).
    std::uint64_t invalidationCount() const;
    std::uint64_t warmCount() const;

private:
    AbletonTransport* m_client;
    std::weak_ptr<void> m_clientLifetime;
    mutable std::mutex m_mutex;
    std::uint64_t m_invalidations = 0;
    std::uint64_t m_warms = 0;
};

}  // namespace melko
