// The Live Set file tools. Not built yet: the family registers nothing so far.

#include "Tools/ToolFamilies.h"

namespace melko {

void registerALSTools(ToolRegistry&, const ToolContext&) {}

}  // namespace melko
