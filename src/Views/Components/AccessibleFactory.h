#pragma once
// What a screen reader is given for a kind of widget of ours: from the first call
// on, every `Widget` is read through an `Accessible` made for it (its constructor
// takes the widget), in place of Qt's generic element.

#include <QAccessible>
#include <QObject>
#include <QVariant>

namespace melko {

// A heading's level (1 the largest), told on the accessibility bus as the "level"
// attribute that screen readers announce; 0 for what is no heading.
inline constexpr const char* accessibleHeadingLevelProperty = "melkoHeadingLevel";
inline void setAccessibleHeadingLevel(QObject* object, int level) {
    object->setProperty(accessibleHeadingLevelProperty, level);
}
inline int accessibleHeadingLevel(const QObject* object) {
    return object ? object->property(accessibleHeadingLevelProperty).toInt() : 0;
}

template <typename Widget, typename Accessible>
void readWidgetsAs() {
    static const bool installed = [] {
        QAccessible::installFactory([](const QString&, QObject* object) -> QAccessibleInterface* {
            if (auto* widget = dynamic_cast<Widget*>(object)) return new Accessible(widget);
            return nullptr;
        });
        return true;
    }();
    (void)installed;
}

}  // namespace melko
