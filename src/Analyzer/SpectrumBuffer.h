#pragma once
// The latest spectrum of each DAW (whichever track sent last) and of each track,
// with a smoothed copy, peak, RMS and loudness. Safe to call from any thread.
//
// Smoothing runs per track, so a DAW's smoothed bins never blend the frames of
// two tracks; the DAW snapshot is the snapshot of the track that sent last.

#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Analyzer/DAW.h"
#include "Analyzer/LoudnessMetrics.h"
#include "Analyzer/TrackKey.h"

namespace melko {

// 10^(v/20).
float dbToMag(float db);
// -120 for an amplitude not above 1e-10, else 20*log10(m) floored at -120.
float magToDB(float mag);
// The mean of the amplitudes, in dB; -120 for an empty input.
float averageMagDB(const std::vector<float>& values);
float averageMagDB(const float* values, std::size_t count);

// Rises follow quickly, falls decay slowly.
struct ExpFilter {
    float alphaRise;
    float alphaDecay;
    std::optional<std::vector<float>> previousValues;

    ExpFilter(float rise, float decay) : alphaRise(rise), alphaDecay(decay) {}
    std::vector<float> apply(const std::vector<float>& x);
    // The same, into `out` (whose storage is reused).
    void apply(const float* x, std::size_t count, std::vector<float>& out);
};

class SpectrumBuffer {
public:
    struct Snapshot {
        std::vector<float> bins;
        std::vector<float> smoothedBins;
        float peakFreq = 0;
        float peakMag = -120;
        float rmsDB = -120;
        std::chrono::system_clock::time_point timestamp;
        int sampleRate = 44100;
        int binCount = 0;
        std::optional<LoudnessMetrics> loudness;
    };

    SpectrumBuffer(int sampleRate, int fftSize);

    // Rejects (and logs) a frame holding a non-finite bin or one beyond +-1000.
    // The frame's sample rate comes from its loudness metadata when it has one.
    // Returns whether the frame was taken.
    bool update(DAW daw, std::vector<float> bins, std::optional<LoudnessMetrics> loudness,
                const std::string& track = {});
    // The same for the frame intake: borrowed bins and loudness, the time the frame
    // arrived, and its RMS level when the intake already has it (from the
    // amplitudes it converted). Allocates nothing once the track has been seen.
    bool update(DAW daw, const float* bins, std::size_t count, const LoudnessMetrics* loudness, std::string_view track,
                std::chrono::system_clock::time_point now, std::optional<float> rmsDB = std::nullopt);

    // Forgets a track's snapshot and smoothing; the DAW's latest snapshot stays.
    void removeTrack(DAW daw, std::string_view track);

    std::optional<Snapshot> get(DAW daw) const;
    std::optional<Snapshot> getTrack(DAW daw, const std::string& track) const;
    bool hasData() const;
    bool isStale(DAW daw, double maxAgeSeconds) const;
    std::optional<std::vector<float>> getPreviousRawBins(DAW daw) const;
    // The DAW's latest snapshot and the raw bins its own track sent before it (none
    // after the track's first frame), read together.
    struct LatestWithTrackPrevious {
        Snapshot latest;
        std::optional<std::vector<float>> previousBins;
    };
    std::optional<LatestWithTrackPrevious> getLatestWithTrackPrevious(DAW daw) const;
    std::size_t rejectedFrames() const;

    int sampleRate() const { return m_sampleRate; }
    int fftSize() const { return m_fftSize; }

    // Peak (Hz, dB) of raw bins: the first maximum, at the start of its bin.
    static std::pair<float, float> findPeak(const std::vector<float>& bins, int sampleRate, int fftSize);
    static std::pair<float, float> findPeak(const float* bins, std::size_t count, int sampleRate, int fftSize);
    static float calculateRMS(const std::vector<float>& bins);
    static float calculateRMS(const float* bins, std::size_t count);

private:
    struct TrackState {
        ExpFilter filter{0.8f, 0.05f};
        std::shared_ptr<Snapshot> latest;
        std::vector<float> previousBins;  // the track's raw bins before `latest`
        bool hasPrevious = false;
    };
    void recycle(std::shared_ptr<Snapshot>&& snapshot);

    mutable std::mutex m_mutex;
    // Snapshots are shared between these slots (the DAW's latest is also its
    // track's latest) and never handed out: readers get copies. One that no
    // slot holds any more is kept for the next update to fill.
    std::array<std::shared_ptr<Snapshot>, 2> m_snapshots;      // by DAW
    std::array<std::shared_ptr<Snapshot>, 2> m_previousByDAW;  // by DAW
    std::unordered_map<TrackKey, TrackState, TrackKeyHash, TrackKeyEqual> m_tracks;
    std::shared_ptr<Snapshot> m_spare;
    std::array<TrackState*, 2> m_latestTrack = {nullptr, nullptr};  // by DAW: the track that sent last
    int m_sampleRate;
    int m_fftSize;
    std::size_t m_rejected = 0;
};

}  // namespace melko
