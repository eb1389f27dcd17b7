#pragma once
// The forty session editing tools (tracks, clips, edits, transport, arrangement,
// scenes), which both the registry's and the whole program's tests expect.

#include <array>

namespace melko::test {

inline constexpr std::array<const char*, 40> sessionEditingToolNames = {
    "get_track_info",
    "create_track",
    "delete_track",
    "set_track_name",
    "select_track",
    "track_volume",
    "track_panning",
    "track_mute",
    "track_solo",
    "track_arm",
    "insert_silence",
    "create_clip",
    "clip_notes",
    "set_clip_name",
    "clip_playback",
    "undo",
    "redo",
    "clip_active",
    "quantize_clip",
    "split_clip",
    "consolidate_clips",
    "freeze_track",
    "duplicate_time",
    "delete_time",
    "tempo",
    "transport",
    "recording",
    "metronome",
    "loop",
    "set_song_time",
    "back_to_arrangement",
    "play_and_capture",
    "arrangement_overdub",
    "get_arrangement_clips",
    "duplicate_arrangement_section",
    "clip_timing",
    "capture_and_insert_scene",
    "capture_midi",
    "add_locator",
    "get_locators",
};

}  // namespace melko::test
