// The sample tools. Not built yet: the family registers nothing so far.

#include "Tools/ToolFamilies.h"

namespace melko {

void registerSampleTools(ToolRegistry&, const ToolContext&) {}

}  // namespace melko
