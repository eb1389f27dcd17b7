// The scene tools. Not built yet: the family registers nothing so far.

#include "Tools/ToolFamilies.h"

namespace melko {

void registerSceneTools(ToolRegistry&, const ToolContext&) {}

}  // namespace melko
