#pragma once
// Which texts of a shown screen are drawn cut: measured against the room their
// widget has (as drawn: a one-line text's shrink, a wrapped text's lines) and
// against the widgets around them, up to the window or the scrolling page they sit
// in (what lies beyond a scroll view's edge is scrolled away, not cut). Used by the
// gallery on every picture and by the window tests at the least window size.

#include <cmath>
#include <vector>

#include <QAbstractScrollArea>
#include <QFontMetricsF>
#include <QLabel>
#include <QString>
#include <QWidget>

#include "Views/Components/MelkoText.h"

namespace melko::test {

struct CutText {
    QString text;
    QString why;
    QString where;  // the widget's object name, or its class
};

namespace textfit {

inline QString nameOf(const QWidget* widget) {
    if (!widget->objectName().isEmpty()) return widget->objectName();
    return QString::fromLatin1(widget->metaObject()->className());
}

// Why `widget`'s own text is cut in its own box, or empty.
inline QString cutInItsBox(const QWidget* widget, bool ellipsisCounts) {
    if (const auto* text = qobject_cast<const MelkoText*>(widget)) {
        if (text->text().isEmpty()) return {};
        if (text->width() <= 0 || text->height() <= 0) return QStringLiteral("no room at all");
        if (text->wraps()) {
            const int needed = text->heightForWidth(text->width());
            if (text->height() + 1 < needed)
                return QStringLiteral("wrapped lines cut: %1 high for %2").arg(text->height()).arg(needed);
            return {};
        }
        const QFontMetricsF metrics(text->font());
        const double full = metrics.horizontalAdvance(text->displayedText()) * text->drawnScale();
        if (ellipsisCounts && full > text->width() + 0.5)
            return QStringLiteral("shortened: %1 wide in %2").arg(full, 0, 'f', 1).arg(text->width());
        if (text->height() + 1 < metrics.height() * text->drawnScale())
            return QStringLiteral("line cut in height: %1 for %2").arg(text->height()).arg(metrics.height());
        return {};
    }
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        if (label->text().isEmpty() || label->textFormat() == Qt::RichText) return {};
        if (label->width() <= 0 || label->height() <= 0) return QStringLiteral("no room at all");
        const QRect room = label->contentsRect();
        if (label->wordWrap()) {
            const int needed = label->heightForWidth(label->width());
            if (label->height() + 1 < needed)
                return QStringLiteral("wrapped lines cut: %1 high for %2").arg(label->height()).arg(needed);
            return {};
        }
        // A label never shortens its text: what does not fit is cut off.
        QString shown = label->text();
        if (label->buddy()) shown.remove(QLatin1Char('&'));
        const QFontMetricsF metrics(label->font());
        const double full = metrics.horizontalAdvance(shown);
        if (full > room.width() + 1)
            return QStringLiteral("cut without an ellipsis: %1 wide in %2").arg(full, 0, 'f', 1).arg(room.width());
        if (room.height() + 1 < metrics.height())
            return QStringLiteral("line cut in height: %1 for %2").arg(room.height()).arg(metrics.height());
    }
    return {};
}

// The widget around `widget` that clips it, up to the window or the scrolling page.
inline const QWidget* clippedBy(const QWidget* widget) {
    QRect box = widget->rect();
    const QWidget* inner = widget;
    for (const QWidget* outer = widget->parentWidget(); outer; outer = outer->parentWidget()) {
        box.translate(inner->pos());
        if (const auto* area = qobject_cast<const QAbstractScrollArea*>(outer->parentWidget());
            area && area->viewport() == outer)
            return nullptr;  // scrolled content: what lies outside is scrolled away
        if (!outer->rect().adjusted(-1, -1, 1, 1).contains(box)) return outer;
        if (outer->isWindow()) return nullptr;
        inner = outer;
    }
    return nullptr;
}

}  // namespace textfit

// Every text under `root` that is shown cut: without an ellipsis, clipped by the
// widgets around it, or (`ellipsisCounts`) shortened with an ellipsis too.
inline std::vector<CutText> cutTexts(const QWidget* root, bool ellipsisCounts = false) {
    std::vector<CutText> cut;
    auto check = [&](const QWidget* widget) {
        if (!widget->isVisibleTo(root) && widget != root) return;
        QString text;
        if (const auto* t = qobject_cast<const MelkoText*>(widget)) text = t->text();
        else if (const auto* l = qobject_cast<const QLabel*>(widget)) text = l->text();
        if (text.trimmed().isEmpty()) return;
        QString why = textfit::cutInItsBox(widget, ellipsisCounts);
        if (why.isEmpty()) {
            if (const QWidget* around = textfit::clippedBy(widget))
                why = QStringLiteral("clipped by %1").arg(textfit::nameOf(around));
        }
        if (!why.isEmpty()) cut.push_back({text, why, textfit::nameOf(widget)});
    };
    check(root);
    for (const QWidget* widget : root->findChildren<QWidget*>()) check(widget);
    return cut;
}

inline QString describe(const std::vector<CutText>& cut) {
    QString said;
    for (const CutText& c : cut) said += QStringLiteral("\"%1\" (%2): %3\n").arg(c.text.left(60), c.where, c.why);
    return said;
}

}  // namespace melko::test
