/*
 * Result values for each setwright operation, comparable member by member through the defaulted
 * operator==. Success and failure share one record: a set error marks a run that failed, while the
 * counts and flags keep their zero or false defaults until filled. The two list entries have no
 * error member and build their own id from their other members.
 */
#pragma once
// What setwright's runs give the Project Prep screens: plain values, built on the
// task that ran the tool and only read afterwards.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace melko {

struct ALSTrackInfo {
    std::string label;
    std::string status;  // from the status marker to the end, or "unknown"
    // One track with false here is enough for ALSViewModel to start an injection.
    bool hasMelko = false;
    bool operator==(const ALSTrackInfo&) const = default;
};

struct ALSInspectOutput {
    std::optional<std::string> version;
    std::vector<ALSTrackInfo> tracks;
    std::optional<std::string> error;
    bool operator==(const ALSInspectOutput&) const = default;
};

struct ALSInjectOutput {
    std::optional<std::string> message;
    // Empty when no copy was written; ALSViewModel then inspects the original set again.
    std::optional<std::string> outputPath;
    std::optional<std::string> error;
    bool operator==(const ALSInjectOutput&) const = default;
};

struct ALSRemoveOutput {
    std::optional<std::string> message;
    std::optional<std::string> outputPath;
    std::int64_t devicesFound = 0;
    std::int64_t devicesRemoved = 0;
    std::optional<std::string> error;
    bool operator==(const ALSRemoveOutput&) const = default;
};

struct DeviceInjectOutput {
    std::int64_t injectedCount = 0;
    std::int64_t skippedCount = 0;
    std::optional<std::string> outputPath;
    std::optional<std::string> error;
    bool operator==(const DeviceInjectOutput&) const = default;
};

struct PluginInfo {
    std::string name;
    std::string type;
    std::optional<std::string> path;
    std::string source;
    std::optional<std::string> vendor;
    std::optional<std::string> deviceId;
    // "Comp", "vst3" and "user" give "Comp-vst3-user"; path, vendor and deviceId do not count.
    std::string id() const { return name + "-" + type + "-" + source; }
    bool operator==(const PluginInfo&) const = default;
};

struct DeviceListEntry {
    std::string trackName;
    std::string trackType;
    std::int64_t deviceIndex = 0;
    std::string deviceElement;
    std::string deviceName;
    // The index tells devices on one track apart: "Bass" and 2 give "Bass-2".
    std::string id() const { return trackName + "-" + std::to_string(deviceIndex); }
    bool operator==(const DeviceListEntry&) const = default;
};

}  // namespace melko
