// The fader taper and the servo loop on a scripted channel in simulated time.

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>
#include <QLoggingCategory>

#include "Logic/LogicFaderTaper.h"
#include "Logic/LogicServo.h"
#include "common/LogCapture.h"
#include "common/TestSupport.h"
#include "fakes/SimulatedClock.h"

namespace melko {
namespace {

// Positions run from 0 to 16383 for -70 to 6 dB, with values outside clamped and those between
// anchors interpolated. From -70 (0) to -48 (2340), -60 lies 10/22 of the way: 1063.6, rounded to
// 1064. At 3 dB the exact 15211.5 rounds up to 15212. NaN ends at the top position, not the
// bottom.
TEST(LogicFaderTaperTest, DecibelsToPositions) {
    struct Case {
        double db;
        int raw;
    };
    const Case cases[] = {{-80, 0},
                          {-70, 0},
                          {-60, 1064},
                          {-48, 2340},
                          {-9, 10530},
                          {-3, 12870},
                          {0, 14040},
                          {3, 15212},
                          {6, 16383},
                          {10, 16383},
                          {std::numeric_limits<double>::quiet_NaN(), 16383},
                          {-std::numeric_limits<double>::infinity(), 0}};
    for (const Case& c : cases) EXPECT_EQ(LogicFaderTaper::value14FromDB(c.db), c.raw) << c.db;
}

TEST(LogicFaderTaperTest, PositionsToDecibels) {
    struct Case {
        int raw;
        double db;
    };
    const Case cases[] = {{0, -70.0},   {-5, -70.0},  {2340, -48.0}, {12870, -3.0},
                          {14040, 0.0}, {16383, 6.0}, {20000, 6.0}};
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(LogicFaderTaper::dbFromValue14(c.raw), c.db) << c.raw;
    // The lowest segment spans 22 dB over 2340 positions, so one position is worth about 0.0094
    // dB.
    EXPECT_NEAR(LogicFaderTaper::dbFromValue14(1), -69.9906, 1e-4);
    // Going to decibels and back must return each anchor's exact position, so rounding may not
    // shift it by even one.
    for (const auto& anchor : LogicFaderTaper::anchors)
        EXPECT_EQ(LogicFaderTaper::value14FromDB(LogicFaderTaper::dbFromValue14(anchor.raw)), anchor.raw);
}

// A knob that moves `step` per tick between `low` and `high`, shown rounded to
// `shown`; its settle advances the simulated clock.
class ScriptedChannel : public ServoChannel {
public:
    // The clock is held by reference and must outlive the channel.
    ScriptedChannel(test::SimulatedClock& clock, double value, double step, double shown)
        : m_clock(clock), m_value(value), m_step(step), m_shown(shown) {}

    // Records the request before moving, so a stuck knob still shows what the servo asked for. The
    // clamp stops the knob at its ends, as a real one would.
    QCoro::Task<void> nudge(int ticks) override {
        nudges.push_back(ticks);
        if (!stuck) m_value = std::clamp(m_value + ticks * m_step, low, high);
        co_return;
    }
    QCoro::Task<std::optional<double>> read() override {
        ++reads;
        // The read is counted first, so unreadableAfter = 0 fails from the very first read and 1
        // lets one through. The miss wins over readOverride.
        if (unreadableAfter >= 0 && reads > unreadableAfter && (readableAgainAfter < 0 || reads <= readableAgainAfter))
            co_return std::nullopt;
        if (readOverride) co_return *readOverride;
        // Divides by 1/shown instead of multiplying by shown: 3 / 10 gives exactly the double 0.3,
        // while 3 * 0.1 does not. Tests can then compare readings exactly.
        co_return std::round(m_value / m_shown) / (1.0 / m_shown);
    }
    // The one place where a channel moves simulated time, so a loop's timeout is spent in settles.
    QCoro::Task<void> settle() override {
        m_clock.advance(std::chrono::milliseconds(120));
        co_return;
    }

    std::vector<int> nudges;
    int reads = 0;
    int unreadableAfter = -1;
    int readableAgainAfter = -1;  // with unreadableAfter: reads from this one on read again
    std::optional<double> readOverride;
    bool stuck = false;
    double low = -24, high = 24;

private:
    test::SimulatedClock& m_clock;
    double m_value, m_step, m_shown;
};

// The clock is declared before the servo, which takes its address, and so is also destroyed after
// it.
struct ServoFixture : ::testing::Test {
    test::SimulatedClock clock;
    LogicServo servo{&clock};

    // The seed acts as a first guess of ticks per unit of value: 2 matches a knob with a step of
    // 0.5. The floor is the smallest error that counts as arrived.
    ServoResult converge(ServoChannel& channel, double target, double seed = 2, double floor = 0.05,
                         int maxIterations = 30, int timeoutMs = 10000) {
        return test::run(servo.converge(channel, target, seed, floor, maxIterations, timeoutMs));
    }
};

TEST_F(ServoFixture, ConvergesOnAQuantisedKnob) {
    test::LogCapture logs;
    ScriptedChannel channel(clock, 0, 0.5, 0.1);
    const ServoResult result = converge(channel, -7.3);
    EXPECT_TRUE(result.converged);
    // The knob can stop at -7.5 or -7.0, and neither is within the 0.05 floor of -7.3. The loop
    // has to settle for the nearer stop, 0.2 away.
    EXPECT_NEAR(result.achieved, -7.5, 0.26);  // within half a step
    // The first move is capped at 8 ticks and reaches -4.0, so one iteration cannot be enough.
    EXPECT_GE(result.iterations, 2);
    EXPECT_LE(result.iterations, 4);
    EXPECT_EQ(channel.nudges.front(), -8);  // capped at 8 ticks
    // Its debug line is off unless the logging rules ask for it.
    EXPECT_EQ(logs.count("servo quantum"), 0);
}

TEST_F(ServoFixture, WritesOneDebugLineALoopWhenTheRulesAskForIt) {
    QLoggingCategory::setFilterRules(QStringLiteral("app.melko.LogicServo.debug=true"));
    // Filter rules are process-wide; the destructor removes them on every way out of the test, so
    // later tests do not log at debug level.
    struct Reset {
        ~Reset() { QLoggingCategory::setFilterRules(QString()); }
    } reset;
    test::LogCapture logs;
    ScriptedChannel channel(clock, 0, 0.5, 0.1);
    EXPECT_TRUE(converge(channel, -7.3).converged);
    // One line for the whole loop, at debug level: the first measured move only.
    EXPECT_EQ(logs.count("servo quantum"), 1);
    EXPECT_TRUE(logs.containsAt(QtDebugMsg, "servo quantum\u2248"));
}

TEST_F(ServoFixture, StartingStates) {
    {
        ScriptedChannel channel(clock, 3.0, 0.5, 0.1);
        // The reading is 0.02 from the target, inside the 0.05 floor, so it converges with no
        // iteration.
        EXPECT_EQ(converge(channel, 3.02), (ServoResult{3.0, 0, true}));
        EXPECT_TRUE(channel.nudges.empty());
    }
    {
        ScriptedChannel channel(clock, 0, 0.5, 0.1);
        channel.unreadableAfter = 0;
        const ServoResult result = converge(channel, 3.0);
        // With no reading at all there is no value to report, so achieved is NaN. NaN never equals
        // itself, hence the checks field by field.
        EXPECT_TRUE(std::isnan(result.achieved));
        EXPECT_EQ(result.iterations, 0);
        EXPECT_FALSE(result.converged);
        EXPECT_TRUE(channel.nudges.empty());
    }
    {
        ScriptedChannel channel(clock, 0, 0.5, 0.1);
        // With no iterations or no time allowed, the start value is still read and reported, but
        // the knob is not turned.
        EXPECT_EQ(converge(channel, 3.0, 2, 0.05, 0), (ServoResult{0, 0, false}));
        EXPECT_EQ(converge(channel, 3.0, 2, 0.05, 10, 0), (ServoResult{0, 0, false}));
        EXPECT_TRUE(channel.nudges.empty());
    }
    {
        ScriptedChannel channel(clock, 0, 0.5, 0.1);
        converge(channel, 3.0, 0, 0.05, 1);
        EXPECT_EQ(channel.nudges, (std::vector<int>{1}));  // seed 0 still moves one tick
    }
}

TEST_F(ServoFixture, StuckAndUnreadableChannelsEnd) {
    ScriptedChannel stuck(clock, 0, 0.5, 0.1);
    stuck.stuck = true;
    // A reading that does not change after a turn ends the loop at once instead of using up all 30
    // iterations.
    EXPECT_EQ(converge(stuck, 5.0), (ServoResult{0, 1, false}));

    ScriptedChannel unreadable(clock, 0, 0.5, 0.1);
    unreadable.unreadableAfter = 1;
    const ServoResult result = converge(unreadable, 5.0, 2, 0.05, 6);
    EXPECT_EQ(result.iterations, 6);
    // The last good reading is reported, although the knob itself has moved on to 4.0.
    EXPECT_EQ(result.achieved, 0);
    EXPECT_FALSE(result.converged);
    // One turn, then only reads: an unread turn is not followed by more turns.
    EXPECT_EQ(unreadable.nudges, (std::vector<int>{8}));
    // One read before the loop and one in each of the six iterations.
    EXPECT_EQ(unreadable.reads, 7);

    // A display that reads again after a miss: the loop goes on from what it reads.
    ScriptedChannel blinking(clock, 0, 0.5, 0.1);
    blinking.unreadableAfter = 1;
    // Reads 2 and 3 miss and read 4 shows 4.0, the result of the first turn.
    blinking.readableAgainAfter = 3;
    const ServoResult back = converge(blinking, 5.0);
    EXPECT_TRUE(back.converged);
    EXPECT_NEAR(back.achieved, 5.0, 0.26);
    EXPECT_EQ(blinking.nudges.front(), 8);
    EXPECT_EQ(blinking.nudges.size(), 2u);  // 8 ticks to 4.0, then 2 more to 5.0
}

TEST_F(ServoFixture, NonFiniteTargetsAndReadingsGiveNoTicks) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // A non-finite distance has no valid tick count, and converting one to int is undefined in
    // C++. The start reading is still returned.
    for (double target : {nan, inf, -inf}) {
        ScriptedChannel channel(clock, 2.0, 0.5, 0.1);
        EXPECT_EQ(converge(channel, target), (ServoResult{2.0, 0, false})) << target;
        EXPECT_TRUE(channel.nudges.empty());
    }
    ScriptedChannel minusInfinity(clock, 2.0, 0.5, 0.1);
    minusInfinity.readOverride = -inf;  // "-oo" on the display
    const ServoResult result = converge(minusInfinity, 0.0);
    // An infinite reading is treated like a missing one: NaN and no turn.
    EXPECT_TRUE(std::isnan(result.achieved));
    EXPECT_TRUE(minusInfinity.nudges.empty());
}

TEST_F(ServoFixture, TimeoutEndsTheLoop) {
    ScriptedChannel channel(clock, -24, 0.01, 0.01);
    // Eight ticks of 0.01 move 0.08 a turn, so the 48 units would take 600 turns. That is below
    // the limit of 1000 iterations, which leaves the 1000 ms timeout to end the loop: eight
    // settles make 960 ms, nine 1080.
    const ServoResult result = converge(channel, 24, 100, 0.001, 1000, 1000);
    EXPECT_FALSE(result.converged);
    EXPECT_EQ(result.iterations, 9);  // 120 ms a settle: the ninth passes 1000 ms
}

}  // namespace
}  // namespace melko
