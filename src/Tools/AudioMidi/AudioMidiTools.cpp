// The audio-to-MIDI tools. Not built yet: the family registers nothing so far.

#include "Tools/ToolFamilies.h"

namespace melko {

void registerAudioMidiTools(ToolRegistry&, const ToolContext&) {}

}  // namespace melko
