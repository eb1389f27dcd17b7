/*
 * Derives chat font sizes from one shared level: the font methods go through scaledSize, and
 * increase and decrease clamp each step.
 */
#include "Views/Chat/ChatTextZoom.h"

#include <algorithm>

#include "Views/Design/MelkoTheme.h"

namespace melko {

double ChatTextZoom::scaledSize(double base) const {
    // At level -3 a base of 12 gives 7.5, which the floor lifts to 8; at level 5 a base of 13
    // gives 20.5.
    return std::max(base + 1.5 * double(level), 8.0);
}

QFont ChatTextZoom::font(double size, QFont::Weight weight) const {
    return MelkoTheme::systemFont(scaledSize(size), weight);
}

QFont ChatTextZoom::monospacedFont(double size) const {
    return MelkoTheme::namedFont(QStringLiteral("Menlo"), scaledSize(size));
}

void ChatTextZoom::increase() {
    level = std::min(level + 1, maximumLevel);
}

void ChatTextZoom::decrease() {
    level = std::max(level - 1, minimumLevel);
}

std::optional<TextZoomShortcut> textZoomShortcut(Qt::KeyboardModifiers modifiers, const QString& text) {
    // Shift is masked out because many layouts need it to type "+".
    const Qt::KeyboardModifiers held = modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (held != Qt::ControlModifier) return std::nullopt;
    if (text == QLatin1String("=") || text == QLatin1String("+")) return TextZoomShortcut::increase;
    if (text == QLatin1String("-")) return TextZoomShortcut::decrease;
    return std::nullopt;
}

}  // namespace melko
