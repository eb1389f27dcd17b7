/*
 * Runs the sub-commands that report on an Ableton Live Set's tracks and devices or write a changed
 * copy of it. runCommandLine looks the sub-command up in a table, parses the arguments against its
 * entry, checks the required options and passes on the options with a buffered report. Commands
 * that change a set go over it twice: a read pass decides what to do, then publish writes the set
 * through an edit callback that applies the decision track by track. Devices to insert come from
 * prototypes, which must live until publish returns. Failures travel as exceptions and become exit
 * codes in runCommandLine.
 */
#include "Commands.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "ALSProjectCopyNaming.h"
#include "SetwrightText.h"
#include "GzipFile.h"
#include "LiveSet.h"
#include "PluginScan.h"
#include "SetwrightError.h"

namespace setwright {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// Keeps comments, processing instructions and whitespace-only text of a template, which pugixml
// drops by default, so that the inserted device matches what was extracted.
constexpr unsigned fragmentOptions = pugi::parse_full | pugi::parse_ws_pcdata;
// 64 MiB, or 67,108,864 bytes; templatePrototype compares the file size with it before it
// allocates the text.
constexpr std::size_t maxTemplateBytes = 64 << 20;

// The plug-in device every insertion starts from; its PluginDesc is filled per type.
constexpr const char* pluginDeviceSkeleton =
    R"(<PluginDevice Id="0"><LomId Value="0" /><LomIdView Value="0" /><IsExpanded Value="true" />)"
    R"(<On><LomId Value="0" /><Manual Value="true" /><AutomationTarget Id="0"><LockEnvelope Value="0" />)"
    R"(</AutomationTarget><MidiCCOnOffThresholds><Min Value="64" /><Max Value="127" /></MidiCCOnOffThresholds></On>)"
    R"(<ModulationSourceCount Value="0" /><ParametersListWrapper LomId="0" /><Pointee Id="0" />)"
    R"(<LastSelectedTimeableIndex Value="0" /><LastSelectedClipEnvelopeIndex Value="0" />)"
    R"(<LastPresetRef><Value /></LastPresetRef><LockedScripts /><IsFolded Value="false" />)"
    R"(<ShouldShowPresetName Value="false" /><UserName Value="" /><Annotation Value="" />)"
    R"(<SourceContext><Value /></SourceContext><PluginDesc /><MpeEnabled Value="0" /><ParameterList />)"
    R"(</PluginDevice>)";

// One kind of plug-in that can be inserted by name. The type is matched against the value of
// --type, and the XML is the info element that goes inside the skeleton's PluginDesc.
struct PluginDescription {
    std::string_view type;
    const char* xml;
    const char* nameElement;  // the child of the info element that holds the name
};

// A type without an entry here makes pluginPrototype return null. Each nameElement has to be a
// direct child of its info element with a Value attribute, or the plug-in's name would silently
// not be set.
const PluginDescription pluginDescriptions[] = {
    {"vst3",
     R"(<Vst3PluginInfo Id="0"><WinPosX Value="-1" /><WinPosY Value="-1" /><NumAudioInputs Value="1" />)"
     R"(<NumAudioOutputs Value="1" /><IsPlaceholderDevice Value="false" /><Preset><Vst3Preset Id="0">)"
     R"(<OverwriteProtectionNumber Value="2816" /><ParameterSettings /><IsOn Value="true" />)"
     R"(<PowerMacroControlIndex Value="-1" /><Name Value="" /><PresetRef /><DeviceType Value="2" />)"
     R"(<ProcessorState /><ControllerState /></Vst3Preset></Preset><Name Value="" /><DeviceType Value="2" />)"
     R"(</Vst3PluginInfo>)",
     "Name"},
    {"vst2",
     R"(<VstPluginInfo Id="0"><WinPosX Value="-1" /><WinPosY Value="-1" /><Path Value="" /><PlugName Value="" />)"
     R"(<UniqueId Value="0" /><Inputs Value="2" /><Outputs Value="2" /><NumberOfParameters Value="0" />)"
     R"(<NumberOfPrograms Value="1" /><Flags Value="0" /><Preset /><Version Value="0" />)"
     R"(<VstVersion Value="2400" /><IsShellClient Value="false" /><Category Value="1" /></VstPluginInfo>)",
     "PlugName"},
    {"au",
     R"(<AuPluginInfo Id="0"><WinPosX Value="-1" /><WinPosY Value="-1" /><ComponentType Value="1635083896" />)"
     R"(<ComponentSubType Value="0" /><ComponentManufacturer Value="0" /><ComponentFlags Value="0" />)"
     R"(<ComponentFlagsMask Value="0" /><Name Value="" /><Manufacturer Value="" /><Preset /></AuPluginInfo>)",
     "Name"},
};

// ----- the command line -----

struct Options {
    // Keyed by the option as typed, dashes included, such as "--output". When an option is
    // repeated, the last value replaces the earlier ones.
    std::map<std::string, std::string> values;
    std::set<std::string> flags;
    std::vector<std::string> positional;

    // Keeps an option that was not given (nullopt) apart from one given with an empty value;
    // several commands treat the two differently.
    std::optional<std::string> value(const std::string& name) const {
        const auto it = values.find(name);
        if (it == values.end()) return std::nullopt;
        return it->second;
    }
    bool flag(const std::string& name) const { return flags.count(name) > 0; }
};

// The streams a command may write to. runCommandLine puts a buffer behind out, while err is the
// caller's own stream and shows text at once.
struct Io {
    std::ostream& out;
    std::ostream& err;
};

// One row of the sub-command table. Options in valued consume the next argument, those in flags
// stand alone, and takesSet demands exactly one positional argument. By the time run is called,
// the required options are known to be present.
struct Command {
    const char* name;
    const char* usage;
    std::vector<std::string> valued;
    std::vector<std::string> flags;
    bool takesSet;
    std::function<int(const Options&, Io&)> run;
};

// Sorts the arguments by what the command's entry allows; args[0] is the sub-command itself, so
// the loop starts at 1. For inject, "--output b.als --dry-run a.als" gives one value, one flag and
// the positional a.als. An unknown option, a missing value or a wrong number of positionals throws
// UsageError.
Options parseOptions(const Command& command, const std::vector<std::string>& args) {
    Options options;
    bool onlyPositional = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // The first "--" is swallowed and turns option parsing off, so a set whose name starts
        // with two dashes can still be named. A second one counts as positional.
        if (!onlyPositional && arg == "--") {
            onlyPositional = true;
        } else if (!onlyPositional && arg.starts_with("--")) {
            const auto isValued = std::find(command.valued.begin(), command.valued.end(), arg) != command.valued.end();
            const auto isFlag = std::find(command.flags.begin(), command.flags.end(), arg) != command.flags.end();
            if (isValued) {
                if (i + 1 >= args.size()) throw UsageError(fmt::format("{} needs a value", arg));
                // The next argument is taken as it is, even when it starts with dashes, and the
                // index moves past it so that it is not parsed again.
                options.values[arg] = args[++i];
            } else if (isFlag) {
                options.flags.insert(arg);
            } else {
                throw UsageError(fmt::format("unknown option {}", arg));
            }
        } else {
            options.positional.push_back(arg);
        }
    }
    // With one set wanted, a second positional is reported by its own text: positional[wanted] is
    // the first one too many.
    const std::size_t wanted = command.takesSet ? 1 : 0;
    if (options.positional.size() < wanted) throw UsageError("the Live Set to work on is missing");
    if (options.positional.size() > wanted)
        throw UsageError(fmt::format("unexpected argument {}", options.positional[wanted]));
    return options;
}

// ----- output helpers -----

// A name on a line of the report (or of a message), in the one escaped form.
std::string quoted(const std::string& text) {
    // The bytes are made valid UTF-8 before they are escaped, since names may come from the
    // command line or a file name in any encoding.
    return "\"" + melko::SetwrightText::escaped(validUtf8(text)) + "\"";
}

std::string trackLabel(const Track& track) {
    return kindLabel(track.kind) + " " + quoted(track.name);
}

// Makes the path absolute and folds "." and ".." by text alone: "/sets/old/../a.als" becomes
// "/sets/a.als". Links are not resolved, so two different results can still name one file. If the
// current folder cannot be found, the path comes back unchanged.
std::string absolutePath(const std::string& path) {
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    if (error) return path;
    return absolute.lexically_normal().string();
}

struct FileName {
    std::string folder;
    std::string stem;
    std::string extension;  // without the dot; may be empty
};

// Splits at the last dot: "/sets/Song.v2.als" gives the folder "/sets", the stem "Song.v2" and the
// extension "als". A dot in first place does not count, so ".als" is all stem with no extension.
FileName splitName(const std::string& absolute) {
    const fs::path path(absolute);
    FileName name{path.parent_path().string(), path.filename().string(), ""};
    const auto dot = name.stem.rfind('.');
    if (dot != std::string::npos && dot > 0) {
        name.extension = name.stem.substr(dot + 1);
        name.stem.resize(dot);
    }
    return name;
}

// The extension is appended rather than replaced through fs::path, because a stem such as "Song
// v1.2" has a dot of its own that would be taken for the start of an extension.
std::string joinName(const FileName& name, const std::string& stem) {
    std::string file = stem;
    if (!name.extension.empty()) file += "." + name.extension;
    return (fs::path(name.folder) / file).string();
}

// Text fit for a file name: no separators or control characters, at most 80 bytes
// cut at a character boundary.
std::string fileNamePart(const std::string& text, const std::string& fallback) {
    // Replaces unfit characters, then shortens, then trims, in that order, as both earlier steps
    // can leave a blank or a dot at the end. "EQ/Comp." becomes "EQ-Comp".
    std::string out;
    for (const char c : validUtf8(text)) {
        // The cast keeps the bytes of multi-byte characters, which are 0x80 and above, from
        // turning negative and failing the control character test.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f || std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos) out += '-';
        else out += c;
    }
    if (out.size() > 80) {
        // Steps back while the first byte to be dropped is a UTF-8 continuation byte. With 79
        // ASCII letters and then a two-byte character, byte 80 is its second half, so the cut
        // moves to 79 and the character goes as a whole.
        std::size_t cut = 80;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
        out.resize(cut);
    }
    // Text made up of blanks and dots alone has nothing left to name a file with, so the fallback
    // is used.
    const auto first = out.find_first_not_of(" .");
    if (first == std::string::npos) return fallback;
    out = out.substr(first, out.find_last_not_of(" .") - first + 1);
    return out;
}

using NameFor = std::function<std::optional<std::string>(int attempt)>;

// Writes the set, as `edit` changes its tracks, to `output` (refused when it exists
// or is the input), or else to the first free name that `nameFor(0, 1, ...)` gives
// in the input's folder; where it went.
std::string publish(const LiveSet& set, const LiveSet::Summary& summary, std::int64_t reservedIds,
                    const std::function<bool(Track&, IdSource&)>& edit, const std::string& input,
                    const std::optional<std::string>& output, const NameFor& nameFor) {
    // The target is checked before the set is written, and its name is claimed at the end. The
    // edit callback decides per track, while summary must come from a read pass over the same set
    // and reservedIds must cover every id the edits will ask for.
    const std::string inputPath = absolutePath(input);
    NameFor names;
    std::string first;
    if (output) {
        const std::string target = absolutePath(*output);
        std::error_code error;
        // The text comparison comes first; fs::equivalent then catches the same file reached
        // through a link or another spelling. A target that does not exist yet makes equivalent
        // return false, so it passes.
        if (target == inputPath || fs::equivalent(target, inputPath, error))
            throw SetwrightError(fmt::format("refusing to overwrite the input set {}", inputPath));
        // symlink_status does not follow links, so a link that points nowhere still counts as an
        // existing target.
        if (fs::symlink_status(target, error).type() != fs::file_type::not_found && !error)
            throw SetwrightError(fmt::format("{} already exists; choose another --output", target));
        first = target;
        // An explicit output has a single candidate: after attempt 0 there are no more names, so a
        // clash is an error and never leads to another name.
        names = [target](int attempt) { return attempt == 0 ? std::optional<std::string>(target) : std::nullopt; };
    } else {
        // The writer needs a folder and a file name up front, so the first candidate is asked for
        // here. It can be missing already, for example when the injected copy's generation is past
        // its limit.
        const auto name = nameFor(0);
        if (!name) throw SetwrightError(fmt::format("no free name for the new set beside {}", inputPath));
        first = *name;
        // Ends the search after attempts 0 to 9999, as the numbered names of some commands have no
        // end of their own. nameFor is captured by reference, so this function must not outlive
        // the call.
        names = [&nameFor](int attempt) { return attempt < 10000 ? nameFor(attempt) : std::nullopt; };
    }
    const fs::path target(first);
    GzipFileWriter writer(target.parent_path().string(), target.filename().string());
    // Feeds the text to the compressor piece by piece as the set produces it, so the whole changed
    // document need not be held here as one string.
    set.write([&writer](std::string_view text) { writer.write(text); }, summary, reservedIds, edit);
    try {
        return writer.publish(names);
    } catch (const TargetExists&) {
        // The check above cannot rule out a file that appears while the set is being written, so
        // the same refusal is repeated for a clash found at publishing.
        if (output) throw SetwrightError(fmt::format("{} already exists; choose another --output", first));
        throw SetwrightError(fmt::format("no free name for the new set beside {}", inputPath));
    }
}

// ----- the analyzer's instance id, written into its saved state -----

std::string hexOf(std::string_view bytes) {
    // Gives two upper-case digits per byte, high half first: "Az" becomes "417A". The cast to
    // unsigned char keeps bytes from 0x80 on from being shifted as negative numbers.
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (const char c : bytes) {
        hex += digits[(static_cast<unsigned char>(c) >> 4) & 0xF];
        hex += digits[static_cast<unsigned char>(c) & 0xF];
    }
    return hex;
}

// ----- device prototypes -----

struct Prototype {
    // Owns the nodes that device() points into. The handle stays usable only as long as this
    // object, so the commands keep their prototypes until publish has returned.
    pugi::xml_document doc;
    pugi::xml_node device() const { return doc.document_element(); }
};

// Builds a device from the skeleton and the info element of the given type. An unknown type gives
// null instead of an exception; injectPluginCommand turns that into a usage error.
std::unique_ptr<Prototype> pluginPrototype(const std::string& type, const std::string& name) {
    const PluginDescription* description = nullptr;
    for (const auto& d : pluginDescriptions)
        if (d.type == type) description = &d;
    if (!description) return nullptr;
    auto prototype = std::make_unique<Prototype>();
    prototype->doc.load_string(pluginDeviceSkeleton);
    pugi::xml_document info;
    info.load_string(description->xml);
    // append_copy makes a deep copy in the prototype's own document, which matters because info is
    // destroyed on return.
    pugi::xml_node desc = prototype->device().child("PluginDesc").append_copy(info.document_element());
    // Set through the tree, so any name is escaped as XML wants it.
    desc.child(description->nameElement).attribute("Value").set_value(validUtf8(name).c_str());
    return prototype;
}

// A VST3 device under the first known analyzer name, with its instance id stored as processor
// state: the hex of the key text followed by the hex of the id. An id starting "123" therefore
// adds "313233" after the key.
std::unique_ptr<Prototype> analyzerPrototype(const std::string& instanceId) {
    auto prototype = pluginPrototype("vst3", std::string(analyzerPluginNames[0]));
    // In pugixml a missing child yields an empty node that ignores writes. This path must follow
    // the vst3 description exactly, or the device would go in without its id and without an error.
    prototype->device()
        .child("PluginDesc")
        .child("Vst3PluginInfo")
        .child("Preset")
        .child("Vst3Preset")
        .child("ProcessorState")
        .text()
        .set(hexOf(std::string(analyzerInstanceKey) + instanceId).c_str());
    return prototype;
}

// Loads a file of the form that extractDeviceCommand prints. Size, JSON shape, the "xml" string,
// its syntax and the single device element are checked in turn, each with its own message, so
// callers get a usable device or an exception.
std::unique_ptr<Prototype> templatePrototype(const std::string& path) {
    std::string text;
    try {
        std::error_code error;
        const auto size = fs::file_size(path, error);
        if (error) throw SetwrightError(fmt::format("cannot read the template {}: {}", path, error.message()));
        if (size > maxTemplateBytes) throw SetwrightError(fmt::format("the template {} is too large", path));
        std::FILE* file = std::fopen(path.c_str(), "rb");
        if (!file) throw SetwrightError(fmt::format("cannot read the template {}", path));
        text.resize(size);
        // Shrinks the text to the bytes really read, so a short read leaves no zero bytes at the
        // end for the JSON parser to stumble over.
        text.resize(std::fread(text.data(), 1, text.size(), file));
        std::fclose(file);
    } catch (const fs::filesystem_error& e) {
        throw SetwrightError(fmt::format("cannot read the template {}: {}", path, e.what()));
    }
    // The last argument turns parse exceptions off; broken JSON comes back as a discarded value
    // and gets a message that names the template.
    const Json json = Json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        throw SetwrightError(fmt::format("the template {} is not a JSON object", path));
    const auto xml = json.find("xml");
    if (xml == json.end() || !xml->is_string())
        throw SetwrightError(fmt::format("the template {} holds no device XML (\"xml\")", path));
    auto prototype = std::make_unique<Prototype>();
    const std::string fragment = validUtf8(xml->get<std::string>());
    const pugi::xml_parse_result result =
        prototype->doc.load_buffer(fragment.data(), fragment.size(), fragmentOptions, pugi::encoding_utf8);
    if (!result)
        throw SetwrightError(fmt::format("the template {} holds broken device XML ({})", path, result.description()));
    // Comments and blank text at the top level are kept by fragmentOptions, so only elements are
    // counted. Prototype::device() takes the first element, and a second one would be lost without
    // notice.
    int elements = 0;
    for (pugi::xml_node child : prototype->doc.children())
        if (child.type() == pugi::node_element) ++elements;
    if (elements != 1) throw SetwrightError(fmt::format("the template {} must hold exactly one device element", path));
    return prototype;
}

// Folds the ASCII letters A to Z alone, by setting bit 0x20 ('A' 0x41 becomes 'a' 0x61). Other
// bytes must match exactly, so accented letters in different cases stay different and the locale
// has no influence.
bool equalIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char x = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] | 0x20) : a[i];
        const char y = (b[i] >= 'A' && b[i] <= 'Z') ? static_cast<char>(b[i] | 0x20) : b[i];
        if (x != y) return false;
    }
    return true;
}

// ----- the sub-commands -----

int inspectCommand(const Options& options, Io& io) {
    const std::string& path = options.positional[0];
    const LiveSet set = LiveSet::load(path);
    // The track lines are held back because the creator, printed above them, is known only once
    // read has returned the summary.
    std::vector<std::string> lines;
    const LiveSet::Summary summary = set.read([&](const Track& track) {
        std::string status;
        if (!track.devices) {
            status = "no Devices element found";
        } else {
            const auto devices = LiveSet::devices(track);
            status = std::any_of(devices.begin(), devices.end(), LiveSet::isAnalyzer) ? "has Melko" : "no Melko";
        }
        lines.push_back("  " + trackLabel(track) + ": " + status);
    });
    const std::string version = summary.creator.empty() ? std::string("unknown version") : summary.creator;
    io.out << "File: " << melko::SetwrightText::escaped(validUtf8(fs::path(path).filename().string())) << " ("
           << melko::SetwrightText::escaped(version) << ")\n";
    io.out << "Tracks:\n";
    for (const std::string& line : lines) io.out << line << "\n";
    return 0;
}

// The written file's line, in the one escaped form.
void printWritten(Io& io, const std::string& written) {
    io.out << "Written: " << melko::SetwrightText::escaped(written) << "\n";
}

// Puts one analyzer into each track that has a Devices element but no analyzer yet. The read pass
// collects the ids in use and the target tracks; the new devices are then built in memory,
// reported, and written unless this is a dry run.
int injectCommand(const Options& options, Io& io) {
    const std::string& path = options.positional[0];
    const LiveSet set = LiveSet::load(path);
    std::set<std::string> usedIds;
    std::vector<std::pair<int, std::string>> targets;  // index and label of the tracks to take the analyzer
    std::vector<std::string> notes;
    int already = 0;
    const LiveSet::Summary summary = set.read([&](const Track& track) {
        if (!track.devices) {
            // Such a track is neither a target nor counted as already served; its note is printed
            // even when there is nothing to do.
            notes.push_back(fmt::format("  ! {}: no Devices element found, left as it is", trackLabel(track)));
            return;
        }
        bool has = false;
        for (pugi::xml_node device : LiveSet::devices(track)) {
            if (!LiveSet::isAnalyzer(device)) continue;
            has = true;
            // Ids are collected from every analyzer, also from several on one track, so a new id
            // cannot repeat one of them.
            usedIds.insert(LiveSet::analyzerInstanceId(device));
        }
        // Counts tracks rather than devices: two analyzers on one track add one.
        if (has) ++already;
        else targets.emplace_back(track.index, trackLabel(track));
    });
    std::mt19937_64 random{std::random_device{}()};
    // Both ends are included, so each id has exactly nine digits.
    std::uniform_int_distribution<long long> idRange(100000000, 999999999);
    // Keyed by track index, the link between the two passes: the edit below finds its device by
    // the same index that the read pass reported.
    std::map<int, std::unique_ptr<Prototype>> prototypes;
    std::vector<std::string> injected;
    for (const auto& [index, label] : targets) {
        std::string id;
        // insert reports false when the id is already taken, and another is drawn. As the new id
        // joins the set, two tracks of the same run cannot share one either.
        do id = std::to_string(idRange(random));
        while (!usedIds.insert(id).second);
        prototypes[index] = analyzerPrototype(id);
        injected.push_back(fmt::format("  + {} (instance {})", label, id));
    }
    if (injected.empty()) {
        for (const auto& note : notes) io.out << note << "\n";
        io.out << "Nothing to do.\n";
        return 0;
    }
    // The report is composed before the file is written. That is sound because it goes to the
    // buffer, which runCommandLine drops if publish throws.
    io.out << fmt::format("Injected Melko into {} of {} track(s).\n", injected.size(), summary.trackCount);
    for (const auto& line : injected) io.out << line << "\n";
    if (already > 0) io.out << fmt::format("  {} track(s) already had Melko.\n", already);
    for (const auto& note : notes) io.out << note << "\n";
    if (options.flag("--dry-run")) {
        io.out << "Dry run: nothing written.\n";
        return 0;
    }
    const FileName name = splitName(absolutePath(path));
    // A stem recognised as an earlier copy continues its series: with generation 3 found, the new
    // file starts at 4 from the same base. Any other stem is its own base and starts at 1.
    const auto known = melko::ALSProjectCopyNaming::identity(name.stem);
    const std::string base = known ? known->baseStem : name.stem;
    const std::int64_t generation = known ? known->generation + 1 : 1;
    // The prototypes differ only in their id text, so the count of the first holds for all: with 5
    // ids per device and 3 tracks, 15 are reserved. The map cannot be empty here, as the case of
    // no targets has returned already.
    const std::int64_t reserved =
        LiveSet::idCount(prototypes.begin()->second->device()) * static_cast<std::int64_t>(prototypes.size());
    // Returns false for a track it leaves alone and true for one it changed, which is how the
    // set's writer learns the difference.
    const auto edit = [&](Track& track, IdSource& ids) {
        const auto it = prototypes.find(track.index);
        if (it == prototypes.end()) return false;
        LiveSet::appendDevice(track, it->second->device(), ids);
        return true;
    };
    const std::string written = publish(set, summary, reserved, edit, path, options.value("--output"),
                                        [&](int attempt) -> std::optional<std::string> {
                                            // A taken name moves on to the next generation. Past
                                            // the limit there is no candidate, and publish reports
                                            // that no free name is left.
                                            const std::int64_t n = generation + attempt;
                                            if (n > melko::ALSProjectCopyNaming::generationLimit) return std::nullopt;
                                            return joinName(name, melko::ALSProjectCopyNaming::injectedStem(base, n));
                                        });
    printWritten(io, written);
    return 0;
}

// Lists the analyzers in a read pass, then takes them out in the write pass by the same isAnalyzer
// test, so the devices reported are the devices removed.
int removeCommand(const Options& options, Io& io) {
    const std::string& path = options.positional[0];
    const LiveSet set = LiveSet::load(path);
    std::vector<std::string> found;
    const LiveSet::Summary summary = set.read([&](const Track& track) {
        for (pugi::xml_node device : LiveSet::devices(track))
            if (LiveSet::isAnalyzer(device))
                found.push_back("  - " + trackLabel(track) + ": " + quoted(LiveSet::deviceName(device)));
    });
    if (found.empty()) {
        io.out << "Nothing to remove.\n";
        return 0;
    }
    io.out << fmt::format("Found {} Melko device(s).\n", found.size());
    for (const auto& line : found) io.out << line << "\n";
    if (options.flag("--dry-run")) {
        io.out << fmt::format("Dry run: {} device(s) would be removed; nothing written.\n", found.size());
        return 0;
    }
    io.out << fmt::format("Removed {} device(s).\n", found.size());
    const FileName name = splitName(absolutePath(path));
    const auto known = melko::ALSProjectCopyNaming::identity(name.stem);
    // Starts from the base stem, so the name of an injected copy does not carry its generation
    // along. "Song" gives "Song - without melko", and if that is taken, "Song - without melko 2".
    const std::string base = (known ? known->baseStem : name.stem) + " - without melko";
    const auto edit = [](Track& track, IdSource&) {
        bool changed = false;
        for (pugi::xml_node device : LiveSet::devices(track)) {
            if (!LiveSet::isAnalyzer(device)) continue;
            LiveSet::removeDevice(track, device);
            changed = true;
        }
        return changed;
    };
    // No ids are reserved, because removing devices hands out none.
    const std::string written =
        publish(set, summary, 0, edit, path, options.value("--output"), [&](int attempt) -> std::optional<std::string> {
            return joinName(name, attempt == 0 ? base : base + " " + std::to_string(attempt + 1));
        });
    printWritten(io, written);
    return 0;
}

// Prints one JSON object that maps each analyzer's instance id to the name of its track, as in
// {"mapping":{"123456789":"Bass"}}. Analyzers without an id are left out, and if two share an id,
// the later track wins.
int instanceIdsCommand(const Options& options, Io& io) {
    const LiveSet set = LiveSet::load(options.positional[0]);
    Json mapping = Json::object();
    set.read([&](const Track& track) {
        for (pugi::xml_node device : LiveSet::devices(track))
            if (LiveSet::isAnalyzer(device))
                if (const std::string id = LiveSet::analyzerInstanceId(device); !id.empty()) mapping[id] = track.name;
    });
    // The replace handler swaps invalid UTF-8 for a substitute character, where the default would
    // throw on such text.
    io.out << Json{{"mapping", mapping}}.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
    return 0;
}

// Lists the plug-ins found in the plug-in folders as a JSON array. An empty filter value counts as
// no filter, and a type or source that matches nothing gives an empty array, not an error.
int listPluginsCommand(const Options& options, Io& io) {
    const auto type = options.value("--type");
    const auto source = options.value("--source");
    Json list = Json::array();
    for (const PluginEntry& plugin : scanPlugins(pluginFolders())) {
        if (type && !type->empty() && plugin.type != *type) continue;
        if (source && !source->empty() && plugin.source != *source) continue;
        // This dump uses the strict default, which throws on invalid UTF-8, so name and path,
        // which can hold any bytes from the file system, are repaired first.
        list.push_back({{"name", validUtf8(plugin.name)},
                        {"type", plugin.type},
                        {"source", plugin.source},
                        {"path", validUtf8(plugin.path)}});
    }
    io.out << list.dump(2) << "\n";
    return 0;
}

// Prints one entry per device. device_index starts at 0 again on each track and follows the order
// of LiveSet::devices, so it can be passed straight to extract-device as --device.
int listDevicesCommand(const Options& options, Io& io) {
    const LiveSet set = LiveSet::load(options.positional[0]);
    Json list = Json::array();
    set.read([&](const Track& track) {
        int index = 0;
        for (pugi::xml_node device : LiveSet::devices(track))
            list.push_back({{"track_name", track.name},
                            {"track_type", kindKey(track.kind)},
                            {"device_index", index++},
                            {"device_element", device.name()},
                            {"device_name", LiveSet::deviceName(device)}});
    });
    io.out << list.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
    return 0;
}

// Prints one device as a JSON template for inject-device. Both options are dereferenced without a
// test because requiredOptions lists them and runCommandLine has checked that list.
int extractDeviceCommand(const Options& options, Io& io) {
    const std::string trackName = *options.value("--track");
    const std::string indexText = *options.value("--device");
    // Accepts digits alone, since stoul would also take blanks and a sign. Nine digits at most, up
    // to 999999999, fit even a 32-bit unsigned long, so stoul cannot overflow.
    if (indexText.empty() || indexText.size() > 9 || indexText.find_first_not_of("0123456789") != std::string::npos)
        throw UsageError(fmt::format("--device takes a device index from 0, not {}", indexText));
    const std::size_t index = std::stoul(indexText);
    const std::string& path = options.positional[0];
    const LiveSet set = LiveSet::load(path);
    // The first track of that name decides; the whole set is read before anything is said.
    std::optional<std::string> extracted;
    std::optional<std::string> problem;
    set.read([&](const Track& track) {
        // Once a result or a problem is set, later tracks are passed over. If the first "Bass" has
        // too few devices, a second "Bass" is not tried instead.
        if (track.name != trackName || extracted || problem) return;
        const auto devices = LiveSet::devices(track);
        if (index >= devices.size()) {
            problem = fmt::format("track {} has {} device(s); there is no device {}", quoted(trackName), devices.size(),
                                  index);
            return;
        }
        const pugi::xml_node device = devices[index];
        // pugixml may deliver its output in several calls, so each piece is appended.
        struct Writer : pugi::xml_writer {
            std::string text;
            void write(const void* data, std::size_t size) override {
                text.append(static_cast<const char*>(data), size);
            }
        } writer;
        // Raw format adds no indentation or line breaks of its own, which would otherwise end up
        // in the template as extra text.
        device.print(writer, "", pugi::format_raw, pugi::encoding_utf8);
        // templatePrototype reads back only "xml"; the other fields tell a reader or another
        // program what the template holds.
        const Json tmpl{{"format", "setwright-device-template"},
                        {"version", 1},
                        {"device_element", device.name()},
                        {"device_name", LiveSet::deviceName(device)},
                        {"plugin_type", LiveSet::pluginType(device)},
                        {"source_track", track.name},
                        {"xml", writer.text}};
        extracted = tmpl.dump(2, ' ', false, Json::error_handler_t::replace);
    });
    if (problem) throw SetwrightError(*problem);
    if (!extracted) throw SetwrightError(fmt::format("no track named {} in {}", quoted(trackName), path));
    io.out << *extracted << "\n";
    return 0;
}

// Inserts `prototype` into the named tracks (all when none), skipping tracks that
// hold the same device unless --allow-multiple.
int injectInto(const Options& options, Io& io, const Prototype& prototype,
               const std::function<bool(pugi::xml_node)>& sameDevice) {
    // Shared by inject-device and inject-plugin, which differ only in the prototype and in what
    // sameDevice accepts. It reads all tracks, picks targets, sorts out the ones to skip, reports,
    // and then publishes with an edit that goes by track index.
    const std::string& path = options.positional[0];
    const LiveSet set = LiveSet::load(path);
    // What the choice of tracks needs, copied out during the read pass so that nothing refers to a
    // track's XML afterwards.
    struct Seen {
        int index;
        std::string name;
        std::string label;
        bool hasDevices;
        bool holdsSame;
    };
    std::vector<Seen> tracks;
    const LiveSet::Summary summary = set.read([&](const Track& track) {
        const auto devices = LiveSet::devices(track);
        tracks.push_back({track.index, track.name, trackLabel(track), static_cast<bool>(track.devices),
                          std::any_of(devices.begin(), devices.end(), sameDevice)});
    });
    // Points into tracks, which must not grow or move from here on.
    std::vector<const Seen*> targets;
    // Without a list, or with an empty one, every track is a target. A name selects all tracks
    // that carry it, in the order of the list.
    if (const auto list = options.value("--tracks"); list && !list->empty()) {
        for (const std::string& wanted : splitTrackList(*list)) {
            bool any = false;
            for (const Seen& track : tracks) {
                if (track.name != wanted) continue;
                any = true;
                // A name given twice must not list its tracks twice, or the report would count
                // them double.
                if (std::find(targets.begin(), targets.end(), &track) == targets.end()) targets.push_back(&track);
            }
            // One unknown name stops the command before anything is written, even if the other
            // names were found.
            if (!any) throw SetwrightError(fmt::format("no track named {} in {}", quoted(wanted), path));
        }
    } else {
        for (const Seen& track : tracks) targets.push_back(&track);
    }
    const bool allowMultiple = options.flag("--allow-multiple");
    std::vector<std::string> lines;
    std::set<int> chosen;
    int skipped = 0;
    for (const Seen* track : targets) {
        // Tested before the duplicate check and whatever --allow-multiple says, as there is no
        // place to append a device to.
        if (!track->hasDevices) {
            ++skipped;
            lines.push_back(fmt::format("  ! {}: no Devices element found, skipped", track->label));
            continue;
        }
        if (!allowMultiple && track->holdsSame) {
            ++skipped;
            lines.push_back(fmt::format("  = {}: already holds the device, skipped", track->label));
            continue;
        }
        chosen.insert(track->index);
        lines.push_back(fmt::format("  + {}", track->label));
    }
    const int injected = static_cast<int>(chosen.size());
    io.out << fmt::format("Injected {}, skipped {}.\n", injected, skipped);
    for (const auto& line : lines) io.out << line << "\n";
    if (injected == 0) {
        io.out << "Nothing to do.\n";
        return 0;
    }
    if (options.flag("--dry-run")) {
        io.out << "Dry run: nothing written.\n";
        return 0;
    }
    const FileName name = splitName(absolutePath(path));
    // Keeps the full stem, unlike inject and remove, and adds the device's name in a form fit for
    // a file: "Song - with EQ-Comp". A name with nothing usable becomes "device".
    const std::string base = name.stem + " - with " + fileNamePart(LiveSet::deviceName(prototype.device()), "device");
    const auto edit = [&](Track& track, IdSource& ids) {
        if (!chosen.count(track.index)) return false;
        LiveSet::appendDevice(track, prototype.device(), ids);
        return true;
    };
    // Each chosen track gets its own copy of the device and needs fresh ids for it: 4 ids on 3
    // tracks reserve 12.
    const std::string written =
        publish(set, summary, LiveSet::idCount(prototype.device()) * injected, edit, path, options.value("--output"),
                [&](int attempt) -> std::optional<std::string> {
                    return joinName(name, attempt == 0 ? base : base + " " + std::to_string(attempt + 1));
                });
    printWritten(io, written);
    return 0;
}

// Here a track holds the same device when both the element name and the device name are equal,
// case included. The prototype stays alive in this function while injectInto uses it by reference.
int injectDeviceCommand(const Options& options, Io& io) {
    const auto prototype = templatePrototype(*options.value("--template"));
    const std::string element = prototype->device().name();
    const std::string deviceName = LiveSet::deviceName(prototype->device());
    return injectInto(options, io, *prototype, [&](pugi::xml_node device) {
        return element == device.name() && LiveSet::deviceName(device) == deviceName;
    });
}

// Inserts a plug-in known by name and type alone, without looking for it on this machine. The new
// device carries the description's default values and no saved settings.
int injectPluginCommand(const Options& options, Io& io) {
    const std::string name = *options.value("--name");
    const std::string type = *options.value("--type");
    if (name.empty()) throw UsageError("--name must not be empty");
    // Caught before pluginPrototype, which has no entry for it, so the user is pointed to the way
    // that works and not told that the type is unknown.
    if (type == "m4l")
        throw SetwrightError(
            "Max for Live devices cannot be inserted by name; use extract-device and inject-device instead");
    const auto prototype = pluginPrototype(type, name);
    if (!prototype) throw UsageError(fmt::format("--type must be vst3, vst2 or au, not {}", type));
    // Names are compared without regard to ASCII case, so "serum" finds an existing "Serum" and
    // the track is skipped. The type must match as well: a VST2 copy does not stop a VST3 one.
    return injectInto(options, io, *prototype, [&](pugi::xml_node device) {
        return LiveSet::pluginType(device) == type && equalIgnoringCase(LiveSet::deviceName(device), name);
    });
}

// The table is built on the first call and lives until the program ends, so references to its
// entries stay good. A new sub-command needs an entry here, and one in requiredOptions if it has
// options it dereferences unchecked.
const std::vector<Command>& commands() {
    static const std::vector<Command> table = {
        {"inspect", "inspect <set>", {}, {}, true, inspectCommand},
        {"inject", "inject [--output <path>] [--dry-run] <set>", {"--output"}, {"--dry-run"}, true, injectCommand},
        {"remove", "remove [--output <path>] [--dry-run] <set>", {"--output"}, {"--dry-run"}, true, removeCommand},
        {"instance-ids", "instance-ids <set>", {}, {}, true, instanceIdsCommand},
        {"list-plugins",
         "list-plugins [--type <vst3|vst2|au|m4l>] [--source <user|system>]",
         {"--type", "--source"},
         {},
         false,
         listPluginsCommand},
        {"list-devices", "list-devices <set>", {}, {}, true, listDevicesCommand},
        {"extract-device",
         "extract-device --track <name> --device <index> <set>",
         {"--track", "--device"},
         {},
         true,
         extractDeviceCommand},
        {"inject-device",
         "inject-device --template <file> [--allow-multiple] [--tracks <a,b>] [--output <path>] [--dry-run] <set>",
         {"--template", "--tracks", "--output"},
         {"--allow-multiple", "--dry-run"},
         true,
         injectDeviceCommand},
        {"inject-plugin",
         "inject-plugin --name <name> --type <vst3|vst2|au> [--allow-multiple] [--tracks <a,b>] [--output <path>] "
         "[--dry-run] <set>",
         {"--name", "--type", "--tracks", "--output"},
         {"--allow-multiple", "--dry-run"},
         true,
         injectPluginCommand},
    };
    return table;
}

// The options a sub-command cannot run without.
const std::map<std::string, std::vector<std::string>>& requiredOptions() {
    // The keys must equal the names in commands(), and each option must also be in that command's
    // valued list, or parseOptions would reject it before this check.
    static const std::map<std::string, std::vector<std::string>> table = {
        {"extract-device", {"--track", "--device"}},
        {"inject-device", {"--template"}},
        {"inject-plugin", {"--name", "--type"}},
    };
    return table;
}

void printUsage(std::ostream& stream) {
    stream << "setwright: reads and rewrites Ableton Live Sets (.als). Every change goes to a new file.\n\nUsage:\n";
    for (const Command& command : commands()) stream << "  setwright " << command.usage << "\n";
    stream << "\nTracks in --tracks are separated by commas; write \\, for a comma and \\\\ for a backslash.\n"
              "Paths and names on the report's lines are escaped: \\\\ \\n \\r \\t \\\" \\( \\) for a backslash, line\n"
              "breaks, a tab, a double quote and brackets, \\xHH for other control bytes and blanks at either end.\n"
              "Plug-in folders: SETWRIGHT_PLUGIN_PATH (folders separated by ':') replaces the platform's.\n";
}

}  // namespace

// Splits at commas, with a backslash protecting a comma or another backslash: Bass,Drums\, live
// gives "Bass" and "Drums, live". A backslash before anything else stays as it is. Blanks around
// names are kept, since track names are compared exactly.
std::vector<std::string> splitTrackList(std::string_view text) {
    std::vector<std::string> names;
    std::string current;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\' && i + 1 < text.size() && (text[i + 1] == ',' || text[i + 1] == '\\')) {
            current += text[++i];
        } else if (c == ',') {
            // A moved-from string has no defined content, so it is cleared before the next name is
            // gathered.
            names.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    // The last name has no comma behind it and is added here, even if empty.
    names.push_back(std::move(current));
    // Drops the empty names that doubled or trailing commas leave, so "a,,b," gives two names.
    names.erase(std::remove(names.begin(), names.end(), std::string()), names.end());
    return names;
}

// Returns 0 on success, 2 for a wrong command line and 1 for any other failure. Help that was
// asked for goes to out; usage shown because of a mistake goes to err.
int runCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.empty()) {
        printUsage(err);
        return 2;
    }
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        printUsage(out);
        return 0;
    }
    const auto& table = commands();
    const auto command = std::find_if(table.begin(), table.end(), [&](const Command& c) { return c.name == args[0]; });
    if (command == table.end()) {
        err << "setwright: unknown sub-command " << quoted(args[0]) << "\n\n";
        printUsage(err);
        return 2;
    }
    try {
        const Options options = parseOptions(*command, args);
        // Checked once for all commands, ahead of run, which is what lets them dereference these
        // options directly. An empty value passes, so commands that mind it test for it
        // themselves.
        if (const auto required = requiredOptions().find(command->name); required != requiredOptions().end())
            for (const std::string& option : required->second)
                if (!options.value(option)) throw UsageError(fmt::format("{} is required", option));
        // The report reaches standard output only when the whole command succeeded.
        std::ostringstream report;
        Io io{report, err};
        const int status = command->run(options, io);
        // An exception from run skips this line, so a failed command leaves nothing on out that
        // looks like a result.
        out << report.str();
        // Flushed before the test, because a full disk or closed pipe may show only when the
        // buffered text is really written.
        out.flush();
        if (!out) {
            // By now a new set may already have been written, so this status 1 speaks of the
            // report and not of the file.
            err << "setwright: could not write the report\n";
            return 1;
        }
        return status;
    } catch (const UsageError& e) {
        // A wrong command line also gets the usage line of this one sub-command, not the whole
        // help.
        err << "setwright " << command->name << ": " << e.what() << "\nUsage: setwright " << command->usage << "\n";
        return 2;
    } catch (const SetwrightError& e) {
        err << "setwright " << command->name << ": " << validUtf8(e.what()) << "\n";
        return 1;
    } catch (const std::bad_alloc&) {
        // bad_alloc has its own handler ahead of std::exception, its base class, so the user reads
        // a plain message instead of the library's text.
        err << "setwright " << command->name << ": out of memory\n";
        return 1;
    } catch (const std::exception& e) {
        // The last net for library exceptions such as those of the file system or JSON code; their
        // text may quote raw paths, so it is made valid UTF-8.
        err << "setwright " << command->name << ": " << validUtf8(e.what()) << "\n";
        return 1;
    }
}

}  // namespace setwright
