#pragma once
// Reading setwright's standard output: the line reports of inspect, inject, remove
// and inject-device/inject-plugin, and the JSON lists of list-plugins and
// list-devices. Nothing here fails: a line that matches no rule is skipped, and
// JSON of any other shape gives an empty list.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Models/ProjectPrep/ALSRecords.h"

namespace melko {

class ALSOutputParsing {
public:
    static ALSInspectOutput parseInspectOutput(std::string_view output);
    static ALSInjectOutput parseInjectOutput(std::string_view output);
    static ALSRemoveOutput parseRemoveOutput(std::string_view output);
    static DeviceInjectOutput parseInjectDeviceOutput(std::string_view output);

    // Every element must carry its required keys with the right types, else none at all.
    static std::vector<PluginInfo> decodePlugins(std::string_view json);
    static std::vector<DeviceListEntry> decodeDevices(std::string_view json);

    // The lines of a report: split at line feeds, each trimmed of spaces (any space
    // separator) and tabs; carriage returns stay.
    static std::vector<std::string_view> lines(std::string_view output);
    // An optional sign and decimal digits that fit 64 bits.
    static std::optional<std::int64_t> number(std::string_view word);

    // The text between the line's first "(" and its last ")" that no backslash
    // escapes, decoded (setwright escapes the brackets of the file name and of the
    // version); none when there is no such pair in that order.
    static std::optional<std::string> versionInParentheses(std::string_view line);
    // Where the line's first double-quoted text (\" does not end it) ends, just past
    // its closing quote; none without one.
    static std::optional<std::size_t> afterQuotedName(std::string_view line);
    // A track's label as the screen shows it: setwright's `Kind "name":` with the
    // name's escapes decoded (`Audio "Vox "Lead""`); any other label as it is.
    static std::string shownLabel(std::string_view label);
    // The path of a "Written:" line, decoded; none for another line.
    static std::optional<std::string> writtenPath(std::string_view line);
};

}  // namespace melko
