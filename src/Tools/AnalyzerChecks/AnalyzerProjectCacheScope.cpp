/*
 * Reduces each reported project path to one spelling and compares it with the one stored for that
 * DAW. A difference updates the stored path first and empties the caches afterwards.
 */
#include "Tools/AnalyzerChecks/AnalyzerProjectCacheScope.h"

#include <QDir>
#include <QString>

#include "Analyzer/ResultCache.h"
#include "Analyzer/TimeSeriesStore.h"

namespace melko {

std::optional<std::string> AnalyzerProjectCacheScope::normalizedProjectPath(const std::optional<std::string>& path) {
    if (!path) return std::nullopt;
    QString text = QString::fromStdString(*path).trimmed();
    if (text.isEmpty()) return std::nullopt;
    // Only a bare "~" or a leading "~/" is expanded; "~name" is treated as a relative path.
    if (text == QLatin1String("~")) {
        text = QDir::homePath();
    } else if (text.startsWith(QLatin1String("~/"))) {
        text = QDir::homePath() + text.mid(1);
    }
    if (QDir::isRelativePath(text)) text = QDir::current().absoluteFilePath(text);
    // Works on the text alone, so a link and its target remain different projects.
    return QDir::cleanPath(text).toStdString();
}

bool AnalyzerProjectCacheScope::prepareForOpenProject(DAW daw, const std::optional<std::string>& path,
                                                      TimeSeriesStore* timeSeriesStore, ResultCache* resultCache) {
    const std::optional<std::string> key = normalizedProjectPath(path);
    if (!key) return false;
    {
        std::lock_guard guard(m_lock);
        auto it = m_openProjectPaths.find(daw);
        if (it == m_openProjectPaths.end()) {
            m_openProjectPaths.emplace(daw, *key);
            return false;
        }
        if (it->second == *key) return false;
        // Replaced under the lock, so when two threads report the same new project, only one goes
        // on to clear. The clearing itself runs after the lock is released.
        it->second = *key;
    }
    if (timeSeriesStore) timeSeriesStore->clear(daw);
    if (resultCache) resultCache->clear();
    return true;
}

std::optional<std::string> AnalyzerProjectCacheScope::openProjectPath(DAW daw) const {
    std::lock_guard guard(m_lock);
    auto it = m_openProjectPaths.find(daw);
    if (it == m_openProjectPaths.end()) return std::nullopt;
    return it->second;
}

}  // namespace melko
