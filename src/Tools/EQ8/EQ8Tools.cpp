// The EQ Eight tools. Not built yet: the family registers nothing so far.

#include "Tools/ToolFamilies.h"

namespace melko {

void registerEQ8Tools(ToolRegistry&, const ToolContext&) {}

}  // namespace melko
