/*
 * Scans each chunk for breaks and passes finished lines to the callback, carrying an unfinished
 * tail in m_pending to the next feed. Calling finish after the last chunk delivers that tail. Once
 * a line passes the cap, both methods return false for good.
 */
#include "Agent/LineSplitter.h"

#include <cstring>

#include <QString>

#include "Support/Utf8.h"

namespace melko {

bool LineSplitter::feed(std::string_view chunk, const std::function<bool(std::string_view)>& onLine) {
    if (m_overflowed) return false;
    std::size_t i = 0;
    // After "a\r", a chunk "\nb" only leaves "b" pending; without the flag its LF would yield an
    // extra empty line. An empty chunk keeps the flag set.
    if (m_skipLineFeed && !chunk.empty()) {
        m_skipLineFeed = false;
        if (chunk[0] == '\n') i = 1;
    }
    while (i < chunk.size()) {
        std::size_t end = i;
        while (end < chunk.size() && chunk[end] != '\n' && chunk[end] != '\r') ++end;
        if (end == chunk.size()) {
            if (m_pending.size() + (end - i) > m_maxLineBytes) {
                m_overflowed = true;
                m_pending.clear();
                return false;
            }
            m_pending.append(chunk.substr(i, end - i));
            break;
        }
        bool go = true;
        if (m_pending.empty()) {
            if (end - i > m_maxLineBytes) {
                m_overflowed = true;
                return false;
            }
            go = onLine(chunk.substr(i, end - i));
        } else {
            if (m_pending.size() + (end - i) > m_maxLineBytes) {
                m_overflowed = true;
                m_pending.clear();
                return false;
            }
            m_pending.append(chunk.substr(i, end - i));
            std::string line;
            // Empties m_pending before the callback, so the next line starts clean even when this
            // one stops the feed.
            line.swap(m_pending);
            go = onLine(line);
        }
        if (chunk[end] == '\r') {
            if (end + 1 < chunk.size()) {
                if (chunk[end + 1] == '\n') ++end;
            } else {
                m_skipLineFeed = true;
            }
        }
        i = end + 1;
        // On a stop, the rest of this chunk is dropped, not buffered.
        if (!go) return false;
    }
    return true;
}

bool LineSplitter::finish(const std::function<bool(std::string_view)>& onLine) {
    if (m_overflowed || m_pending.empty()) return !m_overflowed;
    std::string line;
    line.swap(m_pending);
    return onLine(line);
}

std::string utf8WithReplacement(std::string_view bytes) {
    // Only invalid input takes the round trip through UTF-16.
    if (isValidUtf8(bytes)) return std::string(bytes);
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())).toStdString();
}

}  // namespace melko
