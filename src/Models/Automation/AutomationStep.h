/*
 * Plain value types that describe a step: an identity and title, a progress state and an optional
 * picture hint. Equality compares every field, so steps can be compared whole.
 */
#pragma once
// One step of an Ableton setup run, its state and the hints of its illustration.

#include <optional>
#include <string>

namespace melko {

enum class ActiveWindow { left, right, both };

struct IllustrationState {
    ActiveWindow activeWindow = ActiveWindow::both;
    // Empty when no part of the window is to be highlighted.
    std::optional<std::string> highlightRegion;
    std::string leftLabel = "Melko";
    std::string rightLabel = "Ableton";
    bool operator==(const IllustrationState&) const = default;
};

// Built through the factories below, which leave the message empty except for an error. Two errors
// with different texts compare unequal.
struct AutomationStepState {
    enum class Kind { pending, active, completed, error };
    Kind kind = Kind::pending;
    std::string message;  // for `error`

    static AutomationStepState pending() { return {}; }
    static AutomationStepState active() { return {Kind::active, {}}; }
    static AutomationStepState completed() { return {Kind::completed, {}}; }
    static AutomationStepState error(std::string message) { return {Kind::error, std::move(message)}; }
    bool operator==(const AutomationStepState&) const = default;
};

struct AutomationStep {
    std::string id;
    std::string title;
    AutomationStepState state;
    std::optional<IllustrationState> illustration;
    bool operator==(const AutomationStep&) const = default;
};

}  // namespace melko
