// setwright's reader of Live Sets: gzip'd or plain bytes through inflate, the
// streaming reader and its per-track trees, then the set written again. A refusal
// is an exception that says why; a set that is read writes back byte for byte when
// nothing is edited, and with an analyzer appended to each chain it reads back with
// the same tracks, of the same kinds and names, each chain holding one device more,
// the appended one last.
// max_len: 65536 (gzip that inflates past the 16 MiB cap fits in a few KiB)
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "GzipFile.h"
#include "LiveSet.h"
#include "common/FuzzSupport.h"

namespace {

struct Seen {
    setwright::TrackKind kind;
    std::string name;
    std::size_t devices;
    bool operator==(const Seen&) const = default;
};

std::vector<Seen> tracksOf(const setwright::LiveSet& set, const std::string& lastDevice = {}) {
    std::vector<Seen> seen;
    set.read([&](const setwright::Track& track) {
        const std::vector<pugi::xml_node> devices = setwright::LiveSet::devices(track);
        for (pugi::xml_node device : devices) {
            (void)setwright::LiveSet::deviceName(device);
            (void)setwright::LiveSet::isAnalyzer(device);
            (void)setwright::LiveSet::pluginType(device);
        }
        if (!lastDevice.empty() && track.devices) {
            melko::fuzz::check(!devices.empty() && setwright::LiveSet::deviceName(devices.back()) == lastDevice,
                               "the device appended is the chain's last");
        }
        seen.push_back({track.kind, track.name, track.devices ? devices.size() : 0});
    });
    return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace melko;
    std::string bytes(reinterpret_cast<const char*>(data), size);
    try {
        if (size >= 2 && data[0] == 0x1f && data[1] == 0x8b) bytes = setwright::inflateGzip(bytes, "input", 16 << 20);
    } catch (const std::exception& refused) {
        fuzz::check(refused.what()[0] != '\0', "a refusal says why");
        return 0;
    }
    const setwright::LiveSet set = setwright::LiveSet::fromText(bytes, "input");
    std::vector<Seen> before;
    setwright::LiveSet::Summary summary;
    try {
        before = tracksOf(set);
        summary = set.read([](const setwright::Track&) {});
    } catch (const std::exception& refused) {
        fuzz::check(refused.what()[0] != '\0', "a refusal says why");
        return 0;
    }
    std::string same;
    set.write([&](std::string_view text) { same.append(text); }, summary, 0,
              [](setwright::Track&, setwright::IdSource&) { return false; });
    fuzz::check(same == setwright::validUtf8(bytes), "a set written with no edit is the bytes read");

    pugi::xml_document prototype;
    prototype.load_string("<PluginDevice Id=\"0\"><On><AutomationTarget Id=\"0\" /></On></PluginDevice>");
    const std::string appendedName = setwright::LiveSet::deviceName(prototype.document_element());
    std::vector<bool> hadChain;
    set.read([&](const setwright::Track& track) { hadChain.push_back(static_cast<bool>(track.devices)); });
    std::int64_t withChain = 0;
    for (const bool chain : hadChain) withChain += chain ? 1 : 0;
    std::string written;
    set.write([&](std::string_view text) { written.append(text); }, summary,
              setwright::LiveSet::idCount(prototype.document_element()) * withChain,
              [&](setwright::Track& track, setwright::IdSource& ids) {
                  if (!track.devices) return false;
                  setwright::LiveSet::appendDevice(track, prototype.document_element(), ids);
                  return true;
              });
    std::vector<Seen> after;
    try {
        after = tracksOf(setwright::LiveSet::fromText(written, "written"), appendedName);
    } catch (const std::exception&) {
        fuzz::fail("a set written reads back");
    }
    for (std::size_t i = 0; i < before.size(); ++i)
        if (hadChain[i]) ++before[i].devices;
    fuzz::check(after == before, "the same tracks, each chain holding the device appended");
    return 0;
}
