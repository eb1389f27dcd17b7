#pragma once
// The gate in front of every button that starts the Ableton setup automation: the
// operation runs only while the process is trusted for Accessibility; otherwise
// the permission is asked for (the system's prompt, then System Settings at the
// Accessibility list) and the operation is dropped: the user presses again once
// it is granted. Coming back to the application re-checks the permission; one
// such observer per gate, however often it asks.

#include <functional>
#include <string>

#include <QObject>
#include <QPointer>

namespace melko {

class AppState;

class AccessibilityGate : public QObject {
    Q_OBJECT
public:
    // Opens a Privacy & Security address; the desktop's opener when none.
    using Opener = std::function<void(const std::string& address)>;

    AccessibilityGate(AppState& appState, Opener open = {}, QObject* parent = nullptr);

    // Runs `operation` when trusted, else requestAccessibility() instead.
    void performAfterAccessibilityCheck(const std::function<void()>& operation);
    void requestAccessibility();
    // Opens a Privacy & Security page ("Privacy_AppBundles" for App Management).
    void openPrivacySettings(const std::string& anchor) const;

    // Whether the application-became-active observer is installed.
    bool observesActivation() const { return m_observing; }
    // What the observer does each time the application becomes active.
    void applicationBecameActive();

private:
    QPointer<AppState> m_appState;
    Opener m_open;
    bool m_observing = false;
};

}  // namespace melko
