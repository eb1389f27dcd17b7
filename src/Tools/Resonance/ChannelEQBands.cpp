/*
 * Checks the arguments of the Channel EQ tools, picks a neutral band, computes the bell for a peak
 * and judges what the servo reached. For a cut, eqMoveForPeak gives the values,
 * availableChannelEQBand the band, and reachedValues reads the servo's answer for allReached and
 * notReachedMessage. Probe steps take a separate path: probeStepsError splits and tests them one
 * by one against the navigation controls. The functions keep no state between calls apart from a
 * constant set of button names.
 */
#include "Tools/Resonance/ChannelEQBands.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

#include "Support/NumberText.h"
#include "Tools/ToolError.h"
#include "Tools/ToolRegistry.h"

namespace melko {

namespace {

// The refusal text in probeStepsError spells this number out, so the two change together.
constexpr std::size_t maxProbeSteps = 100;
// Bounds a V-Pot turn in both directions, -64 to 64.
constexpr long long maxProbeDelta = 64;
constexpr long long maxProbeSleepMs = 10000;

// The step split as the surface splits it: at every ":", empty pieces dropped.
std::vector<std::string> pieces(const std::string& step) {
    std::vector<std::string> out;
    std::string current;
    // The added ":" closes the last piece, which would otherwise never be pushed. "vpot::1:5"
    // gives "vpot", "1", "5".
    for (char c : step + ":") {
        if (c == ':') {
            if (!current.empty()) out.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    return out;
}

// A whole decimal number with one optional sign, as the surface reads it.
std::optional<long long> decimal(const std::string& text) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    // from_chars takes a minus sign but no plus, so the plus is stepped over by hand.
    if (begin != end && *begin == '+') ++begin;
    long long value = 0;
    auto [at, error] = std::from_chars(begin, end, value);
    if (error != std::errc() || at != end || begin == end) return std::nullopt;
    return value;
}

// An unsigned hexadecimal byte with one optional "+", as the surface reads a note.
std::optional<long long> hexByte(const std::string& text) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (begin != end && *begin == '+') ++begin;
    unsigned value = 0;
    auto [at, error] = std::from_chars(begin, end, value, 16);
    // Requiring the whole text to be used refuses a prefix: in "0x28" the reading stops at the
    // "x", so the byte has to be written "28".
    if (error != std::errc() || at != end || begin == end || value > 0xFF) return std::nullopt;
    return value;
}

// Both ends belong to the range. Text that did not parse arrives as none and is out of range, so
// callers need no test of their own.
bool inRange(const std::optional<long long>& n, long long lo, long long hi) {
    return n && *n >= lo && *n <= hi;
}

const std::set<std::string>& navigationButtons() {
    static const std::set<std::string> names = {
        "track",    "send",      "pan",  "plugin",   "eq",         "instrument", "bankleft",    "bankright",
        "chanleft", "chanright", "flip", "cursorup", "cursordown", "cursorleft", "cursorright", "zoom"};
    return names;
}

// Strip selects and V-Pot pushes (0x18-0x27), the assignment, bank, channel and
// flip buttons (0x28-0x32), the cursors and zoom (0x60-0x64).
bool navigationNote(long long note) {
    return (note >= 0x18 && note <= 0x32) || (note >= 0x60 && note <= 0x64);
}

// A list of what is allowed: an unknown keyword falls through to false. The piece count is exact,
// so "select:3" passes while "select:3:1" and "select:8" do not. Keywords are case-sensitive.
bool isNavigationStep(const Json& entry) {
    if (!entry.is_string()) return false;
    const std::vector<std::string> p = pieces(entry.get<std::string>());
    if (p.empty()) return false;
    const std::string& keyword = p[0];
    if (keyword == "bankL" || keyword == "bankR" || keyword == "dump") return p.size() == 1;
    if (keyword == "select" || keyword == "push") return p.size() == 2 && inRange(decimal(p[1]), 0, 7);
    if (keyword == "vpot")
        return p.size() == 3 && inRange(decimal(p[1]), 0, 7) && inRange(decimal(p[2]), -maxProbeDelta, maxProbeDelta);
    if (keyword == "press") return p.size() == 2 && navigationButtons().count(p[1]) > 0;
    if (keyword == "note") {
        if (p.size() != 2) return false;
        const auto note = hexByte(p[1]);
        return note && navigationNote(*note);
    }
    if (keyword == "sleep") return p.size() == 2 && inRange(decimal(p[1]), 0, maxProbeSleepMs);
    return false;
}

}  // namespace

void requireChannelEQTrackType(const Json& args) {
    const std::string* type = jsonStringField(args, "track_type");
    // A missing or empty type passes as a regular track.
    if (type && !type->empty() && *type != "track")
        throw ToolError::invalidParameter("track_type", "the Logic Channel EQ is reached on regular tracks only");
}

bool isParametricBandName(const std::string& text) {
    if (!text.starts_with("parametric_")) return false;
    // 11 is the length of "parametric_". With nothing after it, decimal gives none and the name is
    // refused.
    const auto n = decimal(text.substr(11));
    return n && *n >= 1 && *n <= 4;
}

// The name is returned as it was written, so "parametric_02" is not turned into "parametric_2".
std::string requireParametricBand(const Json& args, const std::string& name) {
    const Json* band = ToolRegistry::arg(args, name);
    if (!band) throw ToolError::missingParameter(name);
    if (!band->is_string() || !isParametricBandName(band->get<std::string>()))
        throw ToolError::invalidParameter(
            name, "must be parametric_1\u2026parametric_4, got " + ToolRegistry::shownValue(*band));
    return band->get<std::string>();
}

std::vector<Reached> reachedValues(const Json& servo, const Json& written) {
    std::vector<Reached> values;
    // The order is relied on: fixResonance reads entries 0, 1 and 2 as frequency, gain and Q,
    // which holds because it asks for all three. A value that was not asked for gets no entry, so
    // positions shift for a partial command.
    for (const auto& [key, label] : {std::pair{"freq_hz", "frequency"}, {"gain_db", "gain"}, {"q", "Q"}}) {
        auto wanted = written.find(key);
        if (wanted == written.end() || !wanted->is_number()) continue;
        Reached value{key, label, wanted->get<double>()};
        const std::string achieved = std::string("achieved_") + key;
        if (auto it = servo.find(achieved); it != servo.end()) value.achieved = jsonToDouble(*it);
        // The servo's flag counts only together with a value read back. For the gain the fields
        // are "achieved_gain_db" and "achieved_gain_db_converged".
        value.converged = value.achieved && jsonIsTrue(servo, (achieved + "_converged").c_str());
        values.push_back(value);
    }
    return values;
}

// True for an empty list: a command that asked for no value has missed none.
bool allReached(const std::vector<Reached>& values) {
    return std::all_of(values.begin(), values.end(), [](const Reached& v) { return v.converged; });
}

std::string notReachedMessage(const std::vector<Reached>& values, const std::string& band, const std::string& what) {
    std::string missed;
    for (const Reached& value : values) {
        // Only the misses are listed, joined by "; ", and a value without a reading is told as
        // "not read back" instead of as a number.
        if (value.converged) continue;
        if (!missed.empty()) missed += "; ";
        missed += std::string(value.label) + " wanted " + fixed(value.wanted, 2) + ", ";
        missed += value.achieved ? "last read " + fixed(*value.achieved, 2) : std::string("not read back");
    }
    return what + " was not reached: the Logic Channel EQ servo did not converge on " + band + " (" + missed +
           "). The band stays wherever the servo left it; read it with get_channel_eq before another try.";
}

std::optional<double> channelEQDouble(const Json* value) {
    // Null stands for an absent field, so a caller can pass the outcome of a lookup directly.
    if (!value || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

std::optional<std::string> availableChannelEQBand(const std::string& preferred, const Json& settings) {
    const Json* bands = jsonObjectArray(settings, "bands");
    if (!bands) return std::nullopt;
    std::vector<std::string> neutral;
    for (const Json& band : *bands) {
        const std::string* name = jsonStringField(band, "band");
        if (!name || !isParametricBandName(*name)) continue;
        auto gain = band.find("gain_db");
        const auto value = channelEQDouble(gain == band.end() ? nullptr : &*gain);
        // Written as a negated "less than" so that a NaN gain is skipped too. A band without a
        // readable gain is not taken for neutral.
        if (!value || !(std::fabs(*value) < 0.01)) continue;
        neutral.push_back(*name);
    }
    // The preferred band is looked for after all neutral ones are gathered, so it wins even when
    // another stands before it. The comparison is by exact text.
    for (const std::string& name : neutral)
        if (name == preferred) return name;
    if (neutral.empty()) return std::nullopt;
    return neutral.front();
}

EQMove eqMoveForPeak(const ResonantPeak& peak, float headroomDB) {
    const float p = peak.prominenceDB - headroomDB;
    // With 1 dB of headroom a 9 dB peak gets -8 dB, and a 20 dB peak leaves 19 and is held at -15.
    float gain = p >= 15 ? -15.0f : -p;
    // A peak smaller than the headroom would turn into a boost: 0.5 - 1 = -0.5 gives +0.5 dB, held
    // to 0 here.
    if (gain > 0) gain = 0;
    float q = peak.qEstimate;
    if (q <= 0.1f) q = 0.1f;
    if (q > 18) q = 18;
    return {peak.freqHz, gain, q, "bell"};
}

bool resonanceResolved(float before, float after) {
    // The limit is the larger of half the old prominence and 3 dB, and must be undercut. From 12
    // dB the limit is 6, so 5 passes and 6 does not; from 4 dB it is 3, so 2.5 passes.
    return after < std::max(before * 0.5f, 3.0f);
}

// The whole list is tested before the caller sends it, so one bad step holds back the good ones as
// well. An empty list passes.
std::optional<std::string> probeStepsError(const Json& steps) {
    if (!steps.is_array() || steps.size() > maxProbeSteps) return "must be a list of at most 100 steps";
    for (const Json& step : steps)
        if (!isNavigationStep(step))
            return step.dump() +
                   " is not a navigation step (bankL, bankR, dump, select:N, push:N, vpot:S:D, press:<button>, "
                   "note:<hex>, sleep:MS)";
    return std::nullopt;
}

}  // namespace melko
