#pragma once
// One request to the automation worker, and its JSON form on the pipe: one
// object with exactly one member named after the request.

#include <optional>
#include <string>

#include "Support/Json.h"

namespace melko {

struct AutomationAppleScriptRequest {
    enum class Kind {
        healthCheck,
        requestAuthorization,
        abletonUIReady,
        abletonSettingsOpen,
        dismissAbletonStartupAudioWarning,
        requestAbletonSettings,
        navigateToPlugins,
        enableVST3,
        navigateToMIDI,
        findControlSurfaceSlot,
        selectMelko,
        closeAbletonSettings,
    };

    Kind kind = Kind::healthCheck;
    double delaySeconds = 0;  // healthCheck
    std::int64_t slot = 0;    // selectMelko

    static AutomationAppleScriptRequest healthCheck(double delaySeconds) {
        return {Kind::healthCheck, delaySeconds, 0};
    }
    static AutomationAppleScriptRequest selectMelko(std::int64_t slot) { return {Kind::selectMelko, 0, slot}; }
    static AutomationAppleScriptRequest of(Kind kind) { return {kind, 0, 0}; }

    static const char* name(Kind kind);

    // Compact JSON text, no line break at the end.
    std::string encode() const;
    // None for anything but one object with exactly one recognised member of the right form.
    static std::optional<AutomationAppleScriptRequest> decode(const std::string& text);

    // Throws InstallerError for a delay outside 0...10 or a slot outside 1...6.
    void validate() const;

    bool operator==(const AutomationAppleScriptRequest&) const = default;
};

}  // namespace melko
