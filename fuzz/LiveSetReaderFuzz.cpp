// setwright's reader of Live Sets: gzip'd or plain bytes through inflate, the XML
// parser and the track and device walk, then a device appended to every track that
// holds devices and the set written again. A refusal is an exception with a
// message; a set read writes as a set that reads back with the same tracks, of the
// same kinds and names, each track that held devices holding one more (the one
// appended, last, named as it was).
// max_len: 65536 (gzip that inflates past the 16 MiB cap fits in a few KiB)
#include <cstdint>
#include <string>
#include <vector>

#include "GzipFile.h"
#include "LiveSet.h"
#include "common/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace melko;
    std::string bytes(reinterpret_cast<const char*>(data), size);
    std::string written;
    struct Seen {
        setwright::TrackKind kind;
        std::string name;
        std::size_t devices;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> before;
    pugi::xml_document prototype;
    prototype.load_string("<PluginDevice Id=\"0\"><On><AutomationTarget Id=\"0\" /></On></PluginDevice>");
    const std::string appendedName = setwright::LiveSet::deviceName(prototype.document_element());
    try {
        if (size >= 2 && data[0] == 0x1f && data[1] == 0x8b) bytes = setwright::inflateGzip(bytes, "input", 16 << 20);
        setwright::LiveSet set = setwright::LiveSet::parse(std::move(bytes), "input");
        (void)set.creator();
        for (const setwright::Track& track : set.tracks()) {
            for (pugi::xml_node device : setwright::LiveSet::devices(track)) {
                (void)setwright::LiveSet::deviceName(device);
                (void)setwright::LiveSet::isAnalyzer(device);
                (void)setwright::LiveSet::pluginType(device);
            }
            before.push_back(
                {track.kind, track.name, setwright::LiveSet::devices(track).size() + (track.devices ? 1 : 0)});
            if (track.devices) set.appendDevice(track, prototype.document_element());
        }
        written = set.serialize();
    } catch (const std::exception& refused) {
        fuzz::check(refused.what()[0] != '\0', "a refusal says why");
        return 0;
    }
    std::vector<Seen> after;
    try {
        const setwright::LiveSet again = setwright::LiveSet::parse(std::string(written), "written");
        for (const setwright::Track& track : again.tracks()) {
            const std::vector<pugi::xml_node> devices = setwright::LiveSet::devices(track);
            after.push_back({track.kind, track.name, devices.size()});
            if (track.devices) {
                fuzz::check(!devices.empty() && setwright::LiveSet::deviceName(devices.back()) == appendedName,
                            "the device appended is the track's last");
            }
        }
    } catch (const std::exception&) {
        fuzz::fail("a set written reads back");
    }
    fuzz::check(after == before, "the same tracks, each holding the device appended");
    return 0;
}
