// The view tools. Not built yet: the family registers nothing so far.

#include "Tools/ToolFamilies.h"

namespace melko {

void registerViewTools(ToolRegistry&, const ToolContext&) {}

}  // namespace melko
