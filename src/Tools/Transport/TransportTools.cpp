// The transport tools. Not built yet: the family registers nothing so far.

#include "Tools/ToolFamilies.h"

namespace melko {

void registerTransportTools(ToolRegistry&, const ToolContext&) {}

}  // namespace melko
