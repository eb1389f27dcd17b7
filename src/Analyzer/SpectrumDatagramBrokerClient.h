#pragma once
// Subscribes to another local process's fan-out and feeds each datagram to its
// own processor, as if it had arrived on UDP. Reads on a thread of its own.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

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
    // The whole greeting must arrive within this time (not per read).
    static constexpr int greetingTimeoutMs = 500;

    SpectrumDatagramBrokerClient(std::uint16_t port, std::shared_ptr<SpectrumDatagramProcessor> processor);
    ~SpectrumDatagramBrokerClient();
    SpectrumDatagramBrokerClient(const SpectrumDatagramBrokerClient&) = delete;
    SpectrumDatagramBrokerClient& operator=(const SpectrumDatagramBrokerClient&) = delete;

    // Connects and checks the greeting; blocks the caller for at most about half a
    // second when something answers. True when subscribed (also when it already was).
    bool start();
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
    std::shared_ptr<Shared> m_shared;
    std::unique_ptr<QThread> m_thread;
    Reader* m_reader = nullptr;
    std::atomic<bool> m_running{false};
    std::optional<std::string> m_lastStartError;
};

}  // namespace melko
