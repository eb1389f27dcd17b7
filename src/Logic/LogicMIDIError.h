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
    // What the MIDI service said, in words (may be empty).
    const std::string& detail() const { return m_detail; }

private:
    std::string m_call;
    std::int32_t m_status;
    std::string m_detail;
};

}  // namespace melko
