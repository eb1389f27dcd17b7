#pragma once
// Owns the analyzer's UDP port on 127.0.0.1 and feeds every datagram to its
// processor; the accepted ones go on to the fan-out broker.
//
// The socket is bound without address reuse, so only one process can own the
// port. It reads on a thread of its own (a QSocketNotifier), whole datagrams up
// to the UDP maximum, with a receive buffer of at least 4 MiB, and counts what it
// drops or rejects. It takes datagrams of this user's programs only: whose socket
// sent one is asked of the kernel for each sender port not seen before, and again
// after a second (so a port given up and taken by another program is asked anew);
// others are dropped, counted and logged at most once a second.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Support/PeerCredentials.h"

class QThread;
class QObject;

namespace melko {

class SpectrumDatagramProcessor;
class SpectrumDatagramBroker;

class UDPSpectrumReceiver {
public:
    struct PortOwner {
        std::string command;
        std::int32_t pid = 0;
        std::string processName;
        // The user whose socket holds the port, when it is not this one (the kernel's answer).
        std::optional<std::uint32_t> otherUser;

        // Another process of ours (by name, of this user's), and not this one.
        bool isRecoverableMelkoProcess() const;
        std::string description() const;
        bool operator==(const PortOwner&) const = default;
    };

    // Who sent a datagram: the kernel's answer for the sender's address and port
    // (tests give their own).
    using SenderLookup =
        std::function<LoopbackPeers::Sender(const LoopbackPeers::Endpoint& sender, const LoopbackPeers::Endpoint& us)>;
    // How long a sender's answer is believed before it is asked again.
    static constexpr std::chrono::seconds senderRecheck{1};

    struct Stats {
        std::uint64_t received = 0;     // datagrams read from the socket
        std::uint64_t accepted = 0;     // taken by the processor
        std::uint64_t rejected = 0;     // refused or throttled by the processor
        std::uint64_t empty = 0;        // zero-length datagrams
        std::uint64_t truncated = 0;    // longer than the read buffer (never with the UDP maximum)
        std::uint64_t kernelDrops = 0;  // dropped by the kernel for a full receive buffer
        std::uint64_t foreign = 0;      // sent by a program of another user
        std::uint64_t unverified = 0;   // sent from a socket gone, or not to be asked about, before it was read
        int receiveBufferBytes = 0;     // what the kernel granted
    };

    static constexpr int requestedReceiveBuffer = 4 * 1024 * 1024;
    static constexpr std::size_t maxDatagramSize = 65535;

    UDPSpectrumReceiver(std::uint16_t port, std::shared_ptr<SpectrumDatagramProcessor> processor,
                        std::shared_ptr<SpectrumDatagramBroker> broker, SenderLookup lookup = {});
    ~UDPSpectrumReceiver();
    UDPSpectrumReceiver(const UDPSpectrumReceiver&) = delete;
    UDPSpectrumReceiver& operator=(const UDPSpectrumReceiver&) = delete;

    // Binds and starts reading, or records why not (lastStartError, lastPortOwner).
    void start();
    void stop();

    bool isRunning() const { return m_running; }
    std::uint16_t port() const { return m_port; }
    const std::optional<std::string>& lastStartError() const { return m_lastStartError; }
    const std::optional<PortOwner>& lastPortOwner() const { return m_lastPortOwner; }
    Stats stats() const;

    // The first local process (other than `currentPID`) that lsof shows on the port.
    static std::vector<std::pair<std::string, std::int32_t>> localPortOwnerCandidates(const std::string& lsofOutput,
                                                                                      std::uint16_t port,
                                                                                      std::int32_t currentPID);
    // `anotherUsers`: the owner is another user's program, not this user's to quit.
    static std::string portConflictMessage(std::uint16_t port, const std::optional<std::string>& owner,
                                           bool anotherUsers = false);
    static std::optional<PortOwner> processHoldingPort(std::uint16_t port);

    struct Counters;

private:
    class Reader;

    std::uint16_t m_port;
    std::shared_ptr<SpectrumDatagramProcessor> m_processor;
    std::shared_ptr<SpectrumDatagramBroker> m_broker;
    SenderLookup m_lookup;
    std::shared_ptr<Counters> m_counters;
    std::unique_ptr<QThread> m_thread;
    Reader* m_reader = nullptr;
    std::atomic<bool> m_running{false};
    std::optional<std::string> m_lastStartError;
    std::optional<PortOwner> m_lastPortOwner;
};

}  // namespace melko
