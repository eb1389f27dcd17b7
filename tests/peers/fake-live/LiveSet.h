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
    // Devices with a sidechain input (compressors, gates): its source and channel,
    // and whether Live's remote interface reaches it or only Live's window does.
    bool hasSidechain = false;
    std::string sidechainSource = "No Input";
    std::string sidechainChannel = "Post FX";
    bool sidechainOnlyInWindow = false;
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
    // Send levels (fader values) by return track; missing entries are 0.
    std::vector<double> sends;
    // Routing by the names Live shows; a master track has no input.
    std::string inputRoutingType = "Ext. In";
    std::string inputRoutingChannel = "1/2";
    std::string outputRoutingType = "Master";
    std::string outputRoutingChannel = "";
    bool isGroup = false;
    bool folded = false;
};

// Live's panels, the view shown, and the global options of the set.
struct LiveViewState {
    bool clipView = false;
    bool deviceView = true;
    bool browser = true;
    bool mixer = true;
    bool arrangementShown = false;  // false: Session view
    bool automationArm = false;
    long long clipTriggerQuantization = 4;
    long long midiRecordingQuantization = 0;
    bool exclusiveSolo = true;
    double grooveAmount = 1.0;
    bool drawMode = false;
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
    std::string filePath;  // empty: an unsaved set
    std::vector<LiveTrack> tracks;
    std::vector<LiveTrack> returnTracks;
    LiveTrack master{"Master", "master"};
    std::vector<BrowserNode> browser;  // top-level categories
    LiveViewState view;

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
