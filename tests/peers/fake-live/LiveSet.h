#pragma once
// The in-memory Live Set that fake-live serves: tracks, return tracks, the master
// track, clips, devices and a browser tree. Plain data; the command handlers of
// FakeLive read and change it.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Support/Json.h"

namespace melko::fakelive {

struct LiveParameter {
    std::string name;
    double value = 0;
    double min = 0;
    double max = 1;
};

struct LiveDevice {
    std::string name;
    std::string className;
    std::string type;  // "instrument", "audio_effect", "midi_effect"
    std::vector<LiveParameter> parameters;
};

struct LiveClip {
    std::string name;
    double length = 4;  // beats
    Json notes = Json::array();
    bool playing = false;
};

struct LiveTrack {
    std::string name;
    std::string type;      // "midi", "audio", "return", "master"
    double volume = 0.85;  // fader value, 0.85 is 0 dB
    double panning = 0;
    bool mute = false;
    bool solo = false;
    bool arm = false;
    std::map<int, LiveClip> clips;  // by clip slot
    std::vector<LiveDevice> devices;
};

struct BrowserNode {
    std::string name;
    std::string uri;
    bool isLoadable = false;
    bool isFolder = false;
    std::vector<BrowserNode> children;
};

struct LiveSet {
    double tempo = 120;
    int signatureNumerator = 4;
    int signatureDenominator = 4;
    bool playing = false;
    double songTime = 0;
    std::string filePath;    // empty: an unsaved set
    double songLength = 64;  // beats
    // Analyzer instance identifiers and the track names they are mapped to.
    std::map<std::string, std::string> instanceMapping;
    std::vector<LiveTrack> tracks;
    std::vector<LiveTrack> returnTracks;
    LiveTrack master{"Master", "master"};
    std::vector<BrowserNode> browser;  // top-level categories

    // A small set: two MIDI tracks, one audio track, two returns, a few devices and
    // clips, and a browser with instruments, audio effects, MIDI effects and plug-ins.
    static LiveSet demo();

    // The track addressed by "track_type" ("track", "return", "master") and
    // "track_index" (from 0), or null.
    LiveTrack* track(const std::string& trackType, long long index);

    static Json trackJson(const LiveTrack& track, long long index);
    static Json browserJson(const BrowserNode& node);
};

}  // namespace melko::fakelive
