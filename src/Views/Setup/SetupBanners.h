#pragma once
// The small banners the Setup panes share: the tinted one-line report of a
// finished or installed state (full width) and the error banner (its natural
// width). Texts are shown as given, never read as markup.

#include <QColor>
#include <QString>

class QWidget;

namespace melko {

class MelkoText;
class TintedPanel;

// `icon` a system-symbol name; the symbol and text in `color`, on `color` at 0.12.
TintedPanel* resultBanner(const QString& icon, const QColor& color, const QString& text);
// "xmark.circle.fill" in the error colour beside the message, on the error colour at 0.1;
// the panel (named "errorView") at its natural width, on a row that takes the pane's
// width, so the pane's height follows the lines the panel's own width gives it.
QWidget* errorView(const QString& message);
// The text a banner made above shows.
MelkoText* bannerText(const TintedPanel* banner);

}  // namespace melko
