#pragma once
// Remembers, per DAW, the project last seen open, and clears that DAW's stored
// spectrum frames and cached analyses when another project opens. One per
// registry; safe from any thread.

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/DAW.h"

namespace melko {

class ResultCache;
class TimeSeriesStore;

class AnalyzerProjectCacheScope {
public:
    // The first path seen for a DAW is only recorded; a different path replaces it
    // and clears the DAW's frames, then every cached analysis. Returns whether it
    // cleared. No path (or a blank one) changes nothing. Null stores are skipped.
    bool prepareForOpenProject(DAW daw, const std::optional<std::string>& path, TimeSeriesStore* timeSeriesStore,
                               ResultCache* resultCache);

    // Trimmed, "~" expanded, made absolute, "." and ".." resolved; none for nothing or blank.
    static std::optional<std::string> normalizedProjectPath(const std::optional<std::string>& path);

    std::optional<std::string> openProjectPath(DAW daw) const;

private:
    mutable std::mutex m_lock;
    std::map<DAW, std::string> m_openProjectPaths;
};

}  // namespace melko
