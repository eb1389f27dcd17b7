#pragma once
// Puts System Exclusive messages back together when they arrive split over
// several deliveries. A message that grows past maxMessageBytes without ending is
// dropped whole (the longest one the surface understands is 120 bytes), and so is
// one still open when a delivery begins with a status byte other than F7.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <span>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

    // Forgets a message being collected.
    void reset() {
        m_buffer.clear();
        m_inSysEx = false;
        m_dropping = false;
    }

    const std::vector<std::uint8_t>& buffer() const { return m_buffer; }
    // Messages dropped for growing past maxMessageBytes, since creation (the owner
    // logs them: a flood of them must not flood the log).
    std::uint64_t oversizedDropped() const { return m_oversizedDropped; }
    bool inSysEx() const { return m_inSysEx; }

    // The offset of the first byte in [from, size) with its top bit set (a status
    // byte), or size when there is none; 16 bytes at a time where SSE2 exists, else 8.
    static std::size_t firstStatusByte(const std::uint8_t* data, std::size_t from, std::size_t size);
    // Whether [from, size) holds a status byte: blocks OR-ed together before one test.
    static bool anyStatusByte(const std::uint8_t* data, std::size_t from, std::size_t size);

private:
    void dropOversized();

    std::vector<std::uint8_t> m_buffer;
    bool m_inSysEx = false;
    bool m_dropping = false;  // the current message grew too long; skip to its F7
    std::uint64_t m_oversizedDropped = 0;
};

inline std::size_t SysExAccumulator::firstStatusByte(const std::uint8_t* data, std::size_t from, std::size_t size) {
    std::size_t i = from;
#if defined(__SSE2__)
    const auto block = [data](std::size_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at)); };
    // Where the status bytes are among the 64 bytes from `at`, one bit a byte.
    const auto statusBits = [&block](std::size_t at) {
        const auto bits = [&block](std::size_t blockAt) {
            return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(block(blockAt))));
        };
        return bits(at) | bits(at + 16) << 16 | bits(at + 32) << 32 | bits(at + 48) << 48;
    };
    // A display write is all data bytes: four blocks answer with one test.
    for (; i + 64 <= size; i += 64) {
        const __m128i any =
            _mm_or_si128(_mm_or_si128(block(i), block(i + 16)), _mm_or_si128(block(i + 32), block(i + 48)));
        if (_mm_movemask_epi8(any) != 0) return i + static_cast<std::size_t>(std::countr_zero(statusBits(i)));
    }
    // The rest as the last 64 (or 16) bytes, overlapping what was scanned, which
    // held no status byte.
    if (i < size && size - from >= 64) {
        const std::uint64_t bits = statusBits(size - 64);
        return bits ? size - 64 + static_cast<std::size_t>(std::countr_zero(bits)) : size;
    }
    for (; i + 16 <= size; i += 16) {
        if (const int bits = _mm_movemask_epi8(block(i)))
            return i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(bits)));
    }
    if (i < size && size - from >= 16) {
        if (const int bits = _mm_movemask_epi8(block(size - 16)))
            return size - 16 + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(bits)));
        return size;
    }
#endif
    constexpr std::uint64_t topBits = 0x8080808080808080ull;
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

inline bool SysExAccumulator::anyStatusByte(const std::uint8_t* data, std::size_t from, std::size_t size) {
#if defined(__SSE2__)
    const auto block = [data](std::size_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at)); };
    const auto group = [&block](std::size_t at) {
        return _mm_or_si128(_mm_or_si128(block(at), block(at + 16)), _mm_or_si128(block(at + 32), block(at + 48)));
    };
    // The last group or block overlaps those before it, so no tail is left over.
    if (from < size && size - from >= 64) {
        __m128i any = group(size - 64);
        for (std::size_t i = from; i + 64 < size; i += 64) {
            any = _mm_or_si128(any, group(i));
            if (_mm_movemask_epi8(any) != 0) return true;
        }
        return _mm_movemask_epi8(any) != 0;
    }
    if (from < size && size - from >= 16) {
        __m128i any = block(size - 16);
        for (std::size_t i = from; i + 16 < size; i += 16) any = _mm_or_si128(any, block(i));
        return _mm_movemask_epi8(any) != 0;
    }
#endif
    return firstStatusByte(data, from, size) < size;
}

template <typename F>
void SysExAccumulator::feed(std::span<const std::uint8_t> bytes, F&& onMessage) {
    // A delivery that opens with a status byte is a message of its own: a SysEx left
    // unended before it was cut short, and is dropped rather than joined onto it.
    // One of data bytes only may still finish a SysEx split across deliveries.
    if (m_inSysEx && !bytes.empty() && (bytes[0] & 0x80) && bytes[0] != 0xF7) reset();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::uint8_t b = bytes[i];
        if (b == 0xF0) {
            // A whole message inside this delivery goes out without buffering.
            const std::uint8_t* begin = bytes.data() + i;
            const std::size_t left = bytes.size() - i;
            // The usual delivery: one message, data bytes only between F0 and F7.
            if (left <= maxMessageBytes && begin[left - 1] == 0xF7 && !anyStatusByte(begin, 1, left - 1)) {
                m_buffer.clear();
                m_inSysEx = false;
                m_dropping = false;
                onMessage(bytes.subspan(i));
                return;
            }
            // Data bytes only, then F7, with more after it in this delivery.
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
