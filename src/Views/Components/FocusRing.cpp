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

constexpr const char* kRingProperty = "melkoFocusRing";
constexpr const char* kCoveredProperty = "melkoCoveredMargins";

}  // namespace

FocusRing::FocusRing(QWidget* target) : QWidget(target), m_target(target) {
    setObjectName(QStringLiteral("FocusRing"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    hide();
    target->setProperty(kRingProperty, QVariant::fromValue<QObject*>(this));
    target->installEventFilter(this);
    // An outset ring lives beside its control, in the control's parent: it goes with it.
    connect(target, &QObject::destroyed, this, &QObject::deleteLater);
}

FocusRing::~FocusRing() {
    if (m_target) m_target->setProperty(kRingProperty, QVariant());
}

FocusRing* FocusRing::existing(const QWidget* target) {
    return qobject_cast<FocusRing*>(target->property(kRingProperty).value<QObject*>());
}

FocusRing* FocusRing::of(QWidget* target) {
    if (auto* ring = existing(target)) return ring;
    return new FocusRing(target);
}

void FocusRing::setRadius(double radius) {
    m_radius = radius;
    update();
}

void FocusRing::setOutset(int outset) {
    m_outset = std::max(outset, 0);
    follow();
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_target) {
        switch (event->type()) {
        case QEvent::FocusIn:
        case QEvent::FocusOut:
        case QEvent::Resize:
        case QEvent::Move:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::ParentChange:
        case QEvent::ChildAdded: follow(); break;
        default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FocusRing::follow() {
    if (!m_target) return;
    const bool shown = m_target->isVisible() && hasKeyboardFocus(m_target);
    // Outside the control it is drawn in the nearest widget around it with room for it
    // (a view's port at the most), over the control's neighbours.
    QWidget* host = m_target;
    QRect box = m_target->rect();
    if (m_outset > 0 && shown) {
        box.adjust(-m_outset, -m_outset, m_outset, m_outset);
        for (QWidget* inner = m_target; QWidget* outer = inner->parentWidget(); inner = outer) {
            box.translate(inner->pos());
            host = outer;
            const auto* area = qobject_cast<const QAbstractScrollArea*>(outer->parentWidget());
            if (outer->rect().contains(box) || outer->isWindow() || (area && area->viewport() == outer)) break;
        }
    }
    if (shown) {
        if (parentWidget() != host) setParent(host);
        setGeometry(box);
        raise();  // over the content the target holds, or its neighbours
    } else if (parentWidget() != m_target) {
        setParent(m_target);  // back home: it goes with its control
    }
    if (shown != isVisible()) setVisible(shown);
}

void FocusRing::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF box(rect());
    const double capsule = std::min(box.width(), box.height()) / 2;
    const double radius = m_radius < 0 ? capsule : std::min(std::max(m_radius + m_outset, 0.0), capsule);
    SurfacePainter::paintFocusRing(painter, box, radius);
}

bool hasKeyboardFocus(const QWidget* widget) {
    return widget->hasFocus() && widget->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

void setCoveredMargins(QAbstractScrollArea* area, const QMargins& covered) {
    area->setProperty(kCoveredProperty, QVariantList{covered.left(), covered.top(), covered.right(), covered.bottom()});
}

QMargins coveredMargins(const QAbstractScrollArea* area) {
    const QVariantList edges = area->property(kCoveredProperty).toList();
    if (edges.size() != 4) return {};
    return {edges[0].toInt(), edges[1].toInt(), edges[2].toInt(), edges[3].toInt()};
}

QRect seenRect(const QAbstractScrollArea* area) {
    return area->viewport()->rect().marginsRemoved(coveredMargins(area));
}

void revealInScrollAreas(QWidget* widget, const QWidget* root) {
    QRect box = widget->rect();
    // A ring drawn outside the control is part of what must show.
    if (auto* ring = qobject_cast<FocusRing*>(widget->property(kRingProperty).value<QObject*>())) {
        const int o = ring->outset();
        box.adjust(-o, -o, o, o);
    }
    const QWidget* inner = widget;
    for (QWidget* outer = widget->parentWidget(); outer; outer = outer->parentWidget()) {
        box.translate(inner->pos());
        auto* area = qobject_cast<QScrollArea*>(outer->parentWidget());
        if (area && area->viewport() == outer && area->widget()) {
            const QRect view = seenRect(area);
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

void paintFocusCircle(QPainter& painter, const QRectF& circle, double outset) {
    const double edge = outset + 1;
    const QRectF box = circle.adjusted(-edge, -edge, edge, edge);
    SurfacePainter::paintFocusRing(painter, box, box.width() / 2);
}

}  // namespace melko
