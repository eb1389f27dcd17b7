// The web-search tools. Not built yet: the family registers nothing so far.

#include "Tools/ToolFamilies.h"

namespace melko {

void registerWebSearchTools(ToolRegistry&, const ToolContext&) {}

}  // namespace melko
