/*
 * Checks the path of a datagram from raw bytes to the two stores. The processor reads an OSC
 * header with address, type tags, beat and magnitudes, then optional JSON metadata, and passes a
 * frame it accepts to the SpectrumBuffer and the TimeSeriesStore. Bad headers, overlong keys and
 * repeated beats are refused and counted; bad metadata costs a frame only its metadata. State
 * carried from one datagram to the next covers throttle times, display names and the set of tracks
 * known per DAW, so most tests build a fresh Intake for each case.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "AnalyzerSim.h"
#include "AnalyzerTestSupport.h"
#include "Support/Json.h"
#include "Analyzer/SpectrumBuffer.h"
#include "Analyzer/SpectrumDatagramProcessor.h"
#include "Analyzer/TimeSeriesStore.h"

using namespace melko;
using Processor = SpectrumDatagramProcessor;

namespace {

// The order of the members matters: scoped takes the clock, and the processor takes the buffer and
// the store, so each must be declared after what it is built from. The buffer and the store are
// shared, which lets a test look at what the processor wrote.
struct Intake {
    std::shared_ptr<test::ManualClock> clock = std::make_shared<test::ManualClock>();
    ScopedClock scoped{clock};
    std::shared_ptr<SpectrumBuffer> buffer = std::make_shared<SpectrumBuffer>(44100, 2048);
    std::shared_ptr<TimeSeriesStore> store = std::make_shared<TimeSeriesStore>();
    Processor processor{buffer, store};

    bool send(const std::string& bytes) { return processor.handleDatagram(bytes); }
};

// A magnitude of 0.001 reads as 0 dB after conversion, so the default bins are well inside the
// clamped range.
std::string datagram(const std::string& key, float beat, std::size_t bins = 4,
                     const std::optional<std::string>& meta = std::nullopt) {
    return sim::buildDatagram(key, beat, std::vector<float>(bins, 0.001f), meta);
}

// Hand-built message: address, raw tag string, then `floats` zero floats.
std::string raw(const std::string& address, const std::string& tags, std::size_t floats) {
    // An OSC string ends in a NUL and is padded to a multiple of four bytes. "/t" thus takes 4
    // bytes, and an address of 4 characters takes 8, since the NUL comes before the padding.
    std::string out = address;
    out.push_back('\0');
    while (out.size() % 4) out.push_back('\0');
    // The tags are copied as given, comma included, so a caller can build a wrong tag string as
    // well as a right one.
    out += tags;
    out.push_back('\0');
    while (out.size() % 4) out.push_back('\0');
    out.append(4 * floats, '\0');
    return out;
}

}  // namespace

TEST(SpectrumDatagramProcessor, HeaderDefectsAreRejectedAndCounted) {
    const std::string good = datagram("t", 1.0f);
    struct Case {
        const char* name;
        std::string bytes;
        bool accepted;
        bool keyTooLong = false;  // refused for its key alone
    };
    std::string noComma = good;
    // The address "/t" fills the first four bytes with its padding, so index 4 is where the comma
    // of the tag string stands.
    noComma[4] = 'x';
    std::string noTagNul = "/t\0\0,ffff";
    // The first float is the beat, so one f alone carries no magnitudes, and 4097 f mean a beat
    // and 4096 bins, the most that is taken. Literals with a NUL inside are given an explicit
    // length, because the string constructor would otherwise stop at the first NUL. The tags must
    // start at a multiple of four, and letters other than f are passed over.
    const Case cases[] = {
        {"empty", "", false},
        {"eight bytes", good.substr(0, 8), false},
        {"no NUL at all", std::string(32, 'a'), false},
        {"no comma at T", noComma, false},
        {"tag string without NUL", std::string("/t\0\0,fff", 8) + "f", false},
        {"one f only", raw("/t", ",f", 1), false},
        {"ends inside the magnitudes", good.substr(0, good.size() - 2), false},
        {"4097 f", raw("/t", "," + std::string(4097, 'f'), 4097), true},
        {"4098 f", raw("/t", "," + std::string(4098, 'f'), 4098), false},
        {"misaligned (tags at 3)", std::string("/t\0,ff\0", 7) + std::string(8, '\0'), false},
        {"other tag letters are ignored", raw("/t", ",fif", 3), true},
        {"a key of 1024 bytes", datagram(std::string(1024, 'k'), 1.0f), true},
        {"a key of 1025 bytes", datagram(std::string(1025, 'k'), 1.0f), false, true},
        {"a key of 64 KiB", datagram(std::string(65536, 'k'), 1.0f), false, true},
        {"valid", good, true},
    };
    for (const auto& c : cases) {
        // A new Intake per case keeps the counters at zero and the throttle empty, so cases with
        // the same key and beat do not disturb each other.
        Intake in;
        EXPECT_EQ(in.send(c.bytes), c.accepted) << c.name;
        const auto s = in.processor.stats();
        // A datagram is counted exactly once, as accepted or under one of the reasons for refusal.
        EXPECT_EQ(s.accepted + s.rejected(), 1u) << c.name;
        EXPECT_EQ(s.keyTooLong, c.keyTooLong ? 1u : 0u) << c.name;
        if (!c.accepted) {
            // A refused datagram leaves no trace in either store, so a half-read frame cannot be
            // seen.
            EXPECT_FALSE(in.buffer->hasData()) << c.name;
            EXPECT_EQ(in.store->frameCount(), 0) << c.name;
        }
    }
    Intake in;
    ASSERT_TRUE(in.send(raw("/t", "," + std::string(4097, 'f'), 4097)));
    // The floats are zero, so the beat is 0 and the frame lies in the range 0 to 1. One of the
    // 4097 floats is the beat, which leaves 4096 bins.
    EXPECT_EQ(in.store->getFramesInRange("t", DAW::ableton, 0, 1).at(0).bins.size(), 4096u);
}

TEST(SpectrumDatagramProcessor, TrackKeyComesAfterTheFirstSlash) {
    Intake in;
    ASSERT_TRUE(in.send(datagram("a/b", 1.0f)));
    // Only the first slash is cut off, so a key may contain slashes of its own.
    EXPECT_EQ(in.store->listTracks(DAW::ableton), std::vector<std::string>{"a/b"});

    // No slash: the buffer takes it, the store does not, and it throttles under "<unknown>".
    Intake bare;
    const std::string noSlash = raw("xyz", ",ff", 2);
    EXPECT_TRUE(bare.send(noSlash));
    EXPECT_TRUE(bare.buffer->hasData());
    EXPECT_EQ(bare.store->frameCount(), 0);
    // Both datagrams carry beat 0, so the second counts as a repeat even though the track has no
    // key.
    EXPECT_FALSE(bare.send(noSlash));
}

TEST(SpectrumDatagramProcessor, MagnitudesBecomeClampedDecibels) {
    // The scale puts 0.001 at 0 dB, that is 20 * log10(m) + 60, limited to -120 and 6. So 1e-9
    // lands right on the floor, 2.0 would be about 66 and is cut to 6, and infinity also goes to
    // 6. NaN and negative values have no level and go to the floor.
    const std::pair<float, float> cases[] = {
        {0.0f, -120.0f},
        {1e-13f, -120.0f},
        {0.001f, 0.0f},
        {2.0f, 6.0f},
        {-1.0f, -120.0f},
        {std::numeric_limits<float>::quiet_NaN(), -120.0f},
        {std::numeric_limits<float>::infinity(), 6.0f},
        {1e-9f, -120.0f},
    };
    for (auto [m, db] : cases) EXPECT_NEAR(Processor::linearToDB(m), db, 1e-4) << m;

    Intake in;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    ASSERT_TRUE(in.send(sim::buildDatagram("t", 2.0f, {0.001f, nan, 2.0f})));
    const auto snap = in.buffer->get(DAW::ableton);
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->bins, (std::vector<float>{0.0f, -120.0f, 6.0f}));
    // The NaN is replaced by the floor and counted, and the frame is still accepted. The buffer
    // would refuse a frame with a NaN in it, so the replacement has to happen before the update.
    EXPECT_EQ(in.processor.stats().nonFiniteValues, 1u);
}

TEST(SpectrumDatagramProcessor, RepeatedBeatIsThrottledForFourSeconds) {
    Intake in;
    EXPECT_TRUE(in.send(datagram("t", 12.0f)));
    // Beats are compared with a small tolerance: a difference of 0.00005 is the same beat, one of
    // 0.001 is a new one.
    EXPECT_FALSE(in.send(datagram("t", 12.00005f)));
    EXPECT_TRUE(in.send(datagram("u", 12.0f)));  // another track has its own entry
    EXPECT_TRUE(in.send(datagram("t", 12.001f)));
    in.clock->advance(std::chrono::milliseconds(3999));
    // 3999 ms after the last accepted frame the beat is still blocked; one more millisecond makes
    // the four seconds full.
    EXPECT_FALSE(in.send(datagram("t", 12.001f)));
    in.clock->advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(in.send(datagram("t", 12.001f)));
    EXPECT_FALSE(in.send(datagram("t", 12.001f)));  // the four seconds start again
    // The three are the near-equal beat, the one at 3999 ms and the one right after the restart.
    EXPECT_EQ(in.processor.stats().throttled, 3u);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN is not equal to itself, so a plain comparison would let such a beat through each time.
    // It has to be treated as a repeat of itself.
    EXPECT_TRUE(in.send(datagram("n", nan)));
    EXPECT_FALSE(in.send(datagram("n", nan)));
    EXPECT_TRUE(in.send(datagram("n", 0.0f)));
    // The range finds the frame at beat 0 and not the one whose beat is NaN.
    EXPECT_EQ(in.store->getFramesInRange("n", DAW::ableton, 0, 1).size(), 1u);

    // The clock has not moved since this beat was last taken, so it passes only because reset
    // forgets the throttle.
    in.processor.reset();
    EXPECT_TRUE(in.send(datagram("t", 12.001f)));
}

TEST(SpectrumDatagramProcessor, MetadataIsReadLeniently) {
    struct Case {
        const char* name;
        std::string meta;
        DAW daw;
        bool hasLoudness;
    };
    // Only the exact text "logic" selects Logic; another spelling or type falls back to Ableton. A
    // JSON object yields a loudness value even when it holds no loudness field, while an array,
    // broken JSON and an empty string yield none. The frame itself is taken in all six cases.
    const Case cases[] = {
        {"logic", R"({"daw":"logic","lufs_i":-12})", DAW::logic, true},
        {"capital L", R"({"daw":"Logic"})", DAW::ableton, true},
        {"number daw", R"({"daw":3})", DAW::ableton, true},
        {"array", R"([1,2])", DAW::ableton, false},
        {"invalid JSON", R"({"daw":)", DAW::ableton, false},
        {"empty", "", DAW::ableton, false},
    };
    for (const auto& c : cases) {
        Intake in;
        ASSERT_TRUE(in.send(datagram("t", 1.0f, 4, c.meta))) << c.name;
        const auto snap = in.buffer->get(c.daw);
        ASSERT_TRUE(snap) << c.name;
        EXPECT_EQ(snap->loudness.has_value(), c.hasLoudness) << c.name;
    }
    Intake in;
    // The fraction of 4410.7 is cut off, not rounded, and a number written as a string is not
    // taken for a number.
    ASSERT_TRUE(in.send(datagram("t", 1.0f, 4, R"({"samples_analyzed":4410.7,"lufs_i":"-3","sample_rate":48000})")));
    const auto loud = in.buffer->get(DAW::ableton)->loudness;
    ASSERT_TRUE(loud);
    EXPECT_EQ(loud->samplesAnalyzed, 4410);
    EXPECT_FALSE(loud->integratedLUFS);
    EXPECT_EQ(in.buffer->get(DAW::ableton)->sampleRate, 48000);

    // A string argument without its NUL: accepted, no loudness.
    std::string cut = sim::buildDatagram("t", 3.0f, {0.001f}, std::string(R"({"lufs_i":-1})"));
    while (!cut.empty() && cut.back() == '\0') cut.pop_back();
    // Beat 3 differs from the beat 1 sent before, so the throttle does not get in the way.
    ASSERT_TRUE(in.send(cut));
    EXPECT_FALSE(in.buffer->get(DAW::ableton)->loudness);
    // Unusable metadata is counted by itself and does not make the datagram a rejected one. The
    // first frame's metadata was fine, so the count is 1.
    EXPECT_EQ(in.processor.stats().badMetadata, 1u);
}

TEST(SpectrumDatagramProcessor, FlatAndGeneralMetadataReadAlike) {
    // The first cases take the fast flat reader, the others fall back to the
    // general parser; both must give the same fields.
    struct Case {
        const char* meta;
        std::optional<double> lufs;
        std::optional<std::int64_t> samples;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {R"({"lufs_i":-3,"lufs_i":"x","samples_analyzed":-0,"track_display_name":"Bass"})", std::nullopt, 0, "Bass"},
        {R"( { "lufs_i" : -1.5e1 , "samples_analyzed" : 12 } )", -15.0, 12, std::nullopt},
        {R"({"lufs_i":"1","samples_analyzed":99999999999999999999,"track_display_name":"B\u0061ss"})", std::nullopt,
         std::nullopt, "Bass"},
        {R"({"lufs_i":-2,"nested":{"a":[1,2]},"track_display_name":null})", -2.0, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const std::string d = datagram("t", 1.0f, 1, std::string(c.meta));
        // Reading takes two steps: the header tells where the metadata starts, and the second call
        // needs that offset along with the same bytes.
        auto header = Processor::parseOSCHeader(reinterpret_cast<const std::uint8_t*>(d.data()), d.size());
        ASSERT_TRUE(header) << c.meta;
        auto meta = Processor::parseOSCMetadata(reinterpret_cast<const std::uint8_t*>(d.data()), d.size(),
                                                header->metadataOffset);
        ASSERT_TRUE(meta && meta->loudness) << c.meta;
        EXPECT_EQ(meta->loudness->integratedLUFS, c.lufs) << c.meta;
        EXPECT_EQ(meta->loudness->samplesAnalyzed, c.samples) << c.meta;
        EXPECT_EQ(meta->trackDisplayName, c.name) << c.meta;
    }
    for (const char* bad :
         {R"({"a":1e400})", R"({"a":1,})", R"({"a":01})", R"({"a":1} x)", R"({"a":-})", R"({"a":1.})"}) {
        // These texts are refused as a whole, with no fields kept from the part before the error.
        // 1e400 is beyond the largest double; the others break the JSON grammar with a trailing
        // comma, a leading zero, text after the object, or a number that lacks digits.
        const std::string d = datagram("t", 1.0f, 1, std::string(bad));
        auto header = Processor::parseOSCHeader(reinterpret_cast<const std::uint8_t*>(d.data()), d.size());
        EXPECT_FALSE(Processor::parseOSCMetadata(reinterpret_cast<const std::uint8_t*>(d.data()), d.size(),
                                                 header->metadataOffset))
            << bad;
    }
}

// The metadata runs to the NUL that ends its OSC string, and is UTF-8 throughout:
// read in one pass, white space before the NUL is allowed, text after it is not
// the metadata's, and a byte sequence that is not UTF-8 (in a name or a key) makes
// it unusable, as no NUL at all does.
TEST(SpectrumDatagramProcessor, MetadataEndsAtItsNulAndIsUtf8Throughout) {
    const auto read = [](std::string d) {
        auto header = Processor::parseOSCHeader(reinterpret_cast<const std::uint8_t*>(d.data()), d.size());
        return Processor::parseOSCMetadata(reinterpret_cast<const std::uint8_t*>(d.data()), d.size(),
                                           header->metadataOffset);
    };
    const std::string plain = datagram("t", 1.0f, 1, R"({"track_display_name":"Bass"})");
    // Removing the padding also removes the NUL itself, so the string has no end within the
    // datagram.
    std::string unended = plain;
    while (!unended.empty() && unended.back() == '\0') unended.pop_back();
    // The extra text comes after the NUL and its padding. A reader that ran to the end of the
    // datagram would meet a second object there.
    std::string beyond = plain;
    beyond += "{\"track_display_name\":\"Other\"}";
    // The byte FF cannot occur in UTF-8, and C3 opens a two-byte character whose second byte is
    // missing here. In "B\xFFss" the hex escape ends before the s, as s is no hex digit.
    const struct {
        const char* name;
        std::string bytes;
        std::optional<std::string> displayName;  // none: the metadata is unusable
    } cases[] = {
        {"plain", plain, "Bass"},
        {"white space before the NUL", datagram("t", 1.0f, 1, "{\"track_display_name\":\"Bass\"} \n\t"), "Bass"},
        {"text after the NUL", beyond, "Bass"},
        {"no NUL", unended, std::nullopt},
        {"a name beyond ASCII", datagram("t", 1.0f, 1, "{\"track_display_name\":\"B\xC3\xA4ss \xF0\x9F\x8E\xB8\"}"),
         "B\xC3\xA4ss \xF0\x9F\x8E\xB8"},
        {"a name that is not UTF-8", datagram("t", 1.0f, 1, "{\"track_display_name\":\"B\xFFss\"}"), std::nullopt},
        {"a cut sequence in a name", datagram("t", 1.0f, 1, "{\"track_display_name\":\"B\xC3\"}"), std::nullopt},
        {"a key that is not UTF-8", datagram("t", 1.0f, 1, "{\"k\xFF\":1,\"track_display_name\":\"Bass\"}"),
         std::nullopt},
    };
    for (const auto& c : cases) {
        const auto meta = read(c.bytes);
        // Checked first and fatally, so a case that should be unusable cannot pass by merely
        // skipping the comparison below.
        ASSERT_EQ(meta.has_value(), c.displayName.has_value()) << c.name;
        if (meta) {
            EXPECT_EQ(meta->trackDisplayName, c.displayName) << c.name;
        }
    }
}

TEST(SpectrumDatagramProcessor, DisplayNameSetsAnAliasForLaterFrames) {
    Intake in;
    ASSERT_TRUE(in.send(datagram("12345", 1.0f, 4, R"({"track_display_name":"Bass"})")));
    ASSERT_TRUE(in.send(datagram("777", 1.0f, 4, R"({"track_display_name":"777"})")));
    ASSERT_TRUE(in.send(datagram("888", 1.0f, 4, R"({"track_display_name":""})")));
    // The first track is listed by its name and no longer as 12345. A name equal to the key, or an
    // empty one, leaves the key in use. The list is in sorted order, with digits before letters.
    EXPECT_EQ(in.store->listTracks(DAW::ableton), (std::vector<std::string>{"777", "888", "Bass"}));
}

// A name is kept, and so listed and logged, with its control characters shown as
// escapes: a line break, a carriage return or a terminal's escape code in a track's
// key or display name starts no line of its own in a report.
TEST(SpectrumDatagramProcessor, ControlCharactersInANameAreKeptEscaped) {
    // The C1 control U+0085 arrives as the two bytes C2 85 and is shown as one escape, so
    // characters are judged after decoding and not byte by byte. The accented letter in the last
    // case begins with the byte C3 and stays as it is.
    const struct {
        const char* what;
        std::string key;
        std::optional<std::string> name;
        std::string listed;
    } cases[] = {
        {"a line break in the key", "Kick\nInjected line", std::nullopt, "Kick\\nInjected line"},
        {"an escape code in the key", "Bass\x1b[31m", std::nullopt, "Bass\\u001B[31m"},
        {"a C1 control in the key", "Pad\xc2\x85", std::nullopt, "Pad\\u0085"},
        {"a carriage return and a tab in the display name", "42", "Vox\r\tLead", "Vox\\r\\tLead"},
        {"nothing to escape", "Kick \xc3\xa9", std::nullopt, "Kick \xc3\xa9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Intake in;
        // Building the metadata with dump writes the control characters as JSON escapes. Placed
        // raw in the string they would make the JSON invalid, and the name would never reach the
        // step under test.
        const std::optional<std::string> meta =
            c.name ? std::optional(Json{{"track_display_name", *c.name}}.dump()) : std::nullopt;
        ASSERT_TRUE(in.send(datagram(c.key, 1.0f, 4, meta)));
        EXPECT_EQ(in.store->listTracks(DAW::ableton), std::vector<std::string>{c.listed});
        // Later frames of the same key go to the same track.
        ASSERT_TRUE(in.send(datagram(c.key, 2.0f, 4, meta)));
        // If the escaped form were not used for lookups too, the second frame would open a second
        // track.
        EXPECT_EQ(in.store->listTracks(DAW::ableton).size(), 1u);
    }
}

TEST(SpectrumDatagramProcessor, ADisplayNameBeyondTheBoundIsNotUsedAndCounted) {
    const auto named = [](const std::string& key, const std::string& name) {
        return datagram(key, 1.0f, 4, Json{{"track_display_name", name}}.dump());
    };
    Intake in;
    // A name of exactly the maximum length is still used; the limit counts bytes.
    const std::string longest(Processor::maxDisplayNameBytes, 'n');
    ASSERT_TRUE(in.send(named("1", longest)));
    // One byte more: the frame is still taken, under its key.
    ASSERT_TRUE(in.send(named("2", longest + "n")));
    // The frame with the overlong name is filed under its key "2". The name is not shortened,
    // since two long names with the same start would then become one track.
    EXPECT_EQ(in.store->listTracks(DAW::ableton), (std::vector<std::string>{"2", longest}));
    EXPECT_EQ(in.processor.stats().nameTooLong, 1u);
    EXPECT_EQ(in.processor.stats().accepted, 2u);

    // A flood of long names, each under its own key: what the store keeps, and so
    // what a listing holds, stays as small as the keys.
    Intake flood;
    // The number added behind this text makes the 600 names differ, and all of them are over the
    // limit.
    const std::string name(2 * Processor::maxDisplayNameBytes, 'x');
    for (int k = 0; k < 600; ++k) ASSERT_TRUE(flood.send(named("id" + std::to_string(k), name + std::to_string(k))));
    EXPECT_EQ(flood.processor.stats().nameTooLong, 600u);
    const std::vector<std::string> tracks = flood.store->listTracks(DAW::ableton);
    // 600 keys are more than the limit on tracks, so the list is cut to that limit as well.
    EXPECT_EQ(tracks.size(), Processor::maxTracksPerDAW);
    // The longest key is "id" with three digits, 5 bytes; anything longer would mean that a
    // refused name had been kept.
    for (const std::string& track : tracks) EXPECT_TRUE(track.starts_with("id") && track.size() <= 5) << track.size();
}

TEST(SpectrumDatagramProcessor, LoudnessMetricsDictionaryAndLufs) {
    LoudnessMetrics m;
    m.samplesAnalyzed = 4410;
    // Only fields that are set appear, so an empty value gives an empty object and not null, which
    // would compare differently.
    EXPECT_EQ(m.dictionary(), Json({{"samples_analyzed", 4410}}));
    EXPECT_TRUE(m.dictionary()["samples_analyzed"].is_number_integer());
    EXPECT_EQ(LoudnessMetrics{}.dictionary(), Json::object());
    // An energy of 1 has a logarithm of 0, which leaves just the offset of -0.691.
    EXPECT_NEAR(LoudnessMetrics::lufs(1.0), -0.691, 1e-12);
    // Without the floor this would be -240.691, and an energy of zero would give minus infinity.
    EXPECT_EQ(LoudnessMetrics::lufs(1e-24), -120.0);
    EXPECT_EQ(LoudnessMetrics::lufs(0.0), -120.0);
}

TEST(SpectrumDatagramProcessor, FlatReaderNumbersAndNamesMatchTheGeneralParser) {
    // Numbers and names of every length around the eight-byte steps of the flat
    // reader; each must read exactly as the general JSON parser reads it.
    const auto read = [](const std::string& meta) {
        const std::string d = datagram("t", 1.0f, 1, meta);
        auto header = Processor::parseOSCHeader(reinterpret_cast<const std::uint8_t*>(d.data()), d.size());
        return Processor::parseOSCMetadata(reinterpret_cast<const std::uint8_t*>(d.data()), d.size(),
                                           header->metadataOffset);
    };
    // The fixed texts cover signs, both spellings of the exponent, many digits and values near the
    // largest double. The loop below adds runs of 1 to 20 digits, which puts numbers on both sides
    // of the 8-byte and 16-byte marks.
    std::vector<std::string> numbers = {"0",
                                        "-0",
                                        "7",
                                        "0.5",
                                        "-0.000123",
                                        "1e3",
                                        "2.5E-7",
                                        "123456789012345678",
                                        "0.04374815016590398",
                                        "-14.123456789",
                                        "1.7976931348623157e308",
                                        "0.000000000000000000000001",
                                        "12345678.87654321",
                                        "44100.0"};
    for (int digits = 1; digits <= 20; ++digits) {
        std::string whole, fraction = "0.";
        for (int i = 0; i < digits; ++i) {
            // The digits run from 1 to 9 and never include 0, since JSON forbids a leading zero in
            // a whole number. At 20 digits the value, 18642975318642975318, no longer fits an
            // unsigned 64-bit integer and is read as a double.
            whole.push_back(static_cast<char>('1' + (i * 7) % 9));
            fraction.push_back(static_cast<char>('0' + (i * 3) % 10));
        }
        numbers.push_back(whole);
        numbers.push_back("-" + fraction);
        numbers.push_back(whole + "." + whole + "e-" + std::to_string(digits));
    }
    for (const auto& n : numbers) {
        const auto meta = read(R"({"lufs_i":)" + n + R"(,"samples_analyzed":)" + n + "}");
        ASSERT_TRUE(meta && meta->loudness) << n;
        const Json value = Json::parse(n);
        // The comparison is exact, so the fast reader has to round to the very same double as the
        // general parser; a difference in the last bit fails.
        EXPECT_EQ(meta->loudness->integratedLUFS, std::optional<double>(value.get<double>())) << n;
        if (value.is_number_integer() && !value.is_number_unsigned()) {
            EXPECT_EQ(meta->loudness->samplesAnalyzed, value.get<std::int64_t>()) << n;
        }
    }
    for (std::size_t length = 0; length <= 20; ++length) {
        std::string name;
        for (std::size_t i = 0; i < length; ++i) name.push_back(static_cast<char>('a' + i % 26));
        auto meta = read(R"({"track_display_name":")" + name + R"("})");
        ASSERT_TRUE(meta) << length;
        EXPECT_EQ(meta->trackDisplayName, name) << length;
        // An escape or a raw control character at any position: the general
        // parser decides (the escape is decoded, the control character refused).
        if (length == 0) continue;
        // Moving the odd character through all positions places it at the start, in the middle and
        // at the end of an eight-byte step, and also in the remainder that does not fill one.
        for (std::size_t at = 0; at < length; ++at) {
            std::string escaped = name;
            // One letter becomes six characters, so the text grows by five bytes while the decoded
            // name keeps its length. The expected name therefore has "A" at the same index.
            escaped.replace(at, 1, "\\u0041");
            meta = read(R"({"track_display_name":")" + escaped + R"("})");
            ASSERT_TRUE(meta) << escaped;
            std::string expected = name;
            expected[at] = 'A';
            EXPECT_EQ(meta->trackDisplayName, expected) << escaped;
            std::string control = name;
            // JSON does not allow a raw tab inside a string, so the whole metadata is refused and
            // not just the name.
            control[at] = '\t';
            EXPECT_FALSE(read(R"({"track_display_name":")" + control + R"("})")) << at;
        }
    }
}

TEST(SpectrumDatagramProcessor, NewTracksBeyondTheLimitDropTheOneHeardFromLongestAgo) {
    // Taking the limit from the processor keeps the test valid when the limit changes, as long as
    // it leaves room for id0, t1 and t2.
    constexpr std::size_t limit = Processor::maxTracksPerDAW;
    Intake in;
    // "id0" reaches the series under its display name; all keys reach the buffer.
    ASSERT_TRUE(in.send(datagram("id0", 1.0f, 4, R"({"track_display_name":"Lead"})")));
    // Counting from 1 makes limit - 1 tracks, which together with id0 fill the limit exactly. The
    // clock stands still meanwhile, so among these tracks the order of arrival decides which is
    // the stalest.
    for (std::size_t k = 1; k < limit; ++k) ASSERT_TRUE(in.send(datagram("t" + std::to_string(k), 1.0f)));
    // A Logic track of the same name does not count against Live's tracks.
    ASSERT_TRUE(in.send(datagram("t1", 1.0f, 4, R"({"daw":"logic"})")));
    // "t1" is heard from again, so "id0" is now the stalest.
    in.clock->advance(std::chrono::seconds(5));
    // Beat 2 and not 1, so this is a new frame for t1 in any case. It must move t1 to the back of
    // the line without counting as a new track.
    ASSERT_TRUE(in.send(datagram("t1", 2.0f)));
    EXPECT_EQ(in.processor.trackCount(DAW::ableton), limit);
    EXPECT_EQ(in.processor.stats().evictedTracks, 0u);

    ASSERT_TRUE(in.send(datagram("new1", 1.0f)));
    EXPECT_EQ(in.processor.stats().evictedTracks, 1u);
    EXPECT_EQ(in.processor.trackCount(DAW::ableton), limit);
    // The buffer knows this track by its key and the series by its display name. Dropping it must
    // therefore go through the alias; using the key for both would leave "Lead" behind in the
    // store.
    EXPECT_FALSE(in.buffer->getTrack(DAW::ableton, "id0"));
    EXPECT_FALSE(in.store->getBeatRange("Lead", DAW::ableton));
    EXPECT_TRUE(in.buffer->getTrack(DAW::ableton, "t1"));
    // Tracks are told apart by DAW as well as by key, so dropping tracks of one DAW leaves the
    // same key of the other alone.
    EXPECT_TRUE(in.buffer->getTrack(DAW::logic, "t1"));

    // The next new one drops "t2", the stalest after that, from every store.
    ASSERT_TRUE(in.send(datagram("new2", 1.0f)));
    EXPECT_FALSE(in.buffer->getTrack(DAW::ableton, "t2"));
    EXPECT_FALSE(in.store->getBeatRange("t2", DAW::ableton));
    EXPECT_TRUE(in.store->getBeatRange("new2", DAW::ableton));
    // The list of the series stays at the limit too, so dropping works on both stores in step.
    EXPECT_EQ(in.store->listTracks(DAW::ableton).size(), limit);
    EXPECT_EQ(in.processor.stats().evictedTracks, 2u);

    // A dropped track that comes back is a new track again, with its throttle forgotten.
    ASSERT_TRUE(in.send(datagram("t2", 1.0f)));
    EXPECT_TRUE(in.store->getBeatRange("t2", DAW::ableton));
    // The return of t2 finds the limit full and pushes out a third track, since a dropped track
    // has no place held for it.
    EXPECT_EQ(in.processor.stats().evictedTracks, 3u);
}
