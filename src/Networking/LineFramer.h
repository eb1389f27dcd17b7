#pragma once
// Cuts a byte stream into lines ended by 0x0A. Only bytes not yet scanned are
// searched, so a long line arriving in many chunks costs time linear in its size.

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace melko {

class LineFramer {
public:
    explicit LineFramer(std::size_t maxLineBytes) : m_max(maxLineBytes) {}

    // Appends `chunk` and hands every complete line, without its terminator (possibly
    // empty), to `onLine` in order. When the unfinished rest is then longer than the
    // limit it is dropped and feed returns true; the rest of that line, once its
    // terminator arrives, comes out as a line of its own.
    template <typename OnLine>
    bool feed(std::string_view chunk, OnLine&& onLine) {
        m_buffer.append(chunk.data(), chunk.size());
        std::size_t start = 0;
        std::size_t scan = m_scanned;
        while (scan < m_buffer.size()) {
            const void* hit = std::memchr(m_buffer.data() + scan, '\n', m_buffer.size() - scan);
            if (!hit) break;
            const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(hit) - m_buffer.data());
            onLine(std::string_view(m_buffer.data() + start, end - start));
            start = end + 1;
            scan = start;
        }
        if (start > 0) m_buffer.erase(0, start);
        m_scanned = m_buffer.size();
        if (m_buffer.size() > m_max) {
            clear();
            return true;
        }
        return false;
    }

    std::size_t buffered() const { return m_buffer.size(); }
    std::size_t maxLineBytes() const { return m_max; }
    void clear() {
        m_buffer.clear();
        m_scanned = 0;
    }

private:
    std::size_t m_max;
    std::string m_buffer;
    std::size_t m_scanned = 0;
};

}  // namespace melko
