#pragma once
// Logic's side of the surface on JACK: finds the surface's two published ports by
// name (any client, e.g. "MelkoLogic:Melko Control") and connects to them, as
// Logic's control-surface setup does with CoreMIDI ports.
//
// One JACK client with both of Logic's ports ("from surface" and "to surface"),
// made anew at each start: libjack keeps one table of the server's semaphores per
// process, and a second client opened beside a first one can take over a stale
// entry of it and never run. The client counts as started only once its process
// callback has run. What JACK delivers goes to the handler on JACK's thread, one
// event a delivery; what is sent waits in a ring for the next period. A busy Logic's
// burst goes out from the same client: a whole list of messages written into one
// period, as many as JACK's buffer for the period takes, handed to JACK's thread
// without copying or locking there.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Logic/MCUMIDIPort.h"
#include "Logic/MidiEventRing.h"

typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;

namespace melko::fakelogic {

class JackSurfacePort : public MCUMIDIPort {
public:
    explicit JackSurfacePort(std::string surfacePortName = "Melko Control", std::string clientName = "FakeLogic");
    ~JackSurfacePort() override;
    JackSurfacePort(const JackSurfacePort&) = delete;
    JackSurfacePort& operator=(const JackSurfacePort&) = delete;

    // Throws std::runtime_error when no JACK server runs, the client does not run,
    // or the surface's ports are not there (yet).
    void start(Handler onReceive) override;
    void send(std::span<const std::uint8_t> bytes) override;
    void stop() override;

    // Hands `messages` over to go out in the next period, and again in each of the
    // `periods` - 1 after it (a flood that keeps on whatever this thread does); false
    // while the burst before it has not gone out yet.
    bool sendBurst(std::vector<std::vector<std::uint8_t>> messages, int periods = 1);
    // The last burst handed over went out.
    bool burstSent() const;
    // How many messages of the last burst that went out JACK's buffer took, over all
    // its periods.
    std::size_t lastBurstWritten();

    // Whether either of its ports is still connected to anything.
    bool connected() const;

    // The JACK names of the surface ports it connected to.
    const std::string& surfaceOutput() const { return m_surfaceOutput; }
    const std::string& surfaceInput() const { return m_surfaceInput; }

    struct Shared;
    struct Burst;

private:
    static int process(std::uint32_t frames, void* self);

    std::string m_name;
    std::string m_clientName;
    jack_client_t* m_client = nullptr;
    jack_port_t* m_fromSurface = nullptr;
    jack_port_t* m_toSurface = nullptr;
    std::shared_ptr<Shared> m_shared;
    std::mutex m_sendMutex;
    std::string m_surfaceOutput;
    std::string m_surfaceInput;
};

}  // namespace melko::fakelogic
