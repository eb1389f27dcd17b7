#pragma once
// The surface's port on the system's MIDI service: a virtual output and a virtual
// input, both named after the port (CoreMIDI on macOS through RtMidi; JACK on Linux,
// whose server JACK_DEFAULT_SERVER picks, the output through RtMidi and the input
// read from JACK directly, one event a delivery). SysEx is received.

#include <memory>
#include <mutex>
#include <string>

#include "Logic/MCUMIDIPort.h"

class RtMidiIn;
class RtMidiOut;

namespace melko {

#ifdef __APPLE__
using SurfaceMidiInput = RtMidiIn;
#else
class JackMidiInput;
using SurfaceMidiInput = JackMidiInput;
#endif

class RtMidiPort : public MCUMIDIPort {
public:
    explicit RtMidiPort(std::string name, std::string clientName = "MelkoLogic");
    ~RtMidiPort() override;

    // Throws LogicMIDIError: "MIDIClientCreate" when no MIDI service (no JACK
    // server) answers, "MIDISourceCreate" or "MIDIDestinationCreate" when a port
    // cannot be made. What was made before a failure stays until stop().
    void start(Handler onReceive) override;
    void send(std::span<const std::uint8_t> bytes) override;
    void stop() override;

    const std::string& name() const { return m_name; }

    struct Receiver;
    struct ErrorLog;

private:
    std::string m_name;
    std::string m_clientName;
    std::unique_ptr<RtMidiOut> m_out;
    std::unique_ptr<SurfaceMidiInput> m_in;
    std::shared_ptr<Receiver> m_receiver;
    std::shared_ptr<ErrorLog> m_errors;
    std::mutex m_sendMutex;
    bool m_sending = false;
};

}  // namespace melko
