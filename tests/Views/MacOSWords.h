#pragma once
// What a screen shows a person, and the words in it that only macOS has: on any
// other platform a screen names none of them (its folders, keys, settings pages,
// permissions and rights are this platform's own).

#include <QAbstractButton>
#include <QLabel>
#include <QStringList>
#include <QWidget>

#include "Views/Components/MelkoText.h"
#include "common/MacOSWords.h"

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

}  // namespace melko::test
