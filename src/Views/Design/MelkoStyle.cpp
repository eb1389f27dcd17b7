/*
 * Draws, measures and lays out widgets over Qt's Fusion style, and sets how buttons and
 * wheel-driven controls take input. A styled button keeps its state in dynamic properties: the
 * setters write them, polish turns them into a font, a shadow and an event filter, and
 * sizeFromContents and drawMelkoButton read them, so those two must count the same parts. A press
 * goes from eventFilter through a queued check to animatePress, whose fade stores the value the
 * next paint blends by. Sliders and scroll bars are painted from the rectangles of subControlRect,
 * and cases not handled here go on to QProxyStyle.
 */
#include "Views/Design/MelkoStyle.h"

#include <functional>
#include <optional>
#include <utility>

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QIconEngine>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QStyleFactory>
#include <QStyleOption>
#include <QVariantAnimation>

#include "Views/Design/MelkoIcons.h"
#include "Views/Design/MelkoMotion.h"
#include "Views/Design/MelkoTheme.h"
#include "Views/Design/SurfaceEffect.h"
#include "Views/Design/SurfacePainter.h"

// Qt's switch for mnemonics in texts (off on macOS), exported but not declared.
Q_GUI_EXPORT void qt_set_sequence_auto_mnemonic(bool enable);

namespace melko {

namespace {

// How far the button is into its pressed look, from 0 to 1. It lives on the button because one
// style object serves many widgets.
constexpr const char* kPressProperty = "melkoPressProgress";
constexpr const char* kBusyAngleProperty = "melkoButtonBusyAngle";
// An object name rather than a property: setMelkoButtonBusy finds the running animation among the
// button's children by it.
constexpr const char* kBusyMotionName = "melkoButtonBusyMotion";
// Shared by the plate, its shadow and the focus ring, so that their corners follow one another.
constexpr double kButtonRadius = 14;
// Around a slider's knob: its focus ring.
constexpr int kSliderRingRoom = 4;

// A button pressed from the keyboard by Return or the keypad's Enter, as by Space:
// any that acts on a press (a switch or a check box toggles by Space alone).
bool pressedByReturn(const QObject* object, const QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    const auto* button = qobject_cast<const QAbstractButton*>(object);
    // A disabled button gives false here, so its key event takes the ordinary route instead of
    // being swallowed by eventFilter.
    if (!button || button->isCheckable() || !button->isEnabled()) return false;
    const auto* key = static_cast<const QKeyEvent*>(event);
    // The keypad's Enter arrives with KeypadModifier set; without masking it, the test for no
    // modifiers would reject that key. Ctrl+Return and the like still fail the test.
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && modifiers == Qt::NoModifier;
}

// Controls that change a value by the wheel: they take it only once the user has
// chosen them (a click or Tab), so a wheel passing over them scrolls the page.
bool takesWheelOnlyWhenFocused(const QObject* object) {
    // A scroll bar is a QAbstractSlider as well, so it must be ruled out first, or scroll bars
    // would stop answering the wheel until focused.
    if (qobject_cast<const QScrollBar*>(object)) return false;
    return qobject_cast<const QAbstractSlider*>(object) || qobject_cast<const QComboBox*>(object) ||
           qobject_cast<const QAbstractSpinBox*>(object);
}

// Reads the style back from the name stored by setMelkoButtonStyle. A null widget, a missing
// property or an unknown name gives nullopt, and callers then treat the widget as an ordinary one.
// The names must match the table in that setter.
std::optional<MelkoButtonStyle> buttonStyleOf(const QWidget* widget) {
    if (!widget) return std::nullopt;
    const QVariant value = widget->property(kMelkoButtonStyleProperty);
    if (!value.isValid()) return std::nullopt;
    const QString name = value.toString();
    if (name == QLatin1String("primary")) return MelkoButtonStyle::primary;
    if (name == QLatin1String("secondary")) return MelkoButtonStyle::secondary;
    if (name == QLatin1String("accessory")) return MelkoButtonStyle::accessory;
    return std::nullopt;
}

// polish puts this font on the widget; measuring and drawing then both read widget->font(), which
// keeps the size and the painted label in step.
QFont buttonFont(MelkoButtonStyle style) {
    switch (style) {
    case MelkoButtonStyle::primary: return MelkoTheme::font(TextStyle::subheadline, QFont::Bold);
    case MelkoButtonStyle::secondary: return MelkoTheme::font(TextStyle::subheadline, QFont::DemiBold);
    case MelkoButtonStyle::accessory: return MelkoTheme::font(TextStyle::caption, QFont::DemiBold);
    }
    return MelkoTheme::font(TextStyle::subheadline);
}

// The primary plate is painted in the accent, so its label takes the window's background colour
// for contrast; the other plates carry the normal text colour.
QColor labelColor(MelkoButtonStyle style) {
    return style == MelkoButtonStyle::primary ? MelkoTheme::backgroundBase() : MelkoTheme::textPrimary();
}

// The shadow a button's plate casts, at rest or pressed, dimmed with a disabled button.
ShadowStyle plateShadow(MelkoButtonStyle style, bool pressed, bool enabled) {
    // The choice of plate below repeats the one in paintPlate. Change both together, or a button
    // would cast the shadow of a different plate than it shows.
    ShadowStyle shadow;
    if (style == MelkoButtonStyle::primary) {
        shadow = accentControlSpec(pressed, true).shadow;
    } else {
        const MelkoPanelStyle plate =
            pressed ? MelkoPanelStyle::raised
                    : (style == MelkoButtonStyle::secondary ? MelkoPanelStyle::surface : MelkoPanelStyle::inset);
        shadow = panelSpec(plate, true).shadow;
        if (pressed) shadow.color.setAlphaF(shadow.color.alphaF() * 0.9f);
    }
    // The factors multiply: a secondary button both pressed and disabled keeps 0.9 * 0.6 = 0.54 of
    // the shadow's alpha. The 0.6 equals the opacity drawMelkoButton gives a disabled button.
    if (!enabled) shadow.color.setAlphaF(shadow.color.alphaF() * 0.6f);
    return shadow;
}

void paintPlate(QPainter& p, const QRectF& rect, MelkoButtonStyle style, bool pressed) {
    if (style == MelkoButtonStyle::primary) {
        // The border of a control surface lies half outside: keep it inside the button.
        const double half = accentControlSpec(pressed, true).borderWidth / 2;
        SurfacePainter::paint(p, rect.adjusted(half, half, -half, -half), kButtonRadius,
                              accentControlSpec(pressed, true), false);
        return;
    }
    // Secondary and accessory buttons differ only at rest; pressed, both show the raised plate.
    const MelkoPanelStyle plate =
        pressed ? MelkoPanelStyle::raised
                : (style == MelkoButtonStyle::secondary ? MelkoPanelStyle::surface : MelkoPanelStyle::inset);
    SurfacePainter::paintSkinnedButtonPlate(p, rect, plate, pressed, false);
}

// Fades a styled button between its rest and pressed looks over 0.12 s.
void animatePress(QAbstractButton* button, bool down) {
    // Starts from the stored value, not from a fixed end, so a fade that begins while the button
    // is between looks does not jump.
    const double from = button->property(kPressProperty).toDouble();
    const double to = down ? 1.0 : 0.0;
    if (auto style = buttonStyleOf(button)) {
        const auto insets = QMarginsF();
        // The shadow changes to its final form at once; only the plates and the opacity follow the
        // 120 ms fade.
        SurfaceEffect::of(button)->setShadow(plateShadow(*style, down, button->isEnabled()), kButtonRadius, insets);
    }
    // The callback outlives this call, so it holds a QPointer, which turns null if the button is
    // destroyed before the fade ends.
    QPointer<QAbstractButton> guard(button);
    MelkoMotion::animate(button, from, to, 120, MelkoMotion::easeOut(), [guard](const QVariant& v) {
        if (!guard) return;
        guard->setProperty(kPressProperty, v);
        guard->update();
    });
}

}  // namespace

// Paddings and pressed opacity for each style. The paddings decide the size in sizeFromContents,
// and drawMelkoButton uses the horizontal one again to limit the text.
ButtonLook buttonLook(MelkoButtonStyle style) {
    switch (style) {
    case MelkoButtonStyle::primary: return {16, 10, 0.95};
    case MelkoButtonStyle::secondary: return {14, 9, 0.94};
    case MelkoButtonStyle::accessory: return {10, 6, 0.94};
    }
    return {14, 9, 0.94};
}

// Stores the style by name, then runs unpolish and polish so that the font, shadow and event
// filter are set up for the new value. The button must not be null.
void setMelkoButtonStyle(QAbstractButton* button, MelkoButtonStyle style) {
    // Indexed by the enum's numeric value, so the order here must follow the order of the
    // enumerators.
    static constexpr const char* names[] = {"primary", "secondary", "accessory"};
    button->setProperty(kMelkoButtonStyleProperty, QString::fromLatin1(names[static_cast<int>(style)]));
    button->style()->unpolish(button);
    button->style()->polish(button);
    button->updateGeometry();
    button->update();
}

void setMelkoButtonSymbol(QAbstractButton* button, const QString& symbolName) {
    button->setProperty(kMelkoButtonSymbolProperty, symbolName);
    // A symbol widens the button by its box and gap, so the layout has to ask for the size again;
    // a repaint alone would leave the label cramped.
    button->updateGeometry();
    button->update();
}

// Shows or hides the spinner in the symbol's place. The angle returns to 0 on each change, and the
// animation is a child of the button, so it goes when the button goes.
void setMelkoButtonBusy(QAbstractButton* button, bool busy) {
    // A repeated call with the same value leaves a running spinner alone instead of starting its
    // turn afresh.
    if (melkoButtonBusy(button) == busy) return;
    button->setProperty(kMelkoButtonBusyProperty, busy);
    button->setProperty(kBusyAngleProperty, 0.0);
    // Removes the animation of an earlier busy state; findChild gives null when there is none, and
    // deleting null does nothing.
    delete button->findChild<QVariantAnimation*>(QLatin1String(kBusyMotionName), Qt::FindDirectChildrenOnly);
    // With motion settled no animation is made: the button still counts as busy and draws its arc
    // standing at angle 0.
    if (busy && !MelkoMotion::settled()) {
        auto* turn = new QVariantAnimation(button);
        turn->setObjectName(QLatin1String(kBusyMotionName));
        turn->setStartValue(0.0);
        turn->setEndValue(360.0);
        turn->setDuration(800);
        // Loops without end, one turn every 0.8 s, until setMelkoButtonBusy deletes it or the
        // button is destroyed.
        turn->setLoopCount(-1);
        QObject::connect(turn, &QVariantAnimation::valueChanged, button, [button](const QVariant& v) {
            button->setProperty(kBusyAngleProperty, v);
            button->update();
        });
        turn->start();
    }
    // The spinner takes a symbol's room even on a button without a symbol, so the wanted width can
    // change with the busy state.
    button->updateGeometry();
    button->update();
}

bool melkoButtonBusy(const QAbstractButton* button) {
    return button->property(kMelkoButtonBusyProperty).toBool();
}

namespace {

// An icon made by `make` the first time it is drawn or measured.
class DeferredIconEngine : public QIconEngine {
public:
    explicit DeferredIconEngine(std::function<QIcon()> make) : m_make(std::move(make)) {}
    // The copy takes the maker along with the icon if that has been made already; a copy taken
    // earlier makes its own when first used.
    QIconEngine* clone() const override { return new DeferredIconEngine(*this); }
    // Answers without running the maker. Calling icon() here would create the icon at the first
    // null check and undo the delay, so even a maker that yields an empty icon reports non-null.
    bool isNull() override { return false; }
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return icon().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        return icon().pixmap(size, scale, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return icon().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return icon().availableSizes(mode, state);
    }

private:
    QIcon& icon() {
        // The optional tells "not made yet" from "made but empty", so the maker runs at most once
        // per engine even if it returns a null QIcon.
        if (!m_icon) m_icon = m_make();
        return *m_icon;
    }

    std::function<QIcon()> m_make;
    std::optional<QIcon> m_icon;
};

}  // namespace

// QProxyStyle takes ownership of the Fusion style created here; it supplies whatever the overrides
// below pass on.
MelkoStyle::MelkoStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

QIcon MelkoStyle::standardIcon(StandardPixmap icon, const QStyleOption* option, const QWidget* widget) const {
    // An option describes the moment; only a plain request waits.
    if (option) return QProxyStyle::standardIcon(icon, option, widget);
    // The icon may be drawn long after this call, so the base style and the widget are held by
    // QPointer. If the style is gone the icon is empty; if the widget is gone the base is asked
    // with a null widget.
    return QIcon(
        new DeferredIconEngine([base = QPointer<QStyle>(baseStyle()), icon, at = QPointer<const QWidget>(widget)] {
            return base ? base->standardIcon(icon, nullptr, at.data()) : QIcon();
        }));
}

// Call this before building widgets: a button derives its shortcut from an ampersand when its text
// is set, so the mnemonic switch has to be off by then. The application takes ownership of the
// style.
void MelkoStyle::install(QApplication& app) {
    qt_set_sequence_auto_mnemonic(false);
    app.setStyle(new MelkoStyle);
    app.setPalette(melkoPalette());
    app.setFont(MelkoTheme::font(TextStyle::body));
}

QPalette MelkoStyle::melkoPalette() {
    using namespace MelkoTheme;
    QPalette p;
    // Writes one colour to all three groups, so inactive windows look the same as active ones.
    // Disabled text gets its own colour further down, which must come after these calls or it
    // would be overwritten.
    auto all = [&](QPalette::ColorRole role, const QColor& color) {
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) p.setColor(group, role, color);
    };
    all(QPalette::Window, backgroundBase());
    all(QPalette::WindowText, textPrimary());
    all(QPalette::Base, backgroundWell());
    all(QPalette::AlternateBase, backgroundSurface());
    all(QPalette::Text, textPrimary());
    all(QPalette::Button, backgroundRaised());
    all(QPalette::ButtonText, textPrimary());
    all(QPalette::BrightText, accentBright());
    all(QPalette::Highlight, accent());
    all(QPalette::HighlightedText, backgroundBase());
    all(QPalette::ToolTipBase, backgroundRaised());
    all(QPalette::ToolTipText, textPrimary());
    all(QPalette::PlaceholderText, textTertiary());
    all(QPalette::Link, accentBright());
    all(QPalette::LinkVisited, accent());
    all(QPalette::Light, backgroundRaised().lighter(130));
    all(QPalette::Midlight, backgroundRaised());
    all(QPalette::Mid, backgroundSurface());
    all(QPalette::Dark, backgroundDeep());
    all(QPalette::Shadow, Qt::black);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, textTertiary());
    return p;
}

void MelkoStyle::polish(QPalette& palette) {
    // Replaces the incoming palette whole instead of adjusting it, so the system's colours do not
    // show through.
    palette = melkoPalette();
}

// Prepares a widget when it first takes the style, and again from setMelkoButtonStyle. Running it
// twice is harmless to the filter: Qt keeps one entry per filter object, so events are not handled
// twice and one removal in unpolish is enough.
void MelkoStyle::polish(QWidget* widget) {
    QProxyStyle::polish(widget);
    if (auto style = buttonStyleOf(widget)) {
        widget->setFont(buttonFont(*style));
        // Makes Qt repaint the widget when the pointer enters or leaves it.
        widget->setAttribute(Qt::WA_Hover);
        widget->installEventFilter(this);
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            // Set only when missing, so polishing again does not reset a fade under way.
            if (!button->property(kPressProperty).isValid()) button->setProperty(kPressProperty, 0.0);
            SurfaceEffect::of(button)->setShadow(plateShadow(*style, button->isDown(), button->isEnabled()),
                                                 kButtonRadius);
        }
    }
    if (qobject_cast<QLineEdit*>(widget) || qobject_cast<QSlider*>(widget) || qobject_cast<QScrollBar*>(widget))
        widget->setAttribute(Qt::WA_Hover);
    // Buttons without a style need the filter too, since Return presses them as well.
    if (qobject_cast<QAbstractButton*>(widget)) widget->installEventFilter(this);
    if (takesWheelOnlyWhenFocused(widget)) {
        // The wheel alone never chooses the control.
        if (widget->focusPolicy() == Qt::WheelFocus) widget->setFocusPolicy(Qt::StrongFocus);
        widget->installEventFilter(this);
    }
}

void MelkoStyle::unpolish(QWidget* widget) {
    widget->removeEventFilter(this);
    QProxyStyle::unpolish(widget);
}

// Handles Return and the wheel first, since these can consume the event; the button part only
// observes and lets the event continue to the button.
bool MelkoStyle::eventFilter(QObject* watched, QEvent* event) {
    if (pressedByReturn(watched, event)) {
        // Once per press: a held key does not repeat it.
        if (!static_cast<QKeyEvent*>(event)->isAutoRepeat()) static_cast<QAbstractButton*>(watched)->click();
        return true;
    }
    if (event->type() == QEvent::Wheel && takesWheelOnlyWhenFocused(watched) &&
        !static_cast<QWidget*>(watched)->hasFocus()) {
        // Handled here and left unaccepted: the wheel goes on to the scrolling page around it.
        event->ignore();
        return true;
    }
    auto* button = qobject_cast<QAbstractButton*>(watched);
    if (button && buttonStyleOf(button)) {
        switch (event->type()) {
        case QEvent::EnabledChange:
            // The shadow's strength depends on the enabled state, and this event is what brings it
            // up to date between polishes.
            SurfaceEffect::of(button)->setShadow(
                plateShadow(*buttonStyleOf(button), button->isDown(), button->isEnabled()), kButtonRadius);
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        // Dragging the pointer off a held button lifts it and dragging back lowers it again, so
        // moves can change the down state just as presses do.
        case QEvent::MouseMove:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::FocusOut: {
            // Read the down state once the button has handled the event.
            QPointer<QAbstractButton> guard(button);
            // The stored progress stands in for the last known look: above 0.5 counts as down. The
            // queued call compares it with isDown(), so the many moves that change nothing start
            // no fade.
            const bool wasDown = button->property(kPressProperty).toDouble() > 0.5;
            QMetaObject::invokeMethod(
                button,
                [guard, wasDown] {
                    if (guard && guard->isDown() != wasDown) animatePress(guard, guard->isDown());
                },
                Qt::QueuedConnection);
            break;
        }
        default: break;
        }
    }
    return QProxyStyle::eventFilter(watched, event);
}

// Paints a whole styled button: plate, label or spinner, and focus ring. The widget must carry a
// valid button style, as drawControl checks, because the optional is read without a test.
void MelkoStyle::drawMelkoButton(const QStyleOption* option, QPainter* painter, const QWidget* widget) const {
    const MelkoButtonStyle style = *buttonStyleOf(widget);
    const auto* buttonOption = qstyleoption_cast<const QStyleOptionButton*>(option);
    const bool enabled = option->state & State_Enabled;
    const bool down = enabled && (option->state & (State_Sunken | State_On));
    double press =
        widget->property(kPressProperty).isValid() ? widget->property(kPressProperty).toDouble() : (down ? 1.0 : 0.0);
    // With motion settled the stored progress is ignored and the look follows the option's state
    // directly.
    if (MelkoMotion::settled()) press = down ? 1.0 : 0.0;
    const ButtonLook look = buttonLook(style);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // Combines with the opacity already on the painter. With a pressedOpacity of 0.94, a
    // half-pressed button gets 1 - 0.5 * 0.06 = 0.97, and a disabled one at rest gets 0.6.
    painter->setOpacity(painter->opacity() * (enabled ? 1.0 : 0.6) * (1.0 - press * (1.0 - look.pressedOpacity)));
    const QRectF rect = QRectF(option->rect);
    // The rest plate stays at full strength under the pressed one, which is laid over it at the
    // press value. Fading both would let the background show through in the middle of the fade.
    if (press < 1.0) paintPlate(*painter, rect, style, false);
    if (press > 0.0) {
        painter->save();
        painter->setOpacity(painter->opacity() * press);
        paintPlate(*painter, rect, style, true);
        painter->restore();
    }

    // The label: symbol and text, centred, in the style's colour.
    const QColor color = labelColor(style);
    const QString text = buttonOption ? buttonOption->text : QString();
    const QString symbol = widget->property(kMelkoButtonSymbolProperty).toString();
    const QFontMetricsF metrics(widget->font());
    // The symbol's box is a square as high as the font's line; sizeFromContents reserves the same.
    const double symbolSize = metrics.height();
    const bool busy = widget->property(kMelkoButtonBusyProperty).toBool();
    // A name MelkoIcons does not know counts as no symbol, so it leaves no gap before the text.
    // Busy comes first and needs no symbol name.
    const bool hasSymbol = busy || (!symbol.isEmpty() && MelkoIcons::has(symbol));
    const double textWidth = text.isEmpty() ? 0 : metrics.horizontalAdvance(text);
    const double gap = hasSymbol && !text.isEmpty() ? 6 : 0;
    const double total = (hasSymbol ? symbolSize : 0) + gap + textWidth;
    double x = rect.center().x() - total / 2;
    if (busy) {
        // The spinner at 0.7 of the symbol's box: an arc from 12 % to 76 % of a turn.
        const double side = symbolSize * 0.7, line = std::max(1.5, side / 8);
        const QRectF box(x + (symbolSize - side) / 2, rect.center().y() - side / 2, side, side);
        painter->save();
        // Moves the origin to the spinner's centre before turning and back after it, so the arc
        // turns on the spot and not around the painter's origin.
        painter->translate(box.center());
        painter->rotate(widget->property(kBusyAngleProperty).toDouble());
        painter->translate(-box.center());
        painter->setPen(QPen(color, line, Qt::SolidLine, Qt::RoundCap));
        painter->setBrush(Qt::NoBrush);
        // Qt measures arcs in sixteenths of a degree, anticlockwise from three o'clock, so the
        // negative values run clockwise: start -691, span -3686. The box is inset by half the line
        // so that the stroke stays inside it.
        painter->drawArc(box.adjusted(line / 2, line / 2, -line / 2, -line / 2), int(-0.12 * 360 * 16),
                         int(-0.64 * 360 * 16));
        painter->restore();
        x += symbolSize + gap;
    } else if (hasSymbol) {
        MelkoIcons::paint(*painter, QRectF(x, rect.center().y() - symbolSize / 2, symbolSize, symbolSize), symbol,
                          color, symbolSize);
        x += symbolSize + gap;
    }
    if (!text.isEmpty()) {
        painter->setFont(widget->font());
        painter->setPen(color);
        // The text normally gets its full width; in a button squeezed below its wanted size it
        // ends half a padding before the right edge and is elided. The extra 0.5 below keeps
        // rounding from eliding a text that just fits.
        const QRectF textRect(x, rect.top(), std::min(textWidth, rect.right() - look.padH / 2 - x), rect.height());
        painter->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                          metrics.elidedText(text, Qt::ElideRight, textRect.width() + 0.5));
    }
    // The focus ring, for keyboard focus only.
    if ((option->state & State_HasFocus) && (option->state & State_KeyboardFocusChange))
        SurfacePainter::paintFocusRing(*painter, rect, kButtonRadius);
    painter->restore();
}

void MelkoStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                             const QWidget* widget) const {
    // Takes over the complete push button, so Fusion adds no bevel, label or focus frame of its
    // own. A button without a style, or a null widget, goes to the base.
    if (element == CE_PushButton && buttonStyleOf(widget)) {
        drawMelkoButton(option, painter, widget);
        return;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

void MelkoStyle::drawItemText(QPainter* painter, const QRect& rect, int flags, const QPalette& palette, bool enabled,
                              const QString& text, QPalette::ColorRole textRole) const {
    // Texts are shown literally: "A & B" keeps its ampersand. A label draws its
    // mnemonic only when it has one (a buddy): then the marker is hidden, not underlined.
    const bool labelMnemonic = std::exchange(m_labelMnemonic, false) && (flags & Qt::TextShowMnemonic);
    // With neither flag set, Qt draws an ampersand as a plain character. The hide flag goes back
    // on only for a label with a mnemonic, where the ampersand is a marker and must not appear.
    flags &= ~(Qt::TextShowMnemonic | Qt::TextHideMnemonic);
    if (labelMnemonic) flags |= Qt::TextHideMnemonic;
    QProxyStyle::drawItemText(painter, rect, flags, palette, enabled, text, textRole);
}

void MelkoStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                               const QWidget* widget) const {
    switch (element) {
    case PE_PanelLineEdit: {
        // A line edit without a frame gets neither panel nor ring, so one embedded in another
        // control does not paint a second box.
        if (widget && qobject_cast<const QLineEdit*>(widget) && !static_cast<const QLineEdit*>(widget)->hasFrame())
            return;
        const bool focused = option->state & State_HasFocus;
        const SurfaceSpec spec = textInputSpec(focused, MelkoTheme::accent());
        const double half = spec.borderWidth / 2;
        SurfacePainter::paint(*painter, QRectF(option->rect).adjusted(half, half, -half, -half), 10, spec, false);
        // The panel's path lies half a border inside the widget while the ring follows the outer
        // edge, so its radius grows by that half: 10.5 for a border 1 wide.
        if (focused && (option->state & State_KeyboardFocusChange))
            SurfacePainter::paintFocusRing(*painter, QRectF(option->rect), 10 + half);
        return;
    }
    case PE_FrameLineEdit: return;  // the panel above draws the frame
    case PE_FrameFocusRect: SurfacePainter::paintFocusRing(*painter, QRectF(option->rect), 9); return;
    case PE_PanelTipLabel: {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(MelkoTheme::border(), 1));
        painter->setBrush(MelkoTheme::backgroundRaised());
        // The half-pixel inset centres the 1 px pen on whole pixels; on the bare rectangle the
        // line would straddle two rows and blur.
        painter->drawRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        painter->restore();
        return;
    }
    default: break;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void MelkoStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                    const QWidget* widget) const {
    if (control == CC_Slider) {
        const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option);
        // Vertical sliders fall through to the base style, here as in subControlRect and
        // sizeFromContents. The three must agree, or painting and hit areas would part.
        if (slider && slider->orientation == Qt::Horizontal) {
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            if (!(option->state & State_Enabled)) painter->setOpacity(0.6);
            const QRect groove = subControlRect(CC_Slider, option, SC_SliderGroove, widget);
            const QRect handle = subControlRect(CC_Slider, option, SC_SliderHandle, widget);
            const QRectF track(groove.left(), groove.center().y() - 3, groove.width(), 6);
            painter->setPen(QPen(MelkoTheme::border(), 1));
            painter->setBrush(MelkoTheme::backgroundWell());
            painter->drawRoundedRect(track, 3, 3);
            QRectF filled = track;
            // The fill ends under the middle of the knob, so its rounded end stays hidden behind
            // it.
            filled.setRight(handle.center().x());
            painter->setPen(Qt::NoPen);
            // The gradient is laid over the whole track, not the filled part, so its colours stay
            // in place while the knob moves.
            painter->setBrush(MelkoTheme::accentGradient().over(track));
            painter->drawRoundedRect(filled, 3, 3);
            const bool pressed = slider->state & State_Sunken && slider->activeSubControls & SC_SliderHandle;
            // An 18 px handle leaves a knob of 16 px, drawn as a circle with radius 8.
            const QRectF knob = QRectF(handle).adjusted(1, 1, -1, -1);
            SurfacePainter::paint(*painter, knob, knob.height() / 2, accentControlSpec(pressed, false), false);
            if (option->state & State_HasFocus) {
                // Around the knob, in the room the slider keeps for it.
                const double ring = SurfacePainter::focusRingWidth;
                const QRectF box = knob.adjusted(-ring, -ring, ring, ring);
                SurfacePainter::paintFocusRing(*painter, box, box.height() / 2);
            }
            painter->restore();
            return;
        }
    }
    if (control == CC_ScrollBar) {
        const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (bar) {
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            const QRect slider = subControlRect(CC_ScrollBar, option, SC_ScrollBarSlider, widget);
            const bool active = option->state & (State_MouseOver | State_Sunken);
            // Only the handle is painted, no groove. The bar is 10 px thick, so the inset leaves a
            // pill 6 px thick with radius 3.
            const QRectF handle = QRectF(slider).adjusted(2, 2, -2, -2);
            const double radius = std::min(handle.width(), handle.height()) / 2;
            painter->setPen(Qt::NoPen);
            painter->setBrush(withOpacity(Qt::white, active ? 0.32 : 0.18));
            painter->drawRoundedRect(handle, radius, radius);
            painter->restore();
            return;
        }
    }
    QProxyStyle::drawComplexControl(control, option, painter, widget);
}

QSize MelkoStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                   const QWidget* widget) const {
    if (type == CT_PushButton) {
        if (auto style = buttonStyleOf(widget)) {
            const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
            // The size passed in is ignored and the label measured anew. For example, text 80 wide
            // with a font height of 16 and a symbol needs 80 + 16 + 6 = 102, plus padH on both
            // sides. Rounding up keeps a fractional width from eliding the text.
            const QFontMetricsF metrics(widget->font());
            const QString text = button ? button->text : QString();
            const QString symbol = widget->property(kMelkoButtonSymbolProperty).toString();
            const bool hasSymbol =
                widget->property(kMelkoButtonBusyProperty).toBool() || (!symbol.isEmpty() && MelkoIcons::has(symbol));
            double width = text.isEmpty() ? 0 : metrics.horizontalAdvance(text);
            if (hasSymbol) width += metrics.height() + (text.isEmpty() ? 0 : 6);
            const ButtonLook look = buttonLook(*style);
            return QSize(int(std::ceil(width + 2 * look.padH)), int(std::ceil(metrics.height() + 2 * look.padV)));
        }
    }
    if (type == CT_LineEdit) return QProxyStyle::sizeFromContents(type, option, size, widget) + QSize(8, 8);
    // A menu's title in the bar and each entry of a menu are pointer targets too.
    if (type == CT_MenuBarItem)
        return QProxyStyle::sizeFromContents(type, option, size, widget).expandedTo({leastTargetSize, leastTargetSize});
    if (type == CT_MenuItem) {
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        const QSize natural = QProxyStyle::sizeFromContents(type, option, size, widget);
        // A separator is a line and not something to click, so it keeps its natural height.
        if (item && item->menuItemType == QStyleOptionMenuItem::Separator) return natural;
        return natural.expandedTo({leastTargetSize, leastTargetSize});
    }
    if (type == CT_Slider) {
        // The knob and the focus ring around it.
        const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (slider && slider->orientation == Qt::Horizontal)
            return {size.width(), pixelMetric(PM_SliderLength, option, widget) + 2 * kSliderRingRoom};
    }
    return QProxyStyle::sizeFromContents(type, option, size, widget);
}

int MelkoStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
    switch (metric) {
    case PM_ScrollBarExtent: return 10;
    case PM_ScrollBarSliderMin: return 28;
    case PM_SliderThickness: return 20;
    // Also the knob's diameter: sizeFromContents and subControlRect both read it from here, so the
    // height and the travel follow a change.
    case PM_SliderLength: return 18;
    case PM_DefaultFrameWidth:
        // Applies to line edits alone; other framed widgets keep the base style's frame width. A
        // null widget fails the cast and goes to the base as well.
        if (qobject_cast<const QLineEdit*>(widget)) return 6;
        break;
    default: break;
    }
    return QProxyStyle::pixelMetric(metric, option, widget);
}

int MelkoStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                          QStyleHintReturn* returnData) const {
    switch (hint) {
    case SH_ScrollBar_Transient: return 1;
    case SH_ScrollBar_ContextMenu: return 0;
    case SH_UnderlineShortcut:
        // A label asks only when its text holds a mnemonic for its buddy, right before drawing it.
        m_labelMnemonic = qobject_cast<const QLabel*>(widget) != nullptr;
        return 0;
    default: break;
    }
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

// Gives the places of slider and scroll bar parts. The painting code asks here too, so a change
// moves the picture and the area that answers the mouse together.
QRect MelkoStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl subControl,
                                 const QWidget* widget) const {
    if (control == CC_Slider) {
        // A round knob that travels inside the room of its focus ring, at either end too.
        const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (slider && slider->orientation == Qt::Horizontal &&
            (subControl == SC_SliderGroove || subControl == SC_SliderHandle)) {
            const QRect groove = option->rect.adjusted(kSliderRingRoom, 0, -kSliderRingRoom, 0);
            if (subControl == SC_SliderGroove) return groove;
            const int side = pixelMetric(PM_SliderLength, option, widget);
            // The travel is the groove less the knob. In a slider 200 wide the groove is 192 and
            // the travel 174, so halfway gives 87 and the knob starts at 4 + 87 = 91.
            const int at = sliderPositionFromValue(slider->minimum, slider->maximum, slider->sliderPosition,
                                                   groove.width() - side, slider->upsideDown);
            // QRect::center() rounds down for even heights, which the + 1 makes up for: at height
            // 26 the centre is 12, so the knob starts at 12 - 9 + 1 = 4 and leaves 4 px on either
            // side.
            return {groove.left() + at, option->rect.center().y() - side / 2 + 1, side, side};
        }
    }
    if (control == CC_ScrollBar) {
        // No arrow buttons: the groove is the whole bar.
        const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (bar && (subControl == SC_ScrollBarAddLine || subControl == SC_ScrollBarSubLine)) return {};
        if (bar && (subControl == SC_ScrollBarGroove)) return option->rect;
        if (bar && subControl == SC_ScrollBarSlider) {
            const bool horizontal = bar->orientation == Qt::Horizontal;
            const int length = horizontal ? option->rect.width() : option->rect.height();
            const int range = bar->maximum - bar->minimum;
            // The handle's share of the bar is the page's share of the content. With a range of
            // 900, a page of 100 and a length of 300 it is 30 long; a range of 9900 would give 3,
            // so the minimum of 28 applies. With nothing to scroll it fills the bar, which also
            // avoids dividing by zero.
            const int sliderLength =
                range <= 0 ? length
                           : std::max(pixelMetric(PM_ScrollBarSliderMin, option, widget),
                                      int(double(bar->pageStep) / double(range + bar->pageStep) * length));
            const int start = range <= 0 ? 0
                                         : sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition,
                                                                   length - sliderLength, bar->upsideDown);
            return horizontal
                       ? QRect(option->rect.left() + start, option->rect.top(), sliderLength, option->rect.height())
                       : QRect(option->rect.left(), option->rect.top() + start, option->rect.width(), sliderLength);
        }
        if (bar && (subControl == SC_ScrollBarAddPage || subControl == SC_ScrollBarSubPage)) {
            // The page areas are what the handle leaves free on each side. QRect corners are
            // inclusive, hence the 1 px steps; with the handle at the very start, the area before
            // it comes out empty.
            const QRect slider = subControlRect(control, option, SC_ScrollBarSlider, widget);
            const bool horizontal = bar->orientation == Qt::Horizontal;
            if (subControl == SC_ScrollBarSubPage)
                return horizontal ? QRect(option->rect.topLeft(), QPoint(slider.left() - 1, option->rect.bottom()))
                                  : QRect(option->rect.topLeft(), QPoint(option->rect.right(), slider.top() - 1));
            return horizontal ? QRect(QPoint(slider.right() + 1, option->rect.top()), option->rect.bottomRight())
                              : QRect(QPoint(option->rect.left(), slider.bottom() + 1), option->rect.bottomRight());
        }
    }
    return QProxyStyle::subControlRect(control, option, subControl, widget);
}

QRect MelkoStyle::subElementRect(SubElement element, const QStyleOption* option, const QWidget* widget) const {
    // drawMelkoButton paints its focus ring around the whole button, so the reported rectangle
    // matches it instead of Fusion's inner one.
    if (element == SE_PushButtonFocusRect && buttonStyleOf(widget)) return option->rect;
    // A check box is read out (and clicked) over its whole box: the switch draws its
    // track across it, not a small mark at its side.
    if (element == SE_CheckBoxClickRect) return option->rect;
    return QProxyStyle::subElementRect(element, option, widget);
}

}  // namespace melko
