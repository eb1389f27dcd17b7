#include "Analyzer/SpectrumBuffer.h"

#include <algorithm>
#include <cmath>

#include "Support/Clock.h"
#include "Support/Log.h"

namespace melko {

float dbToMag(float db) {
    // exp is markedly cheaper than pow and this runs for every bin of every frame.
    return std::exp(db * 0.115129254649702284f);  // ln(10) / 20
}

float magToDB(float mag) {
    if (!(mag > 1e-10f)) return -120.0f;
    return std::max(-120.0f, 20.0f * std::log10(mag));
}

float averageMagDB(const float* values, std::size_t count) {
    if (count == 0) return -120.0f;
    float sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum += dbToMag(values[i]);
    return magToDB(sum / static_cast<float>(count));
}

float averageMagDB(const std::vector<float>& values) {
    return averageMagDB(values.data(), values.size());
}

std::vector<float> ExpFilter::apply(const std::vector<float>& x) {
    if (!previousValues || previousValues->size() != x.size()) {
        previousValues = x;
        return x;
    }
    std::vector<float>& p = *previousValues;
    std::vector<float> y(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        const float a = x[i] >= p[i] ? alphaRise : alphaDecay;
        y[i] = a * x[i] + (1.0f - a) * p[i];
    }
    p = y;
    return y;
}

SpectrumBuffer::SpectrumBuffer(int sampleRate, int fftSize) : m_sampleRate(sampleRate), m_fftSize(fftSize) {}

std::pair<float, float> SpectrumBuffer::findPeak(const std::vector<float>& bins, int sampleRate, int fftSize) {
    if (bins.empty()) return {0.0f, -120.0f};
    std::size_t k = 0;
    for (std::size_t i = 1; i < bins.size(); ++i)
        if (bins[i] > bins[k]) k = i;
    const float n = static_cast<float>(bins.size());
    const float d = std::max(1.0f, static_cast<float>(fftSize) / (2.0f * n));
    const float freq = static_cast<float>(k) * d * static_cast<float>(sampleRate) / static_cast<float>(fftSize);
    return {freq, bins[k]};
}

float SpectrumBuffer::calculateRMS(const std::vector<float>& bins) {
    if (bins.empty()) return -120.0f;
    float sum = 0;
    for (float v : bins) {
        const float m = dbToMag(v);
        sum += m * m;
    }
    return magToDB(std::sqrt(sum / static_cast<float>(bins.size())));
}

bool SpectrumBuffer::update(DAW daw, std::vector<float> bins, std::optional<LoudnessMetrics> loudness,
                            const std::string& track) {
    for (std::size_t i = 0; i < bins.size(); ++i) {
        const float v = bins[i];
        if (!std::isfinite(v) || std::fabs(v) > 1000.0f) {
            qCCritical(lcAnalyzer, "Rejecting spectrum frame: bin[%ld] has absurd value %f", static_cast<long>(i),
                       static_cast<double>(v));
            std::lock_guard lock(m_mutex);
            ++m_rejected;
            return false;
        }
    }
    const int rate = loudness ? loudness->usableSampleRate().value_or(m_sampleRate) : m_sampleRate;
    const auto now = Clock::current().wallNow();

    auto snap = std::make_shared<Snapshot>();
    std::tie(snap->peakFreq, snap->peakMag) = findPeak(bins, rate, m_fftSize);
    snap->rmsDB = calculateRMS(bins);
    snap->timestamp = now;
    snap->sampleRate = rate;
    snap->binCount = static_cast<int>(bins.size());
    snap->loudness = std::move(loudness);

    std::lock_guard lock(m_mutex);
    TrackId id{daw, track};
    auto filter = m_smoothFilters.find(id);
    if (filter == m_smoothFilters.end()) filter = m_smoothFilters.emplace(id, ExpFilter(0.8f, 0.05f)).first;
    snap->smoothedBins = filter->second.apply(bins);
    snap->bins = std::move(bins);

    // Previous bins: those of the DAW's snapshot this one replaces (any track).
    auto& current = m_snapshots[daw];
    if (current)
        m_previousByDAW[daw] = std::move(current);
    else
        m_previousByDAW.erase(daw);
    current = snap;
    m_trackSnapshots[std::move(id)] = std::move(snap);
    return true;
}

std::optional<SpectrumBuffer::Snapshot> SpectrumBuffer::get(DAW daw) const {
    std::lock_guard lock(m_mutex);
    auto it = m_snapshots.find(daw);
    if (it == m_snapshots.end()) return std::nullopt;
    return *it->second;
}

std::optional<SpectrumBuffer::Snapshot> SpectrumBuffer::getTrack(DAW daw, const std::string& track) const {
    std::lock_guard lock(m_mutex);
    auto it = m_trackSnapshots.find({daw, track});
    if (it == m_trackSnapshots.end()) return std::nullopt;
    return *it->second;
}

bool SpectrumBuffer::hasData() const {
    std::lock_guard lock(m_mutex);
    return !m_snapshots.empty();
}

bool SpectrumBuffer::isStale(DAW daw, double maxAgeSeconds) const {
    const auto now = Clock::current().wallNow();
    std::lock_guard lock(m_mutex);
    auto it = m_snapshots.find(daw);
    if (it == m_snapshots.end()) return true;
    const double age = std::chrono::duration<double>(now - it->second->timestamp).count();
    return age > maxAgeSeconds;
}

std::optional<std::vector<float>> SpectrumBuffer::getPreviousRawBins(DAW daw) const {
    std::lock_guard lock(m_mutex);
    auto it = m_previousByDAW.find(daw);
    if (it == m_previousByDAW.end()) return std::nullopt;
    return it->second->bins;
}

std::size_t SpectrumBuffer::rejectedFrames() const {
    std::lock_guard lock(m_mutex);
    return m_rejected;
}

}  // namespace melko
