/*
 * Takes in spectrum frames in dB and keeps the newest for each DAW and each track. The main update
 * checks a frame and works out its peak and RMS before taking the mutex, then smooths it with the
 * track's own filter and swaps it into the slots. A snapshot can sit in several slots at once, so
 * its storage is reused only when the last slot has let go. Readers lock the same mutex and copy
 * out.
 */
#include "Analyzer/SpectrumBuffer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "Analyzer/VectorMath.h"
#include "Support/Clock.h"
#include "Support/Log.h"

namespace melko {

float dbToMag(float db) {
    // exp is markedly cheaper than pow and this runs for every bin of every frame.
    return std::exp(db * 0.115129254649702284f);  // ln(10) / 20
}

float magToDB(float mag) {
    // Written as a negated comparison so that zero, negative amplitudes and NaN all give -120.
    if (!(mag > 1e-10f)) return -120.0f;
    return std::max(-120.0f, 20.0f * std::log10(mag));
}

float averageMagDB(const float* values, std::size_t count) {
    if (count == 0) return -120.0f;
    float sum = 0;
    // Averages amplitudes, not decibels: 0 dB and -20 dB are 1 and 0.1, their mean is 0.55, and
    // the result about -5.2 dB, not -10.
    for (std::size_t i = 0; i < count; ++i) sum += dbToMag(values[i]);
    return magToDB(sum / static_cast<float>(count));
}

float averageMagDB(const std::vector<float>& values) {
    return averageMagDB(values.data(), values.size());
}

namespace {

// Logic has slot 1; any other DAW value falls into slot 0.
std::size_t slot(DAW daw) {
    return daw == DAW::logic ? 1 : 0;
}

}  // namespace

std::vector<float> ExpFilter::apply(const std::vector<float>& x) {
    std::vector<float> y;
    apply(x.data(), x.size(), y);
    return y;
}

void ExpFilter::apply(const float* x, std::size_t count, std::vector<float>& out) {
    // With no history, or a frame of another length, there is nothing to blend bin by bin: the
    // frame passes through unchanged and becomes the new history.
    if (!previousValues || previousValues->size() != count) {
        if (previousValues) previousValues->assign(x, x + count);
        else previousValues.emplace(x, x + count);
        out.assign(x, x + count);
        return;
    }
    std::vector<float>& p = *previousValues;
    out.resize(count);
    float* y = out.data();
    float* previous = p.data();
    for (std::size_t i = 0; i < count; ++i) {
        // With the 0.8 and 0.05 of SpectrumBuffer, a bin going from -60 to -40 dB gives 0.8 * -40
        // + 0.2 * -60 = -44, while one falling from -40 to -60 gives only -41. The history holds
        // the smoothed value, not the raw one.
        const float a = x[i] >= previous[i] ? alphaRise : alphaDecay;
        y[i] = a * x[i] + (1.0f - a) * previous[i];
        previous[i] = y[i];
    }
}

SpectrumBuffer::SpectrumBuffer(int sampleRate, int fftSize) : m_sampleRate(sampleRate), m_fftSize(fftSize) {}

std::pair<float, float> SpectrumBuffer::findPeak(const std::vector<float>& bins, int sampleRate, int fftSize) {
    return findPeak(bins.data(), bins.size(), sampleRate, fftSize);
}

std::pair<float, float> SpectrumBuffer::findPeak(const float* bins, std::size_t count, int sampleRate, int fftSize) {
    if (count == 0) return {0.0f, -120.0f};
    // The largest value through an integer key that orders floats as numbers
    // (a loop the compiler vectorises), then its first index, as a scan for the
    // first strict maximum would find it. A NaN (never in an accepted frame)
    // takes the plain scan.
    const auto key = [](std::int32_t bits) { return bits ^ ((bits >> 31) & 0x7fffffff); };  // its own inverse
    std::int32_t best = std::numeric_limits<std::int32_t>::min();
    for (std::size_t i = 0; i < count; ++i) {
        const std::int32_t k = key(std::bit_cast<std::int32_t>(bins[i]));
        best = k > best ? k : best;
    }
    const float largest = std::bit_cast<float>(key(best));
    std::size_t k = 0;
    while (k < count && !(bins[k] == largest)) ++k;
    // Reached only when the largest key belongs to a NaN, which equals nothing, not even itself.
    if (k == count) {
        k = 0;
        for (std::size_t i = 1; i < count; ++i)
            if (bins[i] > bins[k]) k = i;
    }
    const float n = static_cast<float>(count);
    // How many FFT bins one input bin covers: 512 bins of a 4096-point FFT give 4, so at 44100 Hz
    // bin 10 starts at 10 * 4 * 44100 / 4096, about 431 Hz.
    const float d = std::max(1.0f, static_cast<float>(fftSize) / (2.0f * n));
    const float freq = static_cast<float>(k) * d * static_cast<float>(sampleRate) / static_cast<float>(fftSize);
    return {freq, bins[k]};
}

float SpectrumBuffer::calculateRMS(const std::vector<float>& bins) {
    return calculateRMS(bins.data(), bins.size());
}

float SpectrumBuffer::calculateRMS(const float* bins, std::size_t count) {
    if (count == 0) return -120.0f;
    // Amplitudes in blocks, as dbToMag gives them; their squares summed in double
    // precision, so the order of the sum does not show in the float result.
    constexpr std::size_t block = 256;
    float mags[block];
    // Four running sums let the compiler work on four values at a time; what is left of a block
    // whose length is no multiple of 4 goes into the first sum.
    double sums[4] = {0, 0, 0, 0};
    for (std::size_t start = 0; start < count; start += block) {
        const std::size_t n = std::min(block, count - start);
        for (std::size_t i = 0; i < n; ++i) mags[i] = bins[start + i] * 0.115129254649702284f;  // ln(10) / 20
        expFloats(mags, mags, n);
        std::size_t i = 0;
        for (; i + 4 <= n; i += 4)
            for (std::size_t j = 0; j < 4; ++j) sums[j] += static_cast<double>(mags[i + j] * mags[i + j]);
        for (; i < n; ++i) sums[0] += static_cast<double>(mags[i] * mags[i]);
    }
    const float sum = static_cast<float>((sums[0] + sums[1]) + (sums[2] + sums[3]));
    // The root of the mean square, so loud bins weigh more than in averageMagDB: 0 dB and -20 dB
    // give about -3 dB here.
    return magToDB(std::sqrt(sum / static_cast<float>(count)));
}

bool SpectrumBuffer::update(DAW daw, std::vector<float> bins, std::optional<LoudnessMetrics> loudness,
                            const std::string& track) {
    return update(daw, bins.data(), bins.size(), loudness ? &*loudness : nullptr, track, Clock::current().wallNow());
}

bool SpectrumBuffer::update(DAW daw, const float* bins, std::size_t count, const LoudnessMetrics* loudness,
                            std::string_view trackName, std::chrono::system_clock::time_point now,
                            std::optional<float> rmsDB) {
    unsigned absurd = 0;
    // Runs over the whole frame without leaving early, which keeps the loop simple to vectorise.
    // The negated test also catches NaN, since a comparison with NaN is false. Only a rejected
    // frame is scanned again, to name its first bad bin.
    for (std::size_t i = 0; i < count; ++i) absurd |= !(std::fabs(bins[i]) <= 1000.0f);
    if (absurd) {
        std::size_t i = 0;
        while (i < count && std::fabs(bins[i]) <= 1000.0f) ++i;
        qCCritical(lcAnalyzer, "Rejecting spectrum frame: bin[%ld] has absurd value %f", static_cast<long>(i),
                   static_cast<double>(bins[i]));
        std::lock_guard lock(m_mutex);
        ++m_rejected;
        return false;
    }
    const int rate = loudness ? loudness->usableSampleRate().value_or(m_sampleRate) : m_sampleRate;
    // Done before the lock, so readers do not wait while the frame is analysed.
    const auto [peakFreq, peakMag] = findPeak(bins, count, rate, m_fftSize);
    const float rms = rmsDB ? *rmsDB : calculateRMS(bins, count);

    std::lock_guard lock(m_mutex);
    // Looks up by a view; a std::string is made only for a track not seen before.
    auto track = m_tracks.find(TrackKeyView{daw, trackName});
    if (track == m_tracks.end()) track = m_tracks.emplace(TrackKey{daw, std::string(trackName)}, TrackState{}).first;

    if (const auto& latest = track->second.latest) {
        // Copied before the slots change, into storage of the track's own, because the old
        // snapshot may be recycled and overwritten by a later frame.
        track->second.previousBins.assign(latest->bins.begin(), latest->bins.end());
        track->second.hasPrevious = true;
    }
    std::shared_ptr<Snapshot> snap = std::move(m_spare);
    if (!snap) snap = std::make_shared<Snapshot>();
    // A recycled snapshot still holds an older frame, so every field must be written here, and
    // loudness reset when there is none; a field added to Snapshot needs the same.
    snap->bins.assign(bins, bins + count);
    track->second.filter.apply(bins, count, snap->smoothedBins);
    snap->peakFreq = peakFreq;
    snap->peakMag = peakMag;
    snap->rmsDB = rms;
    snap->timestamp = now;
    snap->sampleRate = rate;
    snap->binCount = static_cast<int>(count);
    if (loudness) snap->loudness = *loudness;
    else snap->loudness.reset();

    // Previous bins: those of the DAW's snapshot this one replaces (any track).
    const std::size_t d = slot(daw);
    auto released = std::exchange(m_previousByDAW[d], std::move(m_snapshots[d]));
    m_snapshots[d] = snap;
    // The pointer stays valid when the map grows, as unordered_map does not move its elements;
    // only erasing the track ends it, and removeTrack() sees to that.
    m_latestTrack[d] = &track->second;
    auto releasedByTrack = std::exchange(track->second.latest, std::move(snap));
    recycle(std::move(released));
    recycle(std::move(releasedByTrack));
    return true;
}

void SpectrumBuffer::removeTrack(DAW daw, std::string_view trackName) {
    std::lock_guard lock(m_mutex);
    auto track = m_tracks.find(TrackKeyView{daw, trackName});
    if (track == m_tracks.end()) return;
    // Must come before the erase, or the DAW would keep a pointer to a destroyed TrackState. Until
    // the next frame, getLatestWithTrackPrevious() then returns the snapshot without previous
    // bins.
    for (auto& latest : m_latestTrack)
        if (latest == &track->second) latest = nullptr;
    m_tracks.erase(track);
}

void SpectrumBuffer::recycle(std::shared_ptr<Snapshot>&& snapshot) {
    // A count of 1 means the caller's pointer is the last one, so no slot can still show this
    // snapshot when it is overwritten. With a spare already kept, it is simply freed.
    if (snapshot && snapshot.use_count() == 1 && !m_spare) m_spare = std::move(snapshot);
}

std::optional<SpectrumBuffer::Snapshot> SpectrumBuffer::get(DAW daw) const {
    std::lock_guard lock(m_mutex);
    const auto& snap = m_snapshots[slot(daw)];
    if (!snap) return std::nullopt;
    return *snap;
}

std::optional<SpectrumBuffer::Snapshot> SpectrumBuffer::getTrack(DAW daw, const std::string& track) const {
    std::lock_guard lock(m_mutex);
    auto it = m_tracks.find(TrackKeyView{daw, track});
    if (it == m_tracks.end() || !it->second.latest) return std::nullopt;
    return *it->second.latest;
}

bool SpectrumBuffer::hasData() const {
    std::lock_guard lock(m_mutex);
    return m_snapshots[0] || m_snapshots[1];
}

bool SpectrumBuffer::isStale(DAW daw, double maxAgeSeconds) const {
    const auto now = Clock::current().wallNow();
    std::lock_guard lock(m_mutex);
    const auto& snap = m_snapshots[slot(daw)];
    // No snapshot counts as stale; one aged exactly maxAgeSeconds does not.
    if (!snap) return true;
    const double age = std::chrono::duration<double>(now - snap->timestamp).count();
    return age > maxAgeSeconds;
}

std::optional<std::vector<float>> SpectrumBuffer::getPreviousRawBins(DAW daw) const {
    std::lock_guard lock(m_mutex);
    // These bins may come from another track than the DAW's latest; for a comparison within one
    // track use getLatestWithTrackPrevious().
    const auto& snap = m_previousByDAW[slot(daw)];
    if (!snap) return std::nullopt;
    return snap->bins;
}

std::optional<SpectrumBuffer::LatestWithTrackPrevious> SpectrumBuffer::getLatestWithTrackPrevious(DAW daw) const {
    std::lock_guard lock(m_mutex);
    const auto& snap = m_snapshots[slot(daw)];
    if (!snap) return std::nullopt;
    LatestWithTrackPrevious out{*snap, std::nullopt};
    const TrackState* track = m_latestTrack[slot(daw)];
    if (track && track->hasPrevious) out.previousBins = track->previousBins;
    return out;
}

std::size_t SpectrumBuffer::rejectedFrames() const {
    std::lock_guard lock(m_mutex);
    return m_rejected;
}

}  // namespace melko
