// The design system's pictures: palette, panels, control surfaces, buttons, backdrop.

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>

#include "ScreenGallery.h"
#include "Views/Components/FocusRing.h"
#include "Views/Components/MelkoDisclosureSection.h"
#include "Views/Components/MelkoLink.h"
#include "Views/Components/MelkoPanel.h"
#include "Views/Components/MelkoSegmentedPicker.h"
#include "Views/Components/MelkoSwitch.h"
#include "Views/Components/MelkoText.h"
#include "Views/Design/MelkoInstrumentBackdrop.h"
#include "Views/Design/MelkoStyle.h"
#include "Views/Design/MelkoTheme.h"
#include "Views/Design/SurfacePainter.h"

namespace melko::screens {
namespace {

// Draws the design system's pictures in two ways: paint functions put the palette, panels and
// control surfaces straight onto a QPainter inside a PaintedWidget, while the button and focus
// ring screens are built from real widgets. Positions in the paint functions are plain numbers
// tied to the sizes registered at the end, so a new entry may need a larger size there. caption is
// their shared text helper; it leaves its font and pen set on the painter. The focus ring screen
// opens a window for each control in turn and shows only the pictures taken of them.
void caption(QPainter& p, const QRectF& rect, const QString& text, const QColor& color = MelkoTheme::textSecondary(),
             int flags = Qt::AlignLeft | Qt::AlignVCenter) {
    p.setFont(MelkoTheme::font(TextStyle::caption, QFont::DemiBold));
    p.setPen(color);
    p.drawText(rect, flags, text);
}

// Gives red, green, blue and then opacity with two decimals: an opaque QColor(90, 90, 90) ends in
// 1.00. Each arg() fills the lowest numbered place left, so the order of the calls matters.
QString describe(const QColor& c) {
    return QStringLiteral("%1, %2, %3  %4").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF(), 0, 'f', 2);
}

// Sets the colours out four to a row, with the gradients below. Colour 5 lands in column 1, row 1,
// at x = 16 + 212 = 228 and y = 16 + 76 = 92. The fourth column's text ends at 852, inside the
// registered width of 860.
void paintPalette(QPainter& p, QSize size) {
    p.fillRect(QRect(QPoint(), size), MelkoTheme::backgroundDeep());
    const auto& colors = MelkoTheme::allColors();
    const int columns = 4;
    const double cellW = 200;
    const double cellH = 64;
    for (std::size_t i = 0; i < colors.size(); ++i) {
        const double x = 16 + double(i % columns) * (cellW + 12);
        const double y = 16 + double(i / columns) * (cellH + 12);
        // 56 by 64 is exactly 7 by 8 checker squares of 8, so another swatch size needs new loop
        // limits below.
        const QRectF swatch(x, y, 56, cellH);
        // A mid-grey checker under each swatch shows its opacity.
        for (int cy = 0; cy < 8; ++cy)
            for (int cx = 0; cx < 7; ++cx)
                p.fillRect(QRectF(x + cx * 8, y + cy * 8, 8, 8),
                           (cx + cy) % 2 ? QColor(90, 90, 90) : QColor(60, 60, 60));
        p.fillRect(swatch, colors[i].color());
        // caption() changes the pen, so it is set again for each swatch. The brush is switched off
        // because drawRect would fill the swatch with it.
        p.setPen(QPen(withOpacity(Qt::white, 0.2), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(swatch);
        caption(p, QRectF(x + 64, y + 8, cellW - 64, 20), QString::fromLatin1(colors[i].name),
                MelkoTheme::textPrimary());
        caption(p, QRectF(x + 64, y + 30, cellW - 64, 20), describe(colors[i].color()));
    }
    const auto& gradients = MelkoTheme::allGradients();
    // Adding columns - 1 rounds the whole-number division up, so a part-filled last row counts: 9
    // colours give 12 / 4 = 3 rows, and the gradients start at 16 + 228 + 8 = 252.
    const double rows = double((colors.size() + columns - 1) / columns);
    const double top = 16 + rows * (cellH + 12) + 8;
    for (std::size_t i = 0; i < gradients.size(); ++i) {
        const double x = 16 + double(i % 3) * 276;
        const double y = top + double(i / 3) * 84;
        const QRectF swatch(x, y, 120, 64);
        p.fillRect(swatch, gradients[i].gradient().over(swatch));
        caption(p, QRectF(x + 128, y + 8, 140, 20), QString::fromLatin1(gradients[i].name), MelkoTheme::textPrimary());
    }
}

// One row per style, plain on the left and selected on the right. Rows are 110 apart, so a seventh
// ends at 40 + 660 + 76 = 776 and an eighth would pass the registered height of 820.
void paintPanels(QPainter& p, QSize size) {
    MelkoInstrumentBackdrop::paint(p, QRectF(QPoint(), size));
    for (std::size_t i = 0; i < allPanelStyles.size(); ++i) {
        for (int selected = 0; selected < 2; ++selected) {
            const QRectF rect(40 + selected * 300, 40 + double(i) * 110, 250, 76);
            SurfacePainter::paint(p, rect, 20, panelSpec(allPanelStyles[i], selected == 1));
            // True means dark text. The choice is made by name and not worked out from the spec,
            // so a new style whose fill needs dark text has to be added here.
            const bool dark =
                allPanelStyles[i] == MelkoPanelStyle::accent || allPanelStyles[i] == MelkoPanelStyle::brass;
            caption(p, rect.adjusted(16, 0, -16, 0),
                    QString::fromLatin1(panelStyleName(allPanelStyles[i])) + (selected ? " · selected" : ""),
                    dark ? MelkoTheme::backgroundBase() : MelkoTheme::textPrimary());
        }
    }
}

// One sample in a row of paintControls. The radius stands beside the spec because
// SurfacePainter::paint takes it separately. The label is a bare pointer, so its text must outlive
// the sample, as a literal does.
struct ControlCase {
    const char* label;
    SurfaceSpec spec;
    double radius;
};

// Each row takes 24 for its title, 48 for the surfaces and 28 of gap, so rows start 100 apart.
// Samples stand 200 apart: a fourth ends at 800, and a fifth would run past the registered width
// of 860.
void paintControls(QPainter& p, QSize size) {
    MelkoInstrumentBackdrop::paint(p, QRectF(QPoint(), size));
    const QColor red = MelkoTheme::error();
    const std::vector<std::pair<const char*, std::vector<ControlCase>>> rows = {
        {"accent control",
         {{"at rest", accentControlSpec(false, false), 14},
          {"emphasized", accentControlSpec(false, true), 14},
          {"pressed", accentControlSpec(true, true), 14}}},
        {"prompt card", {{"at rest", promptCardSpec(false), 20}, {"hovered", promptCardSpec(true), 20}}},
        {"rail control", {{"at rest", railControlSpec(false), 16}, {"hovered", railControlSpec(true), 16}}},
        {"selectable row",
         {{"not selected", selectableRowSpec(false, MelkoTheme::info(), false), 20},
          {"selected", selectableRowSpec(true, MelkoTheme::info(), false), 20},
          {"prominent", selectableRowSpec(true, MelkoTheme::accent(), true), 20},
          {"prominent, red tint", selectableRowSpec(true, red, true), 20}}},
        {"text input",
         {{"not focused", textInputSpec(false, MelkoTheme::accent()), 18},
          {"focused", textInputSpec(true, MelkoTheme::accent()), 18}}},
        {"accent bubble", {{"one look", accentBubbleSpec(), 18}}},
    };
    double y = 24;
    for (const auto& [title, cases] : rows) {
        caption(p, QRectF(24, y, 200, 18), QString::fromLatin1(title).toUpper(), MelkoTheme::accentBright());
        y += 24;
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const QRectF rect(24 + double(i) * 200, y, 176, 48);
            SurfacePainter::paint(p, rect, cases[i].radius, cases[i].spec);
            // Here the fill itself decides: a first colour with green above 200 counts as light
            // and gets dark text, while 200 itself does not. The fill must hold at least one
            // colour, since front() needs one.
            const bool dark = cases[i].spec.fill.colors.front().green() > 200;
            caption(p, rect, QString::fromLatin1(cases[i].label),
                    dark ? MelkoTheme::backgroundBase() : MelkoTheme::textPrimary(), Qt::AlignCenter);
        }
        y += 48 + 28;
    }
}

QWidget* buttons() {
    auto* stage = new MelkoInstrumentBackdrop;
    auto* grid = new QGridLayout(stage);
    grid->setContentsMargins(32, 32, 32, 32);
    grid->setHorizontalSpacing(28);
    grid->setVerticalSpacing(26);
    const char* states[] = {"at rest", "pressed", "disabled"};
    for (int column = 0; column < 3; ++column) {
        auto* header = new QLabel(QString::fromLatin1(states[column]).toUpper());
        header->setFont(MelkoTheme::font(TextStyle::caption, QFont::Bold));
        QPalette palette = header->palette();
        palette.setColor(QPalette::WindowText, MelkoTheme::accentBright());
        header->setPalette(palette);
        grid->addWidget(header, 0, column + 1);
    }
    const std::pair<const char*, MelkoButtonStyle> styles[] = {
        {"primary", MelkoButtonStyle::primary},
        {"secondary", MelkoButtonStyle::secondary},
        {"accessory", MelkoButtonStyle::accessory},
    };
    int row = 1;
    for (const auto& [name, style] : styles) {
        auto* label = new QLabel(QString::fromLatin1(name));
        grid->addWidget(label, row, 0);
        for (int column = 0; column < 3; ++column) {
            auto* button = new QPushButton(style == MelkoButtonStyle::accessory ? "Refresh" : "Install Melko");
            setMelkoButtonStyle(button, style);
            if (style == MelkoButtonStyle::accessory) setMelkoButtonSymbol(button, QStringLiteral("arrow.clockwise"));
            // setDown only changes the look; QAbstractButton sends no pressed or clicked signal
            // for it.
            if (column == 1) button->setDown(true);
            if (column == 2) button->setEnabled(false);
            grid->addWidget(button, row, column + 1, Qt::AlignLeft);
        }
        ++row;
    }
    auto* symbolOnly = new QPushButton;
    setMelkoButtonStyle(symbolOnly, MelkoButtonStyle::secondary);
    setMelkoButtonSymbol(symbolOnly, QStringLiteral("doc.on.doc"));
    grid->addWidget(new QLabel(QStringLiteral("symbol only")), row, 0);
    grid->addWidget(symbolOnly, row, 1, Qt::AlignLeft);
    // After the loop row is 4 and holds the symbol-only button, so the empty row 5 and column 4
    // take the spare space.
    grid->setRowStretch(row + 1, 1);
    grid->setColumnStretch(4, 1);
    return stage;
}

// `control` with the keyboard's focus, on a panel of `surface`: drawn in a window of
// its own (only the active window's control holds the focus), kept as a picture.
QPixmap focusedPicture(QWidget* control, MelkoPanelStyle surface) {
    // Without a parent this is a window of its own. Adding the control to the panel makes it part
    // of that window, which owns it from then on.
    auto* stage = new MelkoInstrumentBackdrop;
    auto* column = new QVBoxLayout(stage);
    column->setContentsMargins(10, 10, 10, 10);
    auto* panel = new MelkoPanel(surface, false, 16, 20);
    panel->contentLayout()->addWidget(control);
    column->addWidget(panel);
    stage->show();
    stage->activateWindow();
    // A window becomes active some time after the request, once events have run. Before that,
    // setFocus() would only mark the widget that is to get the focus later.
    settle([stage] { return QApplication::activeWindow() == stage; }, 1000);
    // Tab brings the focus: whatever took it as the window opened gives it up first.
    if (QWidget* first = QApplication::focusWidget()) first->clearFocus();
    // Qt sets this itself when a key press moves the focus, and passes it on to styles that draw
    // focus marks only for keyboard users. No key is pressed here, so it is set by hand.
    stage->setAttribute(Qt::WA_KeyboardFocusChange);
    // The control, or the part of it that Tab stops at (a disclosure section's header).
    QWidget* target = control;
    // TabFocus is one bit of the policy and StrongFocus contains it, so the test accepts both.
    // findChildren searches the whole tree below the control and the first match wins; with no
    // match the control itself stays the target.
    if (!(control->focusPolicy() & Qt::TabFocus))
        for (QWidget* part : control->findChildren<QWidget*>())
            if (part->focusPolicy() & Qt::TabFocus) {
                target = part;
                break;
            }
    target->setFocus(Qt::TabFocusReason);
    settle([target] { return target->hasFocus(); }, 1000);
    // Handling events may post more of them, such as repaints after a layout change; the extra
    // rounds let those through before the picture is taken.
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    const QPixmap picture = stage->grab();
    // The pixmap does not depend on the window, so the window can go. The control goes with it:
    // callers must not use it after this call.
    delete stage;
    QApplication::processEvents();
    return picture;
}

// The keyboard's ring on each kind of control, on the surfaces they stand on.
QWidget* focusRings() {
    auto* stage = new MelkoInstrumentBackdrop;
    auto* grid = new QGridLayout(stage);
    grid->setContentsMargins(24, 24, 24, 24);
    grid->setHorizontalSpacing(20);
    grid->setVerticalSpacing(8);
    const auto button = [](const char* text, MelkoButtonStyle style, const char* symbol = nullptr) {
        auto* b = new QPushButton(QString::fromLatin1(text));
        setMelkoButtonStyle(b, style);
        if (symbol) setMelkoButtonSymbol(b, QString::fromLatin1(symbol));
        return b;
    };
    const auto toggle = [](bool on) {
        auto* s = new MelkoSwitch;
        s->setChecked(on);
        return s;
    };
    const auto slider = [] {
        auto* s = new QSlider(Qt::Horizontal);
        s->setRange(1, 24);
        s->setValue(2);
        s->setMinimumWidth(220);
        return s;
    };
    const auto page = [] {
        auto* scroll = new QScrollArea;
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->viewport()->setAutoFillBackground(false);
        FocusRing::of(scroll)->setRadius(20);
        auto* text = new MelkoText(QStringLiteral("A page that scrolls from the keyboard: its ring runs along its "
                                                  "edge while its texts pass under it."),
                                   MelkoTheme::font(TextStyle::callout), MelkoTheme::textSecondary());
        text->setWrap(true);
        auto* body = new QWidget;
        auto* column = new QVBoxLayout(body);
        column->setContentsMargins(16, 12, 16, 12);
        column->addWidget(text);
        scroll->setWidget(body);
        // Has to follow setWidget, which turns the body's background filling on. With the
        // viewport's filling off as well, the panel shows through.
        body->setAutoFillBackground(false);
        scroll->setFixedSize(280, 72);
        return scroll;
    };
    // Holds factories and not widgets: focusedPicture deletes the control it is given, and this
    // way each one is made just before its picture is taken.
    const std::vector<std::tuple<const char*, MelkoPanelStyle, std::function<QWidget*()>>> cases = {
        {"primary button", MelkoPanelStyle::surface,
         [=] { return button("Install Update", MelkoButtonStyle::primary); }},
        {"secondary button", MelkoPanelStyle::surface, [=] { return button("Reset", MelkoButtonStyle::secondary); }},
        {"accessory button", MelkoPanelStyle::raised,
         [=] { return button("Refresh", MelkoButtonStyle::accessory, "arrow.clockwise"); }},
        {"switch, off", MelkoPanelStyle::surface, [=] { return toggle(false); }},
        {"switch, on", MelkoPanelStyle::surface, [=] { return toggle(true); }},
        {"slider", MelkoPanelStyle::surface, slider},
        {"slider at its end", MelkoPanelStyle::raised,
         [=] {
             // 1 is the lower end of the range set in slider, so the handle and its ring stand at
             // the very end of the groove.
             QSlider* s = slider();
             s->setValue(1);
             return s;
         }},
        {"field", MelkoPanelStyle::surface, [] { return new QLineEdit(QStringLiteral("http://localhost:1234")); }},
        {"segmented picker", MelkoPanelStyle::surface,
         [] {
             return new MelkoSegmentedPicker(
                 {QStringLiteral("Dezeda"), QStringLiteral("OpenRouter"), QStringLiteral("LM Studio")}, 2);
         }},
        {"disclosure header", MelkoPanelStyle::surface,
         [] { return new MelkoDisclosureSection(QStringLiteral("Open Source Licenses")); }},
        {"link", MelkoPanelStyle::surface,
         [] {
             return new MelkoLink(QStringLiteral("Create or manage keys at OpenRouter"),
                                  MelkoTheme::font(TextStyle::caption));
         }},
        {"scrolling page", MelkoPanelStyle::inset, page},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& [name, surface, make] = cases[i];
        // A case takes two grid rows, title above picture: case 7 has row 4 and column 1, with its
        // picture in row 5.
        const int row = int(i / 3) * 2, col = int(i % 3);
        auto* label = new QLabel(QString::fromLatin1(name).toUpper());
        label->setFont(MelkoTheme::font(TextStyle::caption, QFont::Bold));
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, MelkoTheme::accentBright());
        label->setPalette(palette);
        grid->addWidget(label, row, col);
        auto* picture = new QLabel;
        picture->setPixmap(focusedPicture(make(), surface));
        grid->addWidget(picture, row + 1, col, Qt::AlignLeft | Qt::AlignTop);
    }
    // The first row below the pictures, in whole numbers: 12 cases give 14 / 3 * 2 = 8, and 13
    // would give 10.
    grid->setRowStretch(int(cases.size() + 2) / 3 * 2, 1);
    grid->setColumnStretch(3, 1);
    return stage;
}

// Passes on builders only, as no widget may be made before the QApplication. The paint functions
// are wrapped in a PaintedWidget because a builder has to return a widget, while they take a
// painter and a size.
const bool designRegistered = [] {
    registerScreen(QStringLiteral("design-palette"),
                   {{QStringLiteral("all"), {860, 820}, [] { return new PaintedWidget(paintPalette); }}});
    registerScreen(QStringLiteral("design-panels"),
                   {{QStringLiteral("all"), {620, 820}, [] { return new PaintedWidget(paintPanels); }}});
    registerScreen(QStringLiteral("design-controls"),
                   {{QStringLiteral("all"), {860, 560}, [] { return new PaintedWidget(paintControls); }}});
    registerScreen(QStringLiteral("design-buttons"), {{QStringLiteral("all"), {620, 300}, buttons}});
    registerScreen(QStringLiteral("design-focus-rings"), {{QStringLiteral("all"), {}, focusRings}});
    registerScreen(QStringLiteral("design-backdrop"),
                   {{QStringLiteral("window"), {1000, 640}, [] { return new MelkoInstrumentBackdrop; }},
                    {QStringLiteral("narrow"), {300, 480}, [] { return new MelkoInstrumentBackdrop; }}});
    return true;
}();

}  // namespace
}  // namespace melko::screens
