// The options and view tools. Not built yet: the family registers nothing so far.

#include "Tools/ToolFamilies.h"

namespace melko {

void registerOptionsViewTools(ToolRegistry&, const ToolContext&) {}

}  // namespace melko
