// The edit tools. Not built yet: the family registers nothing so far.

#include "Tools/ToolFamilies.h"

namespace melko {

void registerEditTools(ToolRegistry&, const ToolContext&) {}

}  // namespace melko
