#include "Views/Components/FocusKeeper.h"

#include <algorithm>

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QLayout>
#include <QPointer>
#include <QWidget>

#include "Views/Components/AccessibleFactory.h"
#include "Views/Components/FocusRing.h"
#include "Views/Components/ReadingOrder.h"

namespace melko {

namespace {

constexpr const char* kStandInProperty = "melkoFocusStandIn";
// A push button's plate and ring.
constexpr double kButtonRadius = 14;

// Over its control, of its size, drawing nothing but the ring; the mouse passes
// through to the control below.
class FocusStandIn : public QWidget {
public:
    explicit FocusStandIn(QWidget* control) : QWidget(control->parentWidget()), m_control(control) {
        setObjectName(QStringLiteral("FocusStandIn"));
        setFocusPolicy(Qt::NoFocus);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
        const FocusRing* ring = FocusRing::existing(control);
        FocusRing::of(this)->setRadius(ring ? ring->radius() : kButtonRadius);
        control->setProperty(kStandInProperty, QVariant::fromValue<QObject*>(this));
        control->installEventFilter(this);
        connect(control, &QObject::destroyed, this, &QObject::deleteLater);
    }

    static FocusStandIn* of(QWidget* control) {
        if (auto* standIn = dynamic_cast<FocusStandIn*>(control->property(kStandInProperty).value<QObject*>()))
            return standIn;
        return new FocusStandIn(control);
    }

    QWidget* control() const { return m_control; }

    void take() {
        if (parentWidget() != m_control->parentWidget()) setParent(m_control->parentWidget());
        setGeometry(m_control->geometry());
        show();
        raise();
        setFocus(Qt::OtherFocusReason);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_control) {
            switch (event->type()) {
            case QEvent::Move:
            case QEvent::Resize:
                if (isVisible()) setGeometry(m_control->geometry());
                break;
            case QEvent::EnabledChange:
                // The focus still waits here: back to the control.
                if (m_control->isEnabled() && hasFocus() && m_control->isVisible())
                    m_control->setFocus(Qt::OtherFocusReason);
                break;
            default: break;
            }
        }
        return QWidget::eventFilter(watched, event);
    }
    void focusOutEvent(QFocusEvent* event) override {
        QWidget::focusOutEvent(event);
        // Nothing to keep once the focus has gone on.
        hide();
    }

private:
    QPointer<QWidget> m_control;
};

// Read out as the control it stands in for, unavailable while the control works.
class AccessibleStandIn : public QAccessibleWidget {
public:
    explicit AccessibleStandIn(FocusStandIn* standIn) : QAccessibleWidget(standIn, roleOf(standIn)) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name || t == QAccessible::Description)
            if (QAccessibleInterface* control = controlInterface()) return control->text(t);
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.disabled = true;
        s.focusable = true;
        s.focused = widget()->hasFocus();
        return s;
    }

private:
    QAccessibleInterface* controlInterface() const {
        QWidget* control = static_cast<FocusStandIn*>(widget())->control();
        return control ? QAccessible::queryAccessibleInterface(control) : nullptr;
    }
    static QAccessible::Role roleOf(FocusStandIn* standIn) {
        QAccessibleInterface* control =
            standIn->control() ? QAccessible::queryAccessibleInterface(standIn->control()) : nullptr;
        return control ? control->role() : QAccessible::Button;
    }
};

}  // namespace

bool keepFocusOfDisabledControl(QWidget* root) {
    readWidgetsAs<FocusStandIn, AccessibleStandIn>();
    QWidget* focused = root->window()->focusWidget();
    // A part being built anew keeps it for its new controls.
    if (focused && FocusInPart::holdsFocusOf(focused)) return true;
    // Only a control disabled while it held the focus: one hidden or gone hands it on.
    if (!focused || focused->isEnabled() || !focused->isVisible() || !root->isAncestorOf(focused) ||
        !focused->parentWidget() || !focused->parentWidget()->isEnabled() || !qobject_cast<QAbstractButton*>(focused))
        return false;
    FocusStandIn::of(focused)->take();
    return true;
}

QWidget* standInTarget(const QWidget* widget) {
    if (const auto* standIn = dynamic_cast<const FocusStandIn*>(widget)) return standIn->control();
    return nullptr;
}

namespace {

QString nameOf(const QWidget* widget) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(const_cast<QWidget*>(widget));
    return accessible ? accessible->text(QAccessible::Name) : QString();
}

}  // namespace

bool giveFocusOrStandIn(QWidget* control) {
    if (!control || !control->isVisible()) return false;
    if (control->isEnabled()) {
        control->setFocus(Qt::OtherFocusReason);
        // (The window's focus child: a window in the background takes it when it comes forward.)
        return control->window()->focusWidget() == control;
    }
    if (!qobject_cast<QAbstractButton*>(control) || !control->parentWidget() || !control->parentWidget()->isEnabled())
        return false;
    FocusStandIn::of(control)->take();
    return true;
}

namespace {

// Whether `widget` is part of what `part` shows (or will once laid out): nothing
// between them was hidden, as the controls of a part on their way out are.
bool shownIn(const QWidget* widget, const QWidget* part) {
    for (const QWidget* w = widget; w && w != part; w = w->parentWidget())
        if (w->testAttribute(Qt::WA_WState_Hidden) && w->testAttribute(Qt::WA_WState_ExplicitShowHide)) return false;
    return true;
}

}  // namespace

FocusInPart::Key FocusInPart::keyOf(const QWidget* part, const QWidget* control) {
    Key key{control->metaObject()->className(), nameOf(control), 0, control->objectName(), 0, 0};
    bool before = true;
    for (const QWidget* w : part->findChildren<QWidget*>()) {
        if (key.kind != w->metaObject()->className() || !shownIn(w, part)) continue;
        if (w == control) before = false;
        ++key.ofKind;
        if (!before) continue;
        ++key.place;
        if (key.name == nameOf(w)) ++key.ordinal;
    }
    return key;
}

QWidget* FocusInPart::find(const QWidget* part, const Key& key) {
    std::vector<QWidget*> ofKind;
    for (QWidget* w : part->findChildren<QWidget*>())
        if (key.kind == w->metaObject()->className() && shownIn(w, part)) ofKind.push_back(w);
    int ordinal = 0;
    for (QWidget* w : ofKind)
        if (key.name == nameOf(w) && ordinal++ == key.ordinal) return w;
    if (!key.objectName.isEmpty())
        for (QWidget* w : ofKind)
            if (w->objectName() == key.objectName) return w;
    // The same controls of its kind as before: the one in its place, its name changed.
    if (int(ofKind.size()) == key.ofKind && key.place < key.ofKind) return ofKind[std::size_t(key.place)];
    return nullptr;
}

namespace {

// The parts being built anew now, innermost last.
std::vector<const QWidget*>& holding() {
    static std::vector<const QWidget*> parts;
    return parts;
}

}  // namespace

bool FocusInPart::holdsFocusOf(const QWidget* widget) {
    const std::vector<const QWidget*>& parts = holding();
    return std::any_of(parts.begin(), parts.end(), [widget](const QWidget* focused) { return focused == widget; });
}

FocusInPart::~FocusInPart() {
    if (!m_focused) return;
    std::vector<const QWidget*>& parts = holding();
    if (const auto it = std::find(parts.begin(), parts.end(), m_focused); it != parts.end()) parts.erase(it);
}

FocusInPart::FocusInPart(const QWidget* part) {
    QWidget* widget = part->window() ? part->window()->focusWidget() : nullptr;
    if (!widget || !part->isAncestorOf(widget)) return;
    // The widget that has the focus is held; a stand-in's control is the one looked for.
    m_focused = widget;
    holding().push_back(widget);
    QWidget* focused = standInTarget(widget) ? standInTarget(widget) : widget;
    m_order.push_back(keyOf(part, focused));
    m_top = focused->mapTo(part, QPoint(0, 0)).y();
    const std::vector<QWidget*> order = tabStopsInReadingOrder(part, focused);
    const auto at = std::find(order.begin(), order.end(), focused);
    if (at == order.end()) return;
    for (auto it = at + 1; it != order.end(); ++it) m_order.push_back(keyOf(part, *it));
}

bool FocusInPart::giveTo(QWidget* part) const {
    if (m_order.empty()) return false;
    // What was just laid into the shown part shows on the next turn: now, to take the focus.
    for (QObject* child : part->children())
        if (auto* w = qobject_cast<QWidget*>(child);
            w && !w->isWindow() && w->isHidden() && !w->testAttribute(Qt::WA_WState_ExplicitShowHide))
            w->show();
    if (giveFocusOrStandIn(find(part, m_order.front()))) return true;
    // Gone: what stands in its place now (a banner that replaced it), or below it.
    if (QWidget* holder = part->parentWidget(); holder && holder->layout()) holder->layout()->activate();
    const std::vector<QWidget*> stops = tabStopsInReadingOrder(part);
    for (QWidget* stop : stops)
        if (stop->mapTo(part, QPoint(0, 0)).y() + stop->height() > m_top && giveFocusOrStandIn(stop)) return true;
    for (auto key = m_order.begin() + 1; key != m_order.end(); ++key)
        if (giveFocusOrStandIn(find(part, *key))) return true;
    if (!stops.empty() && giveFocusOrStandIn(stops.front())) return true;
    // Nothing in the part takes it: the window's first stop, not the hidden control.
    if (QWidget* window = part->window())
        for (QWidget* stop : tabStopsInReadingOrder(window))
            if (!part->isAncestorOf(stop) && giveFocusOrStandIn(stop)) return false;
    return false;
}

}  // namespace melko
