// The design system as data and as pixels: palette, text styles, panel and
// control specs, the painter's layers and shadow cache, icons, motion.

#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QStyleFactory>
#include <QVariantAnimation>

#include "Models/Shell/SidebarBadge.h"
#include "Views/Design/MelkoIcons.h"
#include "Views/Design/MelkoInstrumentBackdrop.h"
#include "Views/Design/MelkoMotion.h"
#include "Views/Design/MelkoStyle.h"
#include "Views/Design/MelkoTheme.h"
#include "Views/Design/PaneAccentColor.h"
#include "Views/Design/SurfacePainter.h"
#include "Views/Design/SurfaceSpec.h"
#include "Views/Shell/SidebarColors.h"
#include "icon/MelkoIcon.h"

namespace melko {
namespace {

// The alpha is given as a fraction from 0 to 1, so the tables below can state it the way a spec
// does, for instance 0.18 rather than 46 of 255. Left out, it gives an opaque colour.
QColor rgba(int r, int g, int b, double a = 1.0) {
    QColor c(r, g, b);
    c.setAlphaF(float(a));
    return c;
}

// Red, green and blue must match exactly, while alpha may be off by 0.002. That is just over half
// of one 8-bit step (1/510, about 0.00196), so an alpha that went through 0 to 255 still passes:
// 0.18 becomes 46/255, about 0.1804. The checks do not stop at the first mismatch, so one run
// reports each wrong channel together with the label in `what`.
void expectColor(const QColor& actual, const QColor& expected, const std::string& what) {
    EXPECT_EQ(actual.red(), expected.red()) << what;
    EXPECT_EQ(actual.green(), expected.green()) << what;
    EXPECT_EQ(actual.blue(), expected.blue()) << what;
    EXPECT_NEAR(actual.alphaF(), expected.alphaF(), 0.002) << what;
}

// The expected rows are paired with `allColors()` by index, so this pins the order and the names
// of the palette as well as its values. A colour added to the palette needs a row here at the same
// position.
TEST(MelkoTheme, PaletteValues) {
    const struct {
        const char* name;
        QColor expected;
    } cases[] = {
        {"backgroundDeep", rgba(8, 17, 24)},
        {"backgroundBase", rgba(14, 24, 34)},
        {"backgroundSurface", rgba(23, 38, 52)},
        {"backgroundRaised", rgba(34, 53, 72)},
        {"backgroundDisplay", rgba(11, 20, 26)},
        {"backgroundWell", rgba(9, 16, 23)},
        {"accent", rgba(124, 207, 57)},
        {"accentBright", rgba(207, 253, 119)},
        {"accentSubtle", rgba(124, 207, 57, 0.18)},
        {"accentGlow", rgba(124, 207, 57, 0.35)},
        {"brass", rgba(150, 190, 71)},
        {"copper", rgba(79, 143, 43)},
        {"teal", rgba(111, 214, 217)},
        {"textPrimary", rgba(245, 238, 223)},
        {"textSecondary", rgba(181, 187, 194)},
        {"textTertiary", rgba(109, 120, 133)},
        {"border", rgba(255, 255, 255, 0.10)},
        {"borderFocused", rgba(124, 207, 57, 0.55)},
        {"separator", rgba(255, 255, 255, 0.07)},
        {"success", rgba(118, 214, 114)},
        {"error", rgba(241, 107, 96)},
        {"warning", rgba(243, 196, 84)},
        {"info", rgba(111, 214, 217)},
        {"focusRing", rgba(207, 253, 119)},
        {"focusRingShade", rgba(8, 17, 24)},
    };
    const auto& all = MelkoTheme::allColors();
    // This must stop the test when the sizes differ, because the loop uses the palette's index to
    // read `cases` and would run past its end.
    ASSERT_EQ(all.size(), std::size(cases));
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_STREQ(all[i].name, cases[i].name);
        expectColor(all[i].color(), cases[i].expected, cases[i].name);
    }
    // `info` and `teal` are two names for one colour and have to change together. `border` and
    // `separator` are both white and differ only in alpha, 0.10 against 0.07, so the next check
    // keeps them from being merged.
    EXPECT_EQ(MelkoTheme::info(), MelkoTheme::teal());
    EXPECT_NE(MelkoTheme::border(), MelkoTheme::separator());
    // Read twice, the same object.
    EXPECT_EQ(&MelkoTheme::accent(), &MelkoTheme::accent());
}

TEST(MelkoTheme, HexMasksAndGradients) {
    // The bytes are red, green, blue from high to low: 0x7C is 124, 0xCF is 207 and 0x39 is 57,
    // which are the accent's channels in the palette table.
    EXPECT_EQ(colorFromHex(0x7CCF39), MelkoTheme::accent());
    // Zero must give a valid, opaque black, not an invalid or transparent colour. An invalid
    // QColor would not compare equal to either of these.
    EXPECT_EQ(colorFromHex(0), QColor(0, 0, 0));
    EXPECT_EQ(colorFromHex(0), QColor(Qt::black));
    // Bits above 24 are ignored.
    EXPECT_EQ(colorFromHex(0xFF7CCF39u), MelkoTheme::accent());
    // With all 32 bits set the result is still plain opaque white, so the top byte is neither read
    // as alpha nor carried into red.
    EXPECT_EQ(colorFromHex(0xFFFFFFFFu), QColor(Qt::white));

    const auto stops = MelkoTheme::windowGradient().stops();
    // Stops the test before `stops[1]` and `stops[2]` are read from a shorter list.
    ASSERT_EQ(stops.size(), 3u);
    // With three colours, the middle one sits halfway, as even spacing gives it.
    EXPECT_DOUBLE_EQ(stops[1].first, 0.5);
    EXPECT_EQ(stops[2].second, QColor(6, 9, 15));
    EXPECT_EQ(MelkoTheme::windowGradient().endPoint, UnitPoint::bottomTrailing);
    // The inset gradient is darker at the top than at the bottom.
    const auto inset = MelkoTheme::insetGradient().stops();
    EXPECT_LT(inset.front().second.lightness(), inset.back().second.lightness());
    // The order of the colours matters here: the vector comparison fails if the same three are
    // listed from dark to bright.
    EXPECT_EQ(MelkoTheme::accentGradient().colors,
              (std::vector<QColor>{MelkoTheme::accentBright(), MelkoTheme::accent(), MelkoTheme::copper()}));
    EXPECT_EQ(MelkoTheme::allGradients().size(), 9u);

    // Laid over a rectangle, the unit points land on its corners.
    const QLinearGradient laid = MelkoTheme::panelGradient().over(QRectF(10, 20, 100, 50));
    // The gradient's unit points are scaled by the rectangle's size and then moved by its origin.
    // Point (0, 0) gives (10, 20), and (1, 1) gives (10 + 100, 20 + 50) = (110, 70). A rectangle
    // away from the origin is used so that a forgotten offset shows up.
    EXPECT_EQ(laid.start(), QPointF(10, 20));
    EXPECT_EQ(laid.finalStop(), QPointF(110, 70));

    EXPECT_EQ(MelkoTheme::shadowCard().radius, 20);
    EXPECT_EQ(MelkoTheme::shadowCard().y, 10);
    EXPECT_NEAR(MelkoTheme::shadowCard().color.alphaF(), 0.38, 0.002);
}

TEST(MelkoTheme, TextStylesAndFixedFont) {
    const struct {
        TextStyle style;
        double size;
        QFont::Weight weight;
    } cases[] = {
        {TextStyle::largeTitle, 26, QFont::Normal}, {TextStyle::title3, 15, QFont::Normal},
        {TextStyle::headline, 13, QFont::Bold},     {TextStyle::subheadline, 11, QFont::Normal},
        {TextStyle::body, 13, QFont::Normal},       {TextStyle::callout, 12, QFont::Normal},
        {TextStyle::caption, 10, QFont::Normal},    {TextStyle::caption2, 10, QFont::Normal},
    };
    // Each style is checked three ways: the size and weight in its spec, the pixel size of the
    // font built from it, and a weight passed by the caller, which must replace the style's own.
    // The sizes are whole numbers, so the cast to int loses nothing.
    for (const auto& c : cases) {
        EXPECT_EQ(MelkoTheme::textStyleSpec(c.style), (MelkoTheme::TextStyleSpec{c.size, c.weight}));
        EXPECT_EQ(MelkoTheme::font(c.style).pixelSize(), int(c.size));
        EXPECT_EQ(MelkoTheme::font(c.style, QFont::DemiBold).weight(), QFont::DemiBold);
    }
    // The fixed face is what code and readouts rely on: every glyph advances the same
    // (whatever the machine's font list says of the face it resolves to).
    const QFont menlo = MelkoTheme::namedFont(QStringLiteral("Menlo"), 12);
    // Asking for the face by name has to end at the same family as asking for the monospaced
    // design, so both routes give text that lines up.
    EXPECT_EQ(menlo.family(), MelkoTheme::systemFont(12, QFont::Normal, FontDesign::monospaced).family());
    const QFontMetricsF fixed(menlo);
    // Eight of the narrowest letters set the reference width, and the wide letters, dots and
    // digits below must match it. The 0.5 tolerance applies to the whole run, about 0.06 for each
    // glyph, so a proportional face cannot pass.
    const double narrow = fixed.horizontalAdvance(QStringLiteral("iiiiiiii"));
    // Without this, a font that measures every run as zero wide would pass the comparisons below.
    EXPECT_GT(narrow, 0);
    for (const char* run : {"WWWWWWWW", "mmmmmmmm", "........", "00000000"})
        EXPECT_NEAR(fixed.horizontalAdvance(QLatin1String(run)), narrow, 0.5) << run;
    EXPECT_NEAR(melkoTracking(MelkoTheme::font(TextStyle::caption), 1.8).letterSpacing(), 1.8, 0.01);
}

// Each row gives what one style must look like unselected. The loop then derives the selected look
// from the same row, so the table needs no second set of entries.
TEST(SurfaceSpec, PanelStylesTable) {
    const QColor white06 = rgba(255, 255, 255, 0.06);
    const struct {
        MelkoPanelStyle style;
        bool seam;
        bool rails;
        bool scan;
        double highlight;
        QColor shadow;
        double radius;
        double y;
    } cases[] = {
        {MelkoPanelStyle::surface, false, false, false, 0.14, rgba(0, 0, 0, 0.38), 20, 10},
        {MelkoPanelStyle::raised, false, false, false, 0.14, rgba(0, 0, 0, 0.38), 20, 10},
        {MelkoPanelStyle::inset, true, true, false, 0.14, rgba(0, 0, 0, 0.38), 20, 10},
        {MelkoPanelStyle::accent, true, true, false, 0.22, rgba(124, 207, 57, 0.16), 16, 10},
        {MelkoPanelStyle::brass, true, true, false, 0.22, rgba(0, 0, 0, 0.38), 20, 10},
        {MelkoPanelStyle::display, true, true, true, 0.10, rgba(111, 214, 217, 0.10), 10, 4},
        {MelkoPanelStyle::sidebar, false, false, false, 0.14, rgba(0, 0, 0, 0.38), 20, 10},
    };
    for (const auto& c : cases) {
        const std::string name = panelStyleName(c.style);
        const SurfaceSpec spec = panelSpec(c.style, false);
        // Seam and rails are optional parts of the spec. The table records only whether they are
        // present; the colours for the inset and display styles are checked after the loop.
        EXPECT_EQ(spec.innerSeam.has_value(), c.seam) << name;
        EXPECT_EQ(spec.rails.has_value(), c.rails) << name;
        EXPECT_EQ(spec.scanLines, c.scan) << name;
        EXPECT_DOUBLE_EQ(spec.highlightOpacity, c.highlight) << name;
        expectColor(spec.shadow.color, c.shadow, name);
        EXPECT_EQ(spec.shadow.radius, c.radius) << name;
        EXPECT_EQ(spec.shadow.y, c.y) << name;
        EXPECT_EQ(spec.borderWidth, 1.0) << name;
        // Panels clip their painting to the outline, while the control specs further down must
        // not. The painter's border test shows the difference in pixels.
        EXPECT_TRUE(spec.clipsToOutline) << name;

        // Selection changes the outline and the shadow colour, nothing else.
        const SurfaceSpec selected = panelSpec(c.style, true);
        // The display panel keeps a fainter selection than the rest: its border has alpha 0.34
        // instead of 0.8 and its shadow 0.14 instead of 0.22.
        const bool display = c.style == MelkoPanelStyle::display;
        expectColor(selected.border, rgba(124, 207, 57, display ? 0.34 : 0.8), name + " selected");
        EXPECT_EQ(selected.borderWidth, 1.4);
        expectColor(selected.shadow.color, rgba(124, 207, 57, display ? 0.14 : 0.22), name + " selected");
        // The three fields that selection may change are put back to their unselected values, and
        // then the specs are compared as a whole. A selection that also altered the fill, the
        // rails or the shadow's radius would fail here without a check of its own.
        SurfaceSpec same = selected;
        same.border = spec.border;
        same.borderWidth = spec.borderWidth;
        same.shadow.color = spec.shadow.color;
        EXPECT_EQ(same, spec) << name;
    }
    const SurfaceSpec inset = panelSpec(MelkoPanelStyle::inset, false);
    expectColor(inset.rails->top, white06, "inset top rail");
    expectColor(inset.rails->bottom, rgba(0, 0, 0, 0.18), "inset bottom rail");
    expectColor(*inset.innerSeam, rgba(0, 0, 0, 0.18), "inset seam");
    const SurfaceSpec display = panelSpec(MelkoPanelStyle::display, false);
    expectColor(display.border, rgba(111, 214, 217, 0.28), "display border");
    expectColor(*display.innerSeam, rgba(111, 214, 217, 0.18), "display seam");
    expectColor(display.rails->top, rgba(111, 214, 217, 0.12), "display top rail");
    expectColor(display.rails->bottom, rgba(0, 0, 0, 0.28), "display bottom rail");
    // A red tint on a selected panel.
    expectColor(panelSpec(MelkoPanelStyle::raised, true, MelkoTheme::error()).border, rgba(241, 107, 96, 0.8), "red");
}

// Each row calls a spec function in place and lists the result it must have, so a new control
// state is one more row. The fill colours run from the start of the gradient to its end.
TEST(SurfaceSpec, ControlSurfacesTable) {
    // The tint is red so that it stands apart from the green accent. It shows where a tint is
    // used: the prominent row keeps its green fill and takes red only in the shadow, the
    // unselected row ignores it, and the unfocused input already has it faintly in its shadow.
    const QColor red = MelkoTheme::error();
    const struct {
        const char* what;
        SurfaceSpec spec;
        std::vector<QColor> fill;
        QColor border;
        double width;
        double highlight;
        ShadowStyle shadow;
    } cases[] = {
        {"accent rest",
         accentControlSpec(false, false),
         {rgba(207, 253, 119, 0.96), rgba(124, 207, 57, 0.98), rgba(79, 143, 43, 0.94)},
         rgba(255, 255, 255, 0.20),
         1.1,
         0.18,
         {rgba(124, 207, 57, 0.22), 14, 8}},
        {"accent emphasized",
         accentControlSpec(false, true),
         {rgba(207, 253, 119, 1.0), rgba(124, 207, 57, 0.98), rgba(79, 143, 43, 0.94)},
         rgba(255, 255, 255, 0.20),
         1.1,
         0.18,
         {rgba(124, 207, 57, 0.30), 14, 8}},
        {"accent pressed",
         accentControlSpec(true, false),
         {rgba(124, 207, 57, 0.96), rgba(79, 143, 43, 0.96)},
         rgba(255, 255, 255, 0.12),
         1.0,
         0.08,
         {rgba(124, 207, 57, 0.14), 6, 3}},
        {"prompt rest",
         promptCardSpec(false),
         {rgba(34, 53, 72, 0.88), rgba(23, 38, 52, 0.92)},
         rgba(255, 255, 255, 0.08),
         1.0,
         0.08,
         {rgba(0, 0, 0, 0.14), 10, 6}},
        {"prompt hovered",
         promptCardSpec(true),
         {rgba(34, 53, 72, 0.94), rgba(23, 38, 52, 0.96)},
         rgba(255, 255, 255, 0.14),
         1.2,
         0.12,
         {rgba(0, 0, 0, 0.24), 18, 10}},
        {"rail rest",
         railControlSpec(false),
         {rgba(34, 53, 72, 0.84), rgba(23, 38, 52, 0.92)},
         rgba(255, 255, 255, 0.08),
         1.0,
         0.08,
         {rgba(0, 0, 0, 0.10), 8, 5}},
        {"rail hovered",
         railControlSpec(true),
         {rgba(34, 53, 72, 0.96), rgba(23, 38, 52, 0.98)},
         rgba(124, 207, 57, 0.28),
         1.2,
         0.12,
         {rgba(0, 0, 0, 0.18), 14, 5}},
        {"row",
         selectableRowSpec(false, red, false),
         {rgba(34, 53, 72, 0.92), rgba(23, 38, 52, 0.98)},
         rgba(255, 255, 255, 0.08),
         1.0,
         0.08,
         {rgba(0, 0, 0, 0.10), 8, 4}},
        {"row selected",
         selectableRowSpec(true, red, false),
         {rgba(34, 53, 72, 0.98), rgba(23, 38, 52, 0.98)},
         rgba(241, 107, 96, 0.52),
         1.2,
         0.14,
         {rgba(241, 107, 96, 0.10), 14, 6}},
        {"row prominent red",
         selectableRowSpec(true, red, true),
         {rgba(207, 253, 119, 0.98), rgba(124, 207, 57, 0.98), rgba(79, 143, 43, 0.94)},
         rgba(255, 255, 255, 0.18),
         1.2,
         0.14,
         {rgba(241, 107, 96, 0.18), 14, 6}},
        {"input",
         textInputSpec(false, red),
         {rgba(11, 20, 26, 0.98), rgba(9, 16, 23, 0.94)},
         rgba(255, 255, 255, 0.08),
         1.0,
         0.08,
         {rgba(241, 107, 96, 0.06), 7, 4}},
        {"input focused",
         textInputSpec(true, red),
         {rgba(11, 20, 26, 0.98), rgba(9, 16, 23, 0.94)},
         rgba(241, 107, 96, 0.34),
         1.3,
         0.12,
         {rgba(241, 107, 96, 0.14), 12, 4}},
        {"bubble",
         accentBubbleSpec(),
         {rgba(207, 253, 119, 0.98), rgba(124, 207, 57, 0.98), rgba(79, 143, 43, 0.94)},
         rgba(255, 255, 255, 0.18),
         1.0,
         0.14,
         {rgba(124, 207, 57, 0.18), 12, 6}},
    };
    for (const auto& c : cases) {
        // The number of fill colours varies between states, three for the accent button at rest
        // and two when pressed, so the sizes must agree before the loop indexes both lists.
        ASSERT_EQ(c.spec.fill.colors.size(), c.fill.size()) << c.what;
        for (std::size_t i = 0; i < c.fill.size(); ++i) expectColor(c.spec.fill.colors[i], c.fill[i], c.what);
        expectColor(c.spec.border, c.border, c.what);
        EXPECT_DOUBLE_EQ(c.spec.borderWidth, c.width) << c.what;
        EXPECT_DOUBLE_EQ(c.spec.highlightOpacity, c.highlight) << c.what;
        expectColor(c.spec.shadow.color, c.shadow.color, c.what);
        EXPECT_EQ(c.spec.shadow.radius, c.shadow.radius) << c.what;
        EXPECT_EQ(c.spec.shadow.y, c.shadow.y) << c.what;
        EXPECT_FALSE(c.spec.clipsToOutline) << c.what;
        // Seams, rails and scan lines belong to panels. A control that gained one of them would
        // fail here.
        EXPECT_FALSE(c.spec.innerSeam || c.spec.rails || c.spec.scanLines) << c.what;
        EXPECT_DOUBLE_EQ(c.spec.highlightBlur, 0.3) << c.what;
    }
    // A pressed button looks the same whether or not it is emphasized, so pressed takes
    // precedence.
    EXPECT_EQ(accentControlSpec(true, true), accentControlSpec(true, false));
    // Prominence counts only on a selected row. Unselected, the flag must make no difference.
    EXPECT_EQ(selectableRowSpec(false, red, true), selectableRowSpec(false, red, false));
    // Prominent fills are diagonal, plain ones vertical.
    EXPECT_EQ(selectableRowSpec(true, red, true).fill.endPoint, UnitPoint::bottomTrailing);
    EXPECT_EQ(selectableRowSpec(true, red, false).fill.endPoint, UnitPoint::bottom);
}

// Pixels of one painted surface on a transparent canvas.
QImage painted(const SurfaceSpec& spec, QRectF rect, double radius, bool shadow = false, QSize canvas = {120, 80}) {
    QImage image(canvas, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory. Clearing it to transparent first means that any
    // alpha found later was laid down by the painter, which the tests below rely on.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    SurfacePainter::paint(painter, rect, radius, spec, shadow);
    return image;
}

TEST(SurfacePainter, PanelsClipTheirBorderControlsDoNot) {
    const QRectF rect(20, 20, 80, 40);
    // A 4-point border: a control's reaches 2 points outside, a panel's stays inside.
    SurfaceSpec panelLook = panelSpec(MelkoPanelStyle::surface, true);
    SurfaceSpec controlLook = textInputSpec(true, MelkoTheme::accent());
    panelLook.borderWidth = controlLook.borderWidth = 4;
    panelLook.border = controlLook.border = QColor(255, 0, 0);
    const QImage panel = painted(panelLook, rect, 10);
    const QImage control = painted(controlLook, rect, 10);
    // The top edge is at y = 20 and the 4-point border is centred on it, covering 18 to 22. Row 18
    // is thus the outermost row of the control's border and is cut away on the panel. The column x
    // = 60 is mid-edge, clear of the rounded corners.
    EXPECT_LT(qAlpha(panel.pixel(60, 18)), 10);
    EXPECT_GT(qAlpha(control.pixel(60, 18)), 200);
    EXPECT_GT(qRed(panel.pixel(60, 20)), 200);  // the inner half shows
    // Inside, both are filled.
    EXPECT_GT(qAlpha(panel.pixel(60, 40)), 200);
    EXPECT_GT(qAlpha(control.pixel(60, 40)), 200);
}

TEST(SurfacePainter, LayersOfInsetAndDisplayPanels) {
    const QRectF rect(0, 0, 120, 80);
    auto differs = [](const QImage& a, const QImage& b, QPoint p) { return a.pixel(p) != b.pixel(p); };
    // The seam 4 points in and the top rail 5 points down change the inset panel.
    SurfaceSpec bare = panelSpec(MelkoPanelStyle::inset, false);
    // Only the seam and the rails are removed. Fill, border and highlight stay the same in both
    // images, so a differing pixel can come from nothing else.
    bare.innerSeam.reset();
    bare.rails.reset();
    const QImage full = painted(panelSpec(MelkoPanelStyle::inset, false), rect, 20);
    const QImage plain = painted(bare, rect, 20);
    EXPECT_TRUE(differs(full, plain, {60, 4}));    // seam
    EXPECT_TRUE(differs(full, plain, {60, 75}));   // bottom rail / seam area
    EXPECT_FALSE(differs(full, plain, {60, 40}));  // the middle is fill only
    // Display scan lines: ten lines from 10 points into a 66-point block centred on the panel.
    SurfaceSpec noScan = panelSpec(MelkoPanelStyle::display, false);
    noScan.scanLines = false;
    const QImage display = painted(panelSpec(MelkoPanelStyle::display, false), rect, 14);
    const QImage flat = painted(noScan, rect, 14);
    // The panel is 80 high, so its centre is at 40. The block is 66 high and starts at 40 - 33 =
    // 7, and the first line is 10 further down, at y = 17.
    const int firstLine = int(40 - 33 + 10);
    EXPECT_TRUE(differs(display, flat, {60, firstLine}));
    // Two rows lower falls between two lines, so the pattern is separate lines and not a solid
    // tint.
    EXPECT_FALSE(differs(display, flat, {60, firstLine + 2}));
    EXPECT_FALSE(differs(display, flat, {4, firstLine}));  // inset 8 from the sides
    // A panel lower than the scan block still draws, cut by the outline.
    const QImage low = painted(panelSpec(MelkoPanelStyle::display, false), QRectF(0, 0, 120, 30), 8);
    // The panel is only 30 high with its centre at 15, so the 66-point block would reach from -18
    // to 48. The fill must still be there.
    EXPECT_GT(qAlpha(low.pixel(60, 15)), 200);
}

TEST(SurfacePainter, ShadowIsBlurredOncePerKeyAndReachesBelow) {
    // The cache is shared by the whole program, so shadows left by other tests would hide the blur
    // this test expects. The counter is not assumed to start at zero either: only its growth since
    // `before` is compared.
    SurfacePainter::clearShadowCache();
    const int before = SurfacePainter::shadowBlurCount();
    const SurfaceSpec spec = panelSpec(MelkoPanelStyle::surface, false);
    // Three paints with the same size, corner, radius and colour must cost one blur, with the
    // second and third served from the cache.
    for (int i = 0; i < 3; ++i) painted(spec, QRectF(30, 10, 60, 30), 12, true, {160, 100});
    EXPECT_EQ(SurfacePainter::shadowBlurCount(), before + 1);
    // One pixel more in width is a new key for a plate this small, and so is the display panel's
    // different shadow. Each adds one blur, which makes three in total. Large plates behave
    // differently, as the next test shows.
    painted(spec, QRectF(30, 10, 61, 30), 12, true, {160, 100});  // another size
    painted(panelSpec(MelkoPanelStyle::display, false), QRectF(30, 10, 60, 30), 12, true, {160, 100});
    EXPECT_EQ(SurfacePainter::shadowBlurCount(), before + 3);

    const QImage image = painted(spec, QRectF(30, 10, 60, 30), 12, true, {160, 100});
    // Offset 10 down: darker below the plate than above it, nothing far away.
    EXPECT_GT(qAlpha(image.pixel(60, 46)), qAlpha(image.pixel(60, 4)));
    // The shifted shadow shape ends at y = 50, so row 95 is 45 below it, well out of reach of a
    // blur radius of 20.
    EXPECT_EQ(qAlpha(image.pixel(60, 95)), 0);
    // The margins are the room a shadow needs around its plate. The offset points down, so the
    // bottom needs more than the top, and there is no sideways offset, so left and right are
    // equal.
    const QMargins margins = SurfacePainter::shadowMargins(spec.shadow);
    EXPECT_GT(margins.bottom(), margins.top());
    EXPECT_EQ(margins.left(), margins.right());
}

// A large plate's shadow is put together from a smaller one's corners and straight
// middle: every pixel as if the whole plate were blurred, and a new size of a large
// plate (a window resized) blurs nothing more.
TEST(SurfacePainter, ALargeShadowIsTheSameAsOneBlurredWhole) {
    struct Case {
        QSize size;
        double corner;
        double blur;
    };
    const QColor color = panelSpec(MelkoPanelStyle::surface, false).shadow.color;
    const Case cases[] = {
        {{1200, 760}, 12, 20},  // the chat's panel at the default window size
        {{900, 41}, 30, 8},     // low: the corners meet, only the width stretches
        {{37, 500}, 6, 14},     // narrow
        {{400, 300}, 0, 4},     // square corners
        {{300, 200}, 16, 0},    // no blur
        {{91, 91}, 12, 20},     // just over the straight stretch
    };
    for (const Case& c : cases) {
        // Names the case in each failure message, since the pixel messages below give only
        // coordinates and colours.
        SCOPED_TRACE(QStringLiteral("%1x%2 corner %3 blur %4")
                         .arg(c.size.width())
                         .arg(c.size.height())
                         .arg(c.corner)
                         .arg(c.blur)
                         .toStdString());
        // Starts each case with an empty cache, so the image is put together anew and not from
        // something an earlier case left behind.
        SurfacePainter::clearShadowCache();
        // `shadowImage` is the route through the cache that may assemble a shadow from pieces, and
        // `blurredShadow` blurs the full size directly. The second is the reference for the first.
        const QImage put = SurfacePainter::shadowImage(c.size, c.corner, c.blur, color);
        const QImage whole = SurfacePainter::blurredShadow(c.size, c.corner, c.blur, color);
        // The loops take their bounds from `whole` and read `put` at the same positions, so the
        // sizes must agree first. The format needs its own check because `pixel` returns the same
        // kind of value for any format.
        ASSERT_EQ(put.size(), whole.size());
        ASSERT_EQ(put.format(), whole.format());
        // Counts each differing pixel but prints only the first three. A shift by one pixel in a
        // 1200 by 760 shadow would otherwise flood the log; the check after the loop still reports
        // the total.
        int differing = 0;
        for (int y = 0; y < whole.height(); ++y)
            for (int x = 0; x < whole.width(); ++x)
                if (put.pixel(x, y) != whole.pixel(x, y) && ++differing <= 3)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << put.pixel(x, y) << " against "
                                  << whole.pixel(x, y);
        EXPECT_EQ(differing, 0);
    }

    SurfacePainter::clearShadowCache();
    // This fills the cache with what any large plate of this corner, blur and colour needs, and
    // the count is taken only afterwards.
    SurfacePainter::shadowImage({1200, 760}, 12, 20, color);
    const int blurs = SurfacePainter::shadowBlurCount();
    // Goes through 29 widths from 1000 to 1196, at a height that also differs from the first
    // plate, as happens when a window is dragged larger. None may add a blur, or resizing would
    // pay for one at each step.
    for (int width = 1000; width < 1200; width += 7) SurfacePainter::shadowImage({width, 700}, 12, 20, color);
    EXPECT_EQ(SurfacePainter::shadowBlurCount(), blurs) << "every size of a large plate from one blur";
}

TEST(SurfacePainter, ZeroRadiusAndEmptyRectangles) {
    // With radius 0 the outline must be a plain rectangle that reaches into its corner pixel.
    const QImage square = painted(panelSpec(MelkoPanelStyle::inset, false), QRectF(10, 10, 60, 40), 0);
    EXPECT_GT(qAlpha(square.pixel(10, 10)), 200);  // the corner pixel is filled
    const QImage rounded = painted(panelSpec(MelkoPanelStyle::inset, false), QRectF(10, 10, 60, 40), 12);
    // With radius 12 the corner's circle is centred at (22, 22). The middle of pixel (10, 10) is
    // about 16 away from it, outside the curve, so nothing may be drawn there.
    EXPECT_EQ(qAlpha(rounded.pixel(10, 10)), 0);
    // An empty rectangle draws nothing, not even a shadow.
    const QImage empty = painted(panelSpec(MelkoPanelStyle::inset, false), QRectF(10, 10, 0, 40), 12, true);
    // This uses ASSERT so that the test stops at the first painted pixel and does not report up to
    // 9600 of them.
    for (int y = 0; y < empty.height(); ++y)
        for (int x = 0; x < empty.width(); ++x) ASSERT_EQ(qAlpha(empty.pixel(x, y)), 0);
}

TEST(MelkoIcons, TableGlyphsAndUnknownNames) {
    for (const char* name : {"checkmark.circle.fill", "exclamationmark.triangle.fill", "chevron.right", "circle",
                             "dot.radiowaves.left.and.right", "play.circle.fill", "arrow.up.forward", "doc.on.doc",
                             "arrow.2.circlepath", "waveform.path.ecg", "xmark.circle.fill", "circle.fill",
                             "arrow.right.circle.fill", "arrow.triangle.2.circlepath.circle.fill"})
        EXPECT_TRUE(MelkoIcons::has(QString::fromLatin1(name))) << name;
    EXPECT_EQ(MelkoIcons::glyph(QStringLiteral("1.circle.fill")), char32_t(0xF3A4));
    EXPECT_EQ(MelkoIcons::glyph(QStringLiteral("3.circle.fill")), char32_t(0xF3AA));
    // Names are matched exactly: the empty name, a two-digit number and a known name in capitals
    // are all unknown.
    for (const char* name : {"", "no.such.symbol", "10.circle.fill", "CHEVRON.RIGHT"})
        EXPECT_FALSE(MelkoIcons::has(QString::fromLatin1(name))) << name;
    // An unknown name gives a null pixmap, which callers can test for, and not a blank picture of
    // the requested size.
    EXPECT_TRUE(MelkoIcons::pixmap(QStringLiteral("no.such.symbol"), Qt::white, 16).isNull());

    // The font comes from the program's resources: a known glyph draws pixels, tinted.
    const QImage image = MelkoIcons::pixmap(QStringLiteral("checkmark.circle.fill"), QColor(255, 0, 0), 32).toImage();
    int red = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Faint edge pixels are skipped, because turning premultiplied colour back into plain
            // colour is imprecise at low alpha. In the rest, any green would mean that the tint
            // was not applied.
            if (c.alpha() > 128) {
                ++red;
                EXPECT_EQ(c.green(), 0);
            }
        }
    // Makes sure that a glyph was really drawn. With an empty picture the loop above would check
    // no pixel at all and pass.
    EXPECT_GT(red, 100);
    QImage canvas(20, 20, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    // `paint` reports an unknown name by returning false, so a caller can draw something else
    // instead.
    EXPECT_FALSE(MelkoIcons::paint(painter, QRectF(0, 0, 20, 20), QStringLiteral("nope"), Qt::white, 16));
}

// The stock icons the style gives widgets as they are made are the base style's own,
// read when first drawn: the same pictures at every size, and none of them null.
TEST(MelkoStyle, StockIconsAreTheBaseStylesPictures) {
    MelkoStyle style;
    // The factory hands over a style that the caller owns, so it is held in a unique_ptr and freed
    // at the end of the test.
    std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    for (const QStyle::StandardPixmap stock :
         {QStyle::SP_ToolBarHorizontalExtensionButton, QStyle::SP_LineEditClearButton, QStyle::SP_MessageBoxWarning}) {
        SCOPED_TRACE(int(stock));
        const QIcon deferred = style.standardIcon(stock);
        const QIcon base = fusion->standardIcon(stock);
        // Asked before any pixmap is requested: an icon that has not read its picture yet must not
        // look null to a widget that tests it.
        EXPECT_FALSE(deferred.isNull());
        EXPECT_EQ(deferred.availableSizes(), base.availableSizes());
        for (const int side : {16, 32, 48})
            EXPECT_EQ(deferred.pixmap(side, side).toImage(), base.pixmap(side, side).toImage()) << side;
    }
}

// The application icon offers every rendered size and draws each from its own
// file: a size between two is the larger one scaled down.
TEST(MelkoAppIcon, EveryRenderedSizeFromItsFile) {
    const QIcon icon = melkoAppIcon();
    QList<QSize> sizes;
    for (const int side : {16, 24, 32, 48, 64, 128, 256, 512}) sizes << QSize(side, side);
    // The lists are compared in order, so the icon must report its sizes from small to large as
    // well as completely.
    EXPECT_EQ(icon.availableSizes(), sizes);
    for (const int side : {16, 48, 512}) {
        // Both images are converted to one format because QImage's comparison also takes the
        // format into account, and a pixmap need not keep the one its file had.
        const QImage drawn = icon.pixmap(side, side).toImage().convertToFormat(QImage::Format_ARGB32);
        const QImage file =
            QImage(QStringLiteral(":/melko/icon/%1.png").arg(side)).convertToFormat(QImage::Format_ARGB32);
        EXPECT_EQ(drawn, file) << side;
    }
    // 40 lies between the rendered 32 and 48, and the icon must still deliver exactly the size
    // asked for.
    EXPECT_EQ(icon.pixmap(40, 40).size(), QSize(40, 40));
    EXPECT_EQ(icon.actualSize(QSize(40, 40)), QSize(40, 40));
    // Beyond the largest file the icon does not scale up: a request for 2000 is answered with 512.
    EXPECT_EQ(icon.actualSize(QSize(2000, 2000)), QSize(512, 512));
}

TEST(MelkoMotion, SettledAnimationsEndAtOnce) {
    QObject owner;
    // The switch is shared by the whole program. It is set here so the test does not depend on
    // what ran before, and put back at the end so later tests find animations running normally.
    MelkoMotion::setSettled(false);
    double seen = 0;
    // A QPointer turns null if the animation is deleted, so the handle cannot dangle. At 5000 ms
    // and with no event loop running in this test, the animation cannot reach its end on its own
    // before the checks below.
    QPointer<QVariantAnimation> running = MelkoMotion::animate(&owner, 0.0, 1.0, 5000, MelkoMotion::easeOut(),
                                                               [&](const QVariant& v) { seen = v.toDouble(); });
    ASSERT_TRUE(running);
    EXPECT_EQ(running->state(), QAbstractAnimation::Running);
    EXPECT_LT(seen, 1.0);
    // The switch finishes what runs now...
    MelkoMotion::setSettled(true);
    // The end value has to arrive during the call to `setSettled`, since nothing here processes
    // events that could deliver it later.
    EXPECT_DOUBLE_EQ(seen, 1.0);
    // ...and what starts later ends at once.
    double later = 0;
    // The end value is 0.5 so that the check can tell the animation's own end value from a
    // progress of 1. The callback must have run by the time `animate` returns.
    MelkoMotion::animate(&owner, 0.0, 0.5, 5000, MelkoMotion::spring(),
                         [&](const QVariant& v) { later = v.toDouble(); });
    EXPECT_DOUBLE_EQ(later, 0.5);
    MelkoMotion::setSettled(false);

    // The spring starts at 0, ends at 1 and overshoots little.
    const QEasingCurve spring = MelkoMotion::spring();
    EXPECT_DOUBLE_EQ(spring.valueForProgress(0), 0.0);
    EXPECT_DOUBLE_EQ(spring.valueForProgress(1), 1.0);
    // The repeated addition of 0.05 picks up rounding errors and may miss 1.0 exactly, which is
    // why the end point has its own check above. The overshoot must stay below 5 percent.
    for (double t = 0; t <= 1.0; t += 0.05) EXPECT_LT(spring.valueForProgress(t), 1.05);
    // The duration goes in as seconds and comes out in milliseconds, longer than the plain
    // conversion: 0.28 gives 336, not 280, which is 1.2 times as long.
    EXPECT_EQ(MelkoMotion::springDurationMs(0.28), 336);
}

TEST(DesignColors, AccentsSeveritiesAndBackdropGlows) {
    // The `accent` case maps to the bright accent, not to the base one. `neutral` here is the
    // secondary text colour, while the neutral badge severity below uses the fainter tertiary one,
    // so the two mappings cannot share a table.
    const std::pair<PaneAccent, QColor> accents[] = {
        {PaneAccent::info, MelkoTheme::info()},
        {PaneAccent::success, MelkoTheme::success()},
        {PaneAccent::warning, MelkoTheme::warning()},
        {PaneAccent::accent, MelkoTheme::accentBright()},
        {PaneAccent::neutral, MelkoTheme::textSecondary()},
        {PaneAccent::error, MelkoTheme::error()},
    };
    for (const auto& [accent, color] : accents) EXPECT_EQ(paneAccentColor(accent), color) << rawValue(accent);
    const std::pair<BadgeSeverity, QColor> severities[] = {
        {BadgeSeverity::neutral, MelkoTheme::textTertiary()}, {BadgeSeverity::info, MelkoTheme::info()},
        {BadgeSeverity::warning, MelkoTheme::warning()},      {BadgeSeverity::success, MelkoTheme::success()},
        {BadgeSeverity::error, MelkoTheme::error()},
    };
    for (const auto& [severity, color] : severities) EXPECT_EQ(colorFor(severity), color) << rawValue(severity);

    // The radius follows the size passed in but has a lower limit. At 1000 it is 600, a factor of
    // 0.6; at 300 that factor would give only 180, and the result is 260.
    EXPECT_DOUBLE_EQ(MelkoInstrumentBackdrop::accentGlowRadius(1000), 600);
    EXPECT_DOUBLE_EQ(MelkoInstrumentBackdrop::accentGlowRadius(300), 260);
    // The teal glow works the same way with smaller numbers: 1000 gives 450, a factor of 0.45,
    // while 400 would give 180 and is raised to 240.
    EXPECT_DOUBLE_EQ(MelkoInstrumentBackdrop::tealGlowRadius(1000), 450);
    EXPECT_DOUBLE_EQ(MelkoInstrumentBackdrop::tealGlowRadius(400), 240);
}

}  // namespace
}  // namespace melko
