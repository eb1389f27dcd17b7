#include "Views/Components/FocusKeeper.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QPointer>
#include <QWidget>

#include "Views/Components/FocusRing.h"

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

QAccessibleInterface* standInFactory(const QString&, QObject* object) {
    if (auto* standIn = dynamic_cast<FocusStandIn*>(object)) return new AccessibleStandIn(standIn);
    return nullptr;
}

}  // namespace

bool keepFocusOfDisabledControl(QWidget* root) {
    static const bool accessible = [] {
        QAccessible::installFactory(standInFactory);
        return true;
    }();
    (void)accessible;
    QWidget* focused = root->window()->focusWidget();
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

}  // namespace melko
