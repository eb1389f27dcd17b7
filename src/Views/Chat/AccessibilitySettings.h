#pragma once
// The system's accessibility settings the chat reads. The product's platform
// offers "differentiate without colour"; Linux has no such setting, so it is off
// unless a test or a future desktop reader turns it on.

namespace melko::AccessibilitySettings {

bool differentiateWithoutColor();
// Replaces the reading (tests, the gallery); restored by passing false.
void setDifferentiateWithoutColorOverride(bool on);

}  // namespace melko::AccessibilitySettings
