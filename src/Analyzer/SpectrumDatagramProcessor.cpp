#include "Analyzer/SpectrumDatagramProcessor.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "Analyzer/SpectrumBuffer.h"
#include "Analyzer/TimeSeriesStore.h"
#include "Support/Clock.h"
#include "Support/Json.h"
#include "Support/Utf8.h"

namespace melko {

namespace {

float readOSCFloat(const std::uint8_t* data, std::size_t offset) {
    const std::uint32_t bits = (std::uint32_t{data[offset]} << 24) | (std::uint32_t{data[offset + 1]} << 16) |
                               (std::uint32_t{data[offset + 2]} << 8) | std::uint32_t{data[offset + 3]};
    return std::bit_cast<float>(bits);
}

std::optional<double> doubleValue(const Json& v) {
    if (!v.is_number()) return std::nullopt;
    const double d = v.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

std::optional<std::int64_t> intValue(const Json& v) {
    if (v.is_number_integer()) {
        if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            return std::nullopt;
        return v.get<std::int64_t>();
    }
    if (v.is_number_float()) return doubleToInt(std::trunc(v.get<double>()));
    return std::nullopt;
}

std::optional<std::string> textValue(const Json& v) {
    if (!v.is_string()) return std::nullopt;
    return v.get<std::string>();
}

// One value of a flat JSON object: a plain string, or a number.
struct FlatValue {
    bool isText = false;
    std::string_view text;
    bool integral = false;
    std::int64_t integer = 0;
    double number = 0;
};

// The plug-in's metadata is one flat object of numbers and plain strings; this
// reads exactly that form, several times faster than the general parser. Anything
// else (nesting, escapes, other literals, numbers beyond 64 bits) gives false and
// the caller falls back to the general parser, so the result never differs.
template <typename OnValue>
bool parseFlatObject(std::string_view t, OnValue onValue) {
    std::size_t i = 0;
    const auto skipSpace = [&] {
        while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
    };
    const auto readString = [&](std::string_view& out) {
        if (i >= t.size() || t[i] != '"') return false;
        const std::size_t start = ++i;
        while (i < t.size() && t[i] != '"') {
            const unsigned char c = static_cast<unsigned char>(t[i]);
            if (c == '\\' || c < 0x20) return false;
            ++i;
        }
        if (i >= t.size()) return false;
        out = t.substr(start, i - start);
        ++i;
        return true;
    };
    skipSpace();
    if (i >= t.size() || t[i] != '{') return false;
    ++i;
    skipSpace();
    if (i < t.size() && t[i] == '}') {
        ++i;
        skipSpace();
        return i == t.size();
    }
    for (;;) {
        std::string_view key;
        FlatValue value;
        skipSpace();
        if (!readString(key)) return false;
        skipSpace();
        if (i >= t.size() || t[i] != ':') return false;
        ++i;
        skipSpace();
        if (i >= t.size()) return false;
        if (t[i] == '"') {
            value.isText = true;
            if (!readString(value.text)) return false;
        } else {
            // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
            const std::size_t start = i;
            bool integral = true;
            if (t[i] == '-') ++i;
            if (i < t.size() && t[i] == '0') {
                ++i;
            } else if (i < t.size() && t[i] >= '1' && t[i] <= '9') {
                while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
            } else {
                return false;
            }
            if (i < t.size() && t[i] == '.') {
                integral = false;
                if (++i >= t.size() || t[i] < '0' || t[i] > '9') return false;
                while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
            }
            if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
                integral = false;
                ++i;
                if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
                if (i >= t.size() || t[i] < '0' || t[i] > '9') return false;
                while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
            }
            const char* first = t.data() + start;
            const char* last = t.data() + i;
            value.integral = integral;
            if (integral) {
                const auto r = std::from_chars(first, last, value.integer);
                if (r.ec != std::errc() || r.ptr != last) return false;
                value.number = static_cast<double>(value.integer);
            } else {
                const auto r = std::from_chars(first, last, value.number);
                if (r.ec != std::errc() || r.ptr != last) return false;
            }
        }
        onValue(key, value);
        skipSpace();
        if (i >= t.size()) return false;
        if (t[i] == ',') {
            ++i;
            continue;
        }
        if (t[i] != '}') return false;
        ++i;
        skipSpace();
        return i == t.size();
    }
}

// Metadata from a flat object, read as the general path reads it (last key wins).
std::optional<SpectrumDatagramProcessor::ParsedMetadata> readFlatMetadata(std::string_view text) {
    LoudnessMetrics m;
    SpectrumDatagramProcessor::ParsedMetadata meta;
    const auto number = [](const FlatValue& v) -> std::optional<double> {
        if (v.isText || !std::isfinite(v.number)) return std::nullopt;
        return v.number;
    };
    const auto str = [](const FlatValue& v) -> std::optional<std::string> {
        if (!v.isText) return std::nullopt;
        return std::string(v.text);
    };
    struct NumberField {
        std::string_view key;
        std::optional<double> LoudnessMetrics::*field;
    };
    static constexpr NumberField numbers[] = {
        {"lufs_i", &LoudnessMetrics::integratedLUFS},
        {"lufs_s", &LoudnessMetrics::shortTermLUFS},
        {"lufs_m", &LoudnessMetrics::momentaryLUFS},
        {"integrated_energy", &LoudnessMetrics::integratedEnergy},
        {"short_term_energy", &LoudnessMetrics::shortTermEnergy},
        {"momentary_energy", &LoudnessMetrics::momentaryEnergy},
        {"sample_peak_dbfs", &LoudnessMetrics::samplePeakDBFS},
        {"sample_rate", &LoudnessMetrics::sampleRate},
    };
    const bool ok = parseFlatObject(text, [&](std::string_view key, const FlatValue& v) {
        for (const auto& n : numbers)
            if (key == n.key) {
                m.*(n.field) = number(v);
                return;
            }
        if (key == "samples_analyzed") {
            if (v.isText) m.samplesAnalyzed.reset();
            else if (v.integral) m.samplesAnalyzed = v.integer;
            else m.samplesAnalyzed = doubleToInt(std::trunc(v.number));
        } else if (key == "loudness_method") {
            m.method = str(v);
        } else if (key == "daw") {
            meta.daw = v.isText ? dawFromText(v.text) : std::nullopt;
        } else if (key == "track_display_name") {
            meta.trackDisplayName = str(v);
        }
    });
    if (!ok) return std::nullopt;
    meta.loudness = std::move(m);
    return meta;
}

std::uint64_t uptimeNanos() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::current().now().time_since_epoch()).count());
}

}  // namespace

SpectrumDatagramProcessor::SpectrumDatagramProcessor(std::shared_ptr<SpectrumBuffer> spectrumBuffer,
                                                     std::shared_ptr<TimeSeriesStore> timeSeriesStore)
    : m_spectrumBuffer(std::move(spectrumBuffer)), m_timeSeriesStore(std::move(timeSeriesStore)) {}

void SpectrumDatagramProcessor::reset() {
    m_lastAcceptedFrameByTrack.clear();
}

std::optional<SpectrumDatagramProcessor::ParsedOSCHeader>
SpectrumDatagramProcessor::parseOSCHeader(const std::uint8_t* data, std::size_t size, Outcome* why) {
    auto fail = [why](Outcome o) -> std::optional<ParsedOSCHeader> {
        if (why) *why = o;
        return std::nullopt;
    };
    if (!data || size < 9) return fail(Outcome::malformed);
    const auto* nul = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
    if (!nul) return fail(Outcome::malformed);
    const std::size_t a = static_cast<std::size_t>(nul - data);
    const std::string_view address(reinterpret_cast<const char*>(data), a);
    const std::size_t t = oscPadLen(a + 1);
    if (t >= size || data[t] != ',') return fail(Outcome::malformed);
    const auto* tagEnd = static_cast<const std::uint8_t*>(std::memchr(data + t, 0, size - t));
    if (!tagEnd) return fail(Outcome::malformed);
    const std::size_t e = static_cast<std::size_t>(tagEnd - data);

    std::size_t f = 0;
    bool hasString = false;
    for (std::size_t i = t + 1; i < e; ++i) {
        if (data[i] == 'f') ++f;
        else if (data[i] == 's') hasString = true;
    }
    ParsedOSCHeader h;
    if (isValidUtf8(address)) {
        if (const auto slash = address.find('/'); slash != std::string_view::npos)
            h.trackName = std::string(address.substr(slash + 1));
    }
    if (f < 2) return fail(Outcome::malformed);
    const std::size_t g = oscPadLen(e + 1);
    if (size < g + 4) return fail(Outcome::truncated);
    h.beatPos = readOSCFloat(data, g);
    if (f > maxBins + 1) return fail(Outcome::tooManyBins);
    if (hasString) h.metadataOffset = g + 4 * f;
    h.binOffset = g + 4;
    h.binCount = f - 1;
    if (size < h.binOffset + 4 * h.binCount) return fail(Outcome::truncated);
    return h;
}

std::optional<std::vector<float>> SpectrumDatagramProcessor::parseOSCBins(const std::uint8_t* data, std::size_t size,
                                                                          std::size_t offset, std::size_t count) {
    if (count < 1 || count > maxBins) return std::nullopt;
    if (offset > size || size - offset < 4 * count) return std::nullopt;
    std::vector<float> bins;
    bins.reserve(count);
    for (std::size_t i = 0; i < count; ++i) bins.push_back(readOSCFloat(data, offset + 4 * i));
    return bins;
}

std::optional<SpectrumDatagramProcessor::ParsedMetadata>
SpectrumDatagramProcessor::parseOSCMetadata(const std::uint8_t* data, std::size_t size,
                                            std::optional<std::size_t> offset) {
    if (!offset || *offset >= size) return std::nullopt;
    const auto* nul = static_cast<const std::uint8_t*>(std::memchr(data + *offset, 0, size - *offset));
    if (!nul) return std::nullopt;
    const std::string_view text(reinterpret_cast<const char*>(data + *offset),
                                static_cast<std::size_t>(nul - (data + *offset)));
    if (text.empty() || !isValidUtf8(text)) return std::nullopt;
    if (auto flat = readFlatMetadata(text)) return flat;
    auto json = parseJson(text, nullptr, {.maxBytes = 65536, .maxDepth = 16});
    if (!json || !json->is_object()) return std::nullopt;

    const Json& o = *json;
    auto number = [&o](const char* key) -> std::optional<double> {
        auto it = o.find(key);
        return it == o.end() ? std::nullopt : doubleValue(*it);
    };
    LoudnessMetrics m;
    m.integratedLUFS = number("lufs_i");
    m.shortTermLUFS = number("lufs_s");
    m.momentaryLUFS = number("lufs_m");
    m.integratedEnergy = number("integrated_energy");
    m.shortTermEnergy = number("short_term_energy");
    m.momentaryEnergy = number("momentary_energy");
    m.samplePeakDBFS = number("sample_peak_dbfs");
    m.sampleRate = number("sample_rate");
    if (auto it = o.find("samples_analyzed"); it != o.end()) m.samplesAnalyzed = intValue(*it);
    if (auto it = o.find("loudness_method"); it != o.end()) m.method = textValue(*it);

    ParsedMetadata meta;
    meta.loudness = std::move(m);
    if (auto it = o.find("daw"); it != o.end() && it->is_string()) meta.daw = dawFromText(it->get<std::string>());
    if (auto it = o.find("track_display_name"); it != o.end()) meta.trackDisplayName = textValue(*it);
    return meta;
}

float SpectrumDatagramProcessor::linearToDB(float m) {
    if (!(m > 1e-13f)) return -120.0f;
    return std::clamp(20.0f * std::log10(m) + 60.0f, -120.0f, 6.0f);
}

bool SpectrumDatagramProcessor::beatMatches(std::optional<float> a, std::optional<float> b) {
    if (!a && !b) return true;
    if (!a || !b) return false;
    return std::fabs(*a - *b) <= repeatedBeatEpsilon;
}

bool SpectrumDatagramProcessor::shouldProcessFrame(DAW daw, const std::string& trackName, float beatPos,
                                                   std::uint64_t now) {
    std::string key = dawRawValue(daw);
    key += '/';
    key += trackName.empty() ? std::string("<unknown>") : trackName;
    std::optional<float> current;
    if (std::isfinite(beatPos) && beatPos >= 0) current = beatPos;
    auto it = m_lastAcceptedFrameByTrack.find(key);
    if (it != m_lastAcceptedFrameByTrack.end() && beatMatches(it->second.beatPos, current) &&
        now - it->second.uptimeNanoseconds < repeatedBeatThrottleIntervalNanos)
        return false;
    m_lastAcceptedFrameByTrack[key] = AcceptedFrame{current, now};
    return true;
}

SpectrumDatagramProcessor::Outcome SpectrumDatagramProcessor::process(const std::uint8_t* data, std::size_t size) {
    Outcome why = Outcome::malformed;
    auto header = parseOSCHeader(data, size, &why);
    auto count = [this](Outcome o) {
        switch (o) {
        case Outcome::malformed: ++m_malformed; break;
        case Outcome::truncated: ++m_truncated; break;
        case Outcome::tooManyBins: ++m_tooManyBins; break;
        case Outcome::throttled: ++m_throttled; break;
        case Outcome::accepted: ++m_accepted; break;
        }
        return o;
    };
    if (!header) return count(why);
    auto metadata = parseOSCMetadata(data, size, header->metadataOffset);
    if (header->metadataOffset && !metadata) ++m_badMetadata;
    const DAW daw = metadata && metadata->daw ? *metadata->daw : DAW::ableton;
    if (!shouldProcessFrame(daw, header->trackName, header->beatPos, uptimeNanos())) return count(Outcome::throttled);
    auto magnitudes = parseOSCBins(data, size, header->binOffset, header->binCount);
    if (!magnitudes) return count(Outcome::truncated);

    bool nonFinite = !std::isfinite(header->beatPos);
    for (float& v : *magnitudes) {
        nonFinite = nonFinite || !std::isfinite(v);
        v = linearToDB(v);
    }
    if (nonFinite) ++m_nonFinite;
    std::optional<LoudnessMetrics> loudness = metadata ? metadata->loudness : std::nullopt;
    const std::optional<std::string> displayName = metadata ? metadata->trackDisplayName : std::nullopt;
    const std::string& key = header->trackName;

    // The stores take their own locks; applying the frame here keeps the
    // frames of one receive side in arrival order.
    if (displayName && !displayName->empty() && !key.empty() && *displayName != key)
        m_timeSeriesStore->setTrackAlias(key, *displayName, daw);
    if (!key.empty() && std::isfinite(header->beatPos) && header->beatPos >= 0)
        m_timeSeriesStore->addFrame(daw, key, header->beatPos, *magnitudes, loudness);
    m_spectrumBuffer->update(daw, std::move(*magnitudes), std::move(loudness), key);
    return count(Outcome::accepted);
}

bool SpectrumDatagramProcessor::handleDatagram(const std::uint8_t* data, std::size_t size) {
    return process(data, size) == Outcome::accepted;
}

SpectrumDatagramProcessor::Stats SpectrumDatagramProcessor::stats() const {
    Stats s;
    s.accepted = m_accepted;
    s.malformed = m_malformed;
    s.truncated = m_truncated;
    s.tooManyBins = m_tooManyBins;
    s.throttled = m_throttled;
    s.badMetadata = m_badMetadata;
    s.nonFiniteValues = m_nonFinite;
    return s;
}

}  // namespace melko
