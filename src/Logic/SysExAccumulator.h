#pragma once
// Puts System Exclusive messages back together when they arrive split over
// several deliveries. A message that grows past maxMessageBytes without ending is
// dropped whole (the longest one the surface understands is 120 bytes).

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <span>
#include <vector>

namespace melko {

class SysExAccumulator {
public:
    static constexpr std::size_t maxMessageBytes = 4096;

    SysExAccumulator();

    // The messages these bytes complete, each whole from F0 to F7, in order.
    std::vector<std::vector<std::uint8_t>> feed(std::span<const std::uint8_t> bytes);
    // The same, handing each message to `onMessage(std::span<const std::uint8_t>)`;
    // the span is valid only during the call.
    template <typename F>
    void feed(std::span<const std::uint8_t> bytes, F&& onMessage);

    const std::vector<std::uint8_t>& buffer() const { return m_buffer; }
    bool inSysEx() const { return m_inSysEx; }

    // The offset of the first byte in [from, size) with its top bit set (a status
    // byte), or size when there is none; eight bytes at a time.
    static std::size_t firstStatusByte(const std::uint8_t* data, std::size_t from, std::size_t size);

private:
    void dropOversized();

    std::vector<std::uint8_t> m_buffer;
    bool m_inSysEx = false;
    bool m_dropping = false;  // the current message grew too long; skip to its F7
};

inline std::size_t SysExAccumulator::firstStatusByte(const std::uint8_t* data, std::size_t from, std::size_t size) {
    constexpr std::uint64_t topBits = 0x8080808080808080ull;
    std::size_t i = from;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, data + i, 8);
        if (const std::uint64_t bits = word & topBits) {
            const int zeros =
                std::endian::native == std::endian::little ? std::countr_zero(bits) : std::countl_zero(bits);
            return i + static_cast<std::size_t>(zeros) / 8;
        }
    }
    for (; i < size; ++i) {
        if (data[i] & 0x80) return i;
    }
    return size;
}

template <typename F>
void SysExAccumulator::feed(std::span<const std::uint8_t> bytes, F&& onMessage) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::uint8_t b = bytes[i];
        if (b == 0xF0) {
            // A whole message inside this delivery goes out without buffering.
            const std::uint8_t* begin = bytes.data() + i;
            const std::size_t left = bytes.size() - i;
            // The usual case: data bytes only, then F7, all in this delivery.
            const std::size_t last = firstStatusByte(begin, 1, std::min(left, maxMessageBytes));
            if (last < left && last < maxMessageBytes && begin[last] == 0xF7) {
                m_buffer.clear();
                m_inSysEx = false;
                m_dropping = false;
                onMessage(bytes.subspan(i, last + 1));
                i += last;
                continue;
            }
            const auto* end = static_cast<const std::uint8_t*>(std::memchr(begin + 1, 0xF7, left - 1));
            if (end) {
                const std::size_t length = static_cast<std::size_t>(end - begin) + 1;
                if (length <= maxMessageBytes && !std::memchr(begin + 1, 0xF0, length - 1)) {
                    m_buffer.clear();
                    m_inSysEx = false;
                    m_dropping = false;
                    onMessage(bytes.subspan(i, length));
                    i += length - 1;
                    continue;
                }
            }
            m_buffer.clear();
            m_buffer.push_back(b);
            m_inSysEx = true;
            m_dropping = false;
            continue;
        }
        if (!m_inSysEx) continue;
        if (b == 0xF7) {
            if (!m_dropping) {
                m_buffer.push_back(b);
                onMessage(std::span<const std::uint8_t>(m_buffer));
            }
            m_buffer.clear();
            m_inSysEx = false;
            m_dropping = false;
            continue;
        }
        if (m_dropping) continue;
        if (m_buffer.size() + 1 >= maxMessageBytes) {
            dropOversized();
            continue;
        }
        m_buffer.push_back(b);
    }
}

}  // namespace melko
