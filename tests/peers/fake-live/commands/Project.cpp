// fake-live's project commands: what the chat reads to tell the model provider
// which set is open (its length and tempo); the analyzer commands answer the rest.

#include "CommandSupport.h"

namespace melko::fakelive {

void installProjectCommands(FakeLive& server) {
    server.addCommand("get_transport_state", [](FakeLive& live, const Json&) {
        const LiveSet& set = live.set();
        return Json{{"is_playing", set.playing},
                    {"current_song_time", set.songTime},
                    {"song_length", set.songLength},
                    {"tempo", set.tempo}};
    });
}

}  // namespace melko::fakelive
