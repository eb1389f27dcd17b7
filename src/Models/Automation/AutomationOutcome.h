#pragma once
// What one automation step and one whole run report back: the result texts of
// the VST3 switch and of the control-surface choice.

#include <functional>
#include <optional>
#include <string>

namespace melko {

struct AutomationStepOutcome {
    enum class Kind { none, vst3Enabled, controlSurfaceEnabled };
    Kind kind = Kind::none;
    std::string message;
    bool operator==(const AutomationStepOutcome&) const = default;
};

struct AutomationEnableResults {
    std::optional<std::string> vst3Result;
    std::optional<std::string> controlSurfaceResult;
    bool operator==(const AutomationEnableResults&) const = default;
};

using AutomationOutcomeHandler = std::function<void(const AutomationStepOutcome&)>;

}  // namespace melko
