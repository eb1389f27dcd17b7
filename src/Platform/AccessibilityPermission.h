#pragma once
// Whether this process may drive other applications through Accessibility (the
// keystroke save fallback needs it). On macOS that is a permission the user grants;
// this build's platforms have no such gate, so the system check is always trusted.
// A scripted permission stands in for tests.

#include <atomic>
#include <memory>

namespace melko {

class AccessibilityPermission {
public:
    virtual ~AccessibilityPermission() = default;
    // Asks without showing anything.
    virtual bool isTrusted() = 0;
    // Asks again and lets the system show its prompt; main thread only.
    virtual bool requestWithPrompt() = 0;
};

// The platform's own check: trusted where the platform has no Accessibility gate.
class SystemAccessibilityPermission : public AccessibilityPermission {
public:
    bool isTrusted() override;
    bool requestWithPrompt() override;
};

// Tests: answers `trusted` and counts the questions.
class ScriptedAccessibilityPermission : public AccessibilityPermission {
public:
    explicit ScriptedAccessibilityPermission(bool trusted) : m_trusted(trusted) {}
    bool isTrusted() override;
    bool requestWithPrompt() override;
    void setTrusted(bool trusted) { m_trusted = trusted; }
    int checks() const { return m_checks; }
    int prompts() const { return m_prompts; }

private:
    std::atomic<bool> m_trusted;
    std::atomic<int> m_checks{0};
    std::atomic<int> m_prompts{0};
};

std::shared_ptr<AccessibilityPermission> makePlatformAccessibilityPermission();

}  // namespace melko
