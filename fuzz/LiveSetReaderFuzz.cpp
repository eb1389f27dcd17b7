// setwright's reader of Live Sets: gzip'd or plain bytes through inflate, the
// streaming reader and its per-track trees, then the set written again. A refusal
// is an exception with a message; a set that is read writes back byte for byte when
// nothing is edited, and with an analyzer appended to each chain it reads back with
// one device more on each of those tracks.
// max_len: 65536 (gzip that inflates past the 16 MiB cap fits in a few KiB)
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "GzipFile.h"
#include "LiveSet.h"

namespace {

std::vector<std::size_t> chainSizes(const setwright::LiveSet& set) {
    std::vector<std::size_t> sizes;
    set.read([&](const setwright::Track& track) {
        for (pugi::xml_node device : setwright::LiveSet::devices(track)) {
            (void)setwright::LiveSet::deviceName(device);
            (void)setwright::LiveSet::isAnalyzer(device);
            (void)setwright::LiveSet::pluginType(device);
        }
        sizes.push_back(track.devices ? setwright::LiveSet::devices(track).size() : 0);
    });
    return sizes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    try {
        if (size >= 2 && data[0] == 0x1f && data[1] == 0x8b) bytes = setwright::inflateGzip(bytes, "input", 16 << 20);
    } catch (const std::exception&) {
        return 0;
    }
    const setwright::LiveSet set = setwright::LiveSet::fromText(bytes, "input");
    std::vector<std::size_t> before;
    setwright::LiveSet::Summary summary;
    try {
        before = chainSizes(set);
        summary = set.read([](const setwright::Track&) {});
    } catch (const std::exception&) {
        return 0;
    }
    std::string same;
    set.write([&](std::string_view text) { same.append(text); }, summary, 0,
              [](setwright::Track&, setwright::IdSource&) { return false; });
    if (same != setwright::validUtf8(bytes)) std::abort();

    pugi::xml_document prototype;
    prototype.load_string("<PluginDevice Id=\"0\"><On><AutomationTarget Id=\"0\" /></On></PluginDevice>");
    std::string written;
    std::vector<bool> hadChain;
    set.read([&](const setwright::Track& track) { hadChain.push_back(static_cast<bool>(track.devices)); });
    std::int64_t withChain = 0;
    for (const bool b : hadChain) withChain += b ? 1 : 0;
    set.write([&](std::string_view text) { written.append(text); }, summary,
              setwright::LiveSet::idCount(prototype.document_element()) * withChain,
              [&](setwright::Track& track, setwright::IdSource& ids) {
                  if (!track.devices) return false;
                  setwright::LiveSet::appendDevice(track, prototype.document_element(), ids);
                  return true;
              });
    const std::vector<std::size_t> after = chainSizes(setwright::LiveSet::fromText(written, "written"));
    if (after.size() != before.size()) std::abort();
    for (std::size_t i = 0; i < after.size(); ++i)
        if (after[i] != before[i] + (hadChain[i] ? 1 : 0)) std::abort();
    return 0;
}
