/*
 * The system check answers yes without asking anything, while the scripted one gives its preset
 * answer and counts checks apart from prompts; the factory hands out the system one.
 */
#include "Platform/AccessibilityPermission.h"

namespace melko {

bool SystemAccessibilityPermission::isTrusted() {
    return true;
}

bool SystemAccessibilityPermission::requestWithPrompt() {
    return true;
}

bool ScriptedAccessibilityPermission::isTrusted() {
    ++m_checks;
    return m_trusted;
}

bool ScriptedAccessibilityPermission::requestWithPrompt() {
    ++m_prompts;
    return m_trusted;
}

std::shared_ptr<AccessibilityPermission> makePlatformAccessibilityPermission() {
    return std::make_shared<SystemAccessibilityPermission>();
}

}  // namespace melko
