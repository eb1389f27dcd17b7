#pragma once
// The chat's text zoom: one level (-3 to 5) that every chat text turns into its
// size, base + 1.5 points a level, never below 8 points; and the keys that change it.

#include <optional>

#include <QFont>
#include <QString>

namespace melko {

struct ChatTextZoom {
    static constexpr int minimumLevel = -3;
    static constexpr int maximumLevel = 5;

    int level = 0;

    double scaledSize(double base) const;
    QFont font(double size, QFont::Weight weight) const;
    // The fixed-width face ("Menlo" on the product's platform).
    QFont monospacedFont(double size) const;
    QFont bodyFont() const { return font(13, QFont::Normal); }
    QFont captionFont() const { return font(12, QFont::Normal); }
    QFont caption2Font() const { return font(11, QFont::Normal); }

    void increase();
    void decrease();
    bool operator==(const ChatTextZoom&) const = default;
};

enum class TextZoomShortcut { increase, decrease };

// Command (Qt's Control modifier, which Qt puts on Command on macOS) alone among
// Command, Option and Control, with a key whose whole text is "=", "+" or "-".
// Shift and the keypad are not looked at.
std::optional<TextZoomShortcut> textZoomShortcut(Qt::KeyboardModifiers modifiers, const QString& text);

}  // namespace melko
