// The resonance tools. Not built yet: the family registers nothing so far.

#include "Tools/ToolFamilies.h"

namespace melko {

void registerResonanceTools(ToolRegistry&, const ToolContext&) {}

}  // namespace melko
