#pragma once
// Recent cross-track analyses kept for ten minutes under a random id, with the
// track addresses they were made with. In memory only; safe from any thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "Analyzer/CrossTrackCollision.h"

namespace melko {

class ResultCache {
public:
    using WallClock = std::function<std::chrono::system_clock::time_point()>;

    struct Entry {
        CrossTrackCollision result;
        std::map<std::string, TrackRef> trackDisambiguation;
        std::chrono::system_clock::time_point createdAt;
        std::uint64_t order = 0;  // counts the stores: the latest has the largest
    };

    // `now` defaults to the program's wall clock.
    explicit ResultCache(WallClock now = {});

    // Returns the new analysis id: an upper-case UUID of 36 characters.
    std::string store(const CrossTrackCollision& result, const std::map<std::string, TrackRef>& trackDisambiguation);
    std::optional<CrossTrackCollision> get(const std::string& analysisId);
    std::map<std::string, TrackRef> getDisambiguation(const std::string& analysisId);
    // The id of the analysis stored last, while it is kept.
    std::optional<std::string> latestId();
    void clear();
    std::size_t size() const;

    static constexpr double ttl = 600.0;
    static constexpr std::size_t maxEntries = 100;

private:
    void evictExpired(std::chrono::system_clock::time_point now);

    mutable std::mutex m_mutex;
    WallClock m_now;
    std::map<std::string, Entry> m_entries;
    std::uint64_t m_stored = 0;
};

}  // namespace melko
