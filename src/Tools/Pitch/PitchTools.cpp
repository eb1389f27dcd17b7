// The pitch tools. Not built yet: the family registers nothing so far.

#include "Tools/ToolFamilies.h"

namespace melko {

void registerPitchTools(ToolRegistry&, const ToolContext&) {}

}  // namespace melko
