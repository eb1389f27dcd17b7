// The clip tools. Not built yet: the family registers nothing so far.

#include "Tools/ToolFamilies.h"

namespace melko {

void registerClipTools(ToolRegistry&, const ToolContext&) {}

}  // namespace melko
