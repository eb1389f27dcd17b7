#pragma once
// What a DAW backend can do.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace melko {

enum class ToolCapability {
    transport,
    tracks,
    clips,
    devices,
    mixing,
    browser,
    audioAnalysis,
    arrangement,
    session,
    als,  // Live Set file work
};

inline constexpr std::array<ToolCapability, 10> allToolCapabilities = {
    ToolCapability::transport, ToolCapability::tracks,  ToolCapability::clips,         ToolCapability::devices,
    ToolCapability::mixing,    ToolCapability::browser, ToolCapability::audioAnalysis, ToolCapability::arrangement,
    ToolCapability::session,   ToolCapability::als,
};

// The case name: "transport", ..., "audioAnalysis", ..., "als".
std::string toolCapabilityRawValue(ToolCapability capability);
std::optional<ToolCapability> toolCapabilityFromRawValue(std::string_view raw);

}  // namespace melko
