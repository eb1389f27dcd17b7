/*
 * Turns tool arguments and Live replies into values the mix tools can compute with, and condenses
 * many spectrum frames into one curve. Bars become beats in two steps: beatsPerBar reads the
 * signature, then barStartBeat or barEndBeat converts, and beatRangeError can judge the resulting
 * pair. Unusable input gives an empty optional or a fixed default. beatRangeError reads the other
 * way round: there, empty means the range is usable.
 */
#include "Tools/MixIssues/MixToolHelpers.h"

#include <cmath>

#include <QString>

#include "Analyzer/CrossTrackCollision.h"
#include "Analyzer/VectorMath.h"
#include "Support/Json.h"
#include "Tools/AnalyzerChecks/AnalyzerChecks.h"

namespace melko {

namespace {

// A missing or non-text field becomes an empty string, which contains neither of the names
// searched for.
std::string lowerField(const Json& object, const char* key) {
    const std::string* text = jsonStringField(object, key);
    return text ? QString::fromStdString(*text).toLower().toStdString() : std::string();
}

}  // namespace

std::optional<std::vector<float>> averageSpectrum(const std::vector<SpectrumFrame>& frames) {
    if (frames.empty()) return std::nullopt;
    const std::size_t n = frames.front().bins.size();
    // Frames without bins give an empty spectrum, which callers can tell apart from the empty
    // optional for no frames at all.
    if (n == 0) return std::vector<float>{};
    std::vector<float> sums(n, 0.0f);
    std::vector<float> amplitudes(n);
    for (const SpectrumFrame& frame : frames) {
        const std::size_t count = std::min(frame.bins.size(), n);
        // Averaging is done on amplitudes, not on dB: 10^(dB/20) equals e^(dB·ln(10)/20), which
        // lets expFloats convert a whole frame at once. Bins at 0 dB and -20 dB become 1.0 and
        // 0.1, whose mean 0.55 is about -5.2 dB, where a mean of the dB values would give -10.
        for (std::size_t i = 0; i < count; ++i) amplitudes[i] = frame.bins[i] * 0.115129254649702284f;  // ln(10)/20
        expFloats(amplitudes.data(), amplitudes.data(), count);
        // The scratch buffer still holds the previous frame's values beyond count, so this loop
        // must stop there too.
        for (std::size_t i = 0; i < count; ++i) sums[i] += amplitudes[i];
    }
    const float frameCount = static_cast<float>(frames.size());
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const float mean = sums[i] / frameCount;
        // The first test keeps a zero mean away from log10. A mean of 1e-8 passes it, comes out at
        // -160 dB and is raised to the floor.
        out[i] = mean <= 1e-10f ? -120.0f : std::max(-120.0f, 20.0f * std::log10(mean));
    }
    return out;
}

std::optional<std::int64_t> findEQ8DeviceIndex(const Json& devices) {
    if (!devices.is_array()) return std::nullopt;
    for (const Json& device : devices) {
        if (!device.is_object()) continue;
        if (lowerField(device, "class_name").find("eq8") == std::string::npos &&
            lowerField(device, "name").find("eq eight") == std::string::npos)
            continue;
        auto index = device.find("index");
        if (index == device.end() || !index->is_number_integer()) return std::nullopt;
        return jsonToInt(*index);
    }
    return std::nullopt;
}

const std::map<std::string, double>& bandCenterFrequencies() {
    static const std::map<std::string, double> table = {
        {"sub_bass", 40},   {"bass", 150},      {"low_mid", 375},      {"mid", 1000},
        {"high_mid", 3000}, {"presence", 5000}, {"brilliance", 12000},
    };
    return table;
}

int framesSampleRate(const std::vector<SpectrumFrame>& frames) {
    for (const SpectrumFrame& frame : frames) {
        if (!frame.loudness) continue;
        if (auto rate = frame.loudness->usableSampleRate()) return *rate;
    }
    return 44100;
}

int framesSampleRate(const std::map<std::string, std::vector<SpectrumFrame>>& framesByTrack) {
    for (const auto& [track, frames] : framesByTrack)
        for (const SpectrumFrame& frame : frames)
            if (frame.loudness)
                if (auto rate = frame.loudness->usableSampleRate()) return *rate;
    return 44100;
}

// For example, 7.9 gives "7" and -2.5 gives "-2".
std::string truncatedBeatText(float beat) {
    if (auto whole = doubleToInt(std::trunc(static_cast<double>(beat)))) return std::to_string(*whole);
    return shortestFloatText(beat);
}

namespace {

// Beats beyond this are far past any song and past a float's whole-beat precision.
constexpr double maxUsableBeat = 1e9;

std::optional<float> barBeat(double barOffset, float perBar) {
    // The offset is narrowed to float first, so the check sees the same factor as the returned
    // product. Multiplying in double shows an excessive beat before the float product is formed:
    // an offset of 300000000 bars at 4 beats is 1.2e9 and gives none.
    const double beat = static_cast<double>(perBar) * static_cast<double>(static_cast<float>(barOffset));
    if (!std::isfinite(beat) || std::fabs(beat) > maxUsableBeat) return std::nullopt;
    return perBar * static_cast<float>(barOffset);
}

}  // namespace

std::optional<float> barStartBeat(std::int64_t bar, float perBar) {
    // Subtracting after the conversion to double avoids integer overflow for the lowest possible
    // bar. Bar 5 at 4 beats per bar starts at beat 16.
    return barBeat(static_cast<double>(bar) - 1.0, perBar);
}

std::optional<float> barEndBeat(std::int64_t bar, float perBar) {
    // The end of a bar is the start of the next one: bar 8 at 4 beats per bar ends at beat 32.
    return barBeat(static_cast<double>(bar), perBar);
}

float beatsPerBar(const Json& session) {
    if (!session.is_object()) return 4.0f;
    auto it = session.find("signature_numerator");
    if (it == session.end() || !it->is_number_integer()) return 4.0f;
    const std::optional<std::int64_t> n = jsonToInt(*it);
    // A numerator above a million falls back to 4 as well.
    if (!n || *n < 1 || *n > 1000000) return 4.0f;
    return static_cast<float>(*n);
}

std::optional<Json> beatRangeError(float beatStart, float beatEnd) {
    const auto refusal = [&](const std::string& message) {
        Json error = {{"error", message}, {"do_not_substitute", AnalyzerChecks::noAnalysisInstruction}};
        // JSON has no NaN or infinity, so such a bound is reported as null.
        error["beat_start"] = std::isfinite(beatStart) ? Json(static_cast<double>(beatStart)) : Json(nullptr);
        error["beat_end"] = std::isfinite(beatEnd) ? Json(static_cast<double>(beatEnd)) : Json(nullptr);
        return error;
    };
    if (!std::isfinite(beatStart) || !std::isfinite(beatEnd))
        return refusal("Invalid beat range: beat_start and beat_end must be finite numbers.");
    if (beatStart == 0.0f && beatEnd == 0.0f) return std::nullopt;
    if (beatEnd < beatStart)
        return refusal("Invalid beat range: beat_end " + shortestFloatText(beatEnd) + " lies before beat_start " +
                       shortestFloatText(beatStart) + ". Give a range whose end comes after its start.");
    // Quarter-beat slots: 4 per beat must stay far inside 64 bits.
    const double span = static_cast<double>(beatEnd) - static_cast<double>(beatStart);
    // The limit of 4e18 slots stays below the 64-bit maximum of about 9.2e18. The span is taken in
    // double, where the difference of two finite floats cannot overflow.
    if (span * 4.0 > 4e18 || std::fabs(static_cast<double>(beatStart)) > 1e15 ||
        std::fabs(static_cast<double>(beatEnd)) > 1e15)
        return refusal("Invalid beat range: beats " + shortestFloatText(beatStart) + " to " +
                       shortestFloatText(beatEnd) + " lie beyond any song.");
    return std::nullopt;
}

}  // namespace melko
