#pragma once
// What the EQ-writing tools share: the track type that reaches a Logic Channel EQ,
// the band names it takes, a band free for a new cut, what a servo reached and how
// a miss is told, the number reader of band settings, the measured
// bell for a resonant peak and when it counts as cut, and the check that keeps a
// Channel EQ probe to the surface's navigation controls.

#include <optional>
#include <string>
#include <vector>

#include "Analyzer/EQMove.h"
#include "Analyzer/ResonanceDetection.h"
#include "Support/Json.h"

namespace melko {

// The Logic Channel EQ sits on regular tracks' strips: a master or return track
// named in a tool's arguments would reach the first track's strip instead. Throws
// ToolError::invalidParameter for "track_type" when `args` name another type than
// "track".
void requireChannelEQTrackType(const Json& args);

// "parametric_1".."parametric_4" as the Logic surface reads a band name: the number
// a whole decimal one, a leading "+" or zeros allowed ("parametric_02").
bool isParametricBandName(const std::string& text);
// The band name given as `name` in a tool's arguments; throws ToolError when it is
// missing or not one of those.
std::string requireParametricBand(const Json& args, const std::string& name);

// What the servo made of one value a "set_channel_eq_band" command asked for: the
// value it last read and whether that is the one asked for.
struct Reached {
    const char* key;    // of the command, and "achieved_<key>" of the servo's answer
    const char* label;  // in the message
    double wanted = 0;
    std::optional<double> achieved;
    bool converged = false;
};

// The values of a "set_channel_eq_band" command given in `written`, in the order
// frequency, gain, Q, each with what the servo's answer says of it.
std::vector<Reached> reachedValues(const Json& servo, const Json& written);
bool allReached(const std::vector<Reached>& values);
// Says which values the band did not reach and where they stopped; `what` is "The
// cut" or "The setting".
std::string notReachedMessage(const std::vector<Reached>& values, const std::string& band, const std::string& what);

// A number (not a Boolean, not text) as a double; none for anything else.
std::optional<double> channelEQDouble(const Json* value);

// A "parametric_1".."parametric_4" band of a "get_channel_eq" reply whose gain is
// within 0.01 dB of 0: `preferred` when it is one, else the first; none without.
std::optional<std::string> availableChannelEQBand(const std::string& preferred, const Json& settings);

// A bell at the peak cutting its prominence less `headroomDB`, held to -15..0 dB,
// with the peak's Q held to 0.1..18.
EQMove eqMoveForPeak(const ResonantPeak& peak, float headroomDB);

// Whether a cut brought a peak of prominence `before` down far enough: what is left,
// `after`, lies below half of it, and below 3 dB at least.
bool resonanceResolved(float before, float after);

// Why a probe's "steps" cannot go to the surface: no list, more than 100 entries,
// or (naming the first) an entry that is not one of the navigation steps ("bankL",
// "bankR", "dump", "select:N", "push:N", "vpot:S:D", "press:<button>", "note:<hex>",
// "sleep:MS"). None when every step is one of them.
std::optional<std::string> probeStepsError(const Json& steps);

}  // namespace melko
