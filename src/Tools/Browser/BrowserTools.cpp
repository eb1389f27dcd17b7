// The browser tools. Not built yet: the family registers nothing so far.

#include "Tools/ToolFamilies.h"

namespace melko {

void registerBrowserTools(ToolRegistry&, const ToolContext&) {}

}  // namespace melko
