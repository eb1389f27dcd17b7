#pragma once
// The mix tools against fake-live with real analyzer stores: a set described in
// JSON, frames put straight into the store, and a play_and_capture that files the
// analyzers' frames for the played range into the same store (as the plug-ins
// would through the intake).

#include <string>
#include <utility>
#include <vector>

#include "Analyzer/AnalyzerStores.h"
#include "Analyzer/ResultCache.h"
#include "Analyzer/SpectrumBuffer.h"
#include "Analyzer/TimeSeriesStore.h"
#include "LiveToolsFixture.h"

namespace melko::test {

// 128 bins at -100 dB with the given peaks (bin, dB).
inline std::vector<float> spectrumWith(const std::vector<std::pair<int, float>>& peaks) {
    std::vector<float> bins(128, -100.0f);
    for (const auto& [bin, db] : peaks) bins[static_cast<std::size_t>(bin)] = db;
    return bins;
}

class MixTools : public LiveTools {
public:
    explicit MixTools(const Json& set, std::initializer_list<Family> families = {registerAudioTools})
        : LiveTools(families, Options{.set = fakelive::LiveSet::fromJson(set)}) {
        registry->context().analyzer = stores;
        live.setCaptureFrames([this](const fakelive::LiveSet& played, double start, double end) {
            ++captures;
            if (!captureFiles) return;
            auto file = [&](const fakelive::LiveTrack& track) {
                if (!fakelive::LiveSet::hasAnalyzer(track)) return;
                fill(track.analyzerKey.empty() ? track.name : track.analyzerKey, track.spectrumPeaks,
                     static_cast<float>(start), static_cast<float>(end));
            };
            for (const auto& t : played.tracks) file(t);
            for (const auto& t : played.returnTracks) file(t);
            file(played.master);
        });
    }

    // Frames every quarter beat from `start` to `end`, both included.
    void fill(const std::string& key, const std::vector<std::pair<int, float>>& peaks, float start, float end,
              DAW daw = DAW::ableton, std::optional<LoudnessMetrics> loudness = std::nullopt) {
        const std::vector<float> bins = spectrumWith(peaks);
        for (float beat = start; beat <= end + 1e-4f; beat += 0.25f)
            stores.timeSeriesStore->addFrame(daw, key, beat, bins, loudness);
    }

    // Every track of the set that carries the analyzer, filed as its plug-in would.
    void fillFromSet(float start, float end) {
        for (const auto& t : set().tracks)
            if (fakelive::LiveSet::hasAnalyzer(t))
                fill(t.analyzerKey.empty() ? t.name : t.analyzerKey, t.spectrumPeaks, start, end);
    }

    Json callJson(const std::string& tool, Json args = Json::object()) {
        const std::string text = call(tool, std::move(args));
        auto parsed = parseJson(text);
        EXPECT_TRUE(parsed) << text;
        return parsed ? *parsed : Json::object();
    }

    AnalyzerStores stores = AnalyzerStores::make();
    int captures = 0;
    bool captureFiles = true;
};

}  // namespace melko::test
