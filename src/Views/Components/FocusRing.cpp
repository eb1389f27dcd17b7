#include "Views/Components/FocusRing.h"

#include <algorithm>

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include "Views/Design/MelkoTheme.h"
#include "Views/Design/SurfacePainter.h"

namespace melko {

namespace {

// How far a view must scroll for [low, high] to show inside [viewLow, viewHigh]; a
// part longer than the view shows its start.
int shiftInto(int low, int high, int viewLow, int viewHigh) {
    if (high - low > viewHigh - viewLow || low < viewLow) return low - viewLow;
    if (high > viewHigh) return high - viewHigh;
    return 0;
}

// Scrolls `bar` by `delta` and says how far it went.
int scrollBy(QScrollBar* bar, int delta) {
    if (delta == 0) return 0;
    const int before = bar->value();
    bar->setValue(before + delta);
    return bar->value() - before;
}

}  // namespace

FocusRing::FocusRing(QWidget* target) : QWidget(target), m_target(target), m_color(MelkoTheme::borderFocused()) {
    setObjectName(QStringLiteral("FocusRing"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    hide();
    target->installEventFilter(this);
}

FocusRing* FocusRing::of(QWidget* target) {
    if (auto* ring = target->findChild<FocusRing*>(QString(), Qt::FindDirectChildrenOnly)) return ring;
    return new FocusRing(target);
}

void FocusRing::setRadius(double radius) {
    m_radius = radius;
    update();
}

void FocusRing::setColor(const QColor& color) {
    m_color = color;
    update();
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_target) {
        switch (event->type()) {
        case QEvent::FocusIn:
        case QEvent::FocusOut:
        case QEvent::Resize:
        case QEvent::ChildAdded: follow(); break;
        default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FocusRing::follow() {
    const bool shown = hasKeyboardFocus(m_target);
    if (shown) {
        setGeometry(m_target->rect());
        raise();  // over the content the target holds
    }
    if (shown != isVisible()) setVisible(shown);
}

void FocusRing::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    const double capsule = std::min(box.width(), box.height()) / 2;
    const double radius = m_radius < 0 ? capsule : std::min(std::max(m_radius - 1, 0.0), capsule);
    painter.setPen(QPen(m_color, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(SurfacePainter::outline(box, radius));
}

bool hasKeyboardFocus(const QWidget* widget) {
    return widget->hasFocus() && widget->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

void revealInScrollAreas(QWidget* widget, const QWidget* root) {
    QRect box = widget->rect();
    const QWidget* inner = widget;
    for (QWidget* outer = widget->parentWidget(); outer; outer = outer->parentWidget()) {
        box.translate(inner->pos());
        auto* area = qobject_cast<QScrollArea*>(outer->parentWidget());
        if (area && area->viewport() == outer && area->widget()) {
            const QRect view = outer->rect();
            const int dx =
                scrollBy(area->horizontalScrollBar(), shiftInto(box.left(), box.right(), view.left(), view.right()));
            const int dy =
                scrollBy(area->verticalScrollBar(), shiftInto(box.top(), box.bottom(), view.top(), view.bottom()));
            // What the view shows of it is what the views further out must show.
            box = box.translated(-dx, -dy) & view;
        }
        if (outer == root || outer->isWindow()) return;
        inner = outer;
    }
}

void revealFocusWithin(QWidget* root) {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) return;
    QObject::connect(app, &QApplication::focusChanged, root, [root](QWidget*, QWidget* now) {
        // A click lands on what is in view already; scrolling then would move it away.
        if (!now || !root->isAncestorOf(now) || !hasKeyboardFocus(now) ||
            QGuiApplication::mouseButtons() != Qt::NoButton)
            return;
        revealInScrollAreas(now, root);
    });
}

}  // namespace melko
