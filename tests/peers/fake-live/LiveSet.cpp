#include "LiveSet.h"

namespace melko::fakelive {

namespace {

LiveDevice device(std::string name, std::string className, std::string type) {
    LiveDevice d{std::move(name), std::move(className), std::move(type), {}};
    d.parameters.push_back({"Device On", 1, 0, 1});
    return d;
}

BrowserNode item(std::string name, std::string uri) {
    return {std::move(name), std::move(uri), true, false, {}};
}

BrowserNode folder(std::string name, std::string uri, std::vector<BrowserNode> children) {
    return {std::move(name), std::move(uri), false, true, std::move(children)};
}

}  // namespace

LiveSet LiveSet::demo() {
    LiveSet set;
    set.filePath = "/Users/producer/Music/Demo Project/Demo.als";

    LiveTrack drums{"Drums", "midi"};
    drums.devices.push_back(device("Drum Rack", "DrumGroupDevice", "instrument"));
    drums.clips[0] = LiveClip{
        "Beat", 4, Json::array({{{"pitch", 36}, {"start_time", 0.0}, {"duration", 0.25}, {"velocity", 100}}}), false};
    LiveTrack bass{"Bass", "midi"};
    bass.devices.push_back(device("Operator", "Operator", "instrument"));
    LiveDevice eq = device("EQ Eight", "Eq8", "audio_effect");
    eq.parameters.push_back({"1 Frequency A", 0.2, 0, 1});
    eq.parameters.push_back({"1 Gain A", 0.5, 0, 1});
    bass.devices.push_back(eq);
    LiveTrack vocals{"Vocals", "audio"};
    vocals.devices.push_back(device("Compressor", "Compressor2", "audio_effect"));
    drums.arrangementClips = {ArrangementClip{"Intro Beat", 0, 16, Json::array(), true},
                              ArrangementClip{"Verse Beat", 16, 32, Json::array(), true}};
    vocals.arrangementClips = {ArrangementClip{"Lead Vox", 8, 24, Json::array(), true}};
    set.tracks = {drums, bass, vocals};

    set.returnTracks = {LiveTrack{"A-Reverb", "return"}, LiveTrack{"B-Delay", "return"}};
    set.returnTracks[0].devices.push_back(device("Reverb", "Reverb", "audio_effect"));
    set.returnTracks[1].devices.push_back(device("Delay", "Delay", "audio_effect"));

    set.browser = {
        folder("Instruments", "query:Synths",
               {item("Operator", "query:Synths#Operator"), item("Wavetable", "query:Synths#Wavetable"),
                folder("Drum Rack", "query:Synths#Drum%20Rack",
                       {item("808 Core Kit.adg", "query:Drums#808%20Core%20Kit")})}),
        folder("Audio Effects", "query:AudioFx",
               {item("EQ Eight", "query:AudioFx#EQ%20Eight"), item("Compressor", "query:AudioFx#Compressor"),
                item("Reverb", "query:AudioFx#Reverb")}),
        folder("MIDI Effects", "query:MidiFx", {item("Arpeggiator", "query:MidiFx#Arpeggiator")}),
        folder("Plug-ins", "query:Plugins", {item("Melko Analyzer", "query:Plugins#VST3:Melko%20Analyzer")}),
    };
    return set;
}

LiveTrack* LiveSet::track(const std::string& trackType, long long index) {
    if (trackType == "master") return &master;
    auto& list = trackType == "return" ? returnTracks : tracks;
    if (index < 0 || index >= static_cast<long long>(list.size())) return nullptr;
    return &list[static_cast<std::size_t>(index)];
}

Json LiveSet::trackJson(const LiveTrack& track, long long index) {
    Json devices = Json::array();
    for (std::size_t i = 0; i < track.devices.size(); ++i) {
        const auto& d = track.devices[i];
        devices.push_back({{"index", i}, {"name", d.name}, {"class_name", d.className}, {"type", d.type}});
    }
    Json clips = Json::array();
    for (const auto& [slot, clip] : track.clips) {
        clips.push_back({{"index", slot}, {"name", clip.name}, {"length", clip.length}, {"is_playing", clip.playing}});
    }
    return {{"index", index},           {"name", track.name},        {"type", track.type},
            {"volume", track.volume},   {"raw_fader", track.volume}, {"frozen", track.frozen},
            {"panning", track.panning}, {"mute", track.mute},        {"solo", track.solo},
            {"arm", track.arm},         {"devices", devices},        {"clips", clips}};
}

Json LiveSet::browserJson(const BrowserNode& node) {
    Json children = Json::array();
    for (const auto& child : node.children) children.push_back(browserJson(child));
    return {{"name", node.name},
            {"uri", node.uri},
            {"is_loadable", node.isLoadable},
            {"is_folder", node.isFolder},
            {"children", children}};
}

}  // namespace melko::fakelive
