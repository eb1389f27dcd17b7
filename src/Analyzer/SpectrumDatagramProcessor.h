#pragma once
// Turns one analyzer datagram (one OSC message) into one spectrum frame and hands
// it to the spectrum buffer and the time-series store.
//
// Wire format (big-endian, strings NUL-terminated and padded to 4 bytes):
//   "/<track key>"  ",f...f[s]"  beat  magnitude x N  [metadata JSON]
// One caller thread at a time (the receive side that owns it); the counters may
// be read from anywhere.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Analyzer/DAW.h"
#include "Analyzer/LoudnessMetrics.h"

namespace melko {

class SpectrumBuffer;
class TimeSeriesStore;

class SpectrumDatagramProcessor {
public:
    struct ParsedOSCHeader {
        std::string trackName;
        float beatPos = 0;
        std::size_t binOffset = 0;
        std::size_t binCount = 0;
        std::optional<std::size_t> metadataOffset;
    };
    struct ParsedMetadata {
        std::optional<LoudnessMetrics> loudness;
        std::optional<DAW> daw;
        std::optional<std::string> trackDisplayName;
    };
    struct AcceptedFrame {
        std::optional<float> beatPos;
        std::uint64_t uptimeNanoseconds = 0;
    };

    // Why a datagram was not taken; each has its own counter.
    enum class Outcome { accepted, malformed, truncated, tooManyBins, keyTooLong, throttled };

    struct Stats {
        std::uint64_t accepted = 0;
        std::uint64_t malformed = 0;        // empty, too short, no NUL, bad type tags, too few floats
        std::uint64_t truncated = 0;        // ends inside its floats
        std::uint64_t tooManyBins = 0;      // more than 4096 magnitudes
        std::uint64_t keyTooLong = 0;       // a track key longer than maxTrackKeyBytes
        std::uint64_t throttled = 0;        // same beat again within 4 s
        std::uint64_t badMetadata = 0;      // accepted, but its metadata was unusable
        std::uint64_t nameTooLong = 0;      // accepted, its display name (over maxDisplayNameBytes) not used
        std::uint64_t nonFiniteValues = 0;  // accepted with NaN/inf magnitudes (clamped) or beat
        std::uint64_t evictedTracks = 0;    // tracks dropped to make room for a new one
        std::uint64_t rejected() const { return malformed + truncated + tooManyBins + keyTooLong; }
    };

    static constexpr std::uint64_t repeatedBeatThrottleIntervalNanos = 4'000'000'000ull;
    static constexpr float repeatedBeatEpsilon = 0.0001f;
    static constexpr std::size_t maxBins = 4096;
    // Longer than any track name a DAW gives; a longer key would be stored, copied
    // and listed at its full length for every track it makes up.
    static constexpr std::size_t maxTrackKeyBytes = 1024;
    // The same bound for a display name, which the stores keep (and list) in place of
    // the key: a longer one is not used, and the frame is filed under its key.
    static constexpr std::size_t maxDisplayNameBytes = 1024;
    // Tracks kept per DAW in the stores; a new one beyond this drops the one whose
    // last frame is oldest. Far above any real set, and it bounds what a flood of
    // made-up track keys can cost.
    static constexpr std::size_t maxTracksPerDAW = 512;

    SpectrumDatagramProcessor(std::shared_ptr<SpectrumBuffer> spectrumBuffer,
                              std::shared_ptr<TimeSeriesStore> timeSeriesStore);

    // Empties the repeated-beat throttle (the tracks stay known). Must not overlap
    // handleDatagram.
    void reset();

    // True when the frame was accepted and handed to the stores. Never throws.
    bool handleDatagram(const std::uint8_t* data, std::size_t size);
    bool handleDatagram(std::string_view bytes) {
        return handleDatagram(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    Outcome process(const std::uint8_t* data, std::size_t size);

    Stats stats() const;

    // The parsing steps, usable on their own (fuzzing, benchmarks).
    static std::optional<ParsedOSCHeader> parseOSCHeader(const std::uint8_t* data, std::size_t size,
                                                         Outcome* why = nullptr);
    static std::optional<ParsedMetadata> parseOSCMetadata(const std::uint8_t* data, std::size_t size,
                                                          std::optional<std::size_t> offset);
    static std::optional<std::vector<float>> parseOSCBins(const std::uint8_t* data, std::size_t size,
                                                          std::size_t offset, std::size_t count);
    static float linearToDB(float magnitude);
    static std::size_t oscPadLen(std::size_t n) { return (n + 3) & ~std::size_t{3}; }
    static bool beatMatches(std::optional<float> a, std::optional<float> b);

    // Converts `count` magnitudes to clamped decibels, as linearToDB does each one.
    static void linearToDB(const float* magnitudes, float* out, std::size_t count);
    // The same, and the frame's RMS level in dB as SpectrumBuffer::calculateRMS gives
    // it for the decibels, worked out from the amplitudes themselves in the same pass:
    // nothing is converted back.
    static float linearToDBWithRMS(const float* magnitudes, float* out, std::size_t count);

    bool shouldProcessFrame(DAW daw, std::string_view trackName, float beatPos, std::uint64_t now);

    // Tracks known for a DAW (at most maxTracksPerDAW).
    std::size_t trackCount(DAW daw) const;

private:
    // What is known of one track key: its throttle state and when it was last heard
    // from. Eviction looks for the stalest only when the set is full, so a frame
    // pays for no ordering.
    struct TrackEntry {
        std::optional<AcceptedFrame> lastAccepted;
        std::uint64_t lastHeard = 0;  // of Tracks::heard
        std::string name;             // as the stores know it ("" for a frame without one)
    };
    // Looked up by the key inside the datagram, without copying it.
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
    };
    struct Tracks {
        std::unordered_map<std::string, TrackEntry, KeyHash, std::equal_to<>> byKey;
        std::uint64_t heard = 0;  // counts accepted frames
    };
    // Adds the track, making room first.
    TrackEntry& addTrack(DAW daw, std::string_view key, std::string_view trackName, std::uint64_t now);
    void evictStalest(Tracks& tracks, DAW daw, std::uint64_t now);

    // The metadata of the datagram in hand, kept between datagrams so that its
    // strings keep their storage.
    struct MetadataScratch {
        LoudnessMetrics loudness;
        std::optional<DAW> daw;
        bool hasDisplayName = false;
        std::string displayName;
    };
    static bool readMetadata(const std::uint8_t* data, std::size_t size, std::size_t offset, MetadataScratch& out);

    std::shared_ptr<SpectrumBuffer> m_spectrumBuffer;
    std::shared_ptr<TimeSeriesStore> m_timeSeriesStore;
    std::array<Tracks, 2> m_tracks;  // by DAW
    std::uint64_t m_lastEvictionLog = 0;
    bool m_evictionLogged = false;
    // Reused on every datagram: no allocation once they have grown.
    std::vector<float> m_bins;
    MetadataScratch m_metadata;
    std::string m_escapedKey;  // the key in hand, its control characters escaped

    std::atomic<std::uint64_t> m_accepted{0}, m_malformed{0}, m_truncated{0}, m_tooManyBins{0}, m_keyTooLong{0},
        m_throttled{0}, m_badMetadata{0}, m_nameTooLong{0}, m_nonFinite{0}, m_evicted{0};
};

}  // namespace melko
