#pragma once
// What a screen shows a person, and the words in it that only macOS has: on any
// other platform a screen names none of them (its folders, keys, settings pages,
// permissions and rights are this platform's own).

#include <QAbstractButton>
#include <QLabel>
#include <QRegularExpression>
#include <QStringList>
#include <QWidget>

#include "Views/Components/MelkoText.h"

namespace melko::test {

// Every text on a shown widget under `root` (itself included): texts, button
// titles, hover help, accessible names and descriptions.
inline QStringList shownTexts(const QWidget& root) {
    QStringList out;
    const auto visit = [&](const QWidget& widget) {
        if (&widget != &root && !widget.isVisibleTo(&root)) return;
        if (auto* text = qobject_cast<const MelkoText*>(&widget)) out << text->text();
        if (auto* label = qobject_cast<const QLabel*>(&widget)) out << label->text();
        if (auto* button = qobject_cast<const QAbstractButton*>(&widget)) out << button->text();
        out << widget.toolTip() << widget.accessibleName() << widget.accessibleDescription();
    };
    visit(root);
    for (const QWidget* widget : root.findChildren<QWidget*>()) visit(*widget);
    out.removeAll(QString());
    return out;
}

// The words only macOS has: its name, its settings, pages and permissions, its
// file browser, keys and application bundles, its administrator prompt and the
// addresses that open its settings.
inline const QRegularExpression& macOSOnlyWords() {
    static const QRegularExpression words(
        QStringLiteral("\\b(macOS|Mac|OS X|Apple|System Settings|System Preferences|Privacy & Security|"
                       "App Management|Screen Recording|Full Disk Access|Finder|Dock|"
                       "Launchpad|Spotlight|Gatekeeper|Keychain|Cmd|Command key|Option key|admin password|"
                       "app bundle|application bundle|x-apple)\\b|\u2318|\u2325|x-apple\\.systempreferences|"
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
