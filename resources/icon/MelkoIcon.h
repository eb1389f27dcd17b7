#pragma once
// The application icon the build renders from resources/icon/melko.svg, carried
// in the program as Qt resources.

#include <QIcon>

namespace melko {

// Every rendered size, for window icons.
QIcon melkoAppIcon();

}  // namespace melko
