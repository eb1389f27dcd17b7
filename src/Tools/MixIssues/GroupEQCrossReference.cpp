/*
 * Describes in words what the equalizers and compressors of a group do to a frequency range where
 * sounds collide. crossReferenceGroupEQ() walks the device list, turns the parameters of an active
 * device into a name-to-value map with paramLookup(), and picks the rules by class name. EQ Eight
 * bands pass through readBand(), which converts raw values to hertz and a filter type, and are
 * then compared with the range. The notes are joined into one text, or replaced by a
 * recommendation when there are none. summarizeDeviceEQ() uses the same readers to describe one
 * device without a range.
 */
#include "Tools/MixIssues/GroupEQCrossReference.h"

#include <array>
#include <cmath>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include <QString>

#include "Support/NumberText.h"

namespace melko {

namespace {

// Indexed by the filter type number, so the order matters. summarizeDeviceEQ() also recognizes cut
// filters by how these names begin.
const std::array<const char*, 8> filterTypeNames = {"Low Cut 12", "Low Cut 48", "Low Shelf",   "Bell",
                                                    "Notch",      "High Shelf", "High Cut 48", "High Cut 12"};

std::string lowerText(const std::string& text) {
    return QString::fromStdString(text).toLower().toStdString();
}

// Expects text already in lower case, as the two tests below do. Parts of the name are enough:
// "eq8" and "eq eight" both match.
bool isEQEight(const std::string& lowerClass) {
    return lowerClass.find("eq") != std::string::npos &&
           (lowerClass.find("eight") != std::string::npos || lowerClass.find('8') != std::string::npos);
}

bool isEQThree(const std::string& lowerClass) {
    return lowerClass.find("eq") != std::string::npos && lowerClass.find("three") != std::string::npos;
}

// Matches by part of the name too, so "compressor2" counts.
bool isCompressor(const std::string& lowerClass) {
    return lowerClass.find("compressor") != std::string::npos || lowerClass.find("glue") != std::string::npos;
}

// Keeps a missing parameter apart from one whose value is 0; callers choose their own default.
std::optional<double> lookup(const std::map<std::string, double>& params, const std::string& key) {
    auto it = params.find(key);
    if (it == params.end()) return std::nullopt;
    return it->second;
}

struct EQ8Band {
    std::int64_t number = 0;
    double frequency = 0;            // Hz
    std::int64_t frequencyText = 0;  // its integer part
    double gain = 0;
    int type = 3;  // 0..7; anything else is judged as a bell
    std::string typeName;
};

// Band n when it is on and its values are usable; a value that is not finite, or a
// frequency or type beyond 64 bits, skips the band.
std::optional<EQ8Band> readBand(const std::map<std::string, double>& params, std::int64_t n) {
    // Parameter names start with the band number: band 3 is switched by "3 Filter On A".
    const std::string prefix = std::to_string(n) + " ";
    const std::optional<double> on = lookup(params, prefix + "Filter On A");
    // Written as a negated comparison so that a value that is not a number counts as off; a
    // missing switch does too.
    if (!on || !(*on > 0.5)) return std::nullopt;
    const double v = lookup(params, prefix + "Frequency A").value_or(0.0);
    const double gain = lookup(params, prefix + "Gain A").value_or(0.0);
    // A missing type is read as 3, a bell; missing frequency and gain are read as 0.
    const double typeValue = lookup(params, prefix + "Filter Type A").value_or(3.0);
    if (!std::isfinite(v) || !std::isfinite(gain) || !std::isfinite(typeValue)) return std::nullopt;
    // The stored value runs on a logarithmic scale: 0 gives 10 Hz, 0.5 about 469 Hz and 1 gives
    // 22000 Hz.
    const double f = 10.0 * std::pow(2200.0, v);
    // Just below 2^63, about 9.22e18. Converting a larger double to a 64-bit integer is undefined,
    // so such values are turned away before the casts.
    constexpr double limit = 9.2e18;
    if (!std::isfinite(f) || std::fabs(f) >= limit || std::fabs(typeValue) >= limit) return std::nullopt;
    EQ8Band band;
    band.number = n;
    band.frequency = f;
    band.frequencyText = static_cast<std::int64_t>(std::trunc(f));
    band.gain = gain;
    // Cut towards zero: 2.9 becomes type 2, a low shelf. Outside 0 to 7 the type becomes -1, which
    // takes the default branch in eqEightNotes() and carries the name "Bell".
    const auto typeIndex = static_cast<std::int64_t>(std::trunc(typeValue));
    band.type = typeIndex >= 0 && typeIndex <= 7 ? static_cast<int>(typeIndex) : -1;
    band.typeName = band.type >= 0 ? filterTypeNames[static_cast<std::size_t>(band.type)] : "Bell";
    return band;
}

std::string hz(std::int64_t value) {
    return std::to_string(value);
}

// Zero would read as boosting, but callers use this only for gains more than 0.1 dB away from
// zero.
const char* verb(double gain) {
    return gain < 0 ? "cutting" : "boosting";
}

// A boosting shelf or EQ Three band makes the collision louder, whatever range it spans.
const char* const worse = " \u2014 making this collision worse";

// The notes of one EQ Eight against [lo, hi].
void eqEightNotes(const std::string& device, const std::map<std::string, double>& params, double lo, double hi,
                  std::vector<std::string>& notes) {
    for (std::int64_t n = 1; n <= 8; ++n) {
        const std::optional<EQ8Band> band = readBand(params, n);
        if (!band) continue;
        const double f = band->frequency;
        const double g = band->gain;
        const std::string head = device + " Band " + std::to_string(n) + " ";
        // A break inside a case leaves only the switch, so the loop goes on with the next band.
        switch (band->type) {
        case 0:
        case 1:
            // A low cut removes what lies below its frequency. For 200-400 Hz, one at 150 Hz gives
            // no note, one at 300 Hz filters the low end, and one at 400 Hz filters the full
            // range.
            if (!(f > lo)) break;
            notes.push_back(head + band->typeName + " at " + hz(band->frequencyText) + " Hz \u2014 " +
                            (f >= hi ? "fully filtering this range" : "filtering the low end of this range"));
            break;
        case 6:
        case 7:
            // The mirror image for high cuts: for 200-400 Hz, one at 400 Hz or above gives no
            // note, one at 300 Hz filters the high end, and one at 200 Hz filters the full range.
            if (!(f < hi)) break;
            notes.push_back(head + band->typeName + " at " + hz(band->frequencyText) + " Hz \u2014 " +
                            (f <= lo ? "fully filtering this range" : "filtering the high end of this range"));
            break;
        case 2: {
            // A low shelf acts below its frequency, so one at or under the low edge does not reach
            // the range. A gain within 0.1 dB counts as flat.
            if (!(std::fabs(g) > 0.1) || !(f > lo)) break;
            std::string note =
                head + "Low Shelf " + verb(g) + " " + fixed(g, 1) + " dB below " + hz(band->frequencyText) + " Hz";
            // A cut may fall up to a sixth short of the high edge and still count as covering: for
            // 200-400 Hz, 340 Hz passes because 340 * 1.2 = 408, while 300 Hz gives 360 and covers
            // the range in part.
            if (g >= 0) note += worse;
            else note += f * 1.2 >= hi ? " \u2014 covers this range" : " \u2014 partially covers the low end";
            notes.push_back(note);
            break;
        }
        case 5: {
            // A high shelf acts above its frequency, so one at or over the high edge does not
            // reach the range.
            if (!(std::fabs(g) > 0.1) || !(f < hi)) break;
            std::string note =
                head + "High Shelf " + verb(g) + " " + fixed(g, 1) + " dB above " + hz(band->frequencyText) + " Hz";
            // The tolerance at the low edge: for 200-400 Hz, a cut from 240 Hz counts as covering
            // because 240 * 0.8 = 192, while 300 Hz gives 240 and covers the range in part.
            if (g >= 0) note += worse;
            else note += f * 0.8 <= lo ? " \u2014 covers this range" : " \u2014 partially covers the high end";
            notes.push_back(note);
            break;
        }
        default: {
            // Bells, notches and unknown types count when their centre lies within the range
            // widened by a fifth of its width on both sides: 200-400 Hz accepts 160 to 440 Hz.
            const double w = 0.2 * (hi - lo);
            if (!(lo - w <= f && f <= hi + w)) break;
            // Unlike a flat shelf, a flat band here gets a note of its own. Exactly 0.1 dB is not
            // flat.
            if (std::fabs(g) < 0.1)
                notes.push_back(head + band->typeName + " at " + hz(band->frequencyText) +
                                " Hz is flat (0 dB) \u2014 not addressing this collision");
            else if (g < 0)
                notes.push_back(head + band->typeName + " cutting " + fixed(g, 1) + " dB at " +
                                hz(band->frequencyText) + " Hz \u2014 addressing this collision");
            else
                notes.push_back(head + band->typeName + " BOOSTING +" + fixed(g, 1) + " dB at " +
                                hz(band->frequencyText) + " Hz \u2014 making this collision worse");
            break;
        }
        }
    }
}

void eqThreeNote(const std::string& device, const std::map<std::string, double>& params, double lo, double hi,
                 std::vector<std::string>& notes) {
    // Without crossover parameters, low ends at 250 Hz and high begins at 2500 Hz.
    const double freqLo = lookup(params, "FreqLo").value_or(250.0);
    const double freqHi = lookup(params, "FreqHi").value_or(2500.0);
    const char* band = "Mid";
    const char* gainKey = "GainMid";
    // One band is judged per device. With the default crossovers, 100-200 Hz falls to Low and
    // 3000-5000 Hz to High; a range that touches the middle, such as 200-400 Hz, is judged by Mid
    // alone.
    if (freqLo >= hi) {
        band = "Low";
        gainKey = "GainLo";
    } else if (freqHi <= lo) {
        band = "High";
        gainKey = "GainHi";
    }
    const std::optional<double> gain = lookup(params, gainKey);
    // A missing gain is treated like a flat one: no note.
    if (!gain || !(std::fabs(*gain) > 0.1)) return;
    std::string note = device + " " + band + " band " + verb(*gain) + " " + fixed(*gain, 1) + " dB";
    note += *gain >= 0 ? worse : " \u2014 covers this range";
    notes.push_back(note);
}

}  // namespace

// Entries without a text name or a finite numeric value are passed over, and input that is not an
// array gives an empty map. JSON booleans are not numbers, so they are passed over too.
std::map<std::string, double> paramLookup(const Json& parameters) {
    std::map<std::string, double> out;
    if (!parameters.is_array()) return out;
    for (const Json& entry : parameters) {
        if (!entry.is_object()) continue;
        auto name = entry.find("name");
        auto value = entry.find("value");
        if (name == entry.end() || !name->is_string() || value == entry.end() || !value->is_number()) continue;
        const double v = value->get<double>();
        if (!std::isfinite(v)) continue;
        // When a name occurs twice, the later value wins.
        out[name->get<std::string>()] = v;
    }
    return out;
}

std::string summarizeDeviceEQ(const std::string& name, const std::string& className, const Json& parameters) {
    const std::map<std::string, double> params = paramLookup(parameters);
    const std::string kind = lowerText(className);
    if (isEQEight(kind)) {
        std::vector<std::string> notes;
        for (std::int64_t n = 1; n <= 8; ++n) {
            const std::optional<EQ8Band> band = readBand(params, n);
            if (!band) continue;
            const std::string head = "Band " + std::to_string(n) + " " + band->typeName;
            // Cut filters are listed by frequency whatever their gain parameter says; other types
            // need more than 0.1 dB of gain to be listed.
            if (band->typeName.starts_with("Low Cut") || band->typeName.starts_with("High Cut"))
                notes.push_back(head + " at " + hz(band->frequencyText) + " Hz");
            else if (std::fabs(band->gain) > 0.1)
                notes.push_back(head + " " + verb(band->gain) + " " + fixed(band->gain, 1) + " dB at " +
                                hz(band->frequencyText) + " Hz");
        }
        return name + ": " +
               (notes.empty() ? std::string("all bands flat or disabled") : fmt::format("{}", fmt::join(notes, "; ")));
    }
    if (isCompressor(kind)) {
        // Threshold and ratio are listed independently; with neither present the text is just
        // "active".
        std::vector<std::string> parts;
        if (auto t = lookup(params, "Threshold")) parts.push_back("Threshold " + fixed(*t, 1) + " dB");
        if (auto r = lookup(params, "Ratio")) parts.push_back("Ratio " + fixed(*r, 1) + ":1");
        return name + ": " + (parts.empty() ? std::string("active") : fmt::format("{}", fmt::join(parts, ", ")));
    }
    // Other classes, EQ Three among them, are named with their class in its original spelling.
    return name + " (" + className + "): active";
}

std::string crossReferenceGroupEQ(std::int64_t collisionFreqLow, std::int64_t collisionFreqHigh,
                                  const std::string& groupName, const Json& devices) {
    const auto lo = static_cast<double>(collisionFreqLow);
    const auto hi = static_cast<double>(collisionFreqHigh);
    std::vector<std::string> notes;
    if (devices.is_array()) {
        for (const Json& device : devices) {
            if (!device.is_object()) continue;
            auto nameIt = device.find("name");
            const std::string name =
                nameIt != device.end() && nameIt->is_string() ? nameIt->get<std::string>() : std::string("unknown");
            auto classIt = device.find("class_name");
            // A missing class gives an empty text, which matches none of the tests below, so the
            // device adds no note.
            const std::string kind = classIt != device.end() && classIt->is_string()
                                         ? lowerText(classIt->get<std::string>())
                                         : std::string();
            auto active = device.find("is_active");
            // A device must say that it is active; a missing or non-boolean flag counts as
            // inactive.
            if (active == device.end() || !active->is_boolean() || !active->get<bool>()) continue;
            auto parameters = device.find("parameters");
            if (parameters == device.end() || !parameters->is_array()) continue;
            // Stricter than paramLookup(): one entry that is not an object rules out the whole
            // device, not just that entry.
            bool allObjects = true;
            for (const Json& p : *parameters) allObjects = allObjects && p.is_object();
            if (!allObjects) continue;
            const std::map<std::string, double> params = paramLookup(*parameters);
            if (isEQEight(kind)) {
                eqEightNotes(name, params, lo, hi, notes);
            } else if (isEQThree(kind)) {
                eqThreeNote(name, params, lo, hi, notes);
            } else if (isCompressor(kind)) {
                const std::optional<double> threshold = lookup(params, "Threshold");
                const std::optional<double> ratio = lookup(params, "Ratio");
                // A compressor acts on the full spectrum, so its frequency range is not compared.
                // A ratio of 1:1 leaves the level unchanged, and up to 1.1 it is treated the same
                // way.
                if (threshold && ratio && *ratio > 1.1)
                    notes.push_back(name + " compressing at " + fixed(*threshold, 1) + " dB threshold, " +
                                    fixed(*ratio, 1) + ":1 ratio \u2014 taming dynamics across all frequencies");
            }
        }
    }
    // Reached without notes also when devices is not an array or holds no usable device.
    if (notes.empty())
        return "No group EQ on '" + groupName + "' addresses the " + std::to_string(collisionFreqLow) + "-" +
               std::to_string(collisionFreqHigh) + " Hz range \u2014 recommend adding a cut here";
    return fmt::format("{}", fmt::join(notes, ". "));
}

}  // namespace melko
