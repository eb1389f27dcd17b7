#pragma once
// The fan-out stream between the application's own processes: a 24-byte greeting
// ("MELKO-SPECTRUM-BROKER/1\n"), then frames of a 4-byte big-endian length and
// one analyzer datagram, back to back. The server writes; the client only reads.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace melko {

namespace BrokerFraming {

inline constexpr std::string_view greeting{"MELKO-SPECTRUM-BROKER/1\n", 24};
inline constexpr std::size_t maxFrameSize = 65536;

// Length prefix and datagram; empty for an empty or oversize datagram.
std::string encodeFrame(std::string_view datagram);

}  // namespace BrokerFraming

// Cuts a byte stream into frames. A length of 0 or above maxFrameSize puts the
// decoder into its failed state for good; nothing is delivered after that.
class BrokerFrameDecoder {
public:
    using FrameHandler = std::function<void(std::string_view datagram)>;

    // Delivers every complete frame, in order; returns false once the stream is bad.
    bool feed(const char* data, std::size_t size, const FrameHandler& onFrame);
    bool failed() const { return m_failed; }
    std::size_t pendingBytes() const { return m_pending.size() - m_offset; }
    void clear();

private:
    std::string m_pending;
    std::size_t m_offset = 0;
    bool m_failed = false;
};

}  // namespace melko
