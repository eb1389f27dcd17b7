/*
 * Works through the permission in steps, stopping at the first success: a fresh check, the
 * system's request, then the settings page. A grant is reported to the application state and not
 * stored here, and the operation that prompted the request is never kept for later.
 */
#include "Views/Setup/AccessibilityGate.h"

#include <QGuiApplication>

#include "App/AppState.h"
#include "Platform/AccessibilityPermission.h"
#include "Platform/PrivacySettings.h"

namespace melko {

AccessibilityGate::AccessibilityGate(AppState& appState, Opener open, QObject* parent)
    : QObject(parent), m_appState(&appState), m_open(std::move(open)) {}

void AccessibilityGate::performAfterAccessibilityCheck(const std::function<void()>& operation) {
    // The guarded pointer is null once the application state is gone; the operation is then
    // dropped without a request.
    if (!m_appState) return;
    if (m_appState->refreshAccessibilityPermission()) {
        if (operation) operation();
        return;
    }
    requestAccessibility();
}

void AccessibilityGate::requestAccessibility() {
    if (!m_appState || m_appState->refreshAccessibilityPermission()) return;
    if (m_appState->accessibility().requestWithPrompt()) {
        m_appState->markAccessibilityGranted();
        return;
    }
    openPrivacySettings("Privacy_Accessibility");
    if (m_observing) return;
    m_observing = true;
    // The cast gives null under a plain QCoreApplication, which has no activation signal to
    // connect to.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) applicationBecameActive();
        });
    }
}

void AccessibilityGate::applicationBecameActive() {
    // Only ever turns the flag on; the application state's poll handles the rest.
    if (m_appState && m_appState->accessibility().isTrusted()) m_appState->markAccessibilityGranted();
}

void AccessibilityGate::openPrivacySettings(const std::string& anchor) const {
    PrivacySettings::openPrivacySettings(anchor, m_open);
}

}  // namespace melko
