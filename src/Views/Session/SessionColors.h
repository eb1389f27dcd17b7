#pragma once
// The palette colour of a Session tone.

#include <QColor>

#include "Models/Session/SessionDisplay.h"

namespace melko {

QColor sessionColor(SessionTone tone);

}  // namespace melko
