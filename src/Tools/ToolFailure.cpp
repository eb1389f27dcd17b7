#include "Tools/ToolFailure.h"

#include "Tools/ToolRegistry.h"

namespace melko {

ToolFailure::ToolFailure(const std::string& message)
    : std::runtime_error(ToolRegistry::toJSON(Json{{"error", message}})), m_message(message) {}

}  // namespace melko
