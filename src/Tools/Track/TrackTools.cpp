// The track tools. Not built yet: the family registers nothing so far.

#include "Tools/ToolFamilies.h"

namespace melko {

void registerTrackTools(ToolRegistry&, const ToolContext&) {}

}  // namespace melko
