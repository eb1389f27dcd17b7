// The mix fixes and Channel EQ tools with "daw": "logic" against fake-logic over
// the loopback, in simulated time: the collision cut lands on the right band of
// the right track, the resonance cut takes a neutral band, the Channel EQ tools
// reach the surface, and the refusals move nothing.

#include "Analyzer/SpectrumBuffer.h"
#include "LogicToolsFixture.h"

namespace melko {
namespace {

// Base for the variants below. Each of them sets its options in its constructor, which gtest runs
// before SetUp and the test body.
struct LogicMixTools : LogicToolsFixture {
    // Every band of every track as fake-logic started it.
    void expectEQUntouched() {
        // Messages travel over the loopback, so a stray one may still be under way when a call
        // returns. The short spin lets it arrive before the gains are compared.
        test::spin(std::chrono::milliseconds(20));
        // Only the gains are compared, and exactly, so a band whose frequency or Q alone moved
        // would pass here.
        for (const auto& track : logic->tracks())
            for (const auto& band : track.eq) EXPECT_EQ(band.gainDB, 0.0) << track.name;
    }
};

struct LogicWithoutChannelEQ : LogicMixTools {
    LogicWithoutChannelEQ() { logicOptions.noChannelEQ = true; }
};

// A busy Logic: a turned Channel EQ value shows late, later than the test runs.
struct LogicPaintingLate : LogicMixTools {
    // The repaint delay and the wait the clock holds must be the same duration: the clock picks
    // out the waits to hold by their length.
    static constexpr std::chrono::milliseconds late{300};
    LogicPaintingLate() {
        logicOptions.valueRepaintDelay = late;
        clock->holdEveryWaitOf(late);
    }
};

// A Logic whose Channel EQ values stop being readable after the first turn.
struct LogicUnreadable : LogicMixTools {
    // One turn is the whole allowance: the first value turned uses it up, and the next one can no
    // longer be read.
    LogicUnreadable() { logicOptions.valuesUnreadableAfterTurns = 1; }
};

// A Logic whose Channel EQ bands stop short: gains no lower than -2 dB, frequencies
// held where they are.
struct LogicStoppingShort : LogicMixTools {
    // With this floor a cut of -3 dB ends at -2 dB, and a band at 1400 Hz stays there whatever is
    // asked.
    LogicStoppingShort() {
        logicOptions.eqGainFloorDB = -2;
        logicOptions.eqFrequencyHeld = true;
    }
};

// A resonance at bin 12 (about 2 kHz) in Logic's spectrum.
void resonanceIn(ToolRegistry& registry) {
    registry.context().analyzer = AnalyzerStores::make();
    // A flat floor at -60 dB with one bin at -30 leaves a single peak 30 dB high, so there is just
    // one candidate to cut.
    std::vector<float> bins(128, -60.0f);
    bins[12] = -30;
    registry.context().analyzer.spectrumBuffer->update(DAW::logic, bins, std::nullopt, "4711");
}

TEST_F(LogicMixTools, CollisionCutGoesToTheBandOfItsFrequencyRegion) {
    // Only the region and the track are given, so the centre, the depth of -3 dB, the Q of 1.4 and
    // the EQ band checked below are the tool's own choices.
    const Json r = call("fix_collision", {{"daw", "logic"}, {"band", "mid"}, {"track_index", 3}});
    EXPECT_EQ(r["daw"], "logic");
    EXPECT_EQ(r["track_index"], 3);
    EXPECT_EQ(r["parametric_band"], "parametric_2");
    EXPECT_EQ(r["center_frequency"], "1kHz");
    EXPECT_EQ(r["requested_cut_db"], -3.0);
    EXPECT_EQ(r["q_value"], 1.4);
    EXPECT_EQ(r["servo_result"]["band"], "parametric_2");
    EXPECT_EQ(r["servo_result"]["achieved_gain_db"], -3.0);
    EXPECT_TRUE(r["note"].get<std::string>().starts_with("Applied a Channel-EQ bell cut via the MCU servo"));
    // Tool arguments count tracks and bands from 1, the vectors from 0: track 3 is tracks()[2] and
    // parametric_2 is eq[1].
    const auto& band = logic->tracks()[2].eq[1];
    EXPECT_EQ(band.gainDB, -3.0);
    EXPECT_NEAR(band.freqHz, 1000, 40);
    EXPECT_NEAR(band.q, 1.4, 0.05);
    // The same band one track earlier must stay flat, which would catch an index that is off by
    // one.
    EXPECT_EQ(logic->tracks()[1].eq[1].gainDB, 0.0);

    struct Case {
        Json args;
        std::string band;
    };
    // The first case lets the region choose the band, the second names one and must get it. Both
    // use tracks not cut before, so an earlier cut cannot make a band count as taken.
    const std::vector<Case> cases = {
        {{{"band", "presence"}, {"track_index", 5}}, "parametric_4"},
        {{{"band", "sub_bass"}, {"track_index", 6}, {"parametric_band", "parametric_3"}}, "parametric_3"},
    };
    for (const Case& c : cases) {
        Json args = c.args;
        args["daw"] = "logic";
        EXPECT_EQ(call("fix_collision", args)["parametric_band"], c.band) << c.args.dump();
    }

    // Every band of a track carrying a cut or boost: none is free.
    for (auto& b : logic->tracks()[8].eq) b.gainDB = -2;
    // Comparing the whole object also shows that no servo result or chosen band is reported when
    // no band was free.
    EXPECT_EQ(call("fix_collision", {{"daw", "logic"}, {"band", "mid"}, {"track_index", 9}}),
              Json({{"daw", "logic"},
                    {"track_index", 9},
                    {"band", "mid"},
                    {"error", "No neutral Channel EQ band is available. Read the current EQ settings and ask which "
                              "band to revise."}}));
}

TEST_F(LogicMixTools, CollisionRefusalsMoveNothing) {
    const std::string needsTrack = "Logic fix_collision needs track_index (1-based) \u2014 the track to cut. "
                                   "get_mix_issues names the colliding tracks; pick the non-priority one.";
    struct Case {
        Json args;
        std::string error;
    };
    // The order of the checks shows in the cases: 'Mid' has no track either, yet the band is what
    // gets named, so the band is checked first and case matters. Track 40 passes the argument
    // checks and is refused only once the surface has no such track.
    const std::vector<Case> cases = {
        {{{"band", "mid"}}, needsTrack},
        {{{"band", "mid"}, {"track_index", 0}}, needsTrack},
        {{{"band", "mid"}, {"track_index", -3}}, needsTrack},
        {{{"band", "Mid"}}, "Unknown band 'Mid'. Valid: bass, brilliance, high_mid, low_mid, mid, presence, sub_bass"},
        {{{"band", "mid"}, {"track_index", 2}, {"cut_db", 6}}, "cut_db must be a cut: 0 dB or below (got 6.0)"},
        {{{"band", "mid"}, {"track_index", 40}},
         "Channel-EQ servo write failed: track_index beyond the last track on the Logic control surface. Ensure a "
         "Channel EQ is inserted on Logic track 40."},
    };
    for (const Case& c : cases) {
        Json args = c.args;
        args["daw"] = "logic";
        // These refusals come back as an ordinary result with an error key, whereas the missing
        // band further down fails the call itself.
        const Json r = call("fix_collision", args);
        EXPECT_EQ(r["daw"], "logic");
        EXPECT_EQ(r["error"], c.error) << c.args.dump();
    }
    EXPECT_EQ(failure("fix_collision", {{"daw", "logic"}}), "Missing required parameter: band");
    expectEQUntouched();

    // This comes last because the registry has no Logic client from here on. The answer then names
    // daw as the bad parameter and leaves out band and track_index.
    registry->context().logicClient.reset();
    EXPECT_EQ(call("fix_collision", {{"daw", "logic"}, {"band", "mid"}, {"track_index", 2}}),
              Json({{"daw", "logic"},
                    {"error", "Invalid parameter 'daw': Logic control is not wired up in this session (DAWManager not "
                              "initialized)."}}));
}

// The Channel EQ sits on regular tracks' strips: a master or return track named
// would be cut on the first track's strip.
TEST_F(LogicMixTools, ACollisionCutOnAMasterOrReturnTrackIsRefusedBeforeAnythingIsSent) {
    // Drops whatever arrived before the test body, so the check for an empty list below speaks
    // only of these calls.
    logic->clearReceived();
    for (const char* type : {"master", "return"}) {
        SCOPED_TRACE(type);
        // A null index stands for one left out. A valid number, the first track and no number must
        // all give the same error, so track_type decides before track_index is looked at.
        for (const Json& index : {Json(3), Json(1), Json()}) {
            Json args = {{"daw", "logic"}, {"band", "mid"}, {"track_type", type}};
            if (!index.is_null()) args["track_index"] = index;
            EXPECT_EQ(
                call("fix_collision", args),
                Json({{"daw", "logic"},
                      {"error",
                       "Invalid parameter 'track_type': the Logic Channel EQ is reached on regular tracks only"}}))
                << args.dump();
        }
    }
    // Without this pause the list could be empty merely because a message had not arrived yet.
    test::spin(std::chrono::milliseconds(20));
    EXPECT_TRUE(logic->received().empty());
    expectEQUntouched();
    // "track" is the regular track it names.
    const Json r =
        call("fix_collision", {{"daw", "logic"}, {"band", "mid"}, {"track_type", "track"}, {"track_index", 3}});
    EXPECT_EQ(r["parametric_band"], "parametric_2") << r.dump();
    EXPECT_EQ(logic->tracks()[2].eq[1].gainDB, -3.0);
    // The first track is where a cut sent to the wrong strip would land, so it is the one checked
    // for staying flat.
    EXPECT_EQ(logic->tracks()[0].eq[1].gainDB, 0.0);
}

// Three tools meet a track without the EQ and answer in three shapes: fix_collision with an error,
// set_channel_eq_band with needs_manual_insert, and fix_resonance with a status. None of them may
// change a gain.
TEST_F(LogicWithoutChannelEQ, ATrackWithoutChannelEQIsReportedNotCut) {
    const Json r = call("fix_collision", {{"daw", "logic"}, {"band", "bass"}, {"track_index", 2}});
    EXPECT_EQ(r["error"], LogicTransport::channelEQManualHint);
    EXPECT_EQ(r["band"], "bass");
    const Json read =
        call("set_channel_eq_band", {{"daw", "logic"}, {"track_index", 2}, {"band", "parametric_1"}, {"gain_db", -6}});
    EXPECT_EQ(read["needs_manual_insert"], true);
    EXPECT_FALSE(read.contains("band"));  // the read's answer: nothing was written

    // The spectrum needs a clear peak, here 40 dB above the floor, so that fix_resonance has
    // something to cut and gets as far as the missing EQ.
    registry->context().analyzer = AnalyzerStores::make();
    std::vector<float> bins(128, -60.0f);
    bins[12] = -20;
    registry->context().analyzer.spectrumBuffer->update(DAW::logic, bins, std::nullopt, "4711");
    EXPECT_EQ(call("fix_resonance", {{"daw", "logic"}, {"track_index", 2}}),
              Json({{"status", "needs_manual_insert"}, {"message", LogicTransport::channelEQManualHint}}));
    expectEQUntouched();
}

TEST_F(LogicMixTools, ResonanceCutTakesANeutralBandAtThePeak) {
    resonanceIn(*registry);
    // A band counts as neutral by its gain: at +4 dB this one is taken, and overwriting it would
    // lose the boost already there.
    logic->tracks()[1].eq[0].gainDB = 4;  // parametric_1 carries a boost: the next neutral band is used
    const Json r = call("fix_resonance", {{"daw", "logic"}, {"track_index", 2}});
    EXPECT_EQ(r["status"], "applied") << r.dump();
    EXPECT_EQ(r["applied_move"]["band"], "parametric_2");
    EXPECT_EQ(r["eq8_loaded"], false);
    // What the servo reached is the move reported; the measured one is what was asked.
    const auto& band = logic->tracks()[1].eq[1];
    // Exact equality holds because the gain reported is the one the band ended on, not the one
    // requested.
    EXPECT_EQ(r["applied_move"]["gain_db"], band.gainDB);
    EXPECT_EQ(r["applied_move"]["gain_db"], r["servo_result"]["achieved_gain_db"]);
    EXPECT_EQ(r["applied_move"]["frequency_hz"], r["servo_result"]["achieved_freq_hz"]);
    EXPECT_EQ(r["applied_move"]["q"], r["servo_result"]["achieved_q"]);
    EXPECT_EQ(r["servo_result"]["achieved_q_converged"], true);
    const double frequency = r["requested_move"]["frequency_hz"];
    // Bin 12 lies at 12 * 44100 / 256, about 2067 Hz. The tolerance of 200 Hz is a little over one
    // bin width of 172 Hz, which leaves room for an estimate between bins.
    EXPECT_NEAR(frequency, 12 * 44100.0 / 256, 200);
    // Five percent is about 103 Hz here, as the band moves in steps and need not hit the frequency
    // exactly.
    EXPECT_NEAR(band.freqHz, frequency, frequency * 0.05);
    EXPECT_NEAR(r["applied_move"]["frequency_hz"].get<double>(), frequency, frequency * 0.05);
    // Logic's spectrum stays what it was: the cut is not heard.
    EXPECT_EQ(r["verification"]["resolved"], false);
}

// The turns reach the band but their display comes too late, so the servo has no proof of success.
// The tool must then say not_reached and leave out applied_move, though the band did move.
TEST_F(LogicPaintingLate, ACutTheServoDidNotReachIsNotReportedAsApplied) {
    resonanceIn(*registry);
    const Json r = call("fix_resonance", {{"daw", "logic"}, {"track_index", 2}});
    EXPECT_EQ(r["status"], "not_reached") << r.dump();
    EXPECT_FALSE(r.contains("applied_move"));
    // The prefix ends before the first number, since the wanted frequency comes from the peak
    // estimate and is not fixed by the test.
    EXPECT_TRUE(r["message"].get<std::string>().starts_with(
        "The cut was not reached: the Logic Channel EQ servo did not converge on parametric_1 (frequency wanted "))
        << r["message"];
    // A resonance cut sets frequency, gain and Q together, so each of the three carries its own
    // flag and all are false here.
    for (const char* key : {"freq_hz", "gain_db", "q"})
        EXPECT_EQ(r["servo_result"][std::string("achieved_") + key + "_converged"], false) << key;
    EXPECT_EQ(r["requested_move"]["band"], "parametric_1");
    // The band moved, though not to the cut: the turns landed, their display did not.
    const auto& band = logic->tracks()[1].eq[0];
    EXPECT_NE(band.gainDB, 0.0);
    // Gains of a cut are negative, so greater means shallower: the servo gave up on the way and
    // did not keep turning past the target while the display stood still.
    EXPECT_GT(band.gainDB, r["requested_move"]["gain_db"].get<double>());
}

TEST_F(LogicPaintingLate, ABandSettingTheServoDidNotReachIsReportedNotReached) {
    // Only gain and Q are passed. The message must name these two and stay silent about the
    // frequency, which shows that a value left out is not turned or judged.
    const Json r = call("set_channel_eq_band",
                        {{"daw", "logic"}, {"track_index", 2}, {"band", "parametric_2"}, {"gain_db", -4}, {"q", 1.0}});
    EXPECT_EQ(r["status"], "not_reached") << r.dump();
    const std::string message = r["message"];
    EXPECT_TRUE(message.starts_with("The setting was not reached: the Logic Channel EQ servo did not converge on "
                                    "parametric_2 (gain wanted -4.00, last read "))
        << message;
    EXPECT_NE(message.find("; Q wanted 1.00, last read "), std::string::npos) << message;
    EXPECT_EQ(message.find("frequency"), std::string::npos) << message;  // not asked for
    for (const char* key : {"gain_db", "q"}) EXPECT_EQ(r[std::string("achieved_") + key + "_converged"], false) << key;
    // The turns landed, their display did not: the band moved, though not to the target.
    EXPECT_NE(logic->tracks()[1].eq[1].gainDB, 0.0);
}

TEST_F(LogicUnreadable, AValueTheSurfaceCannotShowFailsTheWriteAndSaysWhatWasTurned) {
    // The frequency is turned once and never read back; the gain cannot be read at all.
    const std::string error =
        failure("set_channel_eq_band",
                {{"daw", "logic"}, {"track_index", 3}, {"band", "parametric_2"}, {"freq_hz", 530}, {"gain_db", -6}});
    // The frequency is handled before the gain. Its one turn makes the display unreadable, so
    // 500.00, the value before the turn, is the last one known. The error reports that half-done
    // step because the band has already changed.
    EXPECT_EQ(error, "could not read gain_db of parametric_2 on the Logic control surface (its display showed "
                     "'------'), so it was not set; before it: freq_hz not reached, last read 500.00");
    const auto& band = logic->tracks()[2].eq[1];
    EXPECT_NEAR(band.freqHz, 530, 1);  // the one turn of 2 ticks, and no blind turns after it
    // A gain that cannot be read is not turned at all, since the servo would have no starting
    // point to count from.
    EXPECT_EQ(band.gainDB, 0.0);
}

// A write without a usable track must be refused, as falling back to the first track would change
// a strip nobody named. A read changes nothing, so there the fallback is allowed.
TEST_F(LogicMixTools, ChannelEQWritesNeedTheirTrackAndReadsTakeTheFirst) {
    resonanceIn(*registry);
    const std::string setText =
        "Invalid parameter 'track_index': Logic set_channel_eq_band needs track_index (1-based) \u2014 the track "
        "whose Channel EQ band to set.";
    const std::string fixText =
        "Invalid parameter 'track_index': Logic fix_resonance needs track_index (1-based) \u2014 the track to cut.";
    logic->clearReceived();
    // The string "0" must be treated like the number 0. The null at the end is not sent; it marks
    // the round in which track_index is left out.
    for (const Json& index : {Json(0), Json(-1), Json("0"), Json()}) {
        SCOPED_TRACE(index.dump());
        Json set = {{"daw", "logic"}, {"band", "parametric_4"}, {"gain_db", -7}};
        Json fix = {{"daw", "logic"}};
        if (!index.is_null()) {
            set["track_index"] = index;
            fix["track_index"] = index;
        }
        // Left out, it is missing as the schema says; given as no track, it is named so.
        const std::string missing = "Missing required parameter: track_index";
        EXPECT_EQ(failure("set_channel_eq_band", set), index.is_null() ? missing : setText);
        EXPECT_EQ(failure("fix_resonance", fix), index.is_null() ? missing : fixText);
    }
    // A master or return track would reach the first track's strip: refused whatever its number.
    const std::string regularOnly =
        "Invalid parameter 'track_type': the Logic Channel EQ is reached on regular tracks only";
    // Track number 3 would be fine on its own, so the refusal can only come from the type. The
    // read is refused too, as it would show another strip's EQ.
    for (const char* type : {"master", "return"}) {
        SCOPED_TRACE(type);
        const Json track = {{"daw", "logic"}, {"track_type", type}, {"track_index", 3}};
        Json set = track;
        set["band"] = "parametric_4";
        set["gain_db"] = -7;
        EXPECT_EQ(failure("set_channel_eq_band", set), regularOnly);
        EXPECT_EQ(failure("fix_resonance", track), regularOnly);
        EXPECT_EQ(failure("get_channel_eq", track), regularOnly);
    }
    test::spin(std::chrono::milliseconds(20));
    EXPECT_TRUE(logic->received().empty());
    expectEQUntouched();

    // Reading is no write: 0 and none read the first track.
    EXPECT_EQ(call("get_channel_eq", {{"daw", "logic"}, {"track_index", 0}})["bands"][0]["freq_hz"], 100.0);
    // Without any index the read still returns all four bands.
    EXPECT_EQ(call("get_channel_eq", {{"daw", "logic"}})["bands"].size(), 4u);
}

TEST_F(LogicStoppingShort, ACollisionCutTheServoDidNotReachIsReportedNotReached) {
    // Starting away from the usual 500 Hz shows that the last read value in the message comes from
    // the surface and not from a default.
    logic->tracks()[2].eq[1].freqHz = 1400;
    const Json r = call("fix_collision", {{"daw", "logic"}, {"band", "low_mid"}, {"track_index", 3}});
    // A cut that stops short is neither a success nor a refusal: it has a status, but no note
    // claiming a cut and no error.
    EXPECT_EQ(r["status"], "not_reached") << r.dump();
    EXPECT_FALSE(r.contains("note")) << r.dump();
    EXPECT_FALSE(r.contains("error")) << r.dump();
    EXPECT_EQ(r["parametric_band"], "parametric_2");
    const std::string message = r["message"];
    // Both misses are listed, in the order frequency and then gain, each with the wanted and the
    // last read value. The low_mid region asks for 375 Hz and the default depth for -3 dB.
    EXPECT_TRUE(message.starts_with("The cut was not reached: the Logic Channel EQ servo did not converge on "
                                    "parametric_2 (frequency wanted 375.00, last read 1400.00; gain wanted -3.00, "
                                    "last read -2.00"))
        << message;
    EXPECT_EQ(r["servo_result"]["achieved_gain_db"], -2.0);
    EXPECT_EQ(r["servo_result"]["achieved_gain_db_converged"], false);
    EXPECT_EQ(r["servo_result"]["achieved_freq_hz_converged"], false);
    // The partial cut stays in place: after a miss the band is not put back to 0 dB.
    EXPECT_EQ(logic->tracks()[2].eq[1].gainDB, -2.0);
}

// Every Logic tool reads all of its arguments before the surface moves: a refusal
// sends nothing at all, and nothing is set in a default's place.
TEST_F(LogicMixTools, EachUnreadableArgumentIsRefusedBeforeAnythingIsSent) {
    // With a usable spectrum in place, a fix_resonance refusal can come only from its arguments
    // and not from a missing peak.
    resonanceIn(*registry);
    const std::string bands = "must be parametric_1\u2026parametric_4, got ";
    const std::string setNeedsTrack =
        "Invalid parameter 'track_index': Logic set_channel_eq_band needs track_index (1-based) \u2014 the track "
        "whose Channel EQ band to set.";
    const std::string collisionNeedsTrack =
        "Logic fix_collision needs track_index (1-based) \u2014 the track to cut. get_mix_issues names the "
        "colliding tracks; pick the non-priority one.";
    const std::string track = "Invalid parameter 'track_index': must be 0 (master) or a track number from 1, got ";
    struct Case {
        const char* tool;
        Json args;
        std::string error;
    };
    const Json band = {{"track_index", 2}, {"band", "parametric_2"}, {"gain_db", -3}};
    const Json collision = {{"band", "mid"}, {"track_index", 2}};
    // Takes the arguments by value, so each case spoils its own copy of a valid set and the next
    // case starts from good values again.
    auto with = [](Json args, const char* key, const Json& value) {
        if (value.is_discarded()) args.erase(key);
        else args[key] = value;
        return args;
    };
    // A discarded value serves as the marker for a key to erase. Null could not do that, as a null
    // that is present is a case of its own with a different error.
    const Json absent = Json(Json::value_t::discarded);
    // Each case breaks one argument and leaves the required ones valid, so the error text can be
    // traced to that argument. Null, wrong types, unknown band names and numbers too large for a
    // track index such as 1e300 are all refused; none is replaced by a default.
    const std::vector<Case> cases = {
        {"set_channel_eq_band", with(band, "band", "parametric_9"),
         "Invalid parameter 'band': " + bands + "\"parametric_9\""},
        {"set_channel_eq_band", with(band, "band", "parametric_0"),
         "Invalid parameter 'band': " + bands + "\"parametric_0\""},
        {"set_channel_eq_band", with(band, "band", "x"), "Invalid parameter 'band': " + bands + "\"x\""},
        {"set_channel_eq_band", with(band, "band", 2), "Invalid parameter 'band': " + bands + "2"},
        {"set_channel_eq_band", with(band, "band", nullptr), "Invalid parameter 'band': " + bands + "null"},
        {"set_channel_eq_band", with(band, "band", absent), "Missing required parameter: band"},
        {"set_channel_eq_band", with(band, "freq_hz", "x"),
         "Invalid parameter 'freq_hz': must be a frequency in Hz, got \"x\""},
        {"set_channel_eq_band", with(band, "gain_db", nullptr),
         "Invalid parameter 'gain_db': must be a gain in dB, got null"},
        {"set_channel_eq_band", with(band, "q", Json::array({1})), "Invalid parameter 'q': must be a Q value, got [1]"},
        {"set_channel_eq_band", with(band, "track_index", "x"), setNeedsTrack},
        {"set_channel_eq_band", with(band, "track_index", 1e300),
         "Invalid parameter 'track_index': track_index 1e+300 is out of range"},
        {"get_channel_eq", {{"track_index", "x"}}, track + "\"x\""},
        {"get_channel_eq", {{"track_index", Json::object()}}, track + "{}"},
        {"probe_channel_eq", {{"track_index", nullptr}}, track + "null"},
        {"probe_channel_eq",
         {{"track_index", 1}, {"steps", "bankR"}},
         "Invalid parameter 'steps': must be a list of at most 100 steps"},
        {"fix_collision", with(collision, "parametric_band", "parametric_9"),
         "Invalid parameter 'parametric_band': " + bands + "\"parametric_9\""},
        {"fix_collision", with(collision, "parametric_band", 2), "Invalid parameter 'parametric_band': " + bands + "2"},
        {"fix_collision", with(collision, "cut_db", "x"), "Invalid parameter 'cut_db': must be a cut in dB, got \"x\""},
        {"fix_collision", with(collision, "q_value", nullptr),
         "Invalid parameter 'q_value': must be a Q value, got null"},
        {"fix_collision", with(collision, "track_index", "x"), collisionNeedsTrack},
        {"fix_resonance",
         {{"track_index", 2}, {"min_prominence_db", "x"}},
         "Invalid parameter 'min_prominence_db': must be a finite number of dB, got \"x\""},
        {"fix_resonance",
         {{"track_index", "x"}},
         "Invalid parameter 'track_index': Logic fix_resonance needs track_index (1-based) \u2014 the track to cut."},
        {"track_volume", {{"action", "set"}, {"track_index", "x"}, {"volume_db", -6}}, track + "\"x\""},
        {"track_volume",
         {{"action", "set"}, {"track_index", 2}, {"volume_db", nullptr}},
         "Invalid parameter 'volume_db': must be a level in dB (-inf for silence), got null"},
        {"track_mute", {{"action", "set"}, {"track_index", Json::array({1})}, {"mute", true}}, track + "[1]"},
        {"track_mute",
         {{"action", "set"}, {"track_index", 2}, {"mute", "maybe"}},
         "Invalid parameter 'mute': must be true or false, got \"maybe\""},
        {"track_solo",
         {{"action", "set"}, {"track_index", 2}, {"solo", nullptr}},
         "Invalid parameter 'solo': must be true or false, got null"},
        {"select_track",
         {{"track_index", 1e300}},
         "Invalid parameter 'track_index': track_index 1e+300 is out of range"},
        {"transport", {{"action", 5}}, "Invalid parameter 'action': must be a string, got 5"},
    };
    logic->clearReceived();
    for (const Case& c : cases) {
        Json args = c.args;
        args["daw"] = "logic";
        std::string outcome;
        // A refusal may arrive as a result with an error key or as an exception. Both are reduced
        // to one text, and a call that wrongly succeeds yields its whole result, which then shows
        // up in the failed comparison.
        try {
            const Json r = Json::parse(test::run(registry->execute(c.tool, args)));
            outcome = r.value("error", r.dump());
        } catch (...) {
            outcome = errorText(std::current_exception());
        }
        EXPECT_EQ(outcome, c.error) << c.tool << " " << c.args.dump();
    }
    test::spin(std::chrono::milliseconds(20));
    // One check after the loop covers all the cases: a single message from any of them makes it
    // fail.
    EXPECT_TRUE(logic->received().empty()) << logic->received().size() << " messages reached Logic";
    expectEQUntouched();
}

TEST_F(LogicMixTools, ChannelEQToolsReachTheSurfaceAndTheProbeOnlyNavigates) {
    const Json read = call("get_channel_eq", {{"daw", "logic"}, {"track_index", 3}});
    ASSERT_TRUE(read.contains("bands")) << read.dump();
    ASSERT_EQ(read["bands"].size(), 4u);
    EXPECT_EQ(read["bands"][1]["freq_hz"], 500.0);

    // The frequency is given as the string "2500" on purpose: text that reads as a number is
    // accepted, unlike the "x" refused in the test above.
    const Json set =
        call("set_channel_eq_band",
             {{"daw", "logic"}, {"track_index", 3}, {"band", "parametric_3"}, {"gain_db", -4}, {"freq_hz", "2500"}});
    EXPECT_EQ(set["achieved_gain_db"], -4.0);
    EXPECT_TRUE(set.contains("achieved_freq_hz"));
    // Q was not asked for, so no achieved value may be reported for it.
    EXPECT_FALSE(set.contains("achieved_q"));
    EXPECT_EQ(logic->tracks()[2].eq[2].gainDB, -4.0);
    EXPECT_NEAR(logic->tracks()[2].eq[2].freqHz, 2500, 100);
    EXPECT_EQ(failure("set_channel_eq_band", {{"daw", "logic"}, {"track_index", 3}, {"band", 3}, {"gain_db", -4}}),
              "Invalid parameter 'band': must be parametric_1\u2026parametric_4, got 3");

    const Json trace = call("probe_channel_eq", {{"daw", "logic"}, {"track_index", 1}, {"steps", {"bankR", "dump"}}});
    // Two steps give three entries, so the dump, second in the request, is the last one at index
    // 2.
    ASSERT_EQ(trace["trace"].size(), 3u);
    EXPECT_EQ(trace["trace"][2]["step"], "dump");
    logic->clearReceived();
    // The braces build lists of steps, the last value is a bare string. In the first list dump is
    // a valid step, but the forbidden press after it must sink the whole list before anything
    // runs.
    for (const Json& steps : {Json{"dump", "press:record"}, Json{"note:5e"}, Json{"sleep:99999999"}, Json("bankR")}) {
        const std::string error = failure("probe_channel_eq", {{"daw", "logic"}, {"track_index", 1}, {"steps", steps}});
        EXPECT_TRUE(error.starts_with("Invalid parameter 'steps': ")) << error;
    }
    test::spin(std::chrono::milliseconds(20));
    EXPECT_TRUE(logic->received().empty());
    // A press of record that slipped through could have started the transport.
    EXPECT_FALSE(logic->playing());
}

}  // namespace
}  // namespace melko
