// The arrangement tools. Not built yet: the family registers nothing so far.

#include "Tools/ToolFamilies.h"

namespace melko {

void registerArrangementTools(ToolRegistry&, const ToolContext&) {}

}  // namespace melko
