/*
 * Supplies the colours, gradients, shadow and fonts that the widgets draw with. Colours and
 * gradients are function-local constants returned by reference, so one entry can build on another
 * whatever order callers ask in. A gradient keeps unit points and becomes a Qt gradient only when
 * laid over a rectangle. Font requests by style go through textStyleSpec to systemFont, which
 * picks from family lists made once from the installed fonts. Those lists come from QFontDatabase,
 * so the application object must exist before the first font is asked for.
 */
#include "Views/Design/MelkoTheme.h"

#include <cmath>

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>

namespace melko {

// Takes one byte per channel: 0x7CCF39 gives red 0x7C = 124, green 0xCF = 207 and blue 0x39 = 57.
QColor colorFromHex(quint32 hex) {
    hex &= 0xFFFFFFu;
    return QColor(int((hex >> 16) & 0xFF), int((hex >> 8) & 0xFF), int(hex & 0xFF));
}

// The old alpha is overwritten, not multiplied, so applying this to an already translucent colour
// does not make it fainter still.
QColor withOpacity(const QColor& color, double opacity) {
    QColor result = color;
    result.setAlphaF(float(opacity));
    return result;
}

std::vector<std::pair<double, QColor>> MelkoGradient::stops() const {
    std::vector<std::pair<double, QColor>> result;
    const std::size_t n = colors.size();
    // A single colour would divide 0 by 0, so its stop is put at 0; no colours give no stops.
    for (std::size_t i = 0; i < n; ++i) result.emplace_back(n < 2 ? 0.0 : double(i) / double(n - 1), colors[i]);
    return result;
}

QLinearGradient MelkoGradient::over(const QRectF& rect) const {
    // Maps a unit point into the rectangle: for one at (10, 20) sized 100 by 40, top (0.5, 0)
    // lands on (60, 20) and bottomTrailing (1, 1) on (110, 60).
    auto at = [&](QPointF unit) {
        return QPointF(rect.left() + unit.x() * rect.width(), rect.top() + unit.y() * rect.height());
    };
    QLinearGradient gradient(at(startPoint), at(endPoint));
    for (const auto& [location, color] : stops()) gradient.setColorAt(location, color);
    return gradient;
}

namespace MelkoTheme {

// Each entry is a function-local constant: built once on first read, thread-safe.
#define MELKO_COLOR(name, expr)           \
    const QColor& name() {                \
        static const QColor value = expr; \
        return value;                     \
    }
// Some entries derive from others: accentSubtle, accentGlow and borderFocused are accent at other
// opacities, info is teal, focusRing is accentBright and focusRingShade is backgroundDeep.
// Changing a base colour moves these too.
MELKO_COLOR(backgroundDeep, colorFromHex(0x081118))
MELKO_COLOR(backgroundBase, colorFromHex(0x0E1822))
MELKO_COLOR(backgroundSurface, colorFromHex(0x172634))
MELKO_COLOR(backgroundRaised, colorFromHex(0x223548))
MELKO_COLOR(backgroundDisplay, colorFromHex(0x0B141A))
MELKO_COLOR(backgroundWell, colorFromHex(0x091017))
MELKO_COLOR(accent, colorFromHex(0x7CCF39))
MELKO_COLOR(accentBright, colorFromHex(0xCFFD77))
MELKO_COLOR(accentSubtle, withOpacity(accent(), 0.18))
MELKO_COLOR(accentGlow, withOpacity(accent(), 0.35))
MELKO_COLOR(brass, colorFromHex(0x96BE47))
MELKO_COLOR(copper, colorFromHex(0x4F8F2B))
MELKO_COLOR(teal, colorFromHex(0x6FD6D9))
MELKO_COLOR(textPrimary, colorFromHex(0xF5EEDF))
MELKO_COLOR(textSecondary, colorFromHex(0xB5BBC2))
MELKO_COLOR(textTertiary, colorFromHex(0x6D7885))
MELKO_COLOR(border, withOpacity(Qt::white, 0.10))
MELKO_COLOR(borderFocused, withOpacity(accent(), 0.55))
MELKO_COLOR(separator, withOpacity(Qt::white, 0.07))
MELKO_COLOR(success, colorFromHex(0x76D672))
MELKO_COLOR(error, colorFromHex(0xF16B60))
MELKO_COLOR(warning, colorFromHex(0xF3C454))
MELKO_COLOR(info, teal())
MELKO_COLOR(focusRing, accentBright())
MELKO_COLOR(focusRingShade, backgroundDeep())
MELKO_COLOR(systemRed, colorFromHex(0xFF453A))
MELKO_COLOR(windowCloseLight, colorFromHex(0xFF5F57))
MELKO_COLOR(windowMinimizeLight, colorFromHex(0xFEBC2E))
MELKO_COLOR(windowZoomLight, colorFromHex(0x28C840))
#undef MELKO_COLOR

namespace {
// Each component must lie in 0 to 255, since a larger one would spill into its neighbour's bits:
// rgb(19, 34, 52) packs to 0x132234.
QColor rgb(int r, int g, int b) {
    return colorFromHex(quint32(r) << 16 | quint32(g) << 8 | quint32(b));
}
}  // namespace

// The preprocessor splits the braced colour list at its commas, so the macro is variadic and
// __VA_ARGS__ joins the pieces again. The values fill MelkoGradient in field order: colours, start
// point, end point.
#define MELKO_GRADIENT(name, ...)                      \
    const MelkoGradient& name() {                      \
        static const MelkoGradient value{__VA_ARGS__}; \
        return value;                                  \
    }
MELKO_GRADIENT(windowGradient, {rgb(19, 34, 52), rgb(10, 18, 27), rgb(6, 9, 15)}, UnitPoint::topLeading,
               UnitPoint::bottomTrailing)
MELKO_GRADIENT(sidebarGradient, {rgb(16, 27, 39), rgb(11, 20, 29)}, UnitPoint::top, UnitPoint::bottom)
MELKO_GRADIENT(panelGradient, {rgb(40, 65, 85), rgb(24, 39, 56)}, UnitPoint::topLeading, UnitPoint::bottomTrailing)
MELKO_GRADIENT(raisedGradient, {rgb(53, 80, 102), rgb(29, 49, 67)}, UnitPoint::top, UnitPoint::bottom)
MELKO_GRADIENT(insetGradient, {rgb(11, 19, 26), rgb(18, 31, 42)}, UnitPoint::top, UnitPoint::bottom)
MELKO_GRADIENT(accentGradient, {accentBright(), accent(), copper()}, UnitPoint::topLeading, UnitPoint::bottomTrailing)
MELKO_GRADIENT(brassGradient, {rgb(242, 211, 122), brass(), rgb(126, 88, 22)}, UnitPoint::topLeading,
               UnitPoint::bottomTrailing)
MELKO_GRADIENT(displayGradient, {rgb(16, 34, 43), rgb(6, 10, 14)}, UnitPoint::top, UnitPoint::bottom)
MELKO_GRADIENT(ledGradient, {rgb(199, 255, 246), teal(), rgb(46, 154, 164)}, UnitPoint::topLeading,
               UnitPoint::bottomTrailing)
#undef MELKO_GRADIENT

const ShadowStyle& shadowCard() {
    // With radius 20 and y 10, SurfacePainter::shadowMargins gives 20 + 2 = 22 at each side, 22 -
    // 10 = 12 above and 22 + 10 = 32 below.
    static const ShadowStyle value{withOpacity(Qt::black, 0.38), 20, 10};
    return value;
}

const std::vector<NamedColor>& allColors() {
    // Holds the accessor functions, not colours, so building the table constructs no colour. The
    // names are typed by hand and must follow a renamed accessor. The system red and the three
    // window lights are not listed.
    static const std::vector<NamedColor> table = {
        {"backgroundDeep", backgroundDeep},
        {"backgroundBase", backgroundBase},
        {"backgroundSurface", backgroundSurface},
        {"backgroundRaised", backgroundRaised},
        {"backgroundDisplay", backgroundDisplay},
        {"backgroundWell", backgroundWell},
        {"accent", accent},
        {"accentBright", accentBright},
        {"accentSubtle", accentSubtle},
        {"accentGlow", accentGlow},
        {"brass", brass},
        {"copper", copper},
        {"teal", teal},
        {"textPrimary", textPrimary},
        {"textSecondary", textSecondary},
        {"textTertiary", textTertiary},
        {"border", border},
        {"borderFocused", borderFocused},
        {"separator", separator},
        {"success", success},
        {"error", error},
        {"warning", warning},
        {"info", info},
        {"focusRing", focusRing},
        {"focusRingShade", focusRingShade},
    };
    return table;
}

const std::vector<NamedGradient>& allGradients() {
    static const std::vector<NamedGradient> table = {
        {"windowGradient", windowGradient}, {"sidebarGradient", sidebarGradient}, {"panelGradient", panelGradient},
        {"raisedGradient", raisedGradient}, {"insetGradient", insetGradient},     {"accentGradient", accentGradient},
        {"brassGradient", brassGradient},   {"displayGradient", displayGradient}, {"ledGradient", ledGradient},
    };
    return table;
}

TextStyleSpec textStyleSpec(TextStyle style) {
    // There is no default case, so a compiler that checks switches over enumerations can point out
    // a newly added style.
    switch (style) {
    case TextStyle::largeTitle: return {26, QFont::Normal};
    case TextStyle::title3: return {15, QFont::Normal};
    case TextStyle::headline: return {13, QFont::Bold};
    case TextStyle::subheadline: return {11, QFont::Normal};
    case TextStyle::body: return {13, QFont::Normal};
    case TextStyle::callout: return {12, QFont::Normal};
    case TextStyle::caption: return {10, QFont::Normal};
    case TextStyle::caption2: return {10, QFont::Normal};
    }
    // Reached only by a value outside the enumeration, which gets the same size and weight as
    // body.
    return {13, QFont::Normal};
}

QFont font(TextStyle style) {
    const TextStyleSpec spec = textStyleSpec(style);
    return systemFont(spec.pointSize, spec.weight);
}

// Only the size is taken from the style: headline at QFont::Normal comes out like body, 13 and not
// bold.
QFont font(TextStyle style, QFont::Weight weight) {
    return systemFont(textStyleSpec(style).pointSize, weight);
}

namespace {

// The product's screens are sized for the platform's own face, which switches from its
// text cut to its display cut at 20 points. Here Inter stands in for it: its widths are
// the closest Debian ships (the fallback face is about a fifth wider, so fixed widths
// would cut their texts), and its display cut follows the same switch.
constexpr double displayCutFrom = 20;

// The order is the order of preference, as Qt tries the families in turn. Without the display cut
// installed, both lists come out the same.
QStringList familiesOf(bool display) {
    QStringList families;
    if (display && QFontDatabase::hasFamily(QStringLiteral("Inter Display")))
        families << QStringLiteral("Inter Display");
    if (QFontDatabase::hasFamily(QStringLiteral("Inter"))) families << QStringLiteral("Inter");
    // Glyphs the face lacks come from the system's.
    families << QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    return families;
}

// Fonts are made while painting: the two lists are made once.
const QStringList& proportionalFamilies(double pointSize) {
    // Both lists are fixed at the first call, so a font registered with the application after that
    // is not picked up.
    static const QStringList text = familiesOf(false);
    static const QStringList display = familiesOf(true);
    // The size is compared before it is rounded: 19.6 still takes the text cut, though systemFont
    // then sets it at 20 pixels.
    return pointSize >= displayCutFrom ? display : text;
}

// Code, readouts and counts line up because every glyph of a fixed face advances the
// same: that is what the face must have, whatever the system's font list says of it
// (it may call a monospaced face proportional, or give a proportional one for
// "monospace"). The system's fixed face when its glyphs do, else the first installed
// face whose glyphs do.
bool advancesAlike(const QFont& face) {
    const QFontMetricsF metrics(face);
    const double narrow = metrics.horizontalAdvance(QStringLiteral("iiiiiiii"));
    // Runs of eight add up small differences: half a pixel over the run allows about 0.06 pixel
    // per glyph. Wide letters, a full stop and digits are each held against the narrow "i".
    for (const char* run : {"WWWWWWWW", "mmmmmmmm", "........", "00000000"})
        if (std::abs(metrics.horizontalAdvance(QLatin1String(run)) - narrow) > 0.5) return false;
    // A face that reports zero width for everything would pass the comparison above, so it is
    // refused here.
    return narrow > 0;
}

// Measuring each face at the same 24 pixels gives the half-pixel tolerance in advancesAlike the
// same meaning for all of them.
QFont sized(QFont face) {
    face.setPixelSize(24);
    return face;
}

const QString& fixedFamily() {
    // The lambda runs once, so the walk through the installed families and its measuring are paid
    // for on the first fixed-width request only.
    static const QString family = [] {
        const QFont system = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        // QFontInfo gives the family Qt really resolved to, where the requested name may be just
        // an alias such as "monospace".
        if (advancesAlike(sized(system))) return QFontInfo(sized(system)).family();
        QStringList candidates;
        // A cheap filter by flag or name keeps the measuring to likely faces; a wrong guess here
        // is harmless because advancesAlike decides.
        for (const QString& name : QFontDatabase::families())
            if (QFontDatabase::isFixedPitch(name) || name.contains(QLatin1String("Mono"), Qt::CaseInsensitive))
                candidates << name;
        for (const QString& name : candidates) {
            QFont face(name);
            // Qt quietly substitutes another family when it cannot match a name, and then the
            // measurement would describe the substitute; the name check rules that out.
            if (QFontInfo(face).family() == name && advancesAlike(sized(face))) return name;
        }
        // No candidate passed, so the system's choice is used even though its glyphs may not line
        // up.
        return QFontInfo(sized(system)).family();
    }();
    return family;
}

}  // namespace

// The size is rounded to whole pixels and kept at 1 or more, because Qt rejects a pixel size of
// zero or less: 12.5 becomes 13 and 0.3 becomes 1. A rounded design takes the same branch as the
// standard one.
QFont systemFont(double pointSize, QFont::Weight weight, FontDesign design) {
    QFont result;
    if (design == FontDesign::monospaced) {
        // Starting from the system font keeps its other attributes; only family, size and weight
        // are replaced.
        result = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        result.setFamilies({fixedFamily()});
    } else {
        result.setFamilies(proportionalFamilies(pointSize));
    }
    // Points of the screens are device-independent pixels.
    result.setPixelSize(std::max(1, qRound(pointSize)));
    result.setWeight(weight);
    return result;
}

QFont namedFont(const QString& family, double pointSize, QFont::Weight weight) {
    if (family.compare(QLatin1String("Menlo"), Qt::CaseInsensitive) == 0 ||
        family.compare(QLatin1String("Monaco"), Qt::CaseInsensitive) == 0)
        return systemFont(pointSize, weight, FontDesign::monospaced);
    // Any other name is handed to Qt unchecked, so a missing family is substituted and may turn
    // out proportional.
    QFont result(family);
    result.setPixelSize(std::max(1, qRound(pointSize)));
    result.setWeight(weight);
    return result;
}

}  // namespace MelkoTheme

// AbsoluteSpacing adds the amount in pixels after each glyph whatever the font size; a negative
// amount tightens the text. The font is a copy, so the caller's stays as it was.
QFont melkoTracking(QFont font, double amount) {
    font.setLetterSpacing(QFont::AbsoluteSpacing, amount);
    return font;
}

}  // namespace melko
