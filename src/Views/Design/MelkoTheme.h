#pragma once
// The one source of the look: the palette (25 colours, 9 gradients, the card
// shadow) and the text styles. Every value is built once, on first use, and never
// changes. Sizes are in points: one point is one device-independent pixel.

#include <vector>

#include <QColor>
#include <QFont>
#include <QLinearGradient>
#include <QPointF>
#include <QRectF>

namespace melko {

// An opaque sRGB colour from 0xRRGGBB; bits above the lowest 24 are ignored.
QColor colorFromHex(quint32 hex);
// The colour with its opacity replaced (RGB untouched).
QColor withOpacity(const QColor& color, double opacity);

// A linear gradient with evenly spaced stops, its ends given as unit points of the
// filled shape's bounding box ((0, 0) top-leading, (1, 1) bottom-trailing).
struct MelkoGradient {
    std::vector<QColor> colors;
    QPointF startPoint;
    QPointF endPoint;

    // (location, colour) pairs: 0 and 1, or 0, 0.5 and 1 for three colours.
    std::vector<std::pair<double, QColor>> stops() const;
    // The gradient laid over `rect`.
    QLinearGradient over(const QRectF& rect) const;
    bool operator==(const MelkoGradient&) const = default;
};

namespace UnitPoint {
inline constexpr QPointF topLeading{0, 0};
inline constexpr QPointF top{0.5, 0};
inline constexpr QPointF bottom{0.5, 1};
inline constexpr QPointF bottomTrailing{1, 1};
inline constexpr QPointF leading{0, 0.5};
inline constexpr QPointF trailing{1, 0.5};
}  // namespace UnitPoint

struct ShadowStyle {
    QColor color;
    double radius = 0;
    double y = 0;  // downwards; there is never a horizontal offset
    bool operator==(const ShadowStyle&) const = default;
};

// The platform's named text styles, as point size and weight.
enum class TextStyle { largeTitle, title3, headline, subheadline, body, callout, caption, caption2 };
enum class FontDesign { standard, rounded, monospaced };

namespace MelkoTheme {

const QColor& backgroundDeep();
const QColor& backgroundBase();
const QColor& backgroundSurface();
const QColor& backgroundRaised();
const QColor& backgroundDisplay();
const QColor& backgroundWell();
const QColor& accent();
const QColor& accentBright();
const QColor& accentSubtle();
const QColor& accentGlow();
const QColor& brass();
const QColor& copper();
const QColor& teal();
const QColor& textPrimary();
const QColor& textSecondary();
const QColor& textTertiary();
const QColor& border();
const QColor& borderFocused();
const QColor& separator();
const QColor& success();
const QColor& error();
const QColor& warning();
const QColor& info();
// The keyboard's focus ring: a bright line outside a dark one, over 9:1 apart, so
// that any colour stands at least 3:1 from one of them: the ring shows against the
// surface around a control and against the control's own fill, dark or bright.
const QColor& focusRing();
const QColor& focusRingShade();

// The platform's own colours some views borrow: the system red of error text and
// the three window-control lights (close, minimise, zoom).
const QColor& systemRed();
const QColor& windowCloseLight();
const QColor& windowMinimizeLight();
const QColor& windowZoomLight();

const MelkoGradient& windowGradient();
const MelkoGradient& sidebarGradient();
const MelkoGradient& panelGradient();
const MelkoGradient& raisedGradient();
const MelkoGradient& insetGradient();
const MelkoGradient& accentGradient();
const MelkoGradient& brassGradient();
const MelkoGradient& displayGradient();
const MelkoGradient& ledGradient();

const ShadowStyle& shadowCard();

// A named palette entry, for tables and the gallery's swatches.
struct NamedColor {
    const char* name;
    const QColor& (*color)();
};
const std::vector<NamedColor>& allColors();
struct NamedGradient {
    const char* name;
    const MelkoGradient& (*gradient)();
};
const std::vector<NamedGradient>& allGradients();

struct TextStyleSpec {
    double pointSize;
    QFont::Weight weight;  // the style's own weight when none is asked for
    bool operator==(const TextStyleSpec&) const = default;
};
TextStyleSpec textStyleSpec(TextStyle style);

// The style at its own weight, or at `weight`.
QFont font(TextStyle style);
QFont font(TextStyle style, QFont::Weight weight);
// The product's face at a point size (Inter, its display cut from 20 points on,
// where installed; else the system's); `monospaced` is the system fixed-width font
// (what "Menlo" stands for), `rounded` the product's face.
QFont systemFont(double pointSize, QFont::Weight weight = QFont::Normal, FontDesign design = FontDesign::standard);
// A fixed-width family by name: "Menlo" and "Monaco" are the system fixed-width font.
QFont namedFont(const QString& family, double pointSize, QFont::Weight weight = QFont::Normal);

}  // namespace MelkoTheme

// Letter tracking in points on a font.
QFont melkoTracking(QFont font, double amount);

}  // namespace melko
