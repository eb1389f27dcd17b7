#pragma once
// A failure to create the surface's MIDI endpoints: the call that failed
// ("MIDIClientCreate", "MIDISourceCreate", "MIDIDestinationCreate") and its status.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace melko {

class LogicMIDIError : public std::runtime_error {
public:
    LogicMIDIError(std::string call, std::int32_t status, std::string detail = {});

    const std::string& call() const { return m_call; }
    std::int32_t status() const { return m_status; }

private:
    std::string m_call;
    std::int32_t m_status;
};

}  // namespace melko
