#include "Logic/JackMidiInput.h"

#if !defined(__APPLE__)

#include <jack/jack.h>
#include <jack/midiport.h>

#include "Logic/LogicMIDIError.h"

namespace melko {

JackMidiInput::JackMidiInput(const std::string& clientName, Handler handler) : m_handler(std::move(handler)) {
    jack_status_t status{};
    m_client = jack_client_open(clientName.c_str(), JackNoStartServer, &status);
    if (!m_client) throw LogicMIDIError("MIDIClientCreate", static_cast<std::int32_t>(status), "no JACK server");
}

JackMidiInput::~JackMidiInput() {
    if (!m_client) return;
    if (m_active) jack_deactivate(m_client);
    jack_client_close(m_client);
}

void JackMidiInput::open(const std::string& portName) {
    if (jack_set_process_callback(m_client, &JackMidiInput::process, this) != 0)
        throw LogicMIDIError("MIDIDestinationCreate", -1, "cannot receive from JACK");
    m_port = jack_port_register(m_client, portName.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (!m_port) throw LogicMIDIError("MIDIDestinationCreate", -1, "cannot make the JACK port \"" + portName + "\"");
    if (const int status = jack_activate(m_client); status != 0)
        throw LogicMIDIError("MIDIDestinationCreate", status, "cannot activate the JACK client");
    m_active = true;
}

int JackMidiInput::process(std::uint32_t frames, void* self) {
    auto* input = static_cast<JackMidiInput*>(self);
    void* buffer = jack_port_get_buffer(input->m_port, frames);
    const std::uint32_t count = jack_midi_get_event_count(buffer);
    for (std::uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, buffer, i) != 0 || event.size == 0) continue;
        input->m_handler(std::span<const std::uint8_t>(event.buffer, event.size));
    }
    return 0;
}

}  // namespace melko

#endif
