#pragma once
// Subscribes to another local process's fan-out and feeds each datagram to its
// own processor, as if it had arrived on UDP. Reads on a thread of its own. Takes
// spectra only from a fan-out of this user's: what listens on the port is asked of
// the kernel before a datagram is read, and another user's program is refused.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QCoroTask>

#include "Support/PeerCredentials.h"

class QThread;

namespace melko {

class SpectrumDatagramProcessor;

class SpectrumDatagramBrokerClient {
public:
    struct Stats {
        std::uint64_t frames = 0;    // datagrams received
        std::uint64_t accepted = 0;  // taken by the processor
    };

    static constexpr std::size_t maxFrameSize = 65536;
    // The connection must be taken within this time: a listener whose queue is full
    // never takes it.
    static constexpr int connectTimeoutMs = 300;
    // The whole greeting must arrive within this time (not per read).
    static constexpr int greetingTimeoutMs = 500;

    // A connection to the fan-out that passed the greeting and the user check (its
    // descriptor, the taker's to close), or why there is none.
    struct Handshake {
        int fd = -1;
        std::string error;
    };
    // The connect, the greeting and the user check, within their bounds, on the
    // calling thread; a fan-out of another user's is refused and logged.
    static Handshake handshake(std::uint16_t port, const LoopbackPeerLookup& lookup = {});
    // The same on a thread of the pool, awaited without holding the caller's thread.
    static QCoro::Task<Handshake> handshakeOffThread(std::uint16_t port, LoopbackPeerLookup lookup = {});

    // `lookup`: who runs the fan-out's end of the connection; by default the kernel's answer.
    SpectrumDatagramBrokerClient(std::uint16_t port, std::shared_ptr<SpectrumDatagramProcessor> processor,
                                 LoopbackPeerLookup lookup = {});
    ~SpectrumDatagramBrokerClient();
    SpectrumDatagramBrokerClient(const SpectrumDatagramBrokerClient&) = delete;
    SpectrumDatagramBrokerClient& operator=(const SpectrumDatagramBrokerClient&) = delete;

    // handshake() on the calling thread, then adopt(): blocks the caller for at most
    // the two bounds. True when subscribed (also when it already was).
    bool start();
    // Reads the frames of a handshake's connection (taking its descriptor); false,
    // with lastStartError, when there is none or no thread could be had for it.
    bool adopt(Handshake handshake);
    void stop();

    // Called once, on the client's own thread, when the stream ends, breaks or
    // carries a bad frame length (the client has stopped itself by then).
    void setOnStreamEnded(std::function<void()> handler);

    bool isRunning() const { return m_running; }
    std::uint16_t port() const { return m_port; }
    const std::optional<std::string>& lastStartError() const { return m_lastStartError; }
    Stats stats() const;

    struct Shared;

private:
    class Reader;

    std::uint16_t m_port;
    std::shared_ptr<SpectrumDatagramProcessor> m_processor;
    LoopbackPeerLookup m_lookup;
    std::shared_ptr<Shared> m_shared;
    std::unique_ptr<QThread> m_thread;
    Reader* m_reader = nullptr;
    std::atomic<bool> m_running{false};
    std::optional<std::string> m_lastStartError;
};

}  // namespace melko
