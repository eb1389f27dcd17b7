#pragma once
// The privacy side of the setup automation beside AccessibilityPermission: the
// Screen Recording check of the Live 11 path goes through the same gate (granted
// where the platform has none, denied by a scripted permission), and the system
// settings open at a Privacy & Security page.

#include <functional>
#include <string>
#include <vector>

namespace melko {

class AccessibilityPermission;

namespace PrivacySettings {

// Screen Recording: the check without a prompt, and with the system's prompt.
bool isScreenRecordingGranted(AccessibilityPermission& permission);
bool requestScreenRecording(AccessibilityPermission& permission);

// The addresses tried for a page ("Privacy_Accessibility", "Privacy_AppBundles"), in order.
std::vector<std::string> candidates(const std::string& anchor);

// Opens the first candidate that parses as an address with `open` (the desktop's
// opener, xdg-open, by default); its result is not examined.
void openPrivacySettings(const std::string& anchor, const std::function<void(const std::string&)>& open = {});
void openSystemSettings();

}  // namespace PrivacySettings

}  // namespace melko
