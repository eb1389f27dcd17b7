#pragma once
// The surface's input on JACK, read from JACK itself: each JACK MIDI event reaches
// the handler as one delivery, exactly as it was sent. RtMidi's JACK input holds an
// event that opens a SysEx without closing it and joins the events after it onto
// it until one ends in F7, so a SysEx cut short (a busy graph, a dropped cycle)
// would hide the whole messages Logic sends next, or deliver them late.
// Not on macOS, where the port runs on CoreMIDI.

#if !defined(__APPLE__)

#include <cstdint>
#include <functional>
#include <span>
#include <string>

typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;

namespace melko {

class JackMidiInput {
public:
    // Called on JACK's process thread with the bytes of one event.
    using Handler = std::function<void(std::span<const std::uint8_t>)>;

    // Opens a client on the server JACK_DEFAULT_SERVER names, without starting one;
    // throws LogicMIDIError "MIDIClientCreate" when none answers.
    JackMidiInput(const std::string& clientName, Handler handler);
    ~JackMidiInput();
    JackMidiInput(const JackMidiInput&) = delete;
    JackMidiInput& operator=(const JackMidiInput&) = delete;

    // Publishes the input port and starts receiving; throws LogicMIDIError
    // "MIDIDestinationCreate" when the port cannot be made.
    void open(const std::string& portName);

private:
    static int process(std::uint32_t frames, void* self);

    jack_client_t* m_client = nullptr;
    jack_port_t* m_port = nullptr;
    Handler m_handler;
    bool m_active = false;
};

}  // namespace melko

#endif
