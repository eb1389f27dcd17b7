// The routing tools. Not built yet: the family registers nothing so far.

#include "Tools/ToolFamilies.h"

namespace melko {

void registerRoutingTools(ToolRegistry&, const ToolContext&) {}

}  // namespace melko
