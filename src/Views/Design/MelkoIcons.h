#pragma once
// The screens' icons: each system-symbol name the screens use maps to a glyph of
// the Material Design icon font (carried in the program's resources), drawn
// tinted at the asked size. A name outside the table draws nothing.

#include <optional>

#include <QColor>
#include <QPixmap>
#include <QString>

class QPainter;
class QRectF;

namespace melko::MelkoIcons {

// The glyph of a symbol name, if the table knows it.
std::optional<char32_t> glyph(const QString& symbolName);
bool has(const QString& symbolName);
// The icon font at a pixel size (loaded from the resources on first use).
QFont font(double pointSize);
// Draws the symbol centred in `rect`, `pointSize` high, in `color`; false when unknown.
bool paint(QPainter& painter, const QRectF& rect, const QString& symbolName, const QColor& color, double pointSize);
// A square pixmap of `pointSize` (null for an unknown name), at the screen's pixel ratio.
QPixmap pixmap(const QString& symbolName, const QColor& color, double pointSize, double devicePixelRatio = 1.0);

}  // namespace melko::MelkoIcons
