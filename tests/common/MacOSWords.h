#pragma once
// The words only macOS has: on any other platform what the program shows or logs
// names none of them (its folders, keys, settings pages, permissions, services and
// rights are this platform's own).

#include <QRegularExpression>
#include <QStringList>

namespace melko::test {

// Its name, its settings, pages, permissions and services (Spotlight, Gatekeeper),
// its file browser, keys ("Cmd+S") and application bundles, the disk images it
// ships programs on, its administrator prompt and the addresses that open its
// settings.
inline const QRegularExpression& macOSOnlyWords() {
    static const QRegularExpression words(QStringLiteral(
        "\\b(macOS|Mac|OS X|Apple|System Settings|System Preferences|Privacy & Security|"
        "App Management|Screen Recording|Full Disk Access|Accessibility permission|System Events|"
        "Launch Services|Finder|Dock|AppleScript|osascript|"
        "Launchpad|Spotlight|Gatekeeper|Keychain|Cmd|Command key|Option key|admin password|"
        "app bundle|application bundle|[Dd]isk [Ii]mage|x-apple)\\b|\u2318|\u2325|x-apple\\.systempreferences|"
        "/Library/|/Applications/Utilities"));
    return words;
}

// Each shown text that names one of them, with the word, for a failure message.
inline QStringList macOSOnlyWordsIn(const QStringList& texts) {
    QStringList found;
    for (const QString& text : texts) {
        const QRegularExpressionMatch match = macOSOnlyWords().match(text);
        if (match.hasMatch()) found << QStringLiteral("\"%1\" in: %2").arg(match.captured(0), text);
    }
    return found;
}

}  // namespace melko::test
