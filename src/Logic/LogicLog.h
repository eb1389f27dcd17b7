#pragma once
// Log categories of the Logic surface (the servo's is in Support/Log.h).

#include <QLoggingCategory>

namespace melko {

Q_DECLARE_LOGGING_CATEGORY(lcLogicMCU)

}  // namespace melko
