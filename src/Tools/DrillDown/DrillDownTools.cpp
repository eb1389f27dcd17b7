// The drill-down analysis tools. Not built yet: the family registers nothing so far.

#include "Tools/ToolFamilies.h"

namespace melko {

void registerDrillDownTools(ToolRegistry&, const ToolContext&) {}

}  // namespace melko
