// The track-role tools. Not built yet: the family registers nothing so far.

#include "Tools/ToolFamilies.h"

namespace melko {

void registerRoleTools(ToolRegistry&, const ToolContext&) {}

}  // namespace melko
