// The device tools. Not built yet: the family registers nothing so far.

#include "Tools/ToolFamilies.h"

namespace melko {

void registerDeviceTools(ToolRegistry&, const ToolContext&) {}

}  // namespace melko
