/*
 * Classifies commands by exact name or prefix and derives from that how long to wait for a reply
 * and whether a lost link is worth waiting out. The modifying set drives both the time-out choice
 * and the retry decision, so adding a name there changes both.
 */
#include "Networking/CommandTimeouts.h"

#include <algorithm>

#include "Networking/ReconnectError.h"

namespace melko {

const std::unordered_set<std::string>& modifyingCommands() {
    static const std::unordered_set<std::string> commands = {
        "create_midi_track",
        "create_audio_track",
        "delete_track",
        "set_track_name",
        "create_clip",
        "add_notes_to_clip",
        "set_clip_name",
        "set_tempo",
        "fire_clip",
        "stop_clip",
        "set_device_parameter",
        "start_playback",
        "stop_playback",
        "load_sample_to_arrangement",
        "set_arrangement_overdub",
        "set_clip_start_time",
        "set_clip_end_time",
        "set_track_volume",
        "set_track_panning",
        "set_track_mute",
        "set_track_solo",
        "set_track_arm",
        "load_device_to_track",
        "load_browser_item",
        "delete_device",
        "set_song_time",
        "setup_melko",
        "load_melko_to_track",
        "set_draw_mode",
        "track_send",
        "track_routing",
        "sidechain_routing",
        "play_and_capture",
        "toggle_clip_view",
        "toggle_device_view",
        "toggle_browser",
        "toggle_mixer",
        "set_automation_mode",
        "fold_track",
    };
    return commands;
}

bool isModifyingCommand(std::string_view commandType) {
    return modifyingCommands().contains(std::string(commandType));
}

// Not the complement of isModifyingCommand: a name that is neither in the set nor prefixed "get_"
// is false for both, yet gets the read time-out.
bool isReadOnlyCommand(std::string_view commandType) {
    return commandType == "health_check" || commandType.starts_with("get_");
}

double abletonCommandTimeout(std::string_view commandType, double readTimeout, double modifyingTimeout) {
    // The three special names are also in the modifying set, so they must be tested before the
    // general check.
    if (commandType == "play_and_capture") return 120;
    // The larger value wins: a modifyingTimeout of 15 gives 300 here, one of 400 stays 400. The
    // fixed 120 above ignores both arguments.
    if (commandType == "setup_melko") return std::max(modifyingTimeout, 300.0);
    if (commandType == "load_melko_to_track") return std::max(modifyingTimeout, 60.0);
    if (isModifyingCommand(commandType)) return modifyingTimeout;
    return readTimeout;
}

bool shouldWaitForReconnectBeforeCommandRetry(std::string_view commandType, const std::exception& error) {
    return dynamic_cast<const ReconnectError*>(&error) != nullptr && !isModifyingCommand(commandType);
}

}  // namespace melko
