#pragma once
// The small pure rules of the Session screen: the status line, the age of the last
// refresh, bar and beat, the beat stepper, and what a track row and a device chip
// show. Colours are named by their palette entry; the views look them up.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "Models/Session/SessionSnapshot.h"

namespace melko {

// A palette colour by name (MelkoTheme's entries the Session screen uses).
enum class SessionTone { accent, accentBright, info, success, warning, error, textSecondary, textTertiary };

struct SessionStatusLine {
    std::string text;
    SessionTone tone = SessionTone::error;
    bool operator==(const SessionStatusLine&) const = default;
};

struct SessionBadge {
    std::string text;
    SessionTone tone = SessionTone::success;
    bool operator==(const SessionBadge&) const = default;
};

struct BarBeat {
    long long bar = 1;
    long long beat = 1;
    bool operator==(const BarBeat&) const = default;
};

struct StepperCell {
    bool lit = false;
    bool tall = false;
    bool operator==(const StepperCell&) const = default;
};

enum class DeviceChipKind { melko, instrument, audioEffect, midiEffect, generic, empty };

struct SessionSummaryCounts {
    long long tracks = 0;
    long long armed = 0;
    long long soloed = 0;
    bool operator==(const SessionSummaryCounts&) const = default;
};

namespace SessionDisplay {

// Logic mode first, then the link's state.
SessionStatusLine statusLine(bool logicMode, ConnectionStatus status, const std::optional<std::string>& error);
// "just now", "<n> min ago", "<n> hr ago", "<n> day(s) ago"; negative or not a number: "just now".
std::string formatLastRefresh(double secondsSinceRefresh);

// Bar and beat from a position in beats; a numerator below 1 counts as 1, a
// position that is not finite as 0, and one too large for whole numbers is held
// at the largest bar that still is one.
BarBeat barBeat(double position, long long numerator);
std::string barDisplay(double position, long long numerator);
std::array<StepperCell, 12> stepperCells(double position, long long beatsPerBar);

std::string trackIcon(const std::string& type);
SessionTone meterTint(const TrackInfo& track);
double meterLevel(const TrackInfo& track);
// With the link to Live down (`linked` false) the row shows what was last read, and
// claims no state of the channel now: "OFFLINE" alone in place of its badges.
std::vector<SessionBadge> statusBadges(const TrackInfo& track, bool linked = true);
// "ARMED", "SOLO", "LIVE" or "MUTED"; "OFFLINE" without the link.
std::string stateValue(const TrackInfo& track, bool linked = true);
SessionTone devicesAccent(const TrackInfo& track);
// "01" ... "99", then "100" and up.
std::string rowNumber(long long index);

DeviceChipKind chipKind(const TrackDeviceInfo& device);
std::optional<std::string> chipSecondaryText(const TrackDeviceInfo& device);
std::string chipIcon(DeviceChipKind kind);

SessionSummaryCounts summaryCounts(const std::vector<TrackInfo>& tracks);

}  // namespace SessionDisplay
}  // namespace melko
