// Note names, scales and the separation proposal, then suggest_pitch_separation
// through a registry holding only the pitch family, with a real result cache and
// the user's preferences file in the test's HOME.

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include "Analyzer/ResultCache.h"
#include "Support/Files.h"
#include "Tools/Pitch/PitchUtilities.h"
#include "Tools/ToolFamilies.h"
#include "Tools/ToolRegistry.h"
#include "common/TestSupport.h"

using namespace melko;

namespace {

using Parsed = std::optional<std::pair<std::string, std::int64_t>>;

// Gives an optional that holds a value, so a table row can be compared directly with what
// parseNoteString returns, std::nullopt included.
Parsed note(const char* name, std::int64_t octave) {
    return std::make_pair(std::string(name), octave);
}

// Each tuple is track name, note text and track type, in that order. All three are plain text, so
// a swapped pair would compile and only show as a wrong proposal.
std::vector<TrackPitchInfo> tracks(std::initializer_list<std::tuple<const char*, const char*, const char*>> list) {
    std::vector<TrackPitchInfo> out;
    for (const auto& [name, noteText, type] : list) out.push_back({name, noteText, type});
    return out;
}

// Reduces each assignment to "track=note". One comparison of the lists then checks the notes and
// also the order in which the tracks were served.
std::vector<std::string> suggested(const std::vector<PitchAssignment>& assignments) {
    std::vector<std::string> out;
    for (const auto& a : assignments) out.push_back(a.trackName + "=" + a.suggestedNote);
    return out;
}

}  // namespace

// The letter may be lower case and sharps come back as flats, so " c#3\t" gives Db 3. Spaces and
// tabs around the text are dropped but a newline is not. The accidental must be a lower-case b or
// #, which is why "DB4" fails while "db0" parses, and an octave is required.
TEST(PitchUtilities, NotesParseToCanonicalNamesAndNothingElseDoes) {
    const std::vector<std::pair<std::string, Parsed>> cases = {
        {"A4", note("A", 4)},
        {" c#3\t", note("Db", 3)},
        {"bb2", note("Bb", 2)},
        {"A-1", note("A", -1)},
        {"Cb4", note("B", 4)},  // the written octave stays
        {"db0", note("Db", 0)},
        {"E#3", std::nullopt},
        {"C", std::nullopt},
        {"44", std::nullopt},
        {"C+1", std::nullopt},
        {"C-", std::nullopt},
        {"C 4", std::nullopt},
        {"", std::nullopt},
        {"DB4", std::nullopt},
        {"C4\n", std::nullopt},
        {"C99999999999999999999", std::nullopt},  // beyond 64 bits
        {"C999999999", std::nullopt},             // a frequency no double holds
        {"C-1000000000000000000", std::nullopt},  // a MIDI number beyond 64 bits
        {"C-99999999", note("C", -99999999)},     // far down, but 0 Hz is a number
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parseNoteString(text), expected) << "«" << text << "»";

    // Text that is no known note name comes back unchanged instead of failing, so a caller can't
    // tell from the result alone whether the name was valid.
    EXPECT_EQ(canonicalNoteName("DB"), "DB");
    EXPECT_EQ(canonicalNoteName(""), "");
    EXPECT_EQ(canonicalNoteName("a#"), "Bb");
    EXPECT_EQ(canonicalNoteName("E#"), "E#");
    EXPECT_EQ(formatNoteString("C#", -1), "Db-1");
    EXPECT_DOUBLE_EQ(noteToFrequency("A", 4), 440.0);
    EXPECT_NEAR(noteToFrequency("C#", 4), noteToFrequency("Db", 4), 1e-12);
    // The MIDI number is twelve times the octave plus one, plus the note's place counted from C,
    // so C-1 is 0 and C4 is 60. An unknown name counts as place 0: H4 gives 60 just as C4 does.
    // The frequency does tell them apart, being 0 for an unknown name.
    EXPECT_EQ(midiNoteNumber("C", -1), 0);
    EXPECT_EQ(midiNoteNumber("H", 4), 60);
    EXPECT_EQ(noteToFrequency("H", 4), 0.0);
    EXPECT_EQ(noteAliases().size(), 19u);
}

TEST(PitchUtilities, ScalesPrioritiesAndMechanisms) {
    EXPECT_EQ(scaleNotes("A", ScaleType::pentatonicMinor), (std::vector<std::string>{"A", "C", "D", "E", "G"}));
    // Natural minor adds 0, 2, 3, 5, 7, 8 and 10 semitones to the root. F# is turned into Gb
    // first, and the count wraps after B, so 6 + 7 = 13 becomes 1, which is Db.
    EXPECT_EQ(scaleNotes("F#", ScaleType::naturalMinor),
              (std::vector<std::string>{"Gb", "Ab", "A", "B", "Db", "D", "E"}));
    // An unknown root gives an empty scale, which suggestPitchSeparation turns into an empty
    // proposal further down.
    EXPECT_TRUE(scaleNotes("H", ScaleType::major).empty());
    EXPECT_EQ(scaleTypeFromRaw("dorian"), std::nullopt);
    EXPECT_EQ(scaleTypeFromRaw("natural_minor"), ScaleType::naturalMinor);
    // The lower number is served first. A bass word outranks a kick word, so "Sub Kick" and "Kick
    // Bass" both score 0 while a plain kick scores 1, whatever its case. "Custom Pad" scores the
    // same 2 as "Floor Tom"; its first word contains the letters "tom".
    const std::vector<std::pair<const char*, int>> priorities = {{"Sub Kick", 0},   {"Kick Bass", 0}, {"KICK", 1},
                                                                 {"Custom Pad", 2}, {"Floor Tom", 2}, {"Lead", 3}};
    for (const auto& [name, priority] : priorities) EXPECT_EQ(trackPriority(name), priority) << name;
    EXPECT_EQ(mechanismForTrackType("MIDI"), PitchMechanism::midiTranspose);
    EXPECT_EQ(mechanismForTrackType("drum_rack"), PitchMechanism::drumRackTranspose);
    // A type that is not recognised, the empty one included, falls back to the frequency shifter.
    EXPECT_EQ(mechanismForTrackType(""), PitchMechanism::frequencyShifter);
}

// Tracks collide when their note names match, whatever the octave: E3 and E4 form one group.
// Inside a group the priority decides who chooses first. A bass gets the root, a kick the fifth,
// and other tracks the first scale note still free. A moved track keeps its written octave.
TEST(PitchUtilities, CollidingGroupsTakeFreeScaleNotesInTheOrderTheirNoteFirstOccurs) {
    struct Case {
        const char* label;
        std::vector<TrackPitchInfo> tracks;
        ScaleType scale;
        std::vector<std::string> expected;
    };
    // In the first row the C group is served first: Sub Bass takes C and Kick takes G. The E group
    // then walks C D E F G A B past those two, so Pad gets D3 and Lead E4. With the groups
    // swapped, Pad takes C3 and Lead D4, and Sub Bass still gets the root C1, although Pad already
    // uses that name.
    const std::vector<Case> cases = {
        {"root and fifth, then the free notes",
         tracks(
             {{"Sub Bass", "C1", "midi"}, {"Kick", "C1", "drum_rack"}, {"Pad", "E3", "audio"}, {"Lead", "E4", "midi"}}),
         ScaleType::major,
         {"Sub Bass=C1", "Kick=G1", "Pad=D3", "Lead=E4"}},
        {"the group met first chooses first",
         tracks(
             {{"Pad", "E3", "audio"}, {"Lead", "E4", "midi"}, {"Sub Bass", "C1", "midi"}, {"Kick", "C1", "drum_rack"}}),
         ScaleType::major,
         {"Pad=C3", "Lead=D4", "Sub Bass=C1", "Kick=G1"}},
        {"two plain tracks both move",
         tracks({{"Pad A", "E3", "audio"}, {"Pad B", "E3", "audio"}}),
         ScaleType::major,
         {"Pad A=C3", "Pad B=D3"}},
        {"a lone track holds its degree",
         tracks({{"Keys", "D3", "midi"}, {"Pad A", "F3", "audio"}, {"Pad B", "F3", "audio"}}),
         ScaleType::major,
         {"Keys=D3", "Pad A=C3", "Pad B=E3"}},
        {"the bass goes first whatever the input order",
         tracks({{"Kick", "C1", "drum_rack"}, {"Bass", "C1", "midi"}}),
         ScaleType::pentatonicMinor,
         {"Bass=C1", "Kick=G1"}},
        {"two basses share the root",
         tracks({{"Bass", "A1", "midi"}, {"Sub Bass", "A0", "midi"}}),
         ScaleType::major,
         {"Bass=C1", "Sub Bass=C0"}},
        {"unparsable notes and tracks drop out",
         tracks({{"Odd", "E#3", "midi"}, {"Empty", "", "midi"}, {"Big", "C99999999999999999999", "midi"}}),
         ScaleType::major,
         {}},
    };
    // The label is printed with a failure because the compared lists don't say which row they
    // belong to.
    for (const Case& c : cases)
        EXPECT_EQ(suggested(suggestPitchSeparation(c.tracks, "C", c.scale)), c.expected) << c.label;

    // Eight on one note: seven scale degrees, then cycling from the root.
    std::vector<TrackPitchInfo> eight;
    // Other tracks walk the scale from the root, so these take C3, D3, E3, F3, G3, A3 and B3, and
    // the eighth finds nothing free.
    for (int i = 0; i < 8; ++i) eight.push_back({"Pad " + std::to_string(i), "E3", "audio"});
    const auto cycled = suggestPitchSeparation(eight, "C", ScaleType::major);
    ASSERT_EQ(cycled.size(), 8u);
    EXPECT_EQ(cycled[6].suggestedNote, "B3");
    EXPECT_EQ(cycled[7].suggestedNote, "C3");
    EXPECT_EQ(cycled[7].reasoning, "All scale degrees occupied; cycling to C.");
    // The shift is counted from the track's current note, not from the previous suggestion: E3 is
    // MIDI 52 and C3 is 48, which makes -4.
    EXPECT_EQ(cycled[7].shiftSemitones, -4);
    EXPECT_TRUE(suggestPitchSeparation(eight, "H", ScaleType::major).empty());
    EXPECT_TRUE(suggestPitchSeparation(eight, "", ScaleType::major).empty());
}

// Holds a registry with the pitch family and a result cache that the test and the tool share. Each
// test gets a fresh cache with one stored analysis, whose id the tool demands before it looks at
// the tracks.
class PitchTool : public ::testing::Test {
protected:
    void SetUp() override {
        registry.context().analyzer.resultCache = cache;
        registerPitchTools(registry, registry.context());
        // An empty collision will do, since the proposals tested here are worked out from the
        // tracks argument. The analysis only has to be found under its id.
        id = cache->store(CrossTrackCollision{}, {});
    }
    // A refused argument arrives as an exception. Turning it into text with the "error: " prefix
    // lets one table compare refusals and ordinary replies.
    std::string call(Json args) {
        try {
            return test::run(registry.execute("suggest_pitch_separation", std::move(args)));
        } catch (const std::exception& e) {
            return std::string("error: ") + e.what();
        }
    }
    // Parsing throws on a reply that starts with "error: ", so this is for calls that are expected
    // to answer with JSON.
    Json callJson(Json args) { return Json::parse(call(std::move(args))); }
    // The directory has to exist before the file can be written. A failed ASSERT leaves only this
    // helper, not the test that called it, which then goes on with the preferences it had.
    void writePreferences(const std::string& text) {
        ASSERT_TRUE(ensurePrivateDirectory(configDirectory()));
        ASSERT_TRUE(writeFileAtomically(configDirectory() + "/preferences.json", QByteArray::fromStdString(text)));
    }

    // The fixture keeps its own pointer, so the cache survives when a test clears the one in the
    // registry's context.
    std::shared_ptr<ResultCache> cache = std::make_shared<ResultCache>();
    ToolRegistry registry{nullptr, "test"};
    std::string id;
};

TEST_F(PitchTool, KickAndBassOnOneNoteAsTheModelReadsThem) {
    // The kick is listed first on purpose: the bass must still come first in the assignments and
    // keep C1, while the kick moves.
    const Json tracksArg = Json::array({{{"name", "Kick"}, {"current_note", "C1"}, {"type", "drum_rack"}},
                                        {{"name", "Bass"}, {"current_note", "C1"}, {"type", "midi"}}});
    const Json r = callJson({{"analysis_id", id}, {"tracks", tracksArg}, {"key", "C"}});
    // Without a scale_type the tool uses the minor pentatonic: C plus 0, 3, 5, 7 and 10 semitones.
    EXPECT_EQ(r["scale_info"],
              Json({{"key", "C"}, {"notes", {"C", "Eb", "F", "G", "Bb"}}, {"scale_type", "pentatonic_minor"}}));
    ASSERT_EQ(r["assignments"].size(), 2u);
    EXPECT_EQ(r["assignments"][0]["track_name"], "Bass");
    // A track that stays where it is still gets its parameters, with a shift of 0, so a reader of
    // the reply need not handle a missing field.
    EXPECT_EQ(r["assignments"][0]["device_params"], Json({{"transpose_semitones", 0}}));
    EXPECT_EQ(r["assignments"][1]["suggested_note"], "G1");
    // From C1 up to G1 is 7 semitones. The drum rack form also names the parameter to turn, which
    // the MIDI form leaves out.
    EXPECT_EQ(r["assignments"][1]["device_params"], Json({{"param_name", "Transpose"}, {"transpose_semitones", 7}}));
    EXPECT_EQ(r["assignments"][1]["mechanism"], "drum_rack_transpose");
    EXPECT_TRUE(
        r["application_guide"].get<std::string>().starts_with("How to apply pitch separation:\n\nMIDI Transpose: "
                                                              "Select the MIDI clip(s) \u2192 Clip View"));
    EXPECT_NE(r["application_guide"].get<std::string>().find("Set Mode to \"Shift\", Coarse"), std::string::npos);

    // An audio kick moves by a frequency shifter, in whole and hundredth hertz.
    Json audio = tracksArg;
    audio[0]["type"] = "audio";
    const Json kick = callJson({{"analysis_id", id}, {"tracks", audio}, {"key", "C"}})["assignments"][1];
    EXPECT_EQ(kick["mechanism"], "frequency_shifter");
    // Frequencies are rounded to hundredths in the reply, so exact comparison works. C1 is about
    // 32.703 Hz and G1 about 48.999 Hz. Their distance of 16.296 becomes 16.3, split into 16
    // coarse and 0.3 fine.
    EXPECT_EQ(kick["current_freq_hz"], 32.7);
    EXPECT_EQ(kick["suggested_freq_hz"], 49.0);
    EXPECT_EQ(kick["shift_hz"], 16.3);
    EXPECT_EQ(kick["device_params"],
              Json({{"coarse_hz", 16.0}, {"fine_hz", 0.3}, {"device_name", "Frequency Shifter"}, {"mode", "Shift"}}));
}

TEST_F(PitchTool, KeyFromArgumentsThenPreferencesThenC) {
    const Json lone = Json::array({{{"name", "Pad"}, {"current_note", "E3"}, {"type", "audio"}}});
    // Lays the extra fields over a valid call, so each check below differs from the others only in
    // the field it names.
    auto infoFor = [&](Json extra) {
        Json args = {{"analysis_id", id}, {"tracks", lone}};
        for (auto it = extra.begin(); it != extra.end(); ++it) args[it.key()] = it.value();
        return callJson(args)["scale_info"];
    };
    // This must come before the first write, since it shows the fallback when there are no
    // preferences.
    EXPECT_EQ(infoFor(Json::object())["key"], "C");
    writePreferences(R"({"preferredSounds": [], "commonKeys": ["A", "E"], "notes": []})");
    // The first entry of commonKeys decides: the notes are those of A, not of E.
    EXPECT_EQ(infoFor(Json::object())["notes"], Json({"A", "C", "D", "E", "G"}));
    // The reply repeats the key as it was typed, while the notes use the canonical flat spelling.
    EXPECT_EQ(infoFor({{"key", "c#"}})["key"], "c#");
    EXPECT_EQ(infoFor({{"key", "c#"}})["notes"][0], "Db");
    EXPECT_EQ(infoFor({{"key", 7}})["key"], "A");  // not text: the preferences decide
    // An unknown scale type is replaced by the default and not refused, and the reply names the
    // scale that was really used.
    EXPECT_EQ(infoFor({{"scale_type", "dorian"}})["scale_type"], "pentatonic_minor");
    // A key given as text is final even when it names no note. It doesn't fall back to the
    // preferences, and the empty lists are the answer.
    const Json none = callJson({{"analysis_id", id}, {"tracks", lone}, {"key", "H"}});
    EXPECT_EQ(none["assignments"], Json::array());
    EXPECT_EQ(none["scale_info"]["notes"], Json::array());
    // Preferences that can't be parsed count as none, so the key drops back to C and the call
    // still succeeds.
    writePreferences("[not json");
    EXPECT_EQ(infoFor(Json::object())["key"], "C");
}

TEST_F(PitchTool, RefusalsAndBadTracks) {
    const Json good = Json::array({{{"name", "Pad"}, {"current_note", "E3"}, {"type", "audio"}}});
    struct Case {
        Json args;
        std::string outcome;
    };
    // Refusals come in two forms. A missing or malformed argument is thrown and shows the "error:
    // " prefix, while an unknown analysis or a list without a usable track is answered as a JSON
    // object. In the last row one track lacks its type and the other has a number for a name; both
    // are dropped, and the empty remainder is the error.
    const std::vector<Case> cases = {
        {{{"tracks", good}}, "error: Missing required parameter: analysis_id"},
        {{{"analysis_id", "nope"}, {"tracks", good}},
         R"({"error":"Analysis 'nope' not found or expired. Run get_mix_issues again."})"},
        {{{"analysis_id", id}}, "error: Missing required parameter: tracks"},
        // Given, they are not missing: what they must be is said.
        {{{"analysis_id", id}, {"tracks", good[0]}},
         "error: Invalid parameter 'tracks': must be a list of track objects, got " +
             ToolRegistry::shownValue(good[0])},
        {{{"analysis_id", id}, {"tracks", Json::array()}},
         "error: Invalid parameter 'tracks': must be a list of track objects, got []"},
        {{{"analysis_id", id}, {"tracks", {"Pad", "E3"}}},
         R"(error: Invalid parameter 'tracks': must be a list of track objects, got ["Pad","E3"])"},
        {{{"analysis_id", id},
          {"tracks",
           {{{"name", "Pad"}, {"current_note", "E3"}}, {{"name", 3}, {"current_note", "E3"}, {"type", "midi"}}}}},
         R"({"error":"No valid tracks provided. Each track needs name, current_note, and type."})"},
    };
    for (const Case& c : cases) EXPECT_EQ(call(c.args), c.outcome) << c.args.dump();

    // The tool looks the cache up at call time, so clearing it after registration is noticed. The
    // arguments are valid, so only the missing cache can explain the reply.
    registry.context().analyzer.resultCache.reset();
    EXPECT_EQ(call({{"analysis_id", id}, {"tracks", good}}),
              R"({"error": "Analyzer not initialized. Run setup_melko first."})");
}
