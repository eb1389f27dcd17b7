/*
 * Builds the sets, devices and browser tree that the fake server works on, and turns them into
 * JSON and display text. Small builders for devices, racks, display rules and browser nodes feed
 * both demo() and deviceFor(), so a device loaded by name has the same parameters as one in the
 * demo set. fromJson() starts from demo() to keep its browser, then replaces the tracks and the
 * settings with those of a description, throwing std::invalid_argument on bad input. displayText()
 * is where the display rules given to the parameters take effect.
 */
#include "LiveSet.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "Support/NumberText.h"

namespace melko::fakelive {

namespace {

using Kind = DisplayRule::Kind;

// The base of each device built here. "Device On" goes in first, so it is parameter 0 and the
// builders' own parameters start at index 1.
LiveDevice device(std::string name, std::string className, std::string type) {
    LiveDevice d{std::move(name), std::move(className), std::move(type), {}};
    d.parameters.push_back({"Device On", 1, 0, 1, {Kind::stepped, 1, 0, "", 0, {"Off", "On"}}});
    return d;
}

// displayText() computes a * b^raw for this rule: a is the value at raw 0 and a * b the value at
// raw 1. With a = 10 and b = 2200, raw 0.5 gives about 469 and raw 1 gives 22000, so b is the
// ratio between the ends and not the top value.
DisplayRule logarithmic(double a, double b, std::string unit, int decimals) {
    return {Kind::logarithmic, a, b, std::move(unit), decimals, {}};
}

// The shown value is a * raw + b. The compressor's Threshold, with a = 60 and b = -60, runs from
// -60 dB at raw 0 to 0 dB at raw 1.
DisplayRule linear(double a, double b, std::string unit, int decimals) {
    return {Kind::linear, a, b, std::move(unit), decimals, {}};
}

// Raw values are indexes into the steps, so a parameter with n steps should range from 0 to n - 1.
// The numbers 1 and 0 only fill the places of a and b, which displayText() does not read for this
// kind.
DisplayRule stepped(std::vector<std::string> steps) {
    return {Kind::stepped, 1, 0, "", 0, std::move(steps)};
}

// Live's EQ Eight: eight bands of channel A, with Live's names and curves.
LiveDevice eqEight() {
    // Gives 44 parameters: "Device On", five for each of the eight bands, and three for the whole
    // device.
    LiveDevice d = device("EQ Eight", "Eq8", "audio_effect");
    // The order matters, as the "Filter Type A" values below are indexes into this list.
    const std::vector<std::string> types = {"Low Cut 12", "Low Cut 48", "Low Shelf",   "Bell",
                                            "Notch",      "High Shelf", "High Cut 48", "High Cut 12"};
    // Raw positions on the logarithmic curve, not hertz: 0.2 shows as 10 * 2200^0.2, about 47 Hz,
    // and 0.95 as about 14.97 kHz.
    const double frequencies[] = {0.2, 0.35, 0.45, 0.55, 0.65, 0.75, 0.85, 0.95};
    for (int band = 1; band <= 8; ++band) {
        const std::string n = std::to_string(band);
        // Band 1 starts as type 1, "Low Cut 48", band 8 as type 6, "High Cut 48", and the six
        // between as type 3, "Bell".
        const double type = band == 1 ? 1 : band == 8 ? 6 : 3;
        d.parameters.push_back({n + " Filter On A", 0, 0, 1, stepped({"Off", "On"})});
        d.parameters.push_back({n + " Filter Type A", type, 0, 7, stepped(types)});
        d.parameters.push_back({n + " Frequency A", frequencies[band - 1], 0, 1, logarithmic(10, 2200, "Hz", 0)});
        d.parameters.push_back({n + " Gain A", 0, -15, 15, linear(1, 0, "dB", 1)});
        // The default 0.3776 shows as 0.1 * 180^0.3776, about 0.71.
        d.parameters.push_back({n + " Resonance A", 0.3776, 0, 1, logarithmic(0.1, 180, "", 2)});
    }
    d.parameters.push_back({"Output Gain", 0, -12, 12, linear(1, 0, "dB", 1)});
    d.parameters.push_back({"Scale", 1, -2, 2, linear(100, 0, "%", 0)});
    d.parameters.push_back({"Adaptive Q", 1, 0, 1, stepped({"Off", "On"})});
    return d;
}

LiveDevice compressor() {
    LiveDevice d = device("Compressor", "Compressor2", "audio_effect");
    d.parameters.push_back({"Threshold", 1, 0, 1, linear(60, -60, "dB", 1)});
    d.parameters.push_back({"Ratio", 0.3, 0, 1, logarithmic(1, 100, ": 1", 2)});
    // The raw default 0.4 shows as 0.01 * 100000^0.4 = 0.01 * 100, which is 1 ms.
    d.parameters.push_back({"Attack", 0.4, 0, 1, logarithmic(0.01, 100000, "ms", 2)});
    d.parameters.push_back({"Dry/Wet", 1, 0, 1, linear(100, 0, "%", 0)});
    return d;
}

LiveDevice autoFilter() {
    LiveDevice d = device("Auto Filter", "AutoFilter2", "audio_effect");
    // The raw default 0.7 shows as 20 * 1000^0.7, about 2518 Hz, which displayText() writes in
    // kHz.
    d.parameters.push_back({"Frequency", 0.7, 0, 1, logarithmic(20, 1000, "Hz", 0)});
    d.parameters.push_back({"Resonance", 0.2, 0, 1, linear(100, 0, "%", 0)});
    d.parameters.push_back({"Filter Type", 0, 0, 3, stepped({"Lowpass", "Highpass", "Bandpass", "Notch"})});
    return d;
}

// Makes one chain for each name, holding a single Simpler. An empty list gives a rack with its
// macros but no chains, as deviceFor() does for the bare racks.
LiveDevice rack(std::string name, std::string className, std::string type, std::vector<std::string> chainNames) {
    LiveDevice d = device(std::move(name), std::move(className), std::move(type));
    d.isRack = true;
    // Macros keep their raw 0 to 127 range, and the identity rule shows that number without a
    // unit.
    for (int m = 1; m <= 4; ++m) d.parameters.push_back({"Macro " + std::to_string(m), 0, 0, 127, linear(1, 0, "", 0)});
    for (auto& chain : chainNames)
        d.chains.push_back({std::move(chain), {device("Simpler", "OriginalSimpler", "instrument")}});
    return d;
}

// A leaf that can be loaded: the two flags are isLoadable and isFolder, in that order, as
// browserJson() reports them.
BrowserNode item(std::string name, std::string uri) {
    return {std::move(name), std::move(uri), true, false, {}};
}

// A device Live lists as an empty container, which it may report as not loadable.
BrowserNode container(std::string name, std::string uri) {
    return {std::move(name), std::move(uri), false, false, {}};
}

BrowserNode folder(std::string name, std::string uri, std::vector<BrowserNode> children) {
    return {std::move(name), std::move(uri), false, true, std::move(children)};
}

// Folders nested five deep below the category, the deepest holding one synth.
BrowserNode deepFolders() {
    // Built from the inside out, because each folder takes its children by value: a change to
    // level5 after level4 is made would not reach the tree. "Deep Pad" lies in the fourth folder
    // and "Too Deep Synth" in the fifth, so a search with a depth limit can find one and miss the
    // other.
    BrowserNode level5 = folder("Level 5", "query:Synths#Deep/5", {item("Too Deep Synth", "query:Synths#TooDeep")});
    BrowserNode level4 = folder("Level 4", "query:Synths#Deep/4", {item("Deep Pad", "query:Synths#DeepPad"), level5});
    BrowserNode level3 = folder("Level 3", "query:Synths#Deep/3", {level4});
    BrowserNode level2 = folder("Level 2", "query:Synths#Deep/2", {level3});
    return folder("Deep", "query:Synths#Deep", {level2});
}

// A folder of more items than one listing of the remote script gives (200).
BrowserNode presetFolder() {
    std::vector<BrowserNode> children;
    for (int i = 1; i <= 230; ++i) {
        char name[32];
        // Three digits with leading zeros make the names sort in number order, "Preset 009" before
        // "Preset 010".
        std::snprintf(name, sizeof name, "Preset %03d", i);
        children.push_back(item(name, std::string("query:AudioFx#Presets:") + name));
    }
    // The two subfolders come after the 230 items, as children 231 and 232, so a listing cut at
    // 200 shows neither of them.
    children.push_back(folder("Warm", "query:AudioFx#Presets/Warm", {item("Warm Glue", "query:AudioFx#WarmGlue")}));
    children.push_back(
        folder("Bright", "query:AudioFx#Presets/Bright", {item("Bright Air", "query:AudioFx#BrightAir")}));
    return folder("Presets", "query:AudioFx#Presets", std::move(children));
}

}  // namespace

// The tracks are MIDI, MIDI and audio at indexes 0 to 2, with two returns. master is not touched
// here and keeps its defaults.
LiveSet LiveSet::demo() {
    LiveSet set;
    set.filePath = "/Users/producer/Music/Demo Project/Demo.als";

    LiveTrack drums{"Drums", "midi"};
    drums.devices.push_back(rack("Drum Rack", "DrumGroupDevice", "instrument", {"Kick", "Snare"}));
    // The key 0 is the clip slot, which trackJson() reports as the clip's "index".
    drums.clips[0] = LiveClip{
        "Beat", 4, Json::array({{{"pitch", 36}, {"start_time", 0.0}, {"duration", 0.25}, {"velocity", 100}}}), false};
    LiveTrack bass{"Bass", "midi"};
    bass.devices.push_back(device("Operator", "Operator", "instrument"));
    bass.devices.push_back(eqEight());
    LiveTrack vocals{"Vocals", "audio"};
    LiveDevice sidechained = compressor();
    sidechained.hasSidechain = true;
    vocals.devices.push_back(sidechained);
    vocals.devices.push_back(autoFilter());
    drums.arrangementClips = {ArrangementClip{"Intro Beat", 0, 16, Json::array(), true},
                              ArrangementClip{"Verse Beat", 16, 32, Json::array(), true}};
    vocals.arrangementClips = {ArrangementClip{"Lead Vox", 8, 24, Json::array(), true}};
    // This copies the three locals, so all changes to drums, bass and vocals must come before it.
    set.tracks = {drums, bass, vocals};

    set.returnTracks = {LiveTrack{"A-Reverb", "return"}, LiveTrack{"B-Delay", "return"}};
    set.returnTracks[0].devices.push_back(device("Reverb", "Reverb", "audio_effect"));
    set.returnTracks[1].devices.push_back(device("Delay", "Delay", "audio_effect"));

    // The names of these top folders are what category() looks for. Renaming one here means
    // changing its table too.
    set.browser = {
        folder(
            "Instruments", "query:Synths",
            {item("Operator", "query:Synths#Operator"), item("Wavetable", "query:Synths#Wavetable"),
             item("Simpler", "query:Synths#Simpler"), container("Drum Rack", "query:Synths#Drum%20Rack"),
             container("Instrument Rack", "query:Synths#Instrument%20Rack"),
             folder("Bass", "query:Synths#Bass", {item("Sub Bass", "query:Synths#Bass:Sub%20Bass")}), deepFolders()}),
        folder("Audio Effects", "query:AudioFx",
               {item("EQ Eight", "query:AudioFx#EQ%20Eight"), item("Compressor", "query:AudioFx#Compressor"),
                item("Reverb", "query:AudioFx#Reverb"), item("Auto Filter", "query:AudioFx#Auto%20Filter"),
                presetFolder()}),
        folder("MIDI Effects", "query:MidiFx",
               {item("Arpeggiator", "query:MidiFx#Arpeggiator"), item("Chord", "query:MidiFx#Chord")}),
        folder(
            "Plug-ins", "query:Plugins",
            {item("Melko Analyzer", "query:Plugins#VST3:Melko%20Analyzer"), item("Serum", "query:Plugins#VST3:Serum")}),
        folder("Drums", "query:Drums",
               {folder("Kits", "query:Drums#Kits",
                       {item("808 Core Kit.adg", "query:Drums#808%20Core%20Kit"),
                        item("909 Core Kit.adg", "query:Drums#909%20Core%20Kit")})}),
        folder("Samples", "query:Samples", {item("Kick 01.wav", "query:Samples#Kick%2001.wav")}),
    };
    return set;
}

// The index counts from 0 within its own list and is ignored for "master". A type other than
// "master" or "return" selects the ordinary tracks. The pointer refers into the vector, so it must
// not be kept across adding or removing tracks.
LiveTrack* LiveSet::track(const std::string& trackType, long long index) {
    if (trackType == "master") return &master;
    auto& list = trackType == "return" ? returnTracks : tracks;
    // Checked while still signed: -1 is rejected here instead of turning into a huge size_t.
    if (index < 0 || index >= static_cast<long long>(list.size())) return nullptr;
    return &list[static_cast<std::size_t>(index)];
}

// The index is passed in because a track does not know its own position. Devices are listed in
// brief, without parameters or chains.
Json LiveSet::trackJson(const LiveTrack& track, long long index) {
    Json devices = Json::array();
    for (std::size_t i = 0; i < track.devices.size(); ++i) {
        const auto& d = track.devices[i];
        devices.push_back({{"index", i}, {"name", d.name}, {"class_name", d.className}, {"type", d.type}});
    }
    Json clips = Json::array();
    // A clip's index is its slot key, not its position in the output, so empty slots leave gaps in
    // the numbers.
    for (const auto& [slot, clip] : track.clips) {
        clips.push_back({{"index", slot}, {"name", clip.name}, {"length", clip.length}, {"is_playing", clip.playing}});
    }
    // "volume" and "raw_fader" carry the same stored fader value.
    return {{"index", index},           {"name", track.name},        {"type", track.type},
            {"volume", track.volume},   {"raw_fader", track.volume}, {"frozen", track.frozen},
            {"panning", track.panning}, {"mute", track.mute},        {"solo", track.solo},
            {"arm", track.arm},         {"devices", devices},        {"clips", clips}};
}

// Recurses through the whole subtree with no limit on depth or count; callers that want a shorter
// listing must cut it themselves. A leaf gets an empty "children" list, so the key is there on
// each node.
Json LiveSet::browserJson(const BrowserNode& node) {
    Json children = Json::array();
    for (const auto& child : node.children) children.push_back(browserJson(child));
    return {{"name", node.name},
            {"uri", node.uri},
            {"is_loadable", node.isLoadable},
            {"is_folder", node.isFolder},
            {"children", children}};
}

// Takes raw apart from p.value, so the text for another position, such as an end of the range, can
// be had without changing the parameter.
std::string LiveSet::displayText(const LiveParameter& p, double raw) {
    const DisplayRule& rule = p.display;
    auto withUnit = [&](double value) {
        // From 1000 Hz up the text changes to kHz with two decimals, whatever rule.decimals says:
        // 2200 becomes 2.20 kHz. The sign is ignored in the test, and other units are not scaled.
        if (rule.unit == "Hz" && std::fabs(value) >= 1000) return fixed(value / 1000, 2) + " kHz";
        return fixed(value, rule.decimals) + (rule.unit.empty() ? "" : " " + rule.unit);
    };
    switch (rule.kind) {
    case DisplayRule::Kind::logarithmic: return withUnit(rule.a * std::pow(rule.b, raw));
    case DisplayRule::Kind::linear: return withUnit(rule.a * raw + rule.b);
    case DisplayRule::Kind::stepped: {
        // Must come before the clamp, since size() - 1 on an empty list would wrap around to a
        // huge number.
        if (rule.steps.empty()) return fixed(raw, 0);
        // Rounds to the nearest step and holds it within the list: with eight steps, 2.6 gives
        // step 3, -1 gives step 0 and 12 gives step 7.
        const double index = std::clamp(std::round(raw), 0.0, static_cast<double>(rule.steps.size() - 1));
        return rule.steps[static_cast<std::size_t>(index)];
    }
    case DisplayRule::Kind::plain: break;
    }
    return fixed(raw, 2);
}

// Names are matched exactly. The type is used only by the last line, since the known devices and
// racks bring their own. An unknown name gives a device with just "Device On" and its name as
// class name.
LiveDevice LiveSet::deviceFor(const std::string& itemName, const std::string& type) {
    if (itemName == "EQ Eight") return eqEight();
    if (itemName == "Compressor") return compressor();
    if (itemName == "Auto Filter") return autoFilter();
    if (itemName == "Drum Rack") return rack("Drum Rack", "DrumGroupDevice", "instrument", {});
    if (itemName == "Instrument Rack") return rack("Instrument Rack", "InstrumentGroupDevice", "instrument", {});
    if (itemName.ends_with(".adg")) {
        // Drops the four characters of ".adg", so "808 Core Kit.adg" loads as a rack called "808
        // Core Kit".
        return rack(itemName.substr(0, itemName.size() - 4), "DrumGroupDevice", "instrument",
                    {"Kick", "Snare", "Closed Hat", "Open Hat"});
    }
    return device(itemName, itemName, type);
}

namespace {

// Only a missing key gives the fallback; a value that will not convert throws, naming the place
// and the key. With T = Json no type is enforced, so callers that need a list or an object test
// for it themselves.
template <typename T>
T field(const Json& object, const char* key, T fallback, const std::string& where) {
    auto it = object.find(key);
    if (it == object.end()) return fallback;
    try {
        return it->get<T>();
    } catch (const std::exception&) {
        throw std::invalid_argument(where + ": \"" + key + "\" has the wrong type");
    }
}

// Reads one track entry for fromJson(). Only "name" is required; defaultType is used when the
// entry has no "type". The where text opens each error message so that the faulty entry can be
// found.
LiveTrack trackFrom(const Json& entry, const std::string& defaultType, const std::string& where) {
    if (!entry.is_object()) throw std::invalid_argument(where + " is not an object");
    LiveTrack track{field<std::string>(entry, "name", "", where),
                    field<std::string>(entry, "type", defaultType, where)};
    if (track.name.empty()) throw std::invalid_argument(where + " has no name");
    track.mute = field<bool>(entry, "mute", false, where);
    track.isGroup = field<bool>(entry, "is_group", false, where);
    track.groupTrackName = field<std::string>(entry, "group", "", where);
    track.volume = field<double>(entry, "volume", 0.85, where);
    const Json devices = field<Json>(entry, "devices", Json::array(), where);
    if (!devices.is_array()) throw std::invalid_argument(where + ": \"devices\" is not a list");
    for (const Json& d : devices) {
        const std::string name = field<std::string>(d, "name", "", where + " device");
        if (name.empty()) throw std::invalid_argument(where + ": a device has no name");
        // Starts from the same template that loading by name gives, so the description needs to
        // state only what differs from it.
        LiveDevice device = LiveSet::deviceFor(name, field<std::string>(d, "type", "audio_effect", where));
        device.className = field<std::string>(d, "class_name", device.className, where);
        device.active = field<bool>(d, "active", true, where);
        const Json parameters = field<Json>(d, "parameters", Json::object(), where);
        if (!parameters.is_object()) throw std::invalid_argument(where + ": \"parameters\" is not an object");
        for (auto it = parameters.begin(); it != parameters.end(); ++it) {
            if (!it.value().is_number())
                throw std::invalid_argument(where + ": parameter " + it.key() + " is no number");
            // A known name changes only the value and keeps the range and display rule: "1 Gain
            // A": -3 on an EQ Eight stays within -15 to 15. The value is not clamped to that
            // range. The match is exact, so a misspelt name adds a parameter instead.
            auto p = std::find_if(device.parameters.begin(), device.parameters.end(),
                                  [&](const LiveParameter& q) { return q.name == it.key(); });
            const double value = it.value().get<double>();
            if (p != device.parameters.end()) p->value = value;
            else device.parameters.push_back({it.key(), value, std::min(0.0, value), std::max(1.0, value), {}});
        }
        track.devices.push_back(std::move(device));
    }
    // The mere presence of "analyzer", even as an empty object, means that the track ends up with
    // an analyzer device.
    if (auto analyzer = entry.find("analyzer"); analyzer != entry.end()) {
        if (!analyzer->is_object()) throw std::invalid_argument(where + ": \"analyzer\" is not an object");
        track.analyzerKey = field<std::string>(*analyzer, "key", "", where);
        for (const Json& peak : field<Json>(*analyzer, "peaks", Json::array(), where)) {
            // The bin must be an integer while the level may be any number, so [40, -12] passes
            // and [40.5, -12] throws. The size test comes first, so peak[0] and peak[1] exist when
            // they are read.
            if (!peak.is_array() || peak.size() != 2 || !peak[0].is_number_integer() || !peak[1].is_number())
                throw std::invalid_argument(where + ": an analyzer peak is not [bin, dB]");
            track.spectrumPeaks.emplace_back(peak[0].get<int>(), peak[1].get<float>());
        }
        // Done after the device list is read, so an analyzer already listed there is not added
        // twice. One added here comes last on the track.
        if (!LiveSet::hasAnalyzer(track)) track.devices.push_back(LiveSet::deviceFor("Melko", "audio_effect"));
    }
    return track;
}

}  // namespace

// Goes by the name alone, so "Melko" and "Melko Analyzer" both count, upper and lower case matter,
// and a device that is not active still counts. Devices inside rack chains are not searched.
bool LiveSet::hasAnalyzer(const LiveTrack& track) {
    return std::any_of(track.devices.begin(), track.devices.end(),
                       [](const LiveDevice& d) { return d.name.find("Melko") != std::string::npos; });
}

// An empty object is valid and gives a set without tracks at 120 BPM in 4/4. Errors leave by
// exception before anything is returned, so a caller never gets a half-filled set.
LiveSet LiveSet::fromJson(const Json& description) {
    if (!description.is_object()) throw std::invalid_argument("the set is not a JSON object");
    // The browser is the part wanted from the demo set; the tracks, returns and master are reset
    // just below.
    LiveSet set = demo();
    set.tracks.clear();
    set.returnTracks.clear();
    set.master = LiveTrack{"Master", "master"};
    set.tempo = field<double>(description, "tempo", 120, "set");
    set.signatureNumerator = field<int>(description, "signature_numerator", 4, "set");
    set.signatureDenominator = field<int>(description, "signature_denominator", 4, "set");
    set.filePath = field<std::string>(description, "file_path", "", "set");
    set.captureStatus = field<std::string>(description, "capture_status", "completed", "set");
    set.listIndexed = field<bool>(description, "list_indexed", false, "set");
    set.instanceMapping = field<Json>(description, "instance_mapping", Json::object(), "set");
    const Json tracks = field<Json>(description, "tracks", Json::array(), "set");
    const Json returns = field<Json>(description, "return_tracks", Json::array(), "set");
    if (!tracks.is_array() || !returns.is_array()) throw std::invalid_argument("set: track lists must be lists");
    // Messages count tracks from 1, while track() counts from 0: "track 1" is index 0.
    for (std::size_t i = 0; i < tracks.size(); ++i)
        set.tracks.push_back(trackFrom(tracks[i], "audio", "track " + std::to_string(i + 1)));
    for (std::size_t i = 0; i < returns.size(); ++i)
        set.returnTracks.push_back(trackFrom(returns[i], "return", "return track " + std::to_string(i + 1)));
    if (auto master = description.find("master"); master != description.end()) {
        // Works on a copy, as the description is const. The name is filled in because trackFrom()
        // rejects a track without one, and a master entry may well give only its volume or
        // devices.
        Json entry = *master;
        if (entry.is_object() && !entry.contains("name")) entry["name"] = "Master";
        set.master = trackFrom(entry, "master", "master");
    }
    if (field<bool>(description, "melko_vst3", false, "set")) {
        if (BrowserNode* plugins = set.category("plugins"))
            plugins->children.push_back({"Melko", "query:Plugins#VST3:Melko", true, false, {}});
    }
    return set;
}

// Takes a short key such as "plugins" or the folder's own name such as "Plug-ins", because a key
// not in the table is used as the name itself. Only top folders are searched, and nullptr means no
// match. The pointer refers into browser and lasts only until that list changes.
BrowserNode* LiveSet::category(const std::string& key) {
    static const std::vector<std::pair<std::string, std::string>> keys = {{"instruments", "Instruments"},
                                                                          {"audio_effects", "Audio Effects"},
                                                                          {"midi_effects", "MIDI Effects"},
                                                                          {"plugins", "Plug-ins"},
                                                                          {"drums", "Drums"},
                                                                          {"samples", "Samples"}};
    std::string name = key;
    for (const auto& [k, folderName] : keys) {
        if (k == key) name = folderName;
    }
    for (BrowserNode& node : browser) {
        if (node.name == name) return &node;
    }
    return nullptr;
}

}  // namespace melko::fakelive
