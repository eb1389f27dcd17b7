/*
 * Keeps analyses in a map by random id and drops them by age or when the map is full. Each lookup
 * and each store first removes what has expired, so no timer is needed. The mutex guards the map
 * and the store counter, and readers get copies that outlive an eviction.
 */
#include "Analyzer/ResultCache.h"

#include <algorithm>

#include <QUuid>

#include "Support/Clock.h"
#include "Support/Log.h"

namespace melko {

ResultCache::ResultCache(WallClock now) : m_now(std::move(now)) {
    // Asks for the current clock at each call instead of keeping the one in place at construction.
    if (!m_now) m_now = [] { return Clock::current().wallNow(); };
}

// The caller must hold m_mutex. An entry aged exactly 600 s goes; one aged 599.9 s stays.
void ResultCache::evictExpired(std::chrono::system_clock::time_point now) {
    std::erase_if(m_entries, [now](const auto& entry) {
        return !(std::chrono::duration<double>(now - entry.second.createdAt).count() < ttl);
    });
}

std::string ResultCache::store(const CrossTrackCollision& result,
                               const std::map<std::string, TrackRef>& trackDisambiguation) {
    const auto now = m_now();
    std::lock_guard lock(m_mutex);
    evictExpired(now);
    // The map is ordered by id, not by age, so finding the oldest takes a full scan. Removing one
    // entry is enough, since each store adds just one.
    if (m_entries.size() >= maxEntries) {
        auto oldest = m_entries.begin();
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
            if (it->second.createdAt < oldest->second.createdAt) oldest = it;
        m_entries.erase(oldest);
    }
    const std::string id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    m_entries[id] = Entry{result, trackDisambiguation, now, ++m_stored};
    qCDebug(lcAnalyzer, "ResultCache: stored analysis %s (%ld issues)", id.c_str(),
            static_cast<long>(result.issues.size()));
    return id;
}

std::optional<CrossTrackCollision> ResultCache::get(const std::string& analysisId) {
    const auto now = m_now();
    std::lock_guard lock(m_mutex);
    evictExpired(now);
    auto it = m_entries.find(analysisId);
    if (it == m_entries.end()) return std::nullopt;
    return it->second.result;
}

std::map<std::string, TrackRef> ResultCache::getDisambiguation(const std::string& analysisId) {
    const auto now = m_now();
    std::lock_guard lock(m_mutex);
    evictExpired(now);
    // The match is exact, so an id in lower case finds nothing.
    auto it = m_entries.find(analysisId);
    if (it == m_entries.end()) return {};
    return it->second.trackDisambiguation;
}

std::optional<std::string> ResultCache::latestId() {
    const auto now = m_now();
    std::lock_guard lock(m_mutex);
    evictExpired(now);
    // Goes by the store counter, not the time: two stores may share a timestamp, and a wall clock
    // can be set back.
    const auto latest = std::max_element(m_entries.begin(), m_entries.end(),
                                         [](const auto& a, const auto& b) { return a.second.order < b.second.order; });
    if (latest == m_entries.end()) return std::nullopt;
    return latest->first;
}

void ResultCache::clear() {
    std::lock_guard lock(m_mutex);
    m_entries.clear();
    qCDebug(lcAnalyzer, "ResultCache: cleared all cached analyses");
}

// Does not evict, so expired entries count until the next store or lookup.
std::size_t ResultCache::size() const {
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

}  // namespace melko
