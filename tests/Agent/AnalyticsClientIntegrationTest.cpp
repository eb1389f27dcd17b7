// The analytics client against a local intake that records each batch, its
// flush timer shortened.
#include <gtest/gtest.h>

#include "Agent/Analytics.h"
#include "Agent/ProductAnalyticsClient.h"
#include "FakeProvider.h"
#include "Support/Clock.h"
#include "Support/Json.h"
#include "common/TestSupport.h"

namespace melko {
namespace {

// The flush timer's 15 s pass in 750 ms; shorter waits, the request's 10 s
// time-out among them, keep real time, so a loaded machine cannot end a send
// before the intake has it.
class FlushesSoonClock : public Clock {
public:
    // Only waits of 15 s or more are shortened. The bound includes 15 s itself, because that is
    // the interval configuration() hands the client: 15 s / 20 is 750 ms, while a 10 s wait goes
    // to the base class as it is.
    std::chrono::milliseconds realInterval(Duration d) const override {
        if (d >= std::chrono::seconds(15)) return Clock::realInterval(d / 20);
        return Clock::realInterval(d);
    }
};

class AnalyticsClientTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs against an intake
    // that did not start. The start also comes before any call of configuration(), which reads the
    // intake's base URL.
    void SetUp() override { ASSERT_GT(m_intake.start(), 0); }

    // The interval is in seconds. Its default of 15 is just long enough for FlushesSoonClock to
    // shorten it; a default below that would pass in real time and slow the tests that wait for
    // the timer.
    ProductAnalyticsClient::Configuration configuration(int batchSize = 20, double interval = 15) const {
        ProductAnalyticsClient::Configuration c;
        // The base URL brings its own trailing slash, so the path requested is "/v1/events", the
        // one batches() filters on and the tests script replies for.
        c.endpoint = QUrl(QString::fromStdString(m_intake.baseUrl() + "v1/events"));
        c.anonymousID = std::string(32, 'a');
        c.sessionID = "S";
        c.appVersion = "1.0.4";
        c.osVersion = "debian 12";
        c.batchSize = batchSize;
        c.flushInterval = interval;
        return c;
    }

    // The batches received so far, each as its list of event names.
    std::vector<std::vector<std::string>> batches() const {
        std::vector<std::vector<std::string>> out;
        for (const auto& r : m_intake.requests()) {
            if (r.path != "/v1/events") continue;
            std::vector<std::string> names;
            const auto body = parseJson(r.body);
            if (body && body->contains("events"))
                for (const auto& e : (*body)["events"]) names.push_back(e.value("name", "?"));
            // Added even when the body did not parse or had no events, so the size of the result
            // counts requests, and a malformed batch shows up as an empty list instead of
            // vanishing.
            out.push_back(names);
        }
        return out;
    }

    static void trackLaunches(ProductAnalyticsClient& client, int n) {
        for (int i = 0; i < n; ++i) client.track(ProductAnalyticsEvent::appLaunched());
    }

    // Declared before m_intake, so it is constructed first and destroyed last: the clock outlives
    // the intake.
    ScopedClock m_clock{std::make_shared<FlushesSoonClock>()};
    fake::FakeProvider m_intake;
};

TEST_F(AnalyticsClientTest, AFullBatchGoesAtOnceAndTheRestWaitsForTheFirstTimer) {
    ProductAnalyticsClient client(configuration());
    trackLaunches(client, 19);
    // Nineteen events are one short of the batch of 20, so nothing has gone yet and only the timer
    // started by the first event is pending.
    EXPECT_TRUE(client.isFlushScheduled());
    client.track(ProductAnalyticsEvent::chatMessageSent());
    // Checked with no wait in between: the 20th event empties the buffer inside track() itself.
    EXPECT_EQ(client.bufferedCount(), 0u);
    client.track(ProductAnalyticsEvent::appLaunched());  // the 21st: no new timer
    EXPECT_TRUE(client.isFlushScheduled());
    ASSERT_TRUE(test::waitUntil([&] { return batches().size() == 2; }));
    // Events 1 to 20 make the first batch, with the chat message last because order is kept. Event
    // 21 travels alone in the second, sent when the timer fires.
    const auto sent = batches();
    EXPECT_EQ(sent[0].size(), 20u);
    EXPECT_EQ(sent[0].back(), "chat_message_sent");
    EXPECT_EQ(sent[1], std::vector<std::string>{"app_launched"});
    // The batch as the intake received it.
    const auto request = m_intake.requests().front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("content-type"), "application/json");
    EXPECT_FALSE(request.hasHeader("authorization"));
    const auto body = parseJson(request.body);
    ASSERT_TRUE(body);
    EXPECT_EQ((*body)["source"], "app");
    EXPECT_EQ((*body)["schema_version"], 1);
    EXPECT_EQ((*body)["events"][0]["anonymous_id"], std::string(32, 'a'));
    EXPECT_EQ(request.body.find("\": "), std::string::npos);  // compact
}

TEST_F(AnalyticsClientTest, TimersAndFlushesSendOnlyWhatIsBuffered) {
    ProductAnalyticsClient client(configuration());
    client.track(ProductAnalyticsEvent::appLaunched());
    // An explicit flush takes the buffered event and cancels the timer that event had started, so
    // the timer cannot fire later on an empty buffer.
    client.flush();
    EXPECT_FALSE(client.isFlushScheduled());
    ASSERT_TRUE(test::waitUntil([&] { return batches().size() == 1; }));
    client.flush();  // empty: nothing
    client.track(ProductAnalyticsEvent::screenViewed(ProductAnalyticsScreen::chat));
    EXPECT_TRUE(client.isFlushScheduled());
    ASSERT_TRUE(test::waitUntil([&] { return batches().size() == 2; })) << "the timer of 15 program seconds sending";
    // The timer fires once. It is started again by the next event tracked, not by its own firing.
    EXPECT_FALSE(client.isFlushScheduled());
    client.setEnabled(false);
    client.track(ProductAnalyticsEvent::appLaunched());
    client.flush();
    // A batch that should not be sent can only be found missing after it has had time to arrive.
    // The count stays at two: one from flush(), one from the timer.
    test::spin(std::chrono::milliseconds(300));
    EXPECT_EQ(batches().size(), 2u);
    EXPECT_EQ(client.bufferedCount(), 0u);
}

TEST_F(AnalyticsClientTest, SwitchingOffDropsTheBufferAndCancelsSends) {
    // Program time at a hundredth of real time: at the fixture's pace the stalled
    // send's 10 s time-out ends it 500 ms after it went out, and on a loaded machine
    // that can come before the look that finds it still in flight.
    ScopedClock slow(std::make_shared<ScaledClock>(0.01));
    fake::ScriptedReply stalled;
    stalled.status = 204;
    // The answer is held back for a minute, so the send stays open while the test looks at it.
    stalled.headDelayMs = 60000;
    m_intake.serve("/v1/events", stalled);
    ProductAnalyticsClient client(configuration(1));
    client.track(ProductAnalyticsEvent::appLaunched());
    // The intake records a request before it answers, so the batch counts as received while the
    // client still has its send in flight.
    ASSERT_TRUE(test::waitUntil([&] { return batches().size() == 1; }));
    EXPECT_EQ(client.sendsInFlight(), 1u);
    // A second client with the default batch of 20 keeps its single event in the buffer. Together
    // the two clients cover both places an event can be when the switch goes off.
    ProductAnalyticsClient buffered(configuration());
    buffered.track(ProductAnalyticsEvent::appLaunched());
    buffered.setEnabled(false);
    EXPECT_EQ(buffered.bufferedCount(), 0u);
    EXPECT_FALSE(buffered.isFlushScheduled());
    client.setEnabled(false);
    EXPECT_EQ(client.sendsInFlight(), 0u);
    // Switching back on does not bring the dropped event back.
    buffered.setEnabled(true);
    EXPECT_EQ(buffered.bufferedCount(), 0u);
    test::spin(std::chrono::milliseconds(300));
    EXPECT_EQ(batches().size(), 1u);
}

TEST_F(AnalyticsClientTest, BadLimitsAreMadeSafe) {
    struct Case {
        int batchSize;
        double interval;
        int expectedBatch;
        double expectedInterval;
    };
    // Batch sizes below 1 become 1, and a negative or NaN interval becomes 0. NaN needs its own
    // row because every ordered comparison with it is false, so a test for "less than zero" would
    // let it through.
    const Case cases[] = {{0, 15, 1, 15}, {-3, 15, 1, 15}, {20, -1, 20, 0}, {20, std::nan(""), 20, 0}};
    for (const auto& c : cases) {
        ProductAnalyticsClient client(configuration(c.batchSize, c.interval));
        EXPECT_EQ(client.batchSize(), c.expectedBatch);
        EXPECT_EQ(client.flushInterval(), c.expectedInterval);
    }
    // A requested size of 0 acts as 1, so two launches arrive as two batches instead of waiting
    // for the timer.
    ProductAnalyticsClient single(configuration(0));
    trackLaunches(single, 2);
    ASSERT_TRUE(test::waitUntil([&] { return batches().size() == 2; }));
}

TEST_F(AnalyticsClientTest, AnswersOutsideTwoHundredsAreNotRetried) {
    for (int status : {204, 301, 404, 500}) {
        fake::ScriptedReply reply;
        reply.status = status;
        reply.chunks = {""};
        m_intake.serve("/v1/events", reply);
        // The intake is shared by the four rounds and its requests add up, so each round counts
        // from where the last one ended.
        const std::size_t before = batches().size();
        ProductAnalyticsClient client(configuration(1));
        client.track(ProductAnalyticsEvent::appLaunched());
        ASSERT_TRUE(test::waitUntil([&] { return client.sendsInFlight() == 0; })) << status;
        // The send is over by now. The extra wait gives a retry time to show, or a followed
        // redirect in the 301 round, and the empty buffer below shows that the refused event was
        // not put back.
        test::spin(std::chrono::milliseconds(200));
        EXPECT_EQ(batches().size(), before + 1) << status;
        EXPECT_EQ(client.bufferedCount(), 0u);
    }
}

TEST_F(AnalyticsClientTest, TheQuitFlushWaitsForItsSendButNotForever) {
    ScopedClock realTime(nullptr);  // the limit of 2 s is the point here
    fake::ScriptedReply slow;
    slow.status = 204;
    // 100 ms is well inside the 2 s limit, so the wait ends because the send finished.
    slow.headDelayMs = 100;
    m_intake.serve("/v1/events", slow);
    Analytics analytics(
        Analytics::Options{false, [this] { return std::make_unique<ProductAnalyticsClient>(configuration()); }});
    analytics.track(ProductAnalyticsEvent::appLaunched());
    test::run(analytics.flushAndWait(std::chrono::seconds(2)));
    EXPECT_EQ(analytics.existingClient()->sendsInFlight(), 0u);
    EXPECT_EQ(batches().size(), 1u);

    slow.headDelayMs = 60000;  // an intake that never answers: the wait ends at its limit
    m_intake.serve("/v1/events", slow);
    analytics.track(ProductAnalyticsEvent::appLaunched());
    test::run(analytics.flushAndWait(std::chrono::seconds(2)));
    // Reaching the limit ends only the wait: the send is still counted as in flight, not
    // cancelled.
    EXPECT_EQ(analytics.existingClient()->sendsInFlight(), 1u);
}

TEST_F(AnalyticsClientTest, TheFacadeHonoursTheUserSwitch) {
    Analytics analytics(
        Analytics::Options{false, [this] { return std::make_unique<ProductAnalyticsClient>(configuration(1)); }});
    analytics.setEnabled(false);
    analytics.track(ProductAnalyticsEvent::appLaunched());
    analytics.flush();
    test::spin(std::chrono::milliseconds(200));
    EXPECT_TRUE(batches().empty());
    // A client exists although the switch went off before the first event, and it carries the
    // switch's state.
    EXPECT_FALSE(analytics.existingClient()->isEnabled());
    analytics.setEnabled(true);
    analytics.track(ProductAnalyticsEvent::advancedModeToggled(true));
    ASSERT_TRUE(test::waitUntil([&] { return batches().size() == 1; }));
    const auto body = parseJson(m_intake.requests().back().body);
    EXPECT_EQ((*body)["events"][0]["properties"]["enabled"], true);
}

}  // namespace
}  // namespace melko
