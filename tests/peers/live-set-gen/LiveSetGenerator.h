#pragma once
// Live Sets as Live writes them, generated: gzip'd XML with an Ableton root, the
// tracks under LiveSet/Tracks, the master track, device chains, Ids and
// NextPointeeId. Enough of the real shape for setwright to read and rewrite, small
// enough to read in a test.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace melko::liveset {

struct GenDevice {
    // "PluginDevice" for a plug-in, else a native device's element ("Eq8", "Compressor2"...).
    std::string element = "PluginDevice";
    std::string name;                 // the plug-in's name; for a native device its user name
    std::string pluginType = "vst3";  // "vst3", "vst2", "au" (plug-ins only)
    std::string instanceId;           // the analyzer's saved instance id, when set
    bool automated = false;           // the track holds an envelope on the device's on switch
};

struct GenTrack {
    std::string kind = "MidiTrack";                          // MidiTrack, AudioTrack, GroupTrack, ReturnTrack
    std::optional<std::string> name = std::string("Track");  // none: no Name element
    bool devicesElement = true;                              // false: the chain has no Devices element
    std::vector<GenDevice> devices;
    int noteCount = 0;  // MIDI notes in one clip, to make sets large
};

struct GenSet {
    std::string creator = "Ableton Live 12.0.5";
    std::vector<GenTrack> tracks;
    std::string masterName = "Main";
    std::vector<GenDevice> masterDevices;
    bool mainTrackElement = false;  // Live 12 spells the master "MainTrack"
    bool nextPointeeId = true;
};

// The XML text of the set (UTF-8, with declaration, tab-indented like Live).
std::string liveSetXml(const GenSet& set);
std::string gzip(std::string_view data);
// Writes the gzip'd set to `path` (replacing it); false with `error` on failure.
bool writeLiveSet(const std::string& path, const GenSet& set, std::string* error = nullptr);
bool writeBytes(const std::string& path, std::string_view bytes, std::string* error = nullptr);

// Every track kind, one track without a Devices element, names with a comma,
// quotes, a backslash and non-ASCII letters, one track that carries the analyzer.
GenSet sampleSet();
// `trackCount` MIDI and audio tracks with enough notes to reach about `bytes` of XML.
GenSet largeSet(int trackCount, std::size_t bytes);

}  // namespace melko::liveset
