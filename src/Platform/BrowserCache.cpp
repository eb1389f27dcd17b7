#include "Platform/BrowserCache.h"

#include "Platform/AbletonTransport.h"
#include "Support/Log.h"

namespace melko {

BrowserCache::BrowserCache(AbletonTransport* client)
    : m_client(client), m_clientLifetime(client ? client->lifetime() : std::weak_ptr<void>{}) {}

void BrowserCache::invalidate() {
    qCDebug(lcBrowserCache, "Invalidating browser cache");
    std::lock_guard lock(m_mutex);
    ++m_invalidations;
}

QCoro::Task<void> BrowserCache::warmAllCaches() {
    if (!client()) {
        qCWarning(lcBrowserCache, "Cannot warm caches: client deallocated");
        co_return;
    }
    std::lock_guard lock(m_mutex);
    ++m_warms;
    co_return;
}

AbletonTransport* BrowserCache::client() const {
    return m_clientLifetime.expired() ? nullptr : m_client;
}

std::uint64_t BrowserCache::invalidationCount() const {
    std::lock_guard lock(m_mutex);
    return m_invalidations;
}

std::uint64_t BrowserCache::warmCount() const {
    std::lock_guard lock(m_mutex);
    return m_warms;
}

}  // namespace melko
