/*
 * Finds bands in which two or more tracks exceed a threshold in the same quarter-beat slot. The
 * analysis first reduces each track's frames to one peak per band and slot, then walks the slots
 * band by band, counting collisions, rating the worst one and averaging each track's level. It
 * stops early with instructions to play the range when fewer than two tracks have audible data.
 * The group filter is a separate later pass over the issues, and needs the group spectra as well.
 */
#include "Analyzer/CrossTrackCollision.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "Analyzer/BandAnalysis.h"
#include "Analyzer/SpectrumBuffer.h"

namespace melko {

namespace {

constexpr float kBucketSize = 0.25f;
// Tolerance in beats, so that a frame stamped a rounding error outside the range still counts.
constexpr float kSlack = 0.0001f;

std::int64_t bucketCount(float beatStart, float beatEnd, float bucketSize) {
    // An empty, reversed or NaN range is treated as a single slot, which also keeps the later
    // division by the count away from zero.
    if (!(beatStart < beatEnd)) return 1;
    const float n = std::ceil((beatEnd - beatStart) / bucketSize);
    // Converting a float too large for int64 is undefined, so huge, infinite and NaN counts are
    // caught before the cast.
    if (!(n < 9.2e18f)) return INT64_MAX;
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(n));
}

std::optional<std::int64_t> beatToBucketIndex(float beatPos, float beatStart, float beatEnd, std::int64_t total,
                                              float bucketSize) {
    // Frames outside the range are skipped rather than clamped to an edge slot; only the slack is
    // forgiven.
    if (!std::isfinite(beatPos) || beatPos < beatStart - kSlack || beatPos > beatEnd + kSlack) return std::nullopt;
    if (!(beatStart < beatEnd) || total <= 1) return 0;
    const float raw = std::floor((beatPos - beatStart) / bucketSize);
    // A position within the slack before beatStart floors to -1 and belongs to slot 0.
    if (raw < 0) return 0;
    // The end of the range is inclusive. For beats 0 to 4 there are 16 slots, and beat 4.0 gives
    // raw 16, which becomes slot 15.
    if (!(raw < static_cast<float>(total - 1))) return total - 1;
    return static_cast<std::int64_t>(raw);
}

// Ranks let severities be compared with max; severityFromRank is the inverse, with 0 standing for
// "minimal".
int severityRank(const std::string& s) {
    if (s == "high") return 3;
    if (s == "medium") return 2;
    if (s == "low") return 1;
    return 0;
}

std::string severityFromRank(int r) {
    switch (r) {
    case 3: return "high";
    case 2: return "medium";
    case 1: return "low";
    default: return "minimal";
    }
}

std::string classifyCrossTrackSeverity(std::size_t trackCount, float maxEnergy, float threshold) {
    const float e = std::max(0.0f, maxEnergy - threshold);
    // The score grows with both the number of tracks and the excess over the threshold. Two tracks
    // peaking 10 dB above it score 2 * 0.5 * 10 = 10, "medium"; three score 15, "high".
    const float score = (static_cast<float>(trackCount) * 0.5f) * e;
    if (score >= 12) return "high";
    if (score >= 6) return "medium";
    if (score >= 3) return "low";
    return "minimal";
}

std::string generateCrossTrackSummary(const CrossTrackCollision& c) {
    if (c.issues.empty()) return "No cross-track frequency collisions detected";
    int h = 0, m = 0, l = 0;
    for (const auto& i : c.issues) {
        // Issues rated "minimal" are in the total but in none of the three counts, so the counts
        // may add up to less.
        if (i.severity == "high") ++h;
        else if (i.severity == "medium") ++m;
        else if (i.severity == "low") ++l;
    }
    return fmt::format("Found {} collision(s) across tracks: {} high, {} medium, {} low", c.issues.size(), h, m, l);
}

}  // namespace

std::string shortestFloatText(float value) {
    std::string text = fmt::format("{}", value);
    // The "n" in the set catches "inf" and "nan", which must not gain a ".0"; "e" and "E" do the
    // same for exponents.
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

CrossTrackCollision analyzeCrossTrackCollision(const std::map<std::string, std::vector<SpectrumFrame>>& trackFrames,
                                               float beatStart, float beatEnd, float thresholdDB, int sampleRate,
                                               int fftSize) {
    const auto& bands = standardBands();
    const std::size_t bandCount = bands.size();
    const std::int64_t n = bucketCount(beatStart, beatEnd, kBucketSize);

    // Points at the keys of trackFrames, which outlives this call's use of them. A track's number
    // is its position here, so tracks without frames take no number.
    std::vector<const std::string*> names;
    // Per band: slot -> (track, loudest energy above the threshold). A track's
    // entries for a slot are contiguous because tracks are visited one by one.
    std::vector<std::unordered_map<std::int64_t, std::vector<std::pair<int, float>>>> slots(bandCount);
    std::unordered_set<int> audible;
    // Band ranges depend on the spectrum's size, which may differ between frames, so they are
    // worked out once per size.
    std::unordered_map<std::size_t, std::vector<std::pair<std::int64_t, std::int64_t>>> rangesByLength;
    std::vector<float> energies(bandCount);

    for (const auto& [name, frames] : trackFrames) {
        if (frames.empty()) continue;
        const int track = static_cast<int>(names.size());
        names.push_back(&name);
        for (const SpectrumFrame& frame : frames) {
            const auto slot = beatToBucketIndex(frame.beatPos, beatStart, beatEnd, n, kBucketSize);
            if (!slot) continue;
            if (frame.bins.empty()) {
                // A frame without bins is silence in each band: -120 lies below the -90 audibility
                // line, so it does not make the track audible.
                std::fill(energies.begin(), energies.end(), -120.0f);
            } else {
                auto ranges = rangesByLength.find(frame.bins.size());
                if (ranges == rangesByLength.end())
                    ranges =
                        rangesByLength
                            .emplace(frame.bins.size(), standardBandBinRanges(frame.bins.size(), sampleRate, fftSize))
                            .first;
                for (std::size_t b = 0; b < bandCount; ++b) {
                    const auto [start, end] = ranges->second[b];
                    // Both ends of a bin range are included, hence the + 1.
                    energies[b] = averageMagDB(frame.bins.data() + start, static_cast<std::size_t>(end - start + 1));
                }
            }
            for (std::size_t b = 0; b < bandCount; ++b) {
                const float e = energies[b];
                // Audibility is separate from the threshold: a quiet track still counts as having
                // data, so the result can be "no collisions" rather than "insufficient data".
                if (e > -90.0f) audible.insert(track);
                if (!(e > thresholdDB)) continue;
                auto& entries = slots[b][*slot];
                // Several frames of one track in a slot merge into their peak. Without this, one
                // track would look like two and collide with itself.
                if (!entries.empty() && entries.back().first == track)
                    entries.back().second = std::max(entries.back().second, e);
                else entries.emplace_back(track, e);
            }
        }
    }

    CrossTrackCollision result;
    result.beatStart = beatStart;
    result.beatEnd = beatEnd;
    if (audible.size() < 2) {
        result.summary = fmt::format(
            "INSUFFICIENT DATA: Only {} track(s) have audio content in this range. ACTION REQUIRED: 1) Call "
            "set_song_time(time: {}) to jump to start position, 2) Call transport(action: \"play\") to start "
            "playback, 3) Wait for playback to pass beat {} (a few seconds), 4) Call transport(action: \"stop\"), 5) "
            "Call get_mix_issues again with the same bar/beat parameters.",
            audible.size(), shortestFloatText(beatStart), shortestFloatText(beatEnd));
        return result;
    }

    for (std::size_t b = 0; b < bandCount; ++b) {
        int worst = -1;
        std::int64_t colliding = 0;
        std::unordered_map<int, std::pair<float, int>> perTrack;  // sum, count
        for (const auto& [slot, entries] : slots[b]) {
            // After the merge each entry is a different track, so the entry count is the number of
            // tracks competing in the slot.
            if (entries.size() < 2) continue;
            ++colliding;
            float maxEnergy = entries.front().second;
            for (const auto& [track, e] : entries) maxEnergy = std::max(maxEnergy, e);
            worst = std::max(worst, severityRank(classifyCrossTrackSeverity(entries.size(), maxEnergy, thresholdDB)));
            for (const auto& [track, e] : entries) {
                auto& acc = perTrack[track];
                acc.first += e;
                acc.second += 1;
            }
        }
        if (colliding == 0) continue;
        // The share is taken over all slots of the range, including those without frames. One
        // colliding slot in 100 gives 0.01 and the band is dropped as incidental.
        const float ratio = static_cast<float>(colliding) / static_cast<float>(n);
        if (ratio < 0.02f) continue;
        TrackCollisionIssue issue;
        issue.band = bands[b].name;
        issue.freqRange = {bands[b].lowHz, bands[b].highHz};
        // The level shown is the mean of the track's slot peaks over colliding slots alone, not
        // over the whole range.
        for (const auto& [track, acc] : perTrack)
            issue.tracks.push_back({*names[track], acc.first / static_cast<float>(acc.second)});
        // perTrack has no fixed order, so the name breaks ties to keep the output the same between
        // runs.
        std::sort(issue.tracks.begin(), issue.tracks.end(), [](const TrackEnergy& a, const TrackEnergy& z) {
            if (a.energyDB != z.energyDB) return a.energyDB > z.energyDB;
            return a.trackName < z.trackName;
        });
        issue.overlapRatio = ratio;
        issue.severity = severityFromRank(worst);
        auto advice = bandSuggestions().find(issue.band);
        issue.suggestion = advice != bandSuggestions().end()
                               ? advice->second
                               : fmt::format("Multiple tracks competing in {} range", issue.band);
        result.issues.push_back(std::move(issue));
    }
    result.summary = generateCrossTrackSummary(result);
    return result;
}

std::vector<TrackCollisionIssue> filterCollisionsByGroupProcessing(
    const std::vector<TrackCollisionIssue>& issues,
    const std::map<std::string, std::vector<std::string>>& groupHierarchy,
    const std::map<std::string, std::vector<float>>& groupSpectrums, float thresholdDB, int sampleRate, int fftSize) {
    // Without issues or groups there is nothing to drop, and the input is returned as it is.
    if (issues.empty() || groupHierarchy.empty()) return issues;
    std::map<std::string, std::string> groupOf;
    for (const auto& [group, children] : groupHierarchy)
        for (const auto& child : children) groupOf.emplace(child, group);  // the first group listed wins

    std::vector<TrackCollisionIssue> kept;
    for (const auto& issue : issues) {
        bool drop = false;
        if (!issue.tracks.empty()) {
            auto first = groupOf.find(issue.tracks.front().trackName);
            if (first != groupOf.end()) {
                const std::string& g = first->second;
                // A single track outside the group, or in no group, is enough to keep the issue,
                // since the group's processing does not cover it.
                const bool allInG = std::all_of(issue.tracks.begin(), issue.tracks.end(), [&](const TrackEnergy& t) {
                    auto it = groupOf.find(t.trackName);
                    return it != groupOf.end() && it->second == g;
                });
                auto spectrum = groupSpectrums.find(g);
                // A group without a stored spectrum gives no evidence of filtering, so its issue
                // is kept.
                drop = allInG && spectrum != groupSpectrums.end() &&
                       getEnergyInRange(spectrum->second, issue.freqRange.first, issue.freqRange.second, sampleRate,
                                        fftSize) < thresholdDB;
            }
        }
        if (!drop) kept.push_back(issue);
    }
    return kept;
}

}  // namespace melko
