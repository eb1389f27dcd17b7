#pragma once
// The accessibility bus's text interface of a text read but never edited, in one
// place: its characters come from wholeText(), and every range asked for is held to
// them (a screen reader may ask from 0 to the largest number); nothing selected or
// to select, no cursor, no attributes beyond its whole length. A widget whose text
// has places on screen tells them through characterRect() and offsetAtPoint().

#include <algorithm>
#include <utility>

#include <QAccessibleTextInterface>
#include <QString>

namespace melko {

class ReadOnlyAccessibleText : public QAccessibleTextInterface {
public:
    // The text read out.
    virtual QString wholeText() const = 0;

    // [start, end) held to a text of `length` characters; an end below 0 is its end.
    static std::pair<int, int> heldTo(int length, int start, int end) {
        start = std::clamp(start, 0, length);
        end = end < 0 ? length : std::clamp(end, start, length);
        return {start, end};
    }

    QString text(int start, int end) const override {
        const QString all = wholeText();
        const auto [from, to] = heldTo(int(all.size()), start, end);
        return all.mid(from, to - from);
    }
    int characterCount() const override { return int(wholeText().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}

    QString attributes(int, int* start, int* end) const override {
        *start = 0;
        *end = characterCount();
        return {};
    }
    void selection(int, int* start, int* end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
};

}  // namespace melko
