#pragma once
// Logic's side of the surface on JACK: finds the surface's two published ports by
// name (any client, e.g. "MelkoLogic:Melko Control") and connects to them, as
// Logic's control-surface setup does with CoreMIDI ports.

#include <memory>
#include <mutex>
#include <string>

#include "Logic/MCUMIDIPort.h"

class RtMidiIn;
class RtMidiOut;

namespace melko::fakelogic {

class JackSurfacePort : public MCUMIDIPort {
public:
    explicit JackSurfacePort(std::string surfacePortName = "Melko Control", std::string clientName = "FakeLogic");
    ~JackSurfacePort() override;

    // Throws std::runtime_error when no JACK server runs or the surface's ports are
    // not there (yet).
    void start(Handler onReceive) override;
    void send(std::span<const std::uint8_t> bytes) override;
    void stop() override;

    // The JACK names of the surface ports it connected to.
    const std::string& surfaceOutput() const { return m_surfaceOutput; }
    const std::string& surfaceInput() const { return m_surfaceInput; }

    struct Shared;

private:
    std::string m_name;
    std::string m_clientName;
    std::unique_ptr<RtMidiIn> m_in;
    std::unique_ptr<RtMidiOut> m_out;
    std::shared_ptr<Shared> m_shared;
    std::mutex m_sendMutex;
    std::string m_surfaceOutput;
    std::string m_surfaceInput;
};

}  // namespace melko::fakelogic
