// The device template setwright's inject-device takes (`--template <file>`): a file a
// user can be handed, read whole (at most 64 MiB) as a JSON object whose "xml" text is
// one device element. The input is that file, injected into a small set of one MIDI
// track and the main track, both with empty chains, written to a copy. A template is
// taken exactly when, read the plain way, it is within the bound, a JSON object, and
// its "xml" text one XML fragment of exactly one element; then every track of the copy
// ends with that device (its element and its name as the fragment reads), one device
// more than before. Any other template is refused with status 1 and a message naming
// the template, and no copy is written. The set itself never changes.
// When the first byte is 0xFF, NULs (where the JSON reader ends a text) follow the
// rest so that the file ends within two bytes of the 64 MiB either way (the second
// byte says where); a refusal says "too large" exactly past the bound.
// max_len: 65536 (large device XML; the padding reaches 64 MiB)

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "Commands.h"
#include "LiveSet.h"
#include "LiveSetGenerator.h"
#include "common/FuzzSupport.h"

namespace {

using namespace melko;

constexpr std::size_t bound = std::size_t(64) << 20;

std::string contentsOf(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

struct Expected {
    bool taken = false;
    std::string element;
    std::string name;
};

Expected expectedOf(const std::string& bytes) {
    Expected expected;
    if (bytes.size() > bound) return expected;
    const nlohmann::json json = nlohmann::json::parse(bytes, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return expected;
    const auto xml = json.find("xml");
    if (xml == json.end() || !xml->is_string()) return expected;
    const std::string fragment = xml->get<std::string>();
    pugi::xml_document doc;
    if (!doc.load_buffer(fragment.data(), fragment.size(), pugi::parse_full | pugi::parse_ws_pcdata,
                         pugi::encoding_utf8))
        return expected;
    pugi::xml_node device;
    int elements = 0;
    for (pugi::xml_node child : doc.children())
        if (child.type() == pugi::node_element) {
            device = child;
            ++elements;
        }
    if (elements != 1) return expected;
    expected.taken = true;
    expected.element = device.name();
    expected.name = setwright::LiveSet::deviceName(device);
    return expected;
}

struct Chain {
    std::size_t count = 0;
    std::string lastElement;
    std::string lastName;
};

std::vector<Chain> chainsOf(const std::string& path) {
    std::vector<Chain> chains;
    setwright::LiveSet::load(path).read([&](const setwright::Track& track) {
        const auto devices = setwright::LiveSet::devices(track);
        Chain chain{devices.size(), {}, {}};
        if (!devices.empty()) {
            chain.lastElement = devices.back().name();
            chain.lastName = setwright::LiveSet::deviceName(devices.back());
        }
        chains.push_back(chain);
    });
    return chains;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::application();
    static QTemporaryDir* folder = new QTemporaryDir;
    static const std::string setPath = [] {
        liveset::GenSet set;
        set.tracks.push_back({});
        const std::string path = QDir(folder->path()).filePath(QStringLiteral("Song.als")).toStdString();
        std::string error;
        if (!liveset::writeLiveSet(path, set, &error)) fuzz::fail("cannot write the set");
        return path;
    }();
    static const std::string setBytes = contentsOf(setPath);
    static const std::vector<Chain> before = chainsOf(setPath);

    std::string bytes(reinterpret_cast<const char*>(data), size);
    std::size_t fileSize = bytes.size();
    if (size >= 2 && data[0] == 0xFF) {
        bytes.erase(0, 2);
        fileSize = std::max(bytes.size(), bound - 2 + data[1] % 5);
    }
    const std::string templatePath = QDir(folder->path()).filePath(QStringLiteral("device.json")).toStdString();
    const std::string copyPath = QDir(folder->path()).filePath(QStringLiteral("Copy.als")).toStdString();
    {
        std::ofstream file(templatePath, std::ios::binary | std::ios::trunc);
        file.write(bytes.data(), std::streamsize(bytes.size()));
        if (!file) fuzz::fail("cannot write the template");
    }
    // NULs after the text: the JSON reader ends the text at the first, so a file of
    // 64 MiB reads as cheaply as a small one.
    std::error_code error;
    if (fileSize > bytes.size()) std::filesystem::resize_file(templatePath, fileSize, error);
    if (error) fuzz::fail("cannot pad the template");
    QFile::remove(QString::fromStdString(copyPath));

    std::ostringstream out;
    std::ostringstream err;
    const int status = setwright::runCommandLine(
        {"inject-device", "--template", templatePath, "--output", copyPath, setPath}, out, err);
    const Expected expected =
        fileSize > bound ? Expected{} : expectedOf(fileSize > bytes.size() ? bytes + '\0' : bytes);
    fuzz::check(contentsOf(setPath) == setBytes, "the set never changes");
    if (expected.taken) {
        fuzz::check(status == 0, "a template of one device element is taken");
        fuzz::check(QFile::exists(QString::fromStdString(copyPath)), "a template taken writes the copy");
        const std::vector<Chain> after = chainsOf(copyPath);
        fuzz::check(after.size() == before.size(), "the copy holds the same tracks");
        for (std::size_t i = 0; i < after.size() && i < before.size(); ++i) {
            fuzz::check(after[i].count == before[i].count + 1, "each track holds one device more");
            fuzz::check(after[i].lastElement == expected.element && after[i].lastName == expected.name,
                        "the device injected is the template's, as it reads");
        }
    } else {
        fuzz::check(status == 1, "any other template is refused");
        fuzz::check(err.str().find("template " + templatePath) != std::string::npos, "a refusal names the template");
        fuzz::check((err.str().find("is too large") != std::string::npos) == (fileSize > bound),
                    "a template is too large exactly when it is past the bound");
        fuzz::check(!QFile::exists(QString::fromStdString(copyPath)), "a template refused writes nothing");
    }
    QFile::remove(QString::fromStdString(copyPath));
    return 0;
}
