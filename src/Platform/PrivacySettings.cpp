/*
 * Passes the Screen Recording questions on to the given permission object, and opens a privacy
 * page through its list of addresses. openPrivacySettings walks that list and hands one address to
 * the caller's function or, without one, to xdg-open.
 */
#include "Platform/PrivacySettings.h"

#include <QStandardPaths>
#include <QUrl>

#include "Platform/AccessibilityPermission.h"
#include "Platform/DetachedLaunch.h"

namespace melko::PrivacySettings {

namespace {

// As QDesktopServices opens an address here (this library has no GUI).
void openWithDesktop(const std::string& address) {
    // Empty when xdg-open is not on the search path; nothing opens then, and the caller is not
    // told.
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (!opener.isEmpty()) DetachedLaunch::start(opener, {QString::fromStdString(address)});
}

}  // namespace

bool isScreenRecordingGranted(AccessibilityPermission& permission) {
    return permission.isTrusted();
}

bool requestScreenRecording(AccessibilityPermission& permission) {
    return permission.requestWithPrompt();
}

// The last address carries no anchor, so it still parses when an odd anchor spoils the first two.
std::vector<std::string> candidates(const std::string& anchor) {
    return {"x-apple.systempreferences:com.apple.preference.security?" + anchor,
            "x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension?" + anchor,
            "x-apple.systempreferences:com.apple.preference.security"};
}

void openPrivacySettings(const std::string& anchor, const std::function<void(const std::string&)>& open) {
    for (const auto& candidate : candidates(anchor)) {
        // Strict parsing turns down an anchor with a space, for example, and the loop moves on.
        // Only parsing decides: once an address is handed over, the later ones are not tried.
        const QUrl url(QString::fromStdString(candidate), QUrl::StrictMode);
        if (!url.isValid() || url.scheme().isEmpty()) continue;
        if (open) open(candidate);
        else openWithDesktop(candidate);
        return;
    }
}

void openSystemSettings() {
    openPrivacySettings("Privacy_Accessibility");
}

}  // namespace melko::PrivacySettings
