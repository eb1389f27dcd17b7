#pragma once
// A Live Set read from its gzip'd file in passes over its XML text, one track at a
// time: the text streams through a reader that checks it is well formed and keeps
// only the track it is in (parsed into a small tree of its own), so a set of any
// size takes memory of the order of its compressed file and its largest track. A
// pass that writes copies every byte as it was read, except the tracks an edit
// changed (written from their trees) and NextPointeeId, raised past the Ids that
// new devices take. Text that is not valid UTF-8 is read with U+FFFD in place of
// each invalid byte, so that what setwright prints and writes is valid UTF-8.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

namespace setwright {

enum class TrackKind { midi, audio, group, returnTrack, master };

struct Track {
    pugi::xml_node node;
    TrackKind kind = TrackKind::midi;
    std::string name;        // Name/EffectiveName (valid UTF-8), empty when absent
    pugi::xml_node devices;  // DeviceChain/DeviceChain/Devices, null when absent
    int index = 0;           // its place among the tracks of the set, from 0
};

// "MIDI", "Audio", "Group", "Return", "Master": the word inspect prints.
std::string kindLabel(TrackKind kind);
// "midi", "audio", "group", "return", "master": the JSON value.
std::string kindKey(TrackKind kind);

// Where the Ids of new devices come from: the first Id above every Id in the set,
// and on, within what the writing pass reserved.
class IdSource {
public:
    explicit IdSource(std::int64_t first, std::int64_t count) : m_next(first), m_end(first + count) {}
    std::int64_t take();

private:
    std::int64_t m_next;
    std::int64_t m_end;
};

class LiveSet {
public:
    // The set in the gzip'd file at `path`, its whole compressed form checked (and
    // its inflated size held to the ceiling) before any of its text is read;
    // SetwrightError when it cannot be read so.
    static LiveSet load(const std::string& path);
    // The set in plain XML text (`label` names it in messages).
    static LiveSet fromText(std::string xml, std::string label);

    struct Summary {
        std::string creator;           // the root's Creator, e.g. "Ableton Live 12.0.5"; empty when absent
        std::int64_t firstFreeId = 1;  // above every Id in the set and its NextPointeeId
        int trackCount = 0;
    };

    // Reads the set through, handing `visit` each track in file order: the
    // children of LiveSet/Tracks, and the master (MasterTrack or, in Live 12,
    // MainTrack). SetwrightError when it is no Live Set.
    Summary read(const std::function<void(const Track&)>& visit) const;

    // Writes the set to `out` as read, with each track as `edit` leaves it (it says
    // whether it changed the track); new devices take Ids from `ids`, and
    // NextPointeeId is raised past the `reservedIds` it holds.
    void write(const std::function<void(std::string_view)>& out, const Summary& summary, std::int64_t reservedIds,
               const std::function<bool(Track&, IdSource&)>& edit) const;

    static std::vector<pugi::xml_node> devices(const Track& track);
    // The name a device shows: its user name, else its plug-in's name, else its element.
    static std::string deviceName(pugi::xml_node device);
    // The analyzer: a plug-in device whose plug-in is Melko's own (by the plug-in's
    // name as the host records it, or the instance id only the analyzer keeps in
    // its saved state). What a user named a device never counts.
    static bool isAnalyzer(pugi::xml_node device);
    // The instance id in an analyzer's saved state; empty when it keeps none.
    static std::string analyzerInstanceId(pugi::xml_node device);
    // "vst3", "vst2", "au" or "" for the plug-in a device hosts.
    static std::string pluginType(pugi::xml_node device);

    // How many Ids a copy of `prototype` takes.
    static std::int64_t idCount(pugi::xml_node prototype);
    // Appends a copy of `prototype` to the track's chain, with fresh Ids; the copy.
    static pugi::xml_node appendDevice(const Track& track, pugi::xml_node prototype, IdSource& ids);
    // Removes a device and the automation envelopes of its track that point into it.
    static void removeDevice(const Track& track, pugi::xml_node device);

private:
    LiveSet() = default;
    std::string m_bytes;  // the compressed file, or the plain text
    bool m_compressed = false;
    std::string m_label;
};

// The names Melko's analyzer plug-in goes by (its older builds' too).
inline constexpr std::string_view analyzerPluginNames[] = {"Melko", "MelkoVST3"};
// What precedes the instance id in the analyzer's saved state.
inline constexpr std::string_view analyzerInstanceKey = "melko-instance-id=";
// Where the first byte that is not part of valid UTF-8 lies, from `from` on; npos when none.
std::size_t firstInvalidUtf8(std::string_view text, std::size_t from);
// The text as valid UTF-8, each invalid byte replaced by U+FFFD.
std::string validUtf8(std::string_view text);

}  // namespace setwright
