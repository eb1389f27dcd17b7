#pragma once
// The beat-stamped spectrum history of every analyzed track, per DAW. Safe to call
// from any thread; every member runs as one step under the store's lock.
//
// Frames are kept in a compact ring per track (bins inline, loudness packed), so
// a 128-bin frame costs 600 bytes and an insert at the cap is O(1).

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Analyzer/DAW.h"
#include "Analyzer/LoudnessMetrics.h"
#include "Analyzer/LoudnessSummary.h"
#include "Analyzer/TrackKey.h"

namespace melko {

struct StoreConfig {
    int sampleRate = 44100;
    int fftSize = 2048;
    int binsPerFrame = 128;
    int maxFramesPerTrack = 10000;
};

struct SpectrumFrame {
    float beatPos = 0;
    std::vector<float> bins;
    std::chrono::system_clock::time_point wallTS;
    std::optional<LoudnessMetrics> loudness;
};

struct BeatRange {
    float minBeat = 0;
    float maxBeat = 0;
    std::int64_t frameCount = 0;
    bool operator==(const BeatRange&) const = default;
};

struct BeatValidityStats {
    std::int64_t validFrameCountInRange = 0;
    std::int64_t droppedInvalidBeatFramesTotal = 0;
    std::int64_t staleBeatRunsInRange = 0;
    std::int64_t staleBeatRunsTotal = 0;
};

class TimeSeriesStore {
public:
    explicit TimeSeriesStore(StoreConfig config = {});
    ~TimeSeriesStore();

    const StoreConfig& config() const { return m_config; }

    void addFrame(DAW daw, const std::string& trackName, float beatPos, const std::vector<float>& bins,
                  const std::optional<LoudnessMetrics>& loudness);
    // The same for the frame intake: borrowed bins and loudness, and the time the
    // frame arrived. Allocates only for a new track or when a track's ring grows.
    void addFrame(DAW daw, std::string_view trackName, float beatPos, const float* bins, std::size_t count,
                  const LoudnessMetrics* loudness, std::chrono::system_clock::time_point now);
    std::vector<std::string> listTracks(DAW daw) const;
    std::vector<SpectrumFrame> getFramesInRange(const std::string& track, DAW daw, float beatStart,
                                                float beatEnd) const;
    std::optional<std::vector<float>> getAverageSpectrum(const std::string& track, DAW daw, float beatStart,
                                                         float beatEnd) const;
    std::optional<LoudnessSummary> getLoudnessSummary(const std::string& track, DAW daw, float beatStart,
                                                      float beatEnd) const;
    std::optional<BeatRange> getBeatRange(const std::string& track, DAW daw) const;
    std::optional<BeatRange> getGlobalBeatRange(DAW daw) const;
    std::int64_t countFramesInRange(DAW daw, float beatStart, float beatEnd) const;
    std::int64_t frameCount() const;
    BeatValidityStats getBeatValidityStats(DAW daw, float beatStart, float beatEnd) const;
    void clearStaleRunsInRange(float beatStart, float beatEnd);
    void setTrackAlias(std::string_view instanceId, std::string_view trackName, DAW daw);
    int remapTracks(const std::map<std::string, std::string>& mapping, DAW daw);
    void clear(DAW daw);
    // Forgets a track key: its frames, its alias, and the frames stored under the
    // alias's name unless another key still maps there.
    void removeTrack(DAW daw, std::string_view track);

    // Bytes held for frames (rings and their bins), for memory measurements.
    std::size_t storageBytes() const;

    static constexpr std::size_t maxStaleBeatEvents = 50000;

private:
    class TrackRing;

    mutable std::mutex m_mutex;
    StoreConfig m_config;
    std::unordered_map<TrackKey, std::unique_ptr<TrackRing>, TrackKeyHash, TrackKeyEqual> m_tracks;
    std::unordered_map<TrackKey, std::string, TrackKeyHash, TrackKeyEqual> m_aliases;
    std::int64_t m_droppedInvalidBeatFramesTotal = 0;
    std::int64_t m_staleBeatRunsTotal = 0;
    std::vector<float> m_staleBeatRunPositions;  // a ring of at most maxStaleBeatEvents
    std::size_t m_staleHead = 0;
    std::vector<std::string> m_methods;  // interned loudness method names
    std::chrono::system_clock::time_point m_epoch;
};

}  // namespace melko
