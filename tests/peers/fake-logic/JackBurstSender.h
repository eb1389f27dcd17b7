#pragma once
// A busy Logic's burst on JACK: a client of its own, connected to the surface's
// input port, that writes a whole list of messages into one period, as many as
// JACK's buffer for the period takes. The list is handed to JACK's thread without
// copying or locking there.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;

namespace melko::fakelogic {

class JackBurstSender {
public:
    explicit JackBurstSender(std::string surfacePortName = "Melko Control", std::string clientName = "FakeLogicBurst");
    ~JackBurstSender();
    JackBurstSender(const JackBurstSender&) = delete;
    JackBurstSender& operator=(const JackBurstSender&) = delete;

    // Opens the client and connects it to the surface's input once the client has run
    // a cycle (a client that does not run is made again, a few times: see
    // JackSurfacePort.h); throws std::runtime_error when no server runs, the client
    // never runs, or the surface's port is not there.
    void start();
    void stop();

    // Hands `messages` over to go out in the next period, and again in each of the
    // `periods` - 1 after it (a flood that keeps on whatever this thread does); false
    // while the burst before it has not gone out yet.
    bool send(std::vector<std::vector<std::uint8_t>> messages, int periods = 1);
    // The last burst handed over went out.
    bool sent() const;
    // How many messages of the last burst that went out JACK's buffer took, over all
    // its periods.
    std::size_t lastWritten();

private:
    struct Burst {
        std::vector<std::vector<std::uint8_t>> messages;
        int periods = 1;
        std::size_t written = 0;
    };
    static int process(std::uint32_t frames, void* self);
    void collect();

    std::string m_surfacePortName;
    std::string m_clientName;
    jack_client_t* m_client = nullptr;
    jack_port_t* m_port = nullptr;
    std::atomic<std::uint64_t> m_cycles{0};
    std::atomic<Burst*> m_pending{nullptr};
    std::atomic<Burst*> m_done{nullptr};
    std::unique_ptr<Burst> m_last;
};

}  // namespace melko::fakelogic
