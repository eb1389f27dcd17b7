#pragma once
// The system symbol that goes with a Setup pane button, by the button's role.

#include <string>

#include "Models/Setup/SetupPaneModel.h"

namespace melko {

std::string setupActionIcon(const SetupPaneAction& action);

}  // namespace melko
