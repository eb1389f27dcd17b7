#pragma once
// Which side of the system a failure of the standalone loop came from: the DAW
// link (the tools' transport) or the model service.

#include <optional>
#include <string>
#include <string_view>

namespace melko {

enum class ConnectionFailureSource { ableton, melkoAI };

std::string rawValue(ConnectionFailureSource source);  // "ableton", "melkoAI"
std::optional<ConnectionFailureSource> connectionFailureSourceFromRaw(std::string_view raw);
std::string displayName(ConnectionFailureSource source);  // "Ableton", "Melko AI"

}  // namespace melko
