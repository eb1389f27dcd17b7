#pragma once
// A stable, anonymous identifier of this machine: the SHA-256 of its hardware id,
// or of host name and model when the hardware id cannot be read.

#include <optional>
#include <string>

namespace melko {

class MachineIdentifier {
public:
    static std::optional<std::string> hardwareUUID();
    static std::optional<std::string> modelIdentifier();
    // 64 lower-case hexadecimal digits, the same on every call on one machine.
    static std::string machineID();

    // The derivation itself, from its inputs.
    static std::string machineID(const std::optional<std::string>& uuid, const std::string& hostName,
                                 const std::optional<std::string>& model);
};

}  // namespace melko
