// Names, versions and paths on setwright's report lines, in the one escaped form it
// writes them in, read back by Melko's two readers of its reports (the Project Prep
// screens' and the copy tools'). The input is up to three texts of any bytes,
// split at NULs: a name, a version, a written path. Each escaped text is one line
// with no blank at either end and no bracket or quote of its own, and decodes to
// exactly the text; a report that setwright writes with them reads back as the
// same name, version, track labels and path, one report line a line. Any line of
// bytes (the input without its line breaks) decodes to no more line breaks than it
// holds backslashes: only an escape can make one.
// max_len: 16384 (long names and paths)

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Models/ProjectPrep/ALSOutputParsing.h"
#include "Tools/ALS/ALSTools.h"
#include "Tools/ALS/SetwrightText.h"
#include "common/FuzzSupport.h"

namespace {

using namespace melko;

std::vector<std::string> textsOf(std::string_view bytes) {
    std::vector<std::string> texts;
    while (texts.size() < 2) {
        const std::size_t nul = bytes.find('\0');
        if (nul == std::string_view::npos) break;
        texts.emplace_back(bytes.substr(0, nul));
        bytes.remove_prefix(nul + 1);
    }
    texts.emplace_back(bytes);
    texts.resize(3);
    return texts;
}

void escapesAsOneLine(const std::string& text) {
    const std::string form = SetwrightText::escaped(text);
    fuzz::check(form.find_first_of("\n\r") == std::string::npos, "an escaped text holds no line break");
    const auto lines = ALSOutputParsing::lines(form);
    fuzz::check(lines.size() == 1 && lines.front() == form, "an escaped text is one line with no blank at its ends");
    for (const char c : {'(', ')', '"'})
        fuzz::check(SetwrightText::findUnescaped(form, c) == std::string_view::npos,
                    "an escaped text has no bracket or quote of its own");
    fuzz::check(SetwrightText::decoded(form) == text, "an escaped text decodes to exactly the text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> texts = textsOf(bytes);
    const std::string& name = texts[0];
    const std::string& version = texts[1];
    const std::string& path = texts[2];
    for (const std::string& text : texts) escapesAsOneLine(text);

    // The inspection report, as setwright prints it.
    const std::string report = "File: " + SetwrightText::escaped(name) + " (" + SetwrightText::escaped(version) +
                               ")\nTracks:\n  Audio \"" + SetwrightText::escaped(name) + "\": has Melko\n  MIDI \"" +
                               SetwrightText::escaped(version) + "\": no Melko\n";
    const ALSInspectOutput inspected = ALSOutputParsing::parseInspectOutput(report);
    fuzz::check(inspected.version == version, "the version reads back as written");
    fuzz::check(inspected.tracks.size() == 2, "each track's line is one track");
    if (inspected.tracks.size() == 2) {
        fuzz::check(ALSOutputParsing::shownLabel(inspected.tracks[0].label) == "Audio \"" + name + "\"" &&
                        inspected.tracks[0].hasMelko,
                    "a track reads back with its name and its status");
        fuzz::check(ALSOutputParsing::shownLabel(inspected.tracks[1].label) == "MIDI \"" + version + "\"" &&
                        !inspected.tracks[1].hasMelko,
                    "a track reads back with its name and its status");
    }

    // The written file's line, read by both readers.
    const std::string written = "Injected Melko into 2 tracks\nWritten: " + SetwrightText::escaped(path) + "\n";
    fuzz::check(ALSOutputParsing::parseInjectOutput(written).outputPath == path, "the written path reads back");
    fuzz::check(ALSTools::parseOutputPath(written) == (path.empty() ? std::nullopt : std::optional(path)),
                "the copy tools read the written path back");

    // Any line: only an escape makes a line break.
    std::string line(bytes);
    std::erase_if(line, [](char c) { return c == '\n' || c == '\r'; });
    const std::string decoded = SetwrightText::decoded(line);
    const auto breaks = std::count_if(decoded.begin(), decoded.end(), [](char c) { return c == '\n' || c == '\r'; });
    fuzz::check(breaks <= std::count(line.begin(), line.end(), '\\'), "only an escape decodes to a line break");
    return 0;
}
