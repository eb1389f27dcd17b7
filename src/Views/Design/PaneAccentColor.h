#pragma once
// The one mapping from a pane accent to its palette colour.

#include <QColor>

#include "Models/PaneAccent.h"

namespace melko {

QColor paneAccentColor(PaneAccent accent);

}  // namespace melko
