#pragma once
// Refusals of one kind after another (connections, datagrams), said without
// flooding the log: each kind at once, then, while more of it follow, how many
// came in each second, said when that second ends.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace melko {

class RefusalLog {
public:
    // `say(0)` says the first; `say(n)` the n more of a second.
    using Say = std::function<void(std::uint64_t more)>;

    using SteadyTime = std::chrono::steady_clock::time_point;

    void note(const std::string& kind, Say say, SteadyTime now) {
        const auto [entry, first] = m_kinds.try_emplace(kind, Entry{now, 0, say});
        if (first) {
            say(0);
            return;
        }
        ++entry->second.more;
        entry->second.say = std::move(say);
    }

    // Says the seconds that have ended; when the next one ends, if any is running.
    std::optional<SteadyTime> flush(SteadyTime now) {
        std::optional<SteadyTime> next;
        for (auto it = m_kinds.begin(); it != m_kinds.end();) {
            Entry& entry = it->second;
            if (now - entry.since >= kSecond) {
                if (entry.more == 0) {
                    it = m_kinds.erase(it);  // a quiet second ends the run
                    continue;
                }
                entry.say(std::exchange(entry.more, 0));
                entry.since = now;
            }
            next = std::min(next.value_or(SteadyTime::max()), entry.since + kSecond);
            ++it;
        }
        return next;
    }

private:
    static constexpr std::chrono::seconds kSecond{1};
    struct Entry {
        SteadyTime since;
        std::uint64_t more = 0;
        Say say;
    };
    std::map<std::string, Entry> m_kinds;
};

}  // namespace melko
