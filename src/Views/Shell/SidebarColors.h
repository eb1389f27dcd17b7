#pragma once
// The palette colour of a badge severity, as the sidebar tints pills and badges.

#include <QColor>

#include "Models/Shell/SidebarBadge.h"

namespace melko {

QColor colorFor(BadgeSeverity severity);

}  // namespace melko
