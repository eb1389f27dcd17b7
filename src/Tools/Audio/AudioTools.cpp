// The audio-analysis tools. Not built yet: the family registers nothing so far.

#include "Tools/ToolFamilies.h"

namespace melko {

void registerAudioTools(ToolRegistry&, const ToolContext&) {}

}  // namespace melko
