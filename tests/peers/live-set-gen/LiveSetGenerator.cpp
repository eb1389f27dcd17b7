/*
 * Turns a GenSet description into indented XML text, compresses it in memory and puts the result
 * on disk through a temporary file. liveSetXml calls writeTrack for the tracks and then the
 * master, and writeTrack calls writeDevice for the device chain. These pieces go to separate
 * Writers joined at the end, so the id counter must be handed from one Writer to the next in the
 * order they are filled, or two elements would share an id. sampleSet and largeSet only build
 * descriptions; nothing is rendered until writeLiveSet or liveSetXml gets them.
 */
#include "LiveSetGenerator.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <fmt/format.h>
#include <zlib.h>

namespace melko::liveset {

namespace {

// Working byte by byte is fine for UTF-8, since bytes of multi-byte characters never equal these
// four ASCII characters. Apostrophes can stay as they are because the attributes written here are
// delimited by double quotes.
std::string escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string hex(std::string_view bytes) {
    std::string out;
    // The cast keeps bytes above 0x7F from being formatted as negative numbers where char is
    // signed, so each byte gives exactly two digits: 'm' becomes 6D.
    for (const char c : bytes) out += fmt::format("{:02X}", static_cast<unsigned char>(c));
    return out;
}

class Writer {
public:
    std::string text;
    long long nextId = 1;

    // Hands out the current value and then advances, so nextId is at all times the first unused
    // id.
    long long id() { return nextId++; }
    void line(int depth, std::string_view content) {
        text.append(static_cast<std::size_t>(depth), '\t');
        text.append(content);
        text += '\n';
    }
};

struct DeviceIds {
    long long onTarget = 0;
};

// Returns the id of the on switch's automation target, which the caller needs to point an envelope
// at this device.
DeviceIds writeDevice(Writer& w, int d, const GenDevice& device) {
    DeviceIds ids;
    w.line(d, fmt::format("<{} Id=\"{}\">", device.element, w.id()));
    w.line(d + 1, "<LomId Value=\"0\"/>");
    w.line(d + 1, "<On>");
    w.line(d + 2, "<Manual Value=\"true\"/>");
    ids.onTarget = w.id();
    w.line(d + 2, fmt::format("<AutomationTarget Id=\"{}\">", ids.onTarget));
    w.line(d + 3, "<LockEnvelope Value=\"0\"/>");
    w.line(d + 2, "</AutomationTarget>");
    w.line(d + 1, "</On>");
    // A native device carries its name in UserName. A plug-in leaves UserName empty and has its
    // name inside the format-specific info element.
    if (device.element != "PluginDevice") {
        w.line(d + 1, fmt::format("<UserName Value=\"{}\"/>", escaped(device.name)));
    } else {
        w.line(d + 1, "<UserName Value=\"\"/>");
        w.line(d + 1, "<PluginDesc>");
        if (device.pluginType == "vst2") {
            w.line(d + 2, fmt::format("<VstPluginInfo Id=\"{}\">", w.id()));
            w.line(d + 3, fmt::format("<PlugName Value=\"{}\"/>", escaped(device.name)));
            w.line(d + 2, "</VstPluginInfo>");
        } else if (device.pluginType == "au") {
            w.line(d + 2, fmt::format("<AuPluginInfo Id=\"{}\">", w.id()));
            w.line(d + 3, fmt::format("<Name Value=\"{}\"/>", escaped(device.name)));
            w.line(d + 2, "</AuPluginInfo>");
        } else {
            // Any pluginType other than "vst2" and "au" ends up here, and this is the one branch
            // that writes instanceId.
            w.line(d + 2, fmt::format("<Vst3PluginInfo Id=\"{}\">", w.id()));
            w.line(d + 3, "<Preset>");
            w.line(d + 4, fmt::format("<Vst3Preset Id=\"{}\">", w.id()));
            if (device.instanceId.empty()) {
                w.line(d + 5, "<ProcessorState/>");
            } else {
                w.line(d + 5, "<ProcessorState>");
                // The state is the hex of a plain key=value string, so a reader has to decode the
                // bytes before it can find the id.
                w.line(d + 6, hex("melko-instance-id=" + device.instanceId));
                w.line(d + 5, "</ProcessorState>");
            }
            w.line(d + 4, "</Vst3Preset>");
            w.line(d + 3, "</Preset>");
            w.line(d + 3, fmt::format("<Name Value=\"{}\"/>", escaped(device.name)));
            w.line(d + 2, "</Vst3PluginInfo>");
        }
        w.line(d + 1, "</PluginDesc>");
    }
    w.line(d, fmt::format("</{}>", device.element));
    return ids;
}

// The element name comes from the `element` argument and not from track.kind, which lets the
// master reuse this function.
void writeTrack(Writer& w, int d, const GenTrack& track, const std::string& element) {
    // The master element has no Id attribute and takes nothing from the counter.
    w.line(d, element == "MasterTrack" || element == "MainTrack" ? fmt::format("<{}>", element)
                                                                 : fmt::format("<{} Id=\"{}\">", element, w.id()));
    w.line(d + 1, "<LomId Value=\"0\"/>");
    // An empty name still writes the Name element with empty values; only a missing optional
    // leaves it out.
    if (track.name) {
        w.line(d + 1, "<Name>");
        w.line(d + 2, fmt::format("<EffectiveName Value=\"{}\"/>", escaped(*track.name)));
        w.line(d + 2, fmt::format("<UserName Value=\"{}\"/>", escaped(*track.name)));
        w.line(d + 2, "<Annotation Value=\"\"/>");
        w.line(d + 1, "</Name>");
    }
    w.line(d + 1, "<Color Value=\"3\"/>");
    // The devices go first into a side writer, so the envelopes that point at them
    // can be written before the chain, where Live keeps them.
    Writer chain;
    chain.nextId = w.nextId;
    std::vector<long long> automated;
    for (const GenDevice& device : track.devices) {
        // Depth d + 4 is one level below the Devices element, which is written later at d + 3, so
        // the chain's text can be pasted in unchanged.
        const DeviceIds ids = writeDevice(chain, d + 4, device);
        if (device.automated) automated.push_back(ids.onTarget);
    }
    // Takes the counter back before any further id is drawn; without this the envelopes and the
    // mixer would repeat the devices' ids.
    w.nextId = chain.nextId;
    w.line(d + 1, "<AutomationEnvelopes>");
    w.line(d + 2, "<Envelopes>");
    for (const long long target : automated) {
        w.line(d + 3, fmt::format("<AutomationEnvelope Id=\"{}\">", w.id()));
        w.line(d + 4, "<EnvelopeTarget>");
        // In sampleSet the "Vox" track gets id 20, its device 21 and the on switch 22; the
        // envelope itself is 25 and its PointeeId is 22.
        w.line(d + 5, fmt::format("<PointeeId Value=\"{}\"/>", target));
        w.line(d + 4, "</EnvelopeTarget>");
        w.line(d + 3, "</AutomationEnvelope>");
    }
    w.line(d + 2, "</Envelopes>");
    w.line(d + 1, "</AutomationEnvelopes>");
    w.line(d + 1, "<DeviceChain>");
    w.line(d + 2, "<Mixer>");
    w.line(d + 3, "<Volume>");
    w.line(d + 4, "<Manual Value=\"0.85\"/>");
    w.line(d + 4, fmt::format("<AutomationTarget Id=\"{}\">", w.id()));
    w.line(d + 5, "<LockEnvelope Value=\"0\"/>");
    w.line(d + 4, "</AutomationTarget>");
    w.line(d + 3, "</Volume>");
    w.line(d + 2, "</Mixer>");
    if (track.noteCount > 0) {
        w.line(d + 2, "<MainSequencer>");
        w.line(d + 3, fmt::format("<MidiClip Id=\"{}\" Time=\"0\">", w.id()));
        w.line(d + 4, "<Notes>");
        w.line(d + 5, "<KeyTracks>");
        w.line(d + 6, fmt::format("<KeyTrack Id=\"{}\">", w.id()));
        w.line(d + 7, "<Notes>");
        // Notes are a quarter beat apart and back to back. Velocity cycles through 64 to 127: note
        // 63 has 127 and note 64 starts again at 64. NoteId counts from 1 in each clip and is
        // independent of the Writer's ids.
        for (int n = 0; n < track.noteCount; ++n)
            w.line(d + 8, fmt::format("<MidiNoteEvent Time=\"{}\" Duration=\"0.25\" Velocity=\"{}\" "
                                      "VelocityDeviation=\"0\" OffVelocity=\"64\" Probability=\"1\" "
                                      "IsEnabled=\"true\" NoteId=\"{}\"/>",
                                      n * 0.25, 64 + n % 64, n + 1));
        w.line(d + 7, "</Notes>");
        w.line(d + 6, "</KeyTrack>");
        w.line(d + 5, "</KeyTracks>");
        w.line(d + 4, "</Notes>");
        w.line(d + 3, "</MidiClip>");
        w.line(d + 2, "</MainSequencer>");
    }
    w.line(d + 2, "<DeviceChain>");
    if (track.devicesElement) {
        if (track.devices.empty()) {
            w.line(d + 3, "<Devices/>");
        } else {
            w.line(d + 3, "<Devices>");
            w.text += chain.text;
            w.line(d + 3, "</Devices>");
        }
    }
    w.line(d + 3, "<SignalModulations/>");
    w.line(d + 2, "</DeviceChain>");
    w.line(d + 1, "</DeviceChain>");
    w.line(d, fmt::format("</{}>", element));
}

}  // namespace

// The tracks and the master are rendered before the header because NextPointeeId stands ahead of
// them in the text, yet its value is known only once every id has been drawn.
std::string liveSetXml(const GenSet& set) {
    Writer body;
    body.nextId = 8;
    for (const GenTrack& track : set.tracks) writeTrack(body, 3, track, track.kind);
    Writer master;
    master.nextId = body.nextId;
    GenTrack masterTrack;
    masterTrack.name = set.masterName;
    masterTrack.devices = set.masterDevices;
    writeTrack(master, 2, masterTrack, set.mainTrackElement ? "MainTrack" : "MasterTrack");

    Writer w;
    w.line(0, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    w.line(0, fmt::format("<Ableton MajorVersion=\"5\" MinorVersion=\"12.0_12049\" SchemaChangeCount=\"7\" "
                          "Creator=\"{}\" Revision=\"\">",
                          escaped(set.creator)));
    w.line(1, "<LiveSet>");
    // One above the highest id used: sampleSet's last id is 40, on the master's volume target, so
    // this writes 41.
    if (set.nextPointeeId) w.line(2, fmt::format("<NextPointeeId Value=\"{}\"/>", master.nextId));
    w.line(2, "<OverwriteProtectionNumber Value=\"2816\"/>");
    w.line(2, "<LomId Value=\"0\"/>");
    w.line(2, "<Tracks>");
    w.text += body.text;
    w.line(2, "</Tracks>");
    w.text += master.text;
    w.line(2, "<Tempo><Manual Value=\"120\"/></Tempo>");
    w.line(1, "</LiveSet>");
    w.line(0, "</Ableton>");
    // A member of a local object is not moved implicitly on return, so without std::move the whole
    // text would be copied.
    return std::move(w.text);
}

std::string gzip(std::string_view data) {
    z_stream zs{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer in place of the zlib
    // ones.
    deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // The buffer is sized for the worst case up front, so a single deflate call with Z_FINISH can
    // take all the input; the unused tail is cut off afterwards.
    std::string out(deflateBound(&zs, static_cast<uLong>(data.size())) + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// Writes beside the target and then renames, so a failed write leaves an existing file at `path`
// as it was. The temporary file is removed on both failure paths.
bool writeBytes(const std::string& path, std::string_view bytes, std::string* error) {
    const std::string temp = path + ".gen-tmp";
    {
        std::ofstream file(temp, std::ios::binary | std::ios::trunc);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes the buffered bytes, so the stream is tested only after it; a full disk
        // may not show up earlier.
        file.close();
        if (!file) {
            if (error) *error = fmt::format("could not write {}", temp);
            std::remove(temp.c_str());
            return false;
        }
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        // The message is built before std::remove, which could overwrite errno.
        if (error) *error = fmt::format("could not write {}: {}", path, std::strerror(errno));
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

bool writeLiveSet(const std::string& path, const GenSet& set, std::string* error) {
    return writeBytes(path, gzip(liveSetXml(set)), error);
}

GenSet sampleSet() {
    GenSet set;
    GenTrack drums{"MidiTrack", "Drums", true, {{"PluginDevice", "Drum Rack Synth", "vst3"}, {"Eq8", "", "vst3"}}};
    GenTrack bass{"MidiTrack", "Bass, Low", true, {{"Compressor2", "Glue", "vst3"}}};
    // The one device here with an instance id and an envelope, so it exercises both the hex state
    // and the PointeeId link.
    GenTrack vox{"AudioTrack", "Vox \"Lead\"", true, {{"PluginDevice", "Melko", "vst3", "123456789", true}}};
    GenTrack keys{"AudioTrack", "Käse Keys \\ Ümlaut", true, {}};
    GenTrack group{"GroupTrack", "Group 1", true, {{"PluginDevice", "Valhalla", "vst2"}}};
    GenTrack bare{"MidiTrack", "No Chain", false, {}};
    GenTrack reverb{"ReturnTrack", "A-Reverb", true, {{"Reverb", "", "vst3"}}};
    set.tracks = {drums, bass, vox, keys, group, bare, reverb};
    return set;
}

// The note budget is split evenly, rounding down: 20 MB over 10 tracks is 20971520 / 180 / 10 =
// 11650 notes each. The divisor is at least 1, so a zero track count gives an empty set and no
// division by zero.
GenSet largeSet(int trackCount, std::size_t bytes) {
    GenSet set;
    // One note event is about 180 bytes of XML.
    const int notes = static_cast<int>(bytes / 180 / static_cast<std::size_t>(std::max(trackCount, 1)));
    for (int i = 0; i < trackCount; ++i) {
        GenTrack track;
        track.kind = i % 2 == 0 ? "MidiTrack" : "AudioTrack";
        track.name = fmt::format("Track {}", i + 1);
        // Plug-in names repeat every seven tracks, so "Track 1" and "Track 8" both hold "Synth 0".
        track.devices = {{"Eq8", "", "vst3"}, {"PluginDevice", fmt::format("Synth {}", i % 7), "vst3"}};
        track.noteCount = notes;
        set.tracks.push_back(std::move(track));
    }
    return set;
}

}  // namespace melko::liveset
