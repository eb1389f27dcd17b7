#pragma once
// Republishes every accepted analyzer datagram to the application's other local
// processes over TCP on 127.0.0.1 (the fan-out). Serves on a thread of its own;
// a subscriber that stops reading is dropped instead of buffered without end.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QThread;

namespace melko {

class SpectrumDatagramBroker {
public:
    struct Stats {
        std::uint64_t published = 0;  // frames handed to the serving thread
        std::uint64_t subscribersAccepted = 0;
        std::uint64_t subscribersDropped = 0;  // too slow, or their connection failed
        int subscribers = 0;
    };

    // Bytes a subscriber may fall behind before it is dropped.
    static constexpr std::int64_t maxPendingBytesPerSubscriber = 4 * 1024 * 1024;

    explicit SpectrumDatagramBroker(std::uint16_t port);
    ~SpectrumDatagramBroker();
    SpectrumDatagramBroker(const SpectrumDatagramBroker&) = delete;
    SpectrumDatagramBroker& operator=(const SpectrumDatagramBroker&) = delete;

    // True when serving (also when it already was); else false with lastStartError.
    bool start();
    // Queues one datagram for every subscriber; returns at once. Any thread.
    void publish(std::string_view datagram);
    void stop();

    bool isRunning() const { return m_running; }
    std::uint16_t port() const { return m_port; }
    const std::optional<std::string>& lastStartError() const { return m_lastStartError; }
    Stats stats() const;

    struct Counters;

private:
    class Server;

    std::uint16_t m_port;
    std::shared_ptr<Counters> m_counters;
    std::unique_ptr<QThread> m_thread;
    Server* m_server = nullptr;
    std::atomic<bool> m_running{false};
    std::optional<std::string> m_lastStartError;
};

}  // namespace melko
