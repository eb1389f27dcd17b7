/*
 * Keeps spectrum frames in memory, one ring per DAW and track name, and answers range queries by
 * scanning the rings. addFrame() packs a frame into a Slot, replaces a known alias key by its
 * name, then overwrites the ring's last slot or appends one; decode() unpacks slots for readers.
 * Frames lie in the order they were stored, which need not be beat order. Readers look a name up
 * as given, without the aliases. m_mutex is not recursive, so a method holding it must not call
 * one that locks.
 */
#include "Analyzer/TimeSeriesStore.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "Analyzer/SpectrumBuffer.h"
#include "Support/Clock.h"

namespace melko {

namespace {

// An absolute tolerance: beats 8.0 and 8.00005 count as one position. From 1024 up, neighbouring
// floats lie about 0.00012 apart, so there only an equal beat matches.
constexpr float kSameBeatEpsilon = 0.0001f;

// One stored frame without its bins: 16 bytes of header and 72 of loudness.
struct Slot {
    float beat;
    // Steps of 10 ms: 1234 ms after the epoch is kept as 123 and read back as 1230 ms. The largest
    // value is reached after about 497 days, and a time before the epoch becomes 0.
    std::uint32_t wallCentis;  // since the store's epoch, saturating
    std::uint32_t binCount;
    // Bits 0 to 7 follow the order of the fields arrays in addFrame() and decode(), so those two
    // lists must stay in step.
    std::uint16_t mask;      // which loudness fields are present
    std::uint16_t methodId;  // 0: none; else index + 1 into the interned names
    // The last entry carries the bits of a 64-bit integer. It goes in and out by memcpy, as a
    // conversion to double would round counts above 2^53.
    double numbers[9];       // the eight loudness doubles, then samples analysed
};
static_assert(sizeof(Slot) == 88);
static_assert(std::is_trivially_copyable_v<Slot>);

// kHasLoudness stands apart from the field bits so that loudness with no field set still reads
// back as present.
enum : std::uint16_t { kHasLoudness = 1u << 15, kHasSamples = 1u << 8 };

bool inRange(float beat, float lo, float hi) {
    return lo <= beat && beat <= hi;
}

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

}  // namespace

// A ring of frames in stored order; bins live inline at a fixed stride, longer
// frames (rare) beside it. The storage is a list of fixed-size chunks, so the ring
// grows without moving a stored frame: copying them into fresh memory on every
// doubling cost the receive thread as much again as storing them.
class TimeSeriesStore::TrackRing {
public:
    TrackRing(std::size_t stride, std::size_t maxFrames) : m_stride(stride), m_maxFrames(maxFrames) {}

    std::size_t size() const { return m_size; }

    const Slot& slot(std::size_t i) const { return slotAt(phys(i)); }
    const float* bins(std::size_t i) const {
        const std::size_t p = phys(i);
        if (slotAt(p).binCount > m_stride) return m_overflow.at(p).data();
        return binsAt(p);
    }
    const Slot& last() const { return slot(m_size - 1); }

    // Needs a frame to drop: on an empty ring m_size would wrap round. The slot's bytes stay until
    // a push reuses them, but overflow bins are freed at once.
    void popFront() {
        if (!m_overflow.empty()) m_overflow.erase(m_head);
        m_head = m_head + 1 == m_capacity ? 0 : m_head + 1;
        --m_size;
    }

    void push(const Slot& s, const float* b) {
        if (m_size == m_capacity) grow();
        write(phys(m_size), s, b);
        ++m_size;
    }

    void replaceLast(const Slot& s, const float* b) { write(phys(m_size - 1), s, b); }

    // Keeps the newest maxFrames.
    void trim() {
        while (m_size > m_maxFrames) popFront();
    }
    bool atCap() const { return m_size >= m_maxFrames; }

    // The other ring must not be this one, or its size would rise with each push and the loop
    // would not end. The cap is not applied here.
    void appendAll(const TrackRing& other) {
        for (std::size_t i = 0; i < other.size(); ++i) push(other.slot(i), other.bins(i));
    }

    std::size_t bytes() const {
        std::size_t total = m_capacity * (sizeof(Slot) + m_stride * sizeof(float));
        for (const auto& [_, v] : m_overflow) total += v.capacity() * sizeof(float);
        return total;
    }

private:
    static constexpr std::size_t kChunkShift = 6;
    static constexpr std::size_t kChunkFrames = std::size_t{1} << kChunkShift;

    // One block: its slots, then their bins. Every chunk but the last holds
    // kChunkFrames frames.
    struct Chunk {
        std::unique_ptr<unsigned char[], FreeDeleter> memory;
        Slot* slots = nullptr;
        float* bins = nullptr;
    };

    // i < m_capacity always, so one subtraction wraps it.
    std::size_t phys(std::size_t i) const {
        // Logical 0 is the oldest frame. With capacity 64 and head 60, frame 10 gives 70 and wraps
        // to 6.
        const std::size_t p = m_head + i;
        return p >= m_capacity ? p - m_capacity : p;
    }
    // Position 130 is slot 2 of chunk 2. The shift is right only while no chunk but the last is
    // short.
    Slot& slotAt(std::size_t p) const { return m_chunks[p >> kChunkShift].slots[p & (kChunkFrames - 1)]; }
    float* binsAt(std::size_t p) const { return m_chunks[p >> kChunkShift].bins + (p & (kChunkFrames - 1)) * m_stride; }

    void write(std::size_t p, const Slot& s, const float* b) {
        slotAt(p) = s;
        if (s.binCount > m_stride) {
            m_overflow[p].assign(b, b + s.binCount);
        } else {
            if (!m_overflow.empty()) m_overflow.erase(p);
            std::memcpy(binsAt(p), b, s.binCount * sizeof(float));
        }
    }

    Chunk makeChunk(std::size_t frames) const {
        const std::size_t slotBytes = frames * sizeof(Slot);
        Chunk c;
        // The block is not cleared, so a slot may be read only once a frame was stored in it. The
        // slots come first, and their 88-byte size keeps the floats behind them aligned.
        c.memory.reset(static_cast<unsigned char*>(std::malloc(slotBytes + frames * m_stride * sizeof(float))));
        if (!c.memory) throw std::bad_alloc();
        c.slots = reinterpret_cast<Slot*>(c.memory.get());
        c.bins = reinterpret_cast<float*>(c.memory.get() + slotBytes);
        return c;
    }

    // Adds a chunk; up to the cap the last one is cut so the capacity lands on it
    // exactly.
    void grow() {
        const bool lastIsShort = m_capacity % kChunkFrames != 0;
        // With the oldest frame at position 0 and no short chunk, a new chunk simply continues the
        // order. For a cap of 10000, 156 whole chunks give 9984 places and the last one adds 16.
        if (m_head == 0 && !lastIsShort) {
            const std::size_t frames =
                m_capacity < m_maxFrames ? std::min(kChunkFrames, m_maxFrames - m_capacity) : kChunkFrames;
            m_chunks.push_back(makeChunk(frames));
            m_capacity += frames;
            return;
        }
        // Wrapped or cut short (only after a remap went past the cap): lay the frames
        // out afresh in whole chunks.
        std::vector<Chunk> chunks;
        // Larger than m_size in every case, so the waiting push has room: 10000 frames give 157 *
        // 64 = 10048 places, and 128 give 192.
        const std::size_t next = (m_size / kChunkFrames + 1) * kChunkFrames;
        for (std::size_t c = 0; c < next / kChunkFrames; ++c) chunks.push_back(makeChunk(kChunkFrames));
        std::unordered_map<std::size_t, std::vector<float>> overflow;
        for (std::size_t i = 0; i < m_size; ++i) {
            const std::size_t p = phys(i);
            const Slot& s = slotAt(p);
            Chunk& to = chunks[i >> kChunkShift];
            to.slots[i & (kChunkFrames - 1)] = s;
            // Frame i now lies at position i, so its overflow bins move to that key.
            if (s.binCount > m_stride) overflow[i] = std::move(m_overflow[p]);
            else std::memcpy(to.bins + (i & (kChunkFrames - 1)) * m_stride, binsAt(p), s.binCount * sizeof(float));
        }
        m_chunks = std::move(chunks);
        m_overflow = std::move(overflow);
        m_capacity = next;
        m_head = 0;
    }

    std::size_t m_stride;
    std::size_t m_maxFrames;
    std::size_t m_capacity = 0;
    std::size_t m_head = 0;
    std::size_t m_size = 0;
    std::vector<Chunk> m_chunks;
    // Keyed by physical position, so an entry must go when its slot is popped or takes a frame
    // that fits inline.
    std::unordered_map<std::size_t, std::vector<float>> m_overflow;
};

TimeSeriesStore::TimeSeriesStore(StoreConfig config) : m_config(config), m_epoch(Clock::current().wallNow()) {
    // A cap of 0 would make an empty ring count as full and be popped, and a negative value would
    // become huge as a size_t.
    m_config.binsPerFrame = std::max(1, m_config.binsPerFrame);
    m_config.maxFramesPerTrack = std::max(1, m_config.maxFramesPerTrack);
}

// Defined here because TrackRing is incomplete in the header, and unique_ptr needs the full type
// to delete it.
TimeSeriesStore::~TimeSeriesStore() = default;

void TimeSeriesStore::addFrame(DAW daw, const std::string& trackName, float beatPos, const std::vector<float>& bins,
                               const std::optional<LoudnessMetrics>& loudness) {
    addFrame(daw, std::string_view(trackName), beatPos, bins.data(), bins.size(), loudness ? &*loudness : nullptr,
             Clock::current().wallNow());
}

void TimeSeriesStore::addFrame(DAW daw, std::string_view trackName, float beatPos, const float* bins, std::size_t count,
                               const LoudnessMetrics* loudness, std::chrono::system_clock::time_point now) {
    // A rejected beat only raises the counter. NaN has to stop here, since no range or same-beat
    // comparison would ever match it.
    if (!std::isfinite(beatPos) || beatPos < 0) {
        std::lock_guard lock(m_mutex);
        ++m_droppedInvalidBeatFramesTotal;
        return;
    }
    Slot s{};
    s.beat = beatPos;
    s.binCount = static_cast<std::uint32_t>(count);
    const auto centis = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_epoch).count() / 10;
    s.wallCentis = static_cast<std::uint32_t>(std::clamp<long long>(centis, 0, 0xFFFFFFFFll));

    // Taken before the loudness is packed because the interned names in m_methods are shared.
    std::lock_guard lock(m_mutex);
    if (loudness) {
        s.mask = kHasLoudness;
        const std::optional<double>* fields[8] = {&loudness->integratedLUFS,  &loudness->shortTermLUFS,
                                                  &loudness->momentaryLUFS,   &loudness->integratedEnergy,
                                                  &loudness->shortTermEnergy, &loudness->momentaryEnergy,
                                                  &loudness->samplePeakDBFS,  &loudness->sampleRate};
        for (int i = 0; i < 8; ++i)
            if (*fields[i]) {
                s.mask |= static_cast<std::uint16_t>(1u << i);
                s.numbers[i] = **fields[i];
            }
        if (loudness->samplesAnalyzed) {
            s.mask |= kHasSamples;
            std::memcpy(&s.numbers[8], &*loudness->samplesAnalyzed, sizeof(double));
        }
        if (loudness->method) {
            auto it = std::find(m_methods.begin(), m_methods.end(), *loudness->method);
            // Ids are 16 bits wide, with 0 for none. Once 0xFFFE names are held, a new one is not
            // stored and its frame reads back without a method.
            if (it == m_methods.end() && m_methods.size() < 0xFFFE) {
                m_methods.push_back(*loudness->method);
                it = m_methods.end() - 1;
            }
            if (it != m_methods.end()) s.methodId = static_cast<std::uint16_t>(it - m_methods.begin() + 1);
        }
    }

    TrackKeyView key{daw, trackName};
    // One hop only: the alias's name is not looked up in turn. The view points into the map's own
    // string, which stays put while the lock is held.
    if (auto alias = m_aliases.find(key); alias != m_aliases.end()) key.track = alias->second;
    auto entry = m_tracks.find(key);
    if (entry == m_tracks.end()) entry = m_tracks.emplace(TrackKey{daw, std::string(key.track)}, nullptr).first;
    auto& ring = entry->second;
    if (!ring)
        ring = std::make_unique<TrackRing>(static_cast<std::size_t>(m_config.binsPerFrame),
                                           static_cast<std::size_t>(m_config.maxFramesPerTrack));
    // Only the newest frame is compared, so a halted beat keeps one slot with the latest bins,
    // while a return to an older beat adds a frame. The next frame is compared with the
    // replacement's beat.
    if (ring->size() > 0 && std::fabs(ring->last().beat - beatPos) <= kSameBeatEpsilon) {
        ring->replaceLast(s, bins);
        ++m_staleBeatRunsTotal;
        // Grows with m_staleHead at 0 until full; from then on m_staleHead marks the oldest entry,
        // which is overwritten next.
        if (m_staleBeatRunPositions.size() < maxStaleBeatEvents) {
            m_staleBeatRunPositions.push_back(beatPos);
        } else {
            m_staleBeatRunPositions[m_staleHead] = beatPos;
            m_staleHead = (m_staleHead + 1) % maxStaleBeatEvents;
        }
        return;
    }
    // Dropping the oldest before the push keeps an insert at the cap O(1).
    while (ring->atCap()) ring->popFront();
    ring->push(s, bins);
}

namespace {

// A template because TrackRing is private to the store: a free function cannot name the type but
// can deduce it. The caller must hold the lock, as the ring and the names are read in place.
template <typename Ring, typename Methods>
SpectrumFrame decode(const Ring& ring, std::size_t i, std::chrono::system_clock::time_point epoch,
                     const Methods& methods) {
    const Slot& s = ring.slot(i);
    SpectrumFrame f;
    f.beatPos = s.beat;
    const float* b = ring.bins(i);
    f.bins.assign(b, b + s.binCount);
    f.wallTS = epoch + std::chrono::milliseconds(static_cast<std::int64_t>(s.wallCentis) * 10);
    if (s.mask & kHasLoudness) {
        LoudnessMetrics m;
        std::optional<double>* fields[8] = {&m.integratedLUFS,   &m.shortTermLUFS,   &m.momentaryLUFS,
                                            &m.integratedEnergy, &m.shortTermEnergy, &m.momentaryEnergy,
                                            &m.samplePeakDBFS,   &m.sampleRate};
        for (int k = 0; k < 8; ++k)
            if (s.mask & (1u << k)) *fields[k] = s.numbers[k];
        if (s.mask & kHasSamples) {
            std::int64_t n;
            std::memcpy(&n, &s.numbers[8], sizeof n);
            m.samplesAnalyzed = n;
        }
        if (s.methodId > 0 && s.methodId <= methods.size()) m.method = methods[s.methodId - 1];
        f.loudness = std::move(m);
    }
    return f;
}

}  // namespace

std::vector<std::string> TimeSeriesStore::listTracks(DAW daw) const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> names;
    // The ring is used without a null check: addFrame() fills a new entry under the same lock, and
    // remapTracks() erases the one it emptied.
    for (const auto& [key, ring] : m_tracks)
        if (key.daw == daw && ring->size() > 0) names.push_back(key.track);
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<SpectrumFrame> TimeSeriesStore::getFramesInRange(const std::string& track, DAW daw, float beatStart,
                                                             float beatEnd) const {
    std::lock_guard lock(m_mutex);
    std::vector<SpectrumFrame> out;
    auto it = m_tracks.find({daw, track});
    if (it == m_tracks.end()) return out;
    const TrackRing& ring = *it->second;
    for (std::size_t i = 0; i < ring.size(); ++i)
        if (inRange(ring.slot(i).beat, beatStart, beatEnd)) out.push_back(decode(ring, i, m_epoch, m_methods));
    return out;
}

std::optional<std::vector<float>> TimeSeriesStore::getAverageSpectrum(const std::string& track, DAW daw,
                                                                      float beatStart, float beatEnd) const {
    std::lock_guard lock(m_mutex);
    auto it = m_tracks.find({daw, track});
    if (it == m_tracks.end()) return std::nullopt;
    const TrackRing& ring = *it->second;
    std::vector<float> sums;
    std::size_t frames = 0;
    for (std::size_t i = 0; i < ring.size(); ++i) {
        const Slot& s = ring.slot(i);
        if (!inRange(s.beat, beatStart, beatEnd)) continue;
        // The first frame in range sets the length of the result; longer ones are cut to it.
        if (frames == 0) sums.assign(s.binCount, 0.0f);
        ++frames;
        const float* b = ring.bins(i);
        const std::size_t n = std::min<std::size_t>(sums.size(), s.binCount);
        // Summed after dbToMag and turned back after the division, so the result is not the plain
        // mean of the stored figures.
        for (std::size_t k = 0; k < n; ++k) sums[k] += dbToMag(b[k]);
    }
    if (frames == 0) return std::nullopt;
    for (float& v : sums) v = magToDB(v / static_cast<float>(frames));
    return sums;
}

std::optional<LoudnessSummary> TimeSeriesStore::getLoudnessSummary(const std::string& track, DAW daw, float beatStart,
                                                                   float beatEnd) const {
    // getFramesInRange() takes the lock itself, so none is held here. The summary gets the count
    // of all frames in range, with or without loudness.
    const auto frames = getFramesInRange(track, daw, beatStart, beatEnd);
    std::vector<LoudnessMetrics> metrics;
    for (const auto& f : frames)
        if (f.loudness) metrics.push_back(*f.loudness);
    return LoudnessSummary::compute(static_cast<std::int64_t>(frames.size()), metrics);
}

std::optional<BeatRange> TimeSeriesStore::getBeatRange(const std::string& track, DAW daw) const {
    std::lock_guard lock(m_mutex);
    auto it = m_tracks.find({daw, track});
    if (it == m_tracks.end() || it->second->size() == 0) return std::nullopt;
    // Seeded from a real frame, as a start at 0 would pull minBeat down to 0 for a track whose
    // first beat is 16.
    BeatRange r{it->second->slot(0).beat, it->second->slot(0).beat, 0};
    for (std::size_t i = 0; i < it->second->size(); ++i) {
        const float b = it->second->slot(i).beat;
        r.minBeat = std::min(r.minBeat, b);
        r.maxBeat = std::max(r.maxBeat, b);
        ++r.frameCount;
    }
    return r;
}

std::optional<BeatRange> TimeSeriesStore::getGlobalBeatRange(DAW daw) const {
    std::lock_guard lock(m_mutex);
    std::optional<BeatRange> r;
    for (const auto& [key, ring] : m_tracks) {
        if (key.daw != daw) continue;
        for (std::size_t i = 0; i < ring->size(); ++i) {
            const float b = ring->slot(i).beat;
            if (!r) r = BeatRange{b, b, 0};
            r->minBeat = std::min(r->minBeat, b);
            r->maxBeat = std::max(r->maxBeat, b);
            ++r->frameCount;
        }
    }
    return r;
}

std::int64_t TimeSeriesStore::countFramesInRange(DAW daw, float beatStart, float beatEnd) const {
    std::lock_guard lock(m_mutex);
    std::int64_t n = 0;
    for (const auto& [key, ring] : m_tracks) {
        if (key.daw != daw) continue;
        for (std::size_t i = 0; i < ring->size(); ++i)
            if (inRange(ring->slot(i).beat, beatStart, beatEnd)) ++n;
    }
    return n;
}

std::int64_t TimeSeriesStore::frameCount() const {
    std::lock_guard lock(m_mutex);
    std::int64_t n = 0;
    for (const auto& [_, ring] : m_tracks) n += static_cast<std::int64_t>(ring->size());
    return n;
}

BeatValidityStats TimeSeriesStore::getBeatValidityStats(DAW daw, float beatStart, float beatEnd) const {
    BeatValidityStats stats;
    // Counted before the lock below, since countFramesInRange() locks m_mutex too and one thread
    // must not lock it twice.
    stats.validFrameCountInRange = countFramesInRange(daw, beatStart, beatEnd);
    std::lock_guard lock(m_mutex);
    stats.droppedInvalidBeatFramesTotal = m_droppedInvalidBeatFramesTotal;
    stats.staleBeatRunsTotal = m_staleBeatRunsTotal;
    for (float p : m_staleBeatRunPositions)
        if (inRange(p, beatStart, beatEnd)) ++stats.staleBeatRunsInRange;
    return stats;
}

void TimeSeriesStore::clearStaleRunsInRange(float beatStart, float beatEnd) {
    std::lock_guard lock(m_mutex);
    std::vector<float> kept;
    kept.reserve(m_staleBeatRunPositions.size());
    const std::size_t n = m_staleBeatRunPositions.size();
    for (std::size_t i = 0; i < n; ++i) {
        // Unrolls the ring oldest first, so that 0 is right as the new head: entries d, b, c with
        // head 1 become b, c, d. With no entries the loop never reaches the modulo.
        const float p = m_staleBeatRunPositions[(m_staleHead + i) % n];
        if (!inRange(p, beatStart, beatEnd)) kept.push_back(p);
    }
    m_staleBeatRunPositions = std::move(kept);
    m_staleHead = 0;
}

void TimeSeriesStore::setTrackAlias(std::string_view instanceId, std::string_view trackName, DAW daw) {
    std::lock_guard lock(m_mutex);
    // Looked up by view first, so repeating a known alias allocates nothing. Frames already stored
    // under the id stay there until remapTracks() moves them.
    if (auto it = m_aliases.find(TrackKeyView{daw, instanceId}); it != m_aliases.end()) {
        if (it->second != trackName) it->second.assign(trackName);
        return;
    }
    m_aliases.emplace(TrackKey{daw, std::string(instanceId)}, std::string(trackName));
}

int TimeSeriesStore::remapTracks(const std::map<std::string, std::string>& mapping, DAW daw) {
    std::lock_guard lock(m_mutex);
    int moved = 0;
    // Ids are taken in sorted order and see earlier moves: with a to b and b to c, the frames of a
    // end up in c.
    for (const auto& [id, name] : mapping) {
        if (id == name) continue;
        auto source = m_tracks.find({daw, id});
        if (source == m_tracks.end() || source->second->size() == 0) continue;
        auto target = m_tracks.find({daw, name});
        // Appended behind the target's own frames whatever their beats, possibly past the cap; the
        // next addFrame() that adds a slot pops the excess. An empty or absent target takes over
        // the whole ring without copying frames.
        if (target != m_tracks.end() && target->second->size() > 0) target->second->appendAll(*source->second);
        else m_tracks[{daw, name}] = std::move(source->second);
        // Erased by key because inserting the target may have rehashed the map and invalidated the
        // source iterator.
        m_tracks.erase({daw, id});
        ++moved;
    }
    return moved;
}

// Aliases go too, so later frames are stored under the key they arrive with until an alias is set
// again. Counters, stale positions and method names are kept.
void TimeSeriesStore::clear(DAW daw) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_tracks, [daw](const auto& entry) { return entry.first.daw == daw; });
    std::erase_if(m_aliases, [daw](const auto& entry) { return entry.first.daw == daw; });
}

void TimeSeriesStore::removeTrack(DAW daw, std::string_view track) {
    std::lock_guard lock(m_mutex);
    if (auto alias = m_aliases.find(TrackKeyView{daw, track}); alias != m_aliases.end()) {
        const std::string name = alias->second;
        m_aliases.erase(alias);
        // With a and b both aliased to Bass, removing a keeps the frames of Bass, and removing b
        // then drops them.
        const bool shared = std::any_of(m_aliases.begin(), m_aliases.end(), [&](const auto& entry) {
            return entry.first.daw == daw && entry.second == name;
        });
        if (!shared) {
            if (auto frames = m_tracks.find(TrackKeyView{daw, name}); frames != m_tracks.end()) m_tracks.erase(frames);
        }
    }
    // Frames may also lie under the key itself, stored before its alias was set.
    if (auto frames = m_tracks.find(TrackKeyView{daw, track}); frames != m_tracks.end()) m_tracks.erase(frames);
}

std::size_t TimeSeriesStore::storageBytes() const {
    std::lock_guard lock(m_mutex);
    std::size_t total = 0;
    for (const auto& [_, ring] : m_tracks) total += ring->bytes();
    return total;
}

}  // namespace melko
