// Analyzer datagrams from outside, as the receiver takes them: each input is sent as
// one UDP datagram to the program's own receive loop on a loopback port of this
// process, which reads it whole (up to the largest datagram IPv4 carries, 65,507
// bytes; a longer one the kernel refuses to send) and hands it to the processor.
// Every datagram sent is counted once, as taken, refused or empty; one taken holds
// at most 4,096 magnitudes (counted here from its type tags), each within the range
// a level may have, and the stores stay consistent with the counters.
// max_len: 65536 (past the largest datagram, 4,096 bins and 1,024-byte track keys)

#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Analyzer/SpectrumBuffer.h"
#include "Analyzer/SpectrumDatagramProcessor.h"
#include "Analyzer/TimeSeriesStore.h"
#include "Analyzer/UDPSpectrumReceiver.h"
#include "Support/Descriptor.h"
#include "common/FuzzSupport.h"

namespace {

using namespace melko;

// A loopback port free a moment ago.
std::uint16_t freePort() {
    const UniqueFd probe(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return 0;
    return ntohs(address.sin_port);
}

// The magnitudes a datagram carries, read from its type tags as the analyzer's
// format lays them out: the address, padded to four bytes, then ",", one "f" for the
// beat and one for each magnitude; none when it has no such tags.
std::size_t magnitudes(const std::uint8_t* data, std::size_t size) {
    const void* nul = std::memchr(data, 0, size);
    if (!nul) return 0;
    const std::size_t tags = (static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - data) + 1 + 3) & ~3u;
    if (tags >= size || data[tags] != ',') return 0;
    std::size_t f = 0;
    for (std::size_t i = tags + 1; i < size && data[i] != 0; ++i) f += data[i] == 'f';
    return f > 0 ? f - 1 : 0;
}

struct Fixture {
    QCoreApplication& app = fuzz::application();
    std::shared_ptr<SpectrumBuffer> buffer = std::make_shared<SpectrumBuffer>(44100, 2048);
    std::shared_ptr<TimeSeriesStore> store = std::make_shared<TimeSeriesStore>(StoreConfig{44100, 2048, 128, 16});
    std::shared_ptr<SpectrumDatagramProcessor> processor = std::make_shared<SpectrumDatagramProcessor>(buffer, store);
    std::unique_ptr<UDPSpectrumReceiver> receiver;
    UniqueFd sender{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};

    Fixture() {
        for (int attempt = 0; attempt < 20 && !(receiver && receiver->isRunning()); ++attempt) {
            receiver = std::make_unique<UDPSpectrumReceiver>(freePort(), processor, nullptr);
            receiver->start();
        }
        fuzz::check(receiver->isRunning(), "the receiver listens on a loopback port");
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(receiver->port());
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        fuzz::check(::connect(sender.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) == 0, "a sender");
        int room = 8 * 1024 * 1024;
        ::setsockopt(sender.get(), SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture* fixture = new Fixture;
    const UDPSpectrumReceiver::Stats before = fixture->receiver->stats();
    const SpectrumDatagramProcessor::Stats parsedBefore = fixture->processor->stats();
    const auto framesBefore = fixture->store->frameCount();
    // The next datagram is a new beat: the same beat within 4 s is throttled.
    fixture->processor->reset();
    if (::send(fixture->sender.get(), size ? data : reinterpret_cast<const std::uint8_t*>(""), size, 0) < 0) {
        // Longer than a datagram may be: nothing reaches the receiver.
        fuzz::check(errno == EMSGSIZE && size > 65507, "a datagram the kernel takes is sent");
        return 0;
    }
    // Counted as read before it is handled: the outcome is what is waited for.
    const auto outcomes = [](const UDPSpectrumReceiver::Stats& s) {
        return s.accepted + s.rejected + s.empty + s.truncated;
    };
    const auto deadline = std::chrono::steady_clock::now() + fuzz::kRunLimit;
    UDPSpectrumReceiver::Stats after = fixture->receiver->stats();
    while (outcomes(after) == outcomes(before)) {
        fuzz::check(std::chrono::steady_clock::now() < deadline, "the receiver read the datagram within 20 s");
        std::this_thread::yield();
        after = fixture->receiver->stats();
    }
    fuzz::check(after.received == before.received + 1, "one datagram read for one sent");
    fuzz::check(after.truncated == before.truncated, "a datagram is read whole");
    const std::uint64_t counted =
        (after.accepted - before.accepted) + (after.rejected - before.rejected) + (after.empty - before.empty);
    fuzz::check(counted == 1, "each datagram counted once");
    fuzz::check((after.empty > before.empty) == (size == 0), "only an empty datagram is empty");
    const SpectrumDatagramProcessor::Stats parsed = fixture->processor->stats();
    const bool taken = after.accepted > before.accepted;
    fuzz::check(taken == (parsed.accepted > parsedBefore.accepted), "the receiver and the processor agree");
    if (!taken) {
        fuzz::check(fixture->store->frameCount() == framesBefore, "a refused datagram stores nothing");
        return 0;
    }
    fuzz::check(magnitudes(data, size) >= 1 && magnitudes(data, size) <= SpectrumDatagramProcessor::maxBins,
                "a datagram taken holds 1 to 4,096 magnitudes");
    for (const DAW daw : {DAW::ableton, DAW::logic})
        if (const auto snapshot = fixture->buffer->get(daw)) {
            fuzz::check(snapshot->bins.size() <= SpectrumDatagramProcessor::maxBins, "a snapshot's bins are bounded");
            for (float v : snapshot->bins) fuzz::check(v >= -120.0f && v <= 6.0f, "a level within its range");
        }
    return 0;
}
