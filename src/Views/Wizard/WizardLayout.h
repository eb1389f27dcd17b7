#pragma once
// Layout pieces the wizard's panels share.

#include <QString>

class QColor;
class QFont;
class QWidget;

namespace melko {

class MelkoText;

// `content` as wide as offered up to `maxWidth`, centred in a row that spans the width.
QWidget* cappedWidth(QWidget* content, int maxWidth);
// Outside text, centred lines wrapped within `maxWidth`, never cut in height.
MelkoText* centredNote(const QString& text, const QFont& font, const QColor& color);

}  // namespace melko
