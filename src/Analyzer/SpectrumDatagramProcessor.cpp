/*
 * Takes a raw OSC datagram apart, converts its magnitudes to decibels and files the frame under a
 * track in two stores. process() drives the path: header, metadata, repeated-beat throttle, float
 * decoding, then the stores, and the outcome lands in one of the counters. Metadata has a fast
 * reader for flat objects and falls back to the general JSON parser for other forms. The throttle
 * and the eviction of old tracks share a per-DAW map of track entries. Scratch buffers are reused
 * between datagrams, so views and pointers into them hold only for the datagram in hand.
 */
#include "Analyzer/SpectrumDatagramProcessor.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "Analyzer/SpectrumBuffer.h"
#include "Analyzer/TimeSeriesStore.h"
#include "Analyzer/VectorMath.h"
#include "Support/Clock.h"
#include "Support/Json.h"
#include "Support/Log.h"
#include "Support/Utf8.h"

namespace melko {

namespace {

// Does no bounds check: the caller must have made sure that offset + 4 bytes lie inside the data.
// Shifting byte by byte gives the big-endian value on a machine of either byte order.
float readOSCFloat(const std::uint8_t* data, std::size_t offset) {
    const std::uint32_t bits = (std::uint32_t{data[offset]} << 24) | (std::uint32_t{data[offset + 1]} << 16) |
                               (std::uint32_t{data[offset + 2]} << 8) | std::uint32_t{data[offset + 3]};
    return std::bit_cast<float>(bits);
}

// Strict UTF-8, with the common all-ASCII case decided without decoding.
bool validUtf8(std::string_view text) {
    unsigned char any = 0;
    // OR-ing the bytes keeps a top bit if one of them has it, so a result below 0x80 proves the
    // text is pure ASCII.
    for (char c : text) any |= static_cast<unsigned char>(c);
    return any < 0x80 || isValidUtf8(text);
}

// Anything but a finite number counts as absent, so NaN and infinity never get into the loudness
// values.
std::optional<double> doubleValue(const Json& v) {
    if (!v.is_number()) return std::nullopt;
    const double d = v.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

std::optional<std::int64_t> intValue(const Json& v) {
    if (v.is_number_integer()) {
        // An unsigned value above INT64_MAX has no int64_t form, so it counts as absent instead of
        // turning negative.
        if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            return std::nullopt;
        return v.get<std::int64_t>();
    }
    // A fraction is cut towards zero: 12.9 reads as 12 and -12.9 as -12.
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
    // Points into the parsed text, so it is good only as long as the datagram is.
    std::string_view text;
    // Set when the number had neither fraction nor exponent; only then is `integer` filled.
    // `number` is filled for both kinds.
    bool integral = false;
    std::int64_t integer = 0;
    double number = 0;
};

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Eight bytes at a time (little-endian machines) for the loops over JSON text.
constexpr bool kWordAtATime = std::endian::native == std::endian::little;
// Multiplying by a character copies it into each of the eight bytes: kOnes * 'f' is
// 0x6666666666666666.
constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

// Needs eight readable bytes at p. The memcpy allows any alignment, which a cast pointer would
// not.
std::uint64_t loadWord(const char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// The first test lets 0x30 to 0x3F through in each byte. Adding 6 then pushes ':' (0x3A) and above
// to 0x40 or more, so only 0x30 to 0x39 pass the second. No byte can carry into the next once the
// first test has passed.
bool isEightDigits(std::uint64_t word) {
    return (word & 0xF0F0F0F0F0F0F0F0ull) == 0x3030303030303030ull &&
           ((word + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull) == 0x3030303030303030ull;
}

// The value of eight ASCII digits, the first one most significant.
std::uint64_t eightDigits(std::uint64_t word) {
    // Neighbours are joined in three steps, each multiplier being a power of ten shifted by one
    // lane, plus 1. "12345678" becomes 12, 34, 56, 78 here (2561 = 10 * 256 + 1), then 1234, 5678,
    // then 12345678. The first character must sit in the lowest byte, hence little-endian only.
    word = ((word & 0x0F0F0F0F0F0F0F0Full) * 2561) >> 8;
    word = ((word & 0x00FF00FF00FF00FFull) * 6553601) >> 16;
    return ((word & 0x0000FFFF0000FFFFull) * 42949672960001ull) >> 32;
}

// The end of the run of digits at p.
const char* skipDigits(const char* p, const char* end) {
    if constexpr (kWordAtATime)
        while (end - p >= 8 && isEightDigits(loadWord(p))) p += 8;
    while (p != end && isDigit(*p)) ++p;
    return p;
}

// digits * 10^(e - p) + the value of the digits in [p, e).
std::uint64_t appendDigits(std::uint64_t digits, const char* p, const char* e) {
    // Overflow is not checked: readNumber() calls this for at most 18 significant digits, which
    // stay below 10^18 and so fit in 64 bits.
    if constexpr (kWordAtATime)
        for (; e - p >= 8; p += 8) digits = digits * 100000000 + eightDigits(loadWord(p));
    for (; p != e; ++p) digits = digits * 10 + static_cast<std::uint64_t>(*p - '0');
    return digits;
}

// The first '"', backslash or control character in [p, end), or end. `high`
// collects the top bits of the bytes passed over (non-ASCII text).
const char* findStringStop(const char* p, const char* end, unsigned char& high) {
    if constexpr (kWordAtATime) {
        for (; end - p >= 8; p += 8) {
            const std::uint64_t word = loadWord(p);
            // Taken before the search for a stop, so bytes after the closing quote in the same
            // word count too. That can only cause a UTF-8 check that was not needed, never a
            // missed one.
            high |= (word & kHighs) != 0 ? 0x80 : 0;
            // A byte's high bit is set where it matches (the lowest flag is exact).
            const auto zeroByte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
            // Three tests in one: a quote, a backslash, a byte below 0x20. A borrow can raise
            // false flags only above a true match, so the lowest flag of the union is still exact.
            const std::uint64_t hits = zeroByte(word ^ (kOnes * '"')) | zeroByte(word ^ (kOnes * '\\')) |
                                       ((word - kOnes * 0x20) & ~word & kHighs);
            // Flags sit in bit 7 of their byte, so the count of trailing zeros divided by 8 is the
            // byte's index: a lone flag at bit 23 gives 2.
            if (hits) return p + (std::countr_zero(hits) >> 3);
        }
    }
    while (p != end && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20)
        high |= static_cast<unsigned char>(*p++) & 0x80;
    return p;
}

// One JSON number at p (which is not at end), as the general parser reads it:
// -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?. False for anything else and for
// numbers beyond a double or (integers) 64 bits.
bool readNumber(const char*& p, const char* end, FlatValue& value) {
    // Kept for from_chars below, which reads the number again from its sign.
    const char* const start = p;
    const bool negative = *p == '-';
    if (negative) ++p;
    const char* const intBegin = p;
    p = skipDigits(p, end);
    const char* const intEnd = p;
    // The empty case comes first, so intBegin is not read when it is the end of the text ("-"
    // alone). The second test refuses a leading zero as in "01".
    if (intEnd == intBegin || (*intBegin == '0' && intEnd - intBegin > 1)) return false;
    const char* fracBegin = p;
    const char* fracEnd = p;
    bool integral = true;
    if (p != end && *p == '.') {
        integral = false;
        // Both bounds stay equal when there is no fraction, so the digit counts below need no
        // special case.
        fracBegin = ++p;
        p = skipDigits(p, end);
        fracEnd = p;
        if (fracEnd == fracBegin) return false;
    }
    int exponent = 0;
    if (p != end && (*p == 'e' || *p == 'E')) {
        integral = false;
        ++p;
        // The exponent is capped at 100000 while it is read, so a long run of digits cannot
        // overflow the int. The capped value is far outside the exact range below and goes to
        // from_chars unless the scale brings it back.
        bool negativeExponent = false;
        if (p != end && (*p == '+' || *p == '-')) negativeExponent = *p++ == '-';
        const char* const digits = p;
        while (p != end && isDigit(*p)) exponent = std::min(exponent * 10 + (*p++ - '0'), 100000);
        if (p == digits) return false;
        if (negativeExponent) exponent = -exponent;
    }
    value.integral = integral;

    // Significant digits (leading zeros dropped) and the power of ten they scale by.
    const char* intDigits = intBegin;
    while (intDigits != intEnd && *intDigits == '0') ++intDigits;
    // Zeros at the start of the fraction are dropped only when the integer part is all zeros: they
    // carry no digits in "0.05" but do in "1.05".
    const char* fracDigits = fracBegin;
    if (intDigits == intEnd)
        while (fracDigits != fracEnd && *fracDigits == '0') ++fracDigits;
    const auto significant = (intEnd - intDigits) + (fracEnd - fracDigits);
    // The fraction's full length counts, dropped zeros included. "1.25" gives digits 125 and scale
    // -2; "0.05" gives digits 5 and scale -2.
    const int scale = exponent - static_cast<int>(fracEnd - fracBegin);
    // 18 digits stay below 10^18, so they fit in an int64_t with either sign. Longer numbers go to
    // from_chars, which checks the range.
    if (significant <= 18) {
        const std::uint64_t digits = appendDigits(appendDigits(0, intDigits, intEnd), fracDigits, fracEnd);
        if (integral) {
            value.integer = negative ? -static_cast<std::int64_t>(digits) : static_cast<std::int64_t>(digits);
            value.number = static_cast<double>(value.integer);
            return true;
        }
        // Digits and power of ten both exact in a double: one correctly rounded
        // multiplication or division gives what from_chars gives.
        static constexpr double powersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                                 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
        // Up to 2^53 an integer is exact in a double, and so are the powers of ten up to 1e22.
        // "1.25" is worked out as 125 / 100; dividing matters, because 0.01 itself is not exact.
        if (digits <= (std::uint64_t{1} << 53) && scale >= -22 && scale <= 22) {
            const double d = static_cast<double>(digits);
            const double magnitude = scale < 0 ? d / powersOfTen[-scale] : d * powersOfTen[scale];
            value.number = negative ? -magnitude : magnitude;
            return true;
        }
    }
    // Reached by integers of 19 digits or more, and by decimals outside the exact range. An
    // overflow gives false, and with it the fallback to the general parser.
    if (integral) {
        const auto r = std::from_chars(start, p, value.integer);
        if (r.ec != std::errc() || r.ptr != p) return false;
        value.number = static_cast<double>(value.integer);
    } else {
        const auto r = std::from_chars(start, p, value.number);
        if (r.ec != std::errc() || r.ptr != p) return false;
    }
    return true;
}

// The plug-in's metadata is one flat object of numbers and plain strings; this
// reads exactly that form, several times faster than the general parser. Anything
// else (nesting, escapes, other literals, numbers beyond 64 bits) gives false and
// the caller falls back to the general parser, so the result never differs.
// `text` runs up to the end of the datagram: the object must be followed by white
// space and the NUL that ends the OSC string, whose place it returns (null when
// the text is not of that form). `high` tells whether a string held a byte beyond
// ASCII (then the caller checks the whole text is UTF-8).
template <typename OnValue>
const char* parseFlatObject(std::string_view text, OnValue onValue, unsigned char& high) {
    const char* p = text.data();
    const char* const end = p + text.size();
    // The NUL has to come right here. Other bytes after the object, or the end of the text, make
    // the whole parse fail.
    const auto ended = [&]() -> const char* { return p != end && *p == '\0' ? p : nullptr; };
    const auto skipSpace = [&] {
        while (p != end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
    };
    // Leaves p after the closing quote. `out` is the raw text between the quotes, which equals the
    // decoded string because escapes are refused.
    const auto readString = [&](std::string_view& out) {
        if (p == end || *p != '"') return false;
        const char* const start = ++p;
        p = findStringStop(p, end, high);
        if (p == end || *p != '"') return false;  // escapes and control characters take the general parser
        out = std::string_view(start, static_cast<std::size_t>(p - start));
        ++p;
        return true;
    };
    skipSpace();
    if (p == end || *p != '{') return nullptr;
    ++p;
    skipSpace();
    // The empty object is handled apart, since the loop below demands a key on every round. For
    // the same reason a comma before the closing brace is refused.
    if (p != end && *p == '}') {
        ++p;
        skipSpace();
        return ended();
    }
    for (;;) {
        std::string_view key;
        FlatValue value;
        skipSpace();
        if (!readString(key)) return nullptr;
        skipSpace();
        if (p == end || *p != ':') return nullptr;
        ++p;
        skipSpace();
        if (p == end) return nullptr;
        if (*p == '"') {
            value.isText = true;
            if (!readString(value.text)) return nullptr;
        } else if (!readNumber(p, end, value)) {
            return nullptr;
        }
        // Handed over at once, before the rest of the object has been checked. A null result can
        // therefore come after several calls, and the caller has to discard what they stored.
        onValue(key, value);
        skipSpace();
        if (p == end) return nullptr;
        if (*p == ',') {
            ++p;
            continue;
        }
        if (*p != '}') return nullptr;
        ++p;
        skipSpace();
        return ended();
    }
}

// Metadata from a flat object, read as the general path reads it (last key wins);
// the NUL after it, or null (see parseFlatObject).
template <typename Scratch>
const char* readFlatMetadata(std::string_view text, Scratch& out, unsigned char& high) {
    LoudnessMetrics& m = out.loudness;
    const auto number = [](const FlatValue& v) -> std::optional<double> {
        if (v.isText || !std::isfinite(v.number)) return std::nullopt;
        return v.number;
    };
    // Keys are compared with fixed-length compares the compiler inlines.
    const auto is = [](std::string_view key, std::string_view name) {
        return key.size() == name.size() && std::memcmp(key.data(), name.data(), name.size()) == 0;
    };
    return parseFlatObject(
        text,
        [&](std::string_view key, const FlatValue& v) {
            // A member pointer chosen by key, so the loudness numbers share one assignment. It
            // stays null for other keys, which go on to the comparisons after the switch.
            std::optional<double> LoudnessMetrics::*field = nullptr;
            // The length narrows the candidates before any bytes are compared. "samples_analyzed"
            // also has 16 characters, but matches neither name there and falls through to the
            // chain below.
            switch (key.size()) {
            case 6:
                if (is(key, "lufs_i")) field = &LoudnessMetrics::integratedLUFS;
                else if (is(key, "lufs_s")) field = &LoudnessMetrics::shortTermLUFS;
                else if (is(key, "lufs_m")) field = &LoudnessMetrics::momentaryLUFS;
                break;
            case 11:
                if (is(key, "sample_rate")) field = &LoudnessMetrics::sampleRate;
                break;
            case 16:
                if (is(key, "momentary_energy")) field = &LoudnessMetrics::momentaryEnergy;
                else if (is(key, "sample_peak_dbfs")) field = &LoudnessMetrics::samplePeakDBFS;
                break;
            case 17:
                if (is(key, "integrated_energy")) field = &LoudnessMetrics::integratedEnergy;
                else if (is(key, "short_term_energy")) field = &LoudnessMetrics::shortTermEnergy;
                break;
            default: break;
            }
            if (field) {
                // Assigned even when the value is a string, which clears the field. With a key
                // given twice, the last one decides, also when it is unusable.
                m.*field = number(v);
                return;
            }
            if (is(key, "samples_analyzed")) {
                if (v.isText) m.samplesAnalyzed.reset();
                else if (v.integral) m.samplesAnalyzed = v.integer;
                else m.samplesAnalyzed = doubleToInt(std::trunc(v.number));
            } else if (is(key, "loudness_method")) {
                if (v.isText) m.method.emplace(v.text);
                else m.method.reset();
            } else if (is(key, "daw")) {
                out.daw = v.isText ? dawFromText(v.text) : std::nullopt;
            } else if (is(key, "track_display_name")) {
                // Without the flag, displayName keeps the text of an earlier datagram, so it may
                // be read only when the flag is set.
                out.hasDisplayName = v.isText;
                if (v.isText) out.displayName.assign(v.text);
            }
        },
        high);
}

// Fills `out` from a general JSON object.
template <typename Scratch>
void readJsonMetadata(const Json& o, Scratch& out) {
    auto number = [&o](const char* key) -> std::optional<double> {
        auto it = o.find(key);
        return it == o.end() ? std::nullopt : doubleValue(*it);
    };
    LoudnessMetrics& m = out.loudness;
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
    if (auto it = o.find("daw"); it != o.end() && it->is_string()) out.daw = dawFromText(it->get<std::string>());
    if (auto it = o.find("track_display_name"); it != o.end()) {
        auto name = textValue(*it);
        out.hasDisplayName = name.has_value();
        if (name) out.displayName = std::move(*name);
    }
}

// A header with the track key still inside the datagram.
struct HeaderView {
    // A view into the datagram. process() may point it at m_escapedKey instead.
    std::string_view trackName;
    float beatPos = 0;
    std::size_t binOffset = 0;
    std::size_t binCount = 0;
    // Set when the type tags hold an 's'. The offset may lie at or past the end of the datagram;
    // readMetadata() checks that.
    std::optional<std::size_t> metadataOffset;
};

}  // namespace

SpectrumDatagramProcessor::SpectrumDatagramProcessor(std::shared_ptr<SpectrumBuffer> spectrumBuffer,
                                                     std::shared_ptr<TimeSeriesStore> timeSeriesStore)
    : m_spectrumBuffer(std::move(spectrumBuffer)), m_timeSeriesStore(std::move(timeSeriesStore)) {}

void SpectrumDatagramProcessor::reset() {
    // Entries stay, with their names and lastHeard, so eviction order survives. Only the last
    // accepted frame goes, and the next one passes whatever its beat.
    for (Tracks& tracks : m_tracks)
        for (auto& [_, entry] : tracks.byKey) entry.lastAccepted.reset();
}

std::size_t SpectrumDatagramProcessor::trackCount(DAW daw) const {
    // The enum's numeric value is the index, so the values of DAW must stay within the two
    // elements of m_tracks.
    return m_tracks[static_cast<std::size_t>(daw)].byKey.size();
}

namespace {

// `why` is set ahead of each group of checks to the outcome that a failure there means, so moving
// a check changes what is counted. For "/kick" with tags ",fffs": the tags start at 8 and end at
// 13, the beat is at 16, two magnitudes start at 20 and the metadata at 28.
bool readHeader(const std::uint8_t* data, std::size_t size, HeaderView& h, SpectrumDatagramProcessor::Outcome& why) {
    using Outcome = SpectrumDatagramProcessor::Outcome;
    const auto pad = SpectrumDatagramProcessor::oscPadLen;
    why = Outcome::malformed;
    if (!data || size < 9) return false;
    const auto* nul = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
    if (!nul) return false;
    const std::size_t a = static_cast<std::size_t>(nul - data);
    const std::string_view address(reinterpret_cast<const char*>(data), a);
    // The NUL counts towards the padding: an address of 3 characters fills 4 bytes, one of 4
    // characters fills 8.
    const std::size_t t = pad(a + 1);
    if (t >= size || data[t] != ',') return false;
    const auto* tagEnd = static_cast<const std::uint8_t*>(std::memchr(data + t, 0, size - t));
    if (!tagEnd) return false;
    const std::size_t e = static_cast<std::size_t>(tagEnd - data);

    // The plug-in's tags are a run of 'f' (then one 's'): eight at a time while they last.
    std::size_t f = 0;
    unsigned strings = 0;
    std::size_t i = t + 1;
    if constexpr (kWordAtATime) {
        // Only the count of 'f' matters, so a word of eight can be added in one step. The loop
        // after it handles the tail and any other tag.
        constexpr std::uint64_t allF = kOnes * 'f';
        while (e - i >= 8 && loadWord(reinterpret_cast<const char*>(data + i)) == allF) {
            f += 8;
            i += 8;
        }
    }
    for (; i < e; ++i) {
        f += data[i] == 'f';
        strings |= data[i] == 's';
    }
    const bool hasString = strings != 0;
    // A missing slash or invalid UTF-8 does not reject the datagram: the name stays empty and the
    // frame is treated as one without a track.
    h.trackName = {};
    if (const auto slash = address.find('/'); slash != std::string_view::npos && validUtf8(address))
        h.trackName = address.substr(slash + 1);
    // One float is the beat, so at least two are needed for a single magnitude. From here on
    // binCount is 1 or more.
    if (f < 2) return false;
    const std::size_t g = pad(e + 1);
    why = Outcome::truncated;
    // Padding can put g past the end of the data, so this must come before the beat is read.
    if (size < g + 4) return false;
    h.beatPos = readOSCFloat(data, g);
    why = Outcome::tooManyBins;
    // The beat takes one of the floats, so 4097 tags are the most that pass.
    if (f > SpectrumDatagramProcessor::maxBins + 1) return false;
    h.metadataOffset.reset();
    if (hasString) h.metadataOffset = g + 4 * f;
    h.binOffset = g + 4;
    h.binCount = f - 1;
    why = Outcome::truncated;
    // Later code reads all the magnitudes without further checks and relies on this one.
    if (size < h.binOffset + 4 * h.binCount) return false;
    why = Outcome::keyTooLong;
    if (h.trackName.size() > SpectrumDatagramProcessor::maxTrackKeyBytes) return false;
    why = Outcome::accepted;
    return true;
}

}  // namespace

// Copies the name out, so the result may outlive the datagram. `why` is written only on failure
// and left alone on success.
std::optional<SpectrumDatagramProcessor::ParsedOSCHeader> SpectrumDatagramProcessor::parseOSCHeader(
    const std::uint8_t* data, std::size_t size, Outcome* why) {
    HeaderView view;
    Outcome outcome;
    if (!readHeader(data, size, view, outcome)) {
        if (why) *why = outcome;
        return std::nullopt;
    }
    ParsedOSCHeader h;
    h.trackName = std::string(view.trackName);
    h.beatPos = view.beatPos;
    h.binOffset = view.binOffset;
    h.binCount = view.binCount;
    h.metadataOffset = view.metadataOffset;
    return h;
}

std::optional<std::vector<float>> SpectrumDatagramProcessor::parseOSCBins(const std::uint8_t* data, std::size_t size,
                                                                          std::size_t offset, std::size_t count) {
    if (count < 1 || count > maxBins) return std::nullopt;
    // The order matters: with offset > size the unsigned subtraction would wrap to a huge number
    // and pass.
    if (offset > size || size - offset < 4 * count) return std::nullopt;
    std::vector<float> bins;
    bins.reserve(count);
    for (std::size_t i = 0; i < count; ++i) bins.push_back(readOSCFloat(data, offset + 4 * i));
    return bins;
}

// On false, `out` may be partly filled and must not be used. On true, fields without a usable
// value are empty.
bool SpectrumDatagramProcessor::readMetadata(const std::uint8_t* data, std::size_t size, std::size_t offset,
                                             MetadataScratch& out) {
    if (offset >= size) return false;
    // displayName is left as it is, so its storage is reused; the flag alone says whether it
    // counts.
    const auto clear = [&out] {
        out.loudness = LoudnessMetrics{};
        out.daw.reset();
        out.hasDisplayName = false;
    };
    clear();
    // The plug-in's form, read in one pass up to the NUL that ends it; the text is
    // checked as UTF-8 only when one of its strings holds more than ASCII.
    const char* const begin = reinterpret_cast<const char*>(data + offset);
    unsigned char high = 0;
    if (const char* nul = readFlatMetadata(std::string_view(begin, size - offset), out, high)) {
        // The general parser is not tried after bad UTF-8, since its path makes the same check and
        // would refuse the text too.
        if (!high || isValidUtf8(std::string_view(begin, static_cast<std::size_t>(nul - begin)))) return true;
        return false;
    }
    const auto* nul = static_cast<const std::uint8_t*>(std::memchr(data + offset, 0, size - offset));
    if (!nul) return false;
    const std::string_view text(begin, static_cast<std::size_t>(nul - (data + offset)));
    if (text.empty() || !validUtf8(text)) return false;
    // The flat reader may have stored values before it gave up. They must not mix with what the
    // general parser finds.
    clear();
    auto json = parseJson(text, nullptr, {.maxBytes = 65536, .maxDepth = 16});
    if (!json || !json->is_object()) return false;
    clear();
    readJsonMetadata(*json, out);
    return true;
}

std::optional<SpectrumDatagramProcessor::ParsedMetadata> SpectrumDatagramProcessor::parseOSCMetadata(
    const std::uint8_t* data, std::size_t size, std::optional<std::size_t> offset) {
    MetadataScratch scratch;
    if (!offset || !readMetadata(data, size, *offset, scratch)) return std::nullopt;
    ParsedMetadata meta;
    // Set on every success, even if the object held no loudness key and all its fields are empty.
    meta.loudness = std::move(scratch.loudness);
    meta.daw = scratch.daw;
    if (scratch.hasDisplayName) meta.trackDisplayName = std::move(scratch.displayName);
    return meta;
}

float SpectrumDatagramProcessor::linearToDB(float m) {
    // Written as a negated comparison so that NaN lands here too, along with zero and negative
    // values, for which no logarithm exists.
    if (!(m > 1e-13f)) return -120.0f;
    // A magnitude of 0.001 gives -60 + 60 = 0 dB. The floor is reached at 1e-9 and the ceiling
    // near 0.002.
    return std::clamp(20.0f * log10Float(m) + 60.0f, -120.0f, 6.0f);
}

void SpectrumDatagramProcessor::linearToDB(const float* magnitudes, float* out, std::size_t count) {
    // In blocks through a small array, so `out` may be `magnitudes`.
    constexpr std::size_t block = 256;
    // The logarithms go here first because the second loop still needs the magnitudes, which `out`
    // may overwrite.
    float logs[block];
    for (std::size_t start = 0; start < count; start += block) {
        const std::size_t n = std::min(block, count - start);
        const float* m = magnitudes + start;
        log10Floats(m, logs, n);  // meaningless where m <= 1e-13; replaced below
        float* o = out + start;
        for (std::size_t i = 0; i < n; ++i) {
            const float db = std::clamp(20.0f * logs[i] + 60.0f, -120.0f, 6.0f);
            // The comparison is false for NaN, so a NaN magnitude becomes -120 dB as in the
            // single-value form.
            o[i] = m[i] > 1e-13f ? db : -120.0f;
        }
    }
}

float SpectrumDatagramProcessor::linearToDBWithRMS(const float* magnitudes, float* out, std::size_t count) {
    // Also keeps the division by count below from dividing by zero.
    if (count == 0) return -120.0f;
    // The amplitudes the clamped decibels stand for are the magnitudes times 1000
    // (the +60 dB offset), held to what -120 and +6 dB give.
    static const float quietest = dbToMag(-120.0f);
    static const float loudest = dbToMag(6.0f);
    const double squares = magnitudesToDecibels(magnitudes, out, count, quietest, loudest);
    // `squares` is a sum over all bins; dividing by the count and taking the root gives the RMS
    // amplitude, which is then turned into dB.
    return magToDB(std::sqrt(static_cast<float>(squares) / static_cast<float>(count)));
}

bool SpectrumDatagramProcessor::beatMatches(std::optional<float> a, std::optional<float> b) {
    // Two missing beats count as the same beat, so frames without a usable beat are throttled like
    // a stopped transport.
    if (!a && !b) return true;
    if (!a || !b) return false;
    return std::fabs(*a - *b) <= repeatedBeatEpsilon;
}

bool SpectrumDatagramProcessor::shouldProcessFrame(DAW daw, std::string_view trackName, float beatPos,
                                                   std::uint64_t now) {
    // NaN, infinite and negative beats all become "no beat".
    std::optional<float> current;
    if (std::isfinite(beatPos) && beatPos >= 0) current = beatPos;
    Tracks& tracks = m_tracks[static_cast<std::size_t>(daw)];
    // Frames without a name share one entry, and so one throttle, per DAW.
    const std::string_view key = trackName.empty() ? std::string_view("<unknown>") : trackName;
    auto it = tracks.byKey.find(key);
    // Time is measured from the last accepted frame, and dropped frames do not renew it. With one
    // beat repeated, a frame at 0 s passes, those at 1 s and 3.9 s are dropped, and one at 4 s
    // passes again.
    if (it != tracks.byKey.end() && it->second.lastAccepted && beatMatches(it->second.lastAccepted->beatPos, current) &&
        now - it->second.lastAccepted->uptimeNanoseconds < repeatedBeatThrottleIntervalNanos)
        return false;
    TrackEntry& entry = it != tracks.byKey.end() ? it->second : addTrack(daw, key, trackName, now);
    entry.lastAccepted = AcceptedFrame{current, now};
    // A running number, not a time, so no two tracks of a DAW tie and the smallest belongs to the
    // one accepted longest ago.
    entry.lastHeard = ++tracks.heard;
    return true;
}

SpectrumDatagramProcessor::TrackEntry& SpectrumDatagramProcessor::addTrack(DAW daw, std::string_view key,
                                                                           std::string_view trackName,
                                                                           std::uint64_t now) {
    Tracks& tracks = m_tracks[static_cast<std::size_t>(daw)];
    while (tracks.byKey.size() >= maxTracksPerDAW) evictStalest(tracks, daw, now);
    TrackEntry entry;
    // The name as sent, which is empty for the "<unknown>" key, because eviction passes it to the
    // stores.
    entry.name = trackName;
    return tracks.byKey.emplace(std::string(key), std::move(entry)).first->second;
}

// Needs a map that is not empty, as addTrack() guarantees by calling it only when the map is full.
// The search is linear, which is paid only when a new track meets a full set.
void SpectrumDatagramProcessor::evictStalest(Tracks& tracks, DAW daw, std::uint64_t now) {
    auto oldest = std::min_element(tracks.byKey.begin(), tracks.byKey.end(), [](const auto& a, const auto& b) {
        return a.second.lastHeard < b.second.lastHeard;
    });
    // Taken out before the erase destroys the entry, since both stores still need the name.
    const std::string stalest = std::move(oldest->second.name);
    tracks.byKey.erase(oldest);
    // Both stores must drop the track together with the map entry, or they would go on growing
    // with every new key.
    m_timeSeriesStore->removeTrack(daw, stalest);
    m_spectrumBuffer->removeTrack(daw, stalest);
    ++m_evicted;
    constexpr std::uint64_t minute = 60'000'000'000ull;
    // The first eviction is logged whatever the time; the flag is needed because an uptime under a
    // minute would look too close to the initial 0. After that, one line a minute at most, for
    // both DAWs together.
    if (!m_evictionLogged || now - m_lastEvictionLog >= minute) {
        m_evictionLogged = true;
        m_lastEvictionLog = now;
        qCWarning(
            lcAnalyzer,
            "Analyzer: more than %zu tracks for %s; dropping the one heard from longest ago (%llu dropped so far)",
            maxTracksPerDAW, std::string(dawRawValue(daw)).c_str(), static_cast<unsigned long long>(m_evicted.load()));
    }
}

SpectrumDatagramProcessor::Outcome SpectrumDatagramProcessor::process(const std::uint8_t* data, std::size_t size) {
    // Returns the outcome it counts, so each exit of process() can count and return in one
    // expression.
    auto count = [this](Outcome o) {
        switch (o) {
        case Outcome::malformed: ++m_malformed; break;
        case Outcome::truncated: ++m_truncated; break;
        case Outcome::tooManyBins: ++m_tooManyBins; break;
        case Outcome::keyTooLong: ++m_keyTooLong; break;
        case Outcome::throttled: ++m_throttled; break;
        case Outcome::accepted: ++m_accepted; break;
        }
        return o;
    };
    HeaderView header;
    Outcome why;
    if (!readHeader(data, size, header, why)) return count(why);
    // A name is listed and logged as it is kept: a line break or an escape code in it
    // would start a line of its own, or steer a terminal, there.
    if (hasControlCharacters(header.trackName)) {
        // Held in a member because trackName is only a view and has to stay valid until the stores
        // have been called.
        m_escapedKey = withControlCharactersEscaped(header.trackName);
        header.trackName = m_escapedKey;
    }
    // Read before the throttle because the metadata names the DAW, and the DAW decides which set
    // of tracks is consulted.
    const bool hasMetadata = header.metadataOffset && readMetadata(data, size, *header.metadataOffset, m_metadata);
    // A datagram with unusable metadata is still processed, just without loudness or a display
    // name.
    if (header.metadataOffset && !hasMetadata) ++m_badMetadata;
    // Without metadata, or without a known DAW in it, the frame is filed under Ableton.
    const DAW daw = hasMetadata && m_metadata.daw ? *m_metadata.daw : DAW::ableton;
    const Clock& clock = Clock::current();  // one call's worth of clock, both readings
    const auto uptime = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(clock.now().time_since_epoch()).count());
    // Past this point the frame counts as accepted in the throttle. The float decoding comes after
    // it, so repeated beats cost no conversion.
    if (!shouldProcessFrame(daw, header.trackName, header.beatPos, uptime)) return count(Outcome::throttled);

    // The header has checked that every magnitude is present.
    const std::size_t n = header.binCount;
    m_bins.resize(n);
    float* bins = m_bins.data();
    const bool nonFiniteBins = readBigEndianFloats(data + header.binOffset, bins, n);
    // Counts datagrams, not values: one with many NaN magnitudes adds 1.
    if (nonFiniteBins || !std::isfinite(header.beatPos)) ++m_nonFinite;
    // Converts in place: from here on `bins` holds decibels and the raw magnitudes are gone.
    const float rms = linearToDBWithRMS(bins, bins, n);

    // Points into the scratch that the next datagram overwrites.
    const LoudnessMetrics* loudness = hasMetadata ? &m_metadata.loudness : nullptr;
    const std::string_view key = header.trackName;
    const auto wallNow = clock.wallNow();

    // The stores take their own locks; applying the frame here keeps the
    // frames of one receive side in arrival order.
    const bool named = hasMetadata && m_metadata.hasDisplayName;
    // An overlong name costs only the alias; the frame itself goes on to the stores.
    if (named && m_metadata.displayName.size() > maxDisplayNameBytes) {
        ++m_nameTooLong;
    } else if (named) {
        if (hasControlCharacters(m_metadata.displayName))
            m_metadata.displayName = withControlCharactersEscaped(m_metadata.displayName);
        // An alias needs a key to attach to, and one equal to the key would add nothing.
        if (!m_metadata.displayName.empty() && !key.empty() && m_metadata.displayName != key)
            m_timeSeriesStore->setTrackAlias(key, m_metadata.displayName, daw);
    }
    // The time series is filed by track and beat, so a frame lacking either is left out of it. The
    // spectrum buffer below gets every accepted frame.
    if (!key.empty() && std::isfinite(header.beatPos) && header.beatPos >= 0)
        m_timeSeriesStore->addFrame(daw, key, header.beatPos, bins, n, loudness, wallNow);
    m_spectrumBuffer->update(daw, bins, n, loudness, key, wallNow, rms);
    return count(Outcome::accepted);
}

bool SpectrumDatagramProcessor::handleDatagram(const std::uint8_t* data, std::size_t size) {
    return process(data, size) == Outcome::accepted;
}

SpectrumDatagramProcessor::Stats SpectrumDatagramProcessor::stats() const {
    // Each counter is read on its own, so while datagrams arrive the numbers may come from
    // slightly different moments.
    Stats s;
    s.accepted = m_accepted;
    s.malformed = m_malformed;
    s.truncated = m_truncated;
    s.tooManyBins = m_tooManyBins;
    s.keyTooLong = m_keyTooLong;
    s.throttled = m_throttled;
    s.badMetadata = m_badMetadata;
    s.nameTooLong = m_nameTooLong;
    s.nonFiniteValues = m_nonFinite;
    s.evictedTracks = m_evicted;
    return s;
}

}  // namespace melko
