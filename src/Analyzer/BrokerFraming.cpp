/*
 * Packs datagrams into a byte stream and recovers them from chunks cut at arbitrary points. Each
 * frame is a four-byte big-endian length followed by the payload. The decoder buffers input until
 * a frame is complete, and a bad length stops it until clear() is called.
 */
#include "Analyzer/BrokerFraming.h"

namespace melko {

std::string BrokerFraming::encodeFrame(std::string_view datagram) {
    if (datagram.empty() || datagram.size() > 0xFFFFFFFFull) return {};
    const auto n = static_cast<std::uint32_t>(datagram.size());
    std::string frame;
    frame.reserve(4 + datagram.size());
    // Most significant byte first, as feed() reads it: 300 bytes give 0, 0, 1, 44.
    frame.push_back(static_cast<char>(n >> 24));
    frame.push_back(static_cast<char>(n >> 16));
    frame.push_back(static_cast<char>(n >> 8));
    frame.push_back(static_cast<char>(n));
    frame.append(datagram);
    return frame;
}

bool BrokerFrameDecoder::feed(const char* data, std::size_t size, const FrameHandler& onFrame) {
    if (m_failed) return false;
    m_pending.append(data, size);
    while (m_pending.size() - m_offset >= 4) {
        const auto* p = reinterpret_cast<const unsigned char*>(m_pending.data() + m_offset);
        const std::uint32_t length = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                                     (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
        if (length == 0 || length > BrokerFraming::maxFrameSize) {
            m_failed = true;
            clear();
            // clear() resets the flag, so it is set again here; otherwise the next chunk would be
            // parsed from an unknown position.
            m_failed = true;
            return false;
        }
        if (m_pending.size() - m_offset < 4 + std::size_t{length}) break;
        // The view points into m_pending, so the handler must copy what it keeps and must not feed
        // or clear this decoder.
        onFrame(std::string_view(m_pending.data() + m_offset + 4, length));
        m_offset += 4 + length;
    }
    // Compact once the consumed prefix dominates, so a long stream stays O(n).
    if (m_offset > 0 && m_offset * 2 >= m_pending.size()) {
        m_pending.erase(0, m_offset);
        m_offset = 0;
    }
    return true;
}

void BrokerFrameDecoder::clear() {
    m_pending.clear();
    m_offset = 0;
    m_failed = false;
}

}  // namespace melko
