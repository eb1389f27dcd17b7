// The remote-script client against fake-live on ephemeral loopback ports.

#include <memory>
#include <set>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include "FakeLive.h"
#include "common/AsNobody.h"
#include "common/LogCapture.h"
#include "Networking/AbletonClient.h"
#include "Networking/AbletonError.h"
#include "Networking/CircuitOpenError.h"
#include "Support/CodingError.h"
#include "Networking/ConnectionError.h"
#include "Networking/ReconnectError.h"
#include "Support/Clock.h"
#include "Support/Json.h"
#include "common/TestSupport.h"

using namespace melko;
using namespace std::chrono_literals;
using fakelive::CommandError;
using fakelive::FakeLive;
using fakelive::Fault;

namespace {

// Runs the task to its end and returns a copy of the error it threw, so a test can look at more
// than the type. The handler for E stands first because the std::exception one would catch it too.
// A class derived from E is caught as well, but comes back cut down to a plain E. With no E to
// return, the two other outcomes record a failure and throw, which ends the test body there.
template <typename E>
E expectThrows(QCoro::Task<Json>&& task) {
    try {
        test::run(std::move(task));
    } catch (const E& e) {
        return e;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "unexpected error: " << e.what();
        throw;
    }
    ADD_FAILURE() << "no error";
    throw std::logic_error("no error");
}

// Wraps connect() as a task with a Json result, the one kind expectThrows takes, so the same
// helper judges connecting and commands. The client is held by plain pointer and has to outlive
// the part of the task that uses it.
QCoro::Task<Json> connectOnly(AbletonClient* client) {
    co_await client->connect();
    co_return Json::object();
}

// The same wrapping for waitForReconnect. The time-out is in seconds, and 0 is a valid value that
// asks for no waiting at all.
QCoro::Task<Json> waitReconnect(AbletonClient* client, double timeout) {
    co_await client->waitForReconnect(timeout);
    co_return Json::object();
}

// Program time twenty times real time that hands each wait begun on the main thread
// to `onWait` as it begins: what the client shows during a wait of its back-off is
// read there, since at this pace a wait of 1 s lasts 50 ms and can begin and end
// between two looks on a loaded machine.
class WaitWatchingClock : public ScaledClock {
public:
    WaitWatchingClock() : ScaledClock(20.0) {}
    // The hook gets the wait in program time, before it is scaled down: a back-off of 1 s arrives
    // as 1 s, not as 50 ms. Waits begun on other threads pass it by, since the hook reads the
    // client and writes to a test's locals without a lock.
    std::chrono::milliseconds realInterval(Duration d) const override {
        if (QThread::currentThread() == QCoreApplication::instance()->thread() && onWait) onWait(d);
        return ScaledClock::realInterval(d);
    }
    // Empty means nobody watches. A test whose hook captures its own locals has to clear it before
    // they go, because the clock is shared and may be asked for an interval later.
    std::function<void(Duration)> onWait;
};

// Members are destroyed in reverse order, so the client goes first, while the fake-live it talks
// to and the list its signal handler writes to still exist. Moving `client` above them would break
// that.
class AbletonClientTest : public ::testing::Test {
protected:
    FakeLive live;
    // The connection signals in the order they came: {true, false, true} is a link made, lost and
    // made again. make() does not clear the list, so a second client in one test adds to the first
    // one's entries.
    std::vector<bool> states;
    std::unique_ptr<AbletonClient> client;

    // A fatal failure here keeps the test body from running. It has to come before config(), which
    // reads the port that listening gives.
    void SetUp() override { ASSERT_TRUE(live.listen()); }

    // A configuration aimed at the fixture's fake-live with delays cut to fractions of a second,
    // so that tests with retries and reconnects end quickly. Tests change the copy they get before
    // handing it to make().
    AbletonClientConfig config() {
        AbletonClientConfig c;
        c.ports = {live.port()};
        c.commandRetryDelay = 0.01;
        c.reconnectBaseDelay = 0.05;
        c.reconnectMaxDelay = 0.2;
        c.warmBrowserCache = false;  // the commands a test sees are its own
        return c;
    }

    // Replaces the fixture's client, so a reference or pointer to the earlier one is dead after
    // this call. The new client is built before the old one is destroyed. Its signal is hooked up
    // before the caller can connect it, so the first `true` is not missed.
    AbletonClient& make(AbletonClientConfig c, std::shared_ptr<CircuitBreaker> breaker = nullptr) {
        client = std::make_unique<AbletonClient>(std::move(c), std::move(breaker));
        QObject::connect(client.get(), &AbletonTransport::connectionStateChanged,
                         [this](bool connected) { states.push_back(connected); });
        return *client;
    }

    // make() and then a finished handshake. An error in connecting leaves here as an exception and
    // fails the test, so callers may take the link as up. The handshake has already put one
    // health_check into what fake-live received.
    AbletonClient& connected(AbletonClientConfig c) {
        make(std::move(c));
        test::run(connectOnly(client.get()));
        return *client;
    }

    // A set folds equal ids together, so its size tells whether repeated sends used fresh ones:
    // three sends under one id would give 1, under three ids 3.
    std::set<std::string> idsOf(const std::string& type) const {
        std::set<std::string> ids;
        for (const auto& r : live.received())
            if (r.type == type) ids.insert(r.id);
        return ids;
    }
};

}  // namespace

TEST_F(AbletonClientTest, ConnectsWithHandshakeAndSendsCommands) {
    auto& c = connected(config());
    EXPECT_TRUE(c.isConnected());
    EXPECT_EQ(c.currentPort(), live.port());
    EXPECT_EQ(states, std::vector<bool>{true});
    // Fatal, because the indexes used below count on the handshake's health_check being entry 0 of
    // what was received.
    ASSERT_EQ(live.receivedCount("health_check"), 1);

    const Json info = test::run(c.sendCommand("get_session_info"));
    EXPECT_EQ(info["track_count"], 3);
    // An empty object is a different request from no params: echo gives back what it was sent, so
    // the empty object has to come through as one.
    const Json echoed = test::run(c.sendCommand("echo", Json::object()));
    EXPECT_EQ(echoed["params"], Json::object());
    // Guards the two look-ups that follow: entry 1 is get_session_info and entry 2 is echo, so
    // fewer than three entries would be read past the end.
    ASSERT_GE(live.received().size(), 3u);
    EXPECT_EQ(live.received()[1].params, std::nullopt);  // no params: no "params" key at all
    EXPECT_EQ(live.received()[2].params, Json::object());

    const HealthStatus health = test::run(c.healthCheck());
    EXPECT_TRUE(health.healthy);
    EXPECT_EQ(health.port, live.port());
    EXPECT_EQ(c.breaker()->state(), CircuitState::closed);
}

TEST_F(AbletonClientTest, PortsAreTriedInOrderAndARefusedPortFailsAtOnce) {
    // A listener that takes connections and answers nothing. It sits between a refused port and
    // the working one, so the connect has to get past both kinds of failure.
    FakeLive silent;
    ASSERT_TRUE(silent.listen());
    silent.setSilent(true);
    auto c = config();
    c.ports = {test::freeTcpPort(), silent.port(), live.port()};
    c.connectionTimeout = 60;  // a refused port must not cost this
    // This is what the silent port may cost: it accepts at once, and then its handshake waits 0.3
    // s for an answer that does not come.
    c.readTimeout = 0.3;
    make(c);
    QElapsedTimer elapsed;
    elapsed.start();
    test::run(connectOnly(client.get()));
    // The bound lies far above the 0.3 s spent on the silent port and well below the 60 s a
    // refused port would take if it were waited for, so a slow machine does not upset it.
    EXPECT_LT(elapsed.elapsed(), 20000);
    EXPECT_EQ(client->currentPort(), live.port());
    // One health_check means the silent port was asked once and then left for the next port, with
    // no second try.
    EXPECT_EQ(silent.receivedCount("health_check"), 1);
}

TEST_F(AbletonClientTest, NoPortAcceptingGivesConnectionFailedWithThePorts) {
    auto c = config();
    const int a = test::freeTcpPort();
    c.ports = {a};
    make(c);
    const auto error = expectThrows<ConnectionError>(connectOnly(client.get()));
    EXPECT_EQ(error.kind(), ConnectionError::Kind::connectionFailed);
    EXPECT_EQ(error.ports(), std::vector<int>{a});

    // With no ports at all there is nothing to try, yet the result is the same error, its list
    // printed as empty brackets.
    auto none = config();
    none.ports = {};
    make(none);
    EXPECT_STREQ(expectThrows<ConnectionError>(connectOnly(client.get())).what(),
                 "Failed to connect to Ableton on any port: []");
}

// The remote script is spoken to only when its listener is this user's: another
// user's program on the port (here as the kernel's stand-in names it) is refused
// with its uid before a byte is written, the next port is tried, and the refusal
// is kept for the tools to say; once the port is the user's again it is taken.
TEST_F(AbletonClientTest, AListenerOfAnotherUserIsNeverSpokenTo) {
    FakeLive theirs;
    ASSERT_TRUE(theirs.listen());
    auto c = config();
    c.ports = {theirs.port(), live.port()};
    // The lookup captures this by reference, so changing it later changes who seems to hold the
    // port, for copies of the lookup too.
    uid_t holder = 65534;
    // Stands in for asking the kernel. It gets the client's socket, reads the far end's port from
    // it and answers `holder` for the foreign listener and this process's own user for others. The
    // port is in network byte order and needs ntohs before it is compared.
    c.listenerLookup = [&](int fd) {
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size);
        return ntohs(peer.sin_port) == theirs.port() ? LoopbackPeer::of(holder) : LoopbackPeer::of(::geteuid());
    };
    test::LogCapture log;
    make(c);
    test::run(connectOnly(client.get()));
    EXPECT_EQ(client->currentPort(), live.port());
    // Gives the event loop time to deliver bytes that might have been written. Without it the
    // empty list below could just mean that they had not arrived yet.
    test::spin(50ms);
    EXPECT_TRUE(theirs.received().empty()) << "a command reached another user's program";
    const std::string where = "127.0.0.1:" + std::to_string(theirs.port());
    // The note stays although the connect succeeded on the next port, so success alone does not
    // wipe out the refusal of an earlier port.
    EXPECT_EQ(client->portHeldByAnotherUser(), where + " is held by a program of another user (uid 65534)");
    EXPECT_TRUE(log.contains("Not connecting to Ableton on port " + std::to_string(theirs.port()) + ": " + where +
                             " is held by a program of another user (uid 65534); Melko does not speak to it"));

    // Only another user's: connecting fails, naming no port it spoke to.
    auto alone = config();
    alone.ports = {theirs.port()};
    // The first make() took a copy of the configuration, so the lookup is still here to be used
    // again, with the same reference to `holder`.
    alone.listenerLookup = c.listenerLookup;
    make(alone);
    const auto error = expectThrows<ConnectionError>(connectOnly(client.get()));
    EXPECT_EQ(error.kind(), ConnectionError::Kind::connectionFailed);
    EXPECT_TRUE(theirs.received().empty());
    // From here the lookup names this user for the same port. The same client, with no new
    // configuration, then connects to it, which shows that the owner is looked up anew on each
    // connect and not remembered as refused.
    holder = ::geteuid();
    test::run(connectOnly(client.get()));
    EXPECT_EQ(client->currentPort(), theirs.port());
    EXPECT_EQ(client->portHeldByAnotherUser(), std::nullopt);
}

// The same with a real second user: fake-live run as nobody before Live.
TEST_F(AbletonClientTest, FakeLiveOfAnotherUserIsRefusedWithItsUid) {
    if (!test::AsNobody::possible())
        GTEST_SKIP() << "needs a second user: runs as root, who becomes nobody through setpriv";
    // Port 0 lets the kernel choose a free one. The number is then read from the line the program
    // prints, since the test cannot know it beforehand.
    test::AsNobody theirs(test::binary(QStringLiteral("fake-live")), {QStringLiteral("--port"), QStringLiteral("0")});
    const std::optional<int> port = theirs.awaitPort("listening on 127.0.0.1:");
    // Fatal, because the port is dereferenced next. The program's output goes into the message to
    // show why it did not start.
    ASSERT_TRUE(port) << "waited 60 s for nobody's fake-live\n" << theirs.output().toStdString();
    auto c = config();
    c.ports = {*port};
    make(c);
    EXPECT_EQ(expectThrows<ConnectionError>(connectOnly(client.get())).kind(), ConnectionError::Kind::connectionFailed);
    EXPECT_EQ(client->portHeldByAnotherUser(),
              "127.0.0.1:" + std::to_string(*port) + " is held by a program of another user (uid 65534)");
    // The other program's output arrives through a pipe of its own, so a command it received would
    // show there a little later than it was sent.
    test::spin(100ms);
    EXPECT_FALSE(theirs.output().contains("health_check")) << "nobody's fake-live was sent a command:\n"
                                                           << theirs.output().toStdString();
}

TEST_F(AbletonClientTest, HandshakeJudgesHealthAndProtocolVersion) {
    struct Case {
        const char* name;
        Json overrides;
        const char* failure;  // null: passes
    };
    const char* unhealthy = "Remote Script reports unhealthy or missing 'healthy' field";
    // What the handshake insists on is `healthy` being the boolean true, so the text "true" fails.
    // A version that is null or text counts as 0, which is why "3" fails while the number 3
    // passes. 2.7 is not below 2 and passes. The last case passes although healthCheck() refuses
    // such a status, as the handshake does not decode the whole of it.
    const Case cases[] = {
        {"unhealthy", {{"healthy", false}}, unhealthy},
        {"healthy missing", {{"healthy", nullptr}}, unhealthy},
        {"healthy as text", {{"healthy", "true"}}, unhealthy},
        {"protocol 1", {{"protocol_version", 1}}, "Protocol version 1 < 2, please update Remote Script"},
        {"protocol missing", {{"protocol_version", nullptr}}, "Protocol version 0 < 2, please update Remote Script"},
        {"protocol as text", {{"protocol_version", "3"}}, "Protocol version 0 < 2, please update Remote Script"},
        {"protocol 2.7", {{"protocol_version", 2.7}}, nullptr},
        {"protocol 3", {{"protocol_version", 3}}, nullptr},
        {"not a whole health status", {{"client_count", nullptr}}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case's overrides take the place of the ones before. Were they added up, the
        // protocol cases would still fail on `healthy`.
        live.setHealthOverrides(c.overrides);
        // A new capture per case: three cases expect the same message, and an old one left in the
        // log would make the later two pass by themselves.
        test::LogCapture logs;
        make(config());
        if (c.failure) {
            const auto error = expectThrows<ConnectionError>(connectOnly(client.get()));
            EXPECT_EQ(error.kind(), ConnectionError::Kind::connectionFailed);
            EXPECT_TRUE(logs.contains(std::string("Health check failed: ") + c.failure));
            EXPECT_FALSE(client->isConnected());
            EXPECT_EQ(client->currentPort(), 0);
            // fake-live notices the hang-up some turns of the event loop after the client has done
            // it, so the count is waited for and not read once.
            EXPECT_TRUE(test::waitUntil([&] { return live.connectionCount() == 0; }));
        } else {
            EXPECT_NO_THROW(test::run(connectOnly(client.get())));
            EXPECT_TRUE(client->isConnected());
        }
        client.reset();
    }
}

TEST_F(AbletonClientTest, RepliesInAnyOrderReachTheirOwnRequests) {
    auto& c = connected(config());
    // fake-live keeps its replies back until three requests are in and then sends them in reverse,
    // so the answer to the last request comes first.
    live.holdReplies(3);
    // A QCoro task starts running when it is made, not when it is awaited. All three requests are
    // therefore under way before the first run() below. Awaiting each before making the next would
    // never bring fake-live its three requests.
    auto first = c.sendCommand("echo", Json{{"n", 1}});
    auto second = c.sendCommand("echo", Json{{"n", 2}});
    auto third = c.sendCommand("echo", Json{{"n", 3}});
    EXPECT_EQ(test::run(std::move(first))["params"]["n"], 1);
    EXPECT_EQ(test::run(std::move(second))["params"]["n"], 2);
    EXPECT_EQ(test::run(std::move(third))["params"]["n"], 3);
    // Each reply took its request off the waiting list. One left behind would stay there as an
    // entry that nothing answers.
    EXPECT_EQ(c.pendingRequestCount(), 0u);
}

TEST_F(AbletonClientTest, ErrorRepliesBecomeAbletonErrorsAfterOneAttempt) {
    auto& c = connected(config());
    // The fields come out in what() as the code in brackets, the message, then the guidance. A
    // reply like this is Live's answer to the command and not a fault of the link, so asking again
    // is pointless.
    live.setFault("set_tempo", Fault{.error = CommandError("INVALID_PARAMETER", "Tempo out of range",
                                                           std::string("Use 20 to 999"), true)});
    const auto error = expectThrows<AbletonError>(c.sendCommand("set_tempo", Json{{"tempo", 5000}}));
    EXPECT_STREQ(error.what(), "[INVALID_PARAMETER] Tempo out of range. Guidance: Use 20 to 999");
    EXPECT_TRUE(error.recoverable());
    EXPECT_EQ(live.receivedCount("set_tempo"), 1);

    // An error status with no details beside it still becomes an AbletonError, with UNKNOWN and a
    // stock message filling the gaps.
    live.setFault("get_track_info", Fault{.reply = Json{{"status", "error"}}});
    const auto bare = expectThrows<AbletonError>(c.sendCommand("get_track_info", Json{{"track_index", 0}}));
    EXPECT_STREQ(bare.what(), "[UNKNOWN] Unknown error");
    EXPECT_EQ(live.receivedCount("get_track_info"), 1);

    const auto unknown = expectThrows<AbletonError>(c.sendCommand("no_such_command"));
    EXPECT_EQ(unknown.code(), "UNKNOWN_COMMAND");
    // An error reply neither trips nor resets the breaker.
    EXPECT_EQ(c.breaker()->status().failureCount, 0);
    EXPECT_TRUE(c.isConnected());
}

TEST_F(AbletonClientTest, ConnectionLostReplyDropsTheLinkAndOnlyAReadIsSentAgain) {
    auto& c = connected(config());
    // This error code is treated as a lost link although the socket still works: the client hangs
    // up and reconnects. With `times` at 1 the fault is used up by the first send, so the second
    // one gets a real answer.
    live.setFault("get_session_info", Fault{.error = CommandError("CONNECTION_LOST", "Live is busy"), .times = 1});
    const Json info = test::run(c.sendCommand("get_session_info"));
    EXPECT_EQ(info["track_count"], 3);
    EXPECT_EQ(live.receivedCount("get_session_info"), 2);
    // The repeat has an id of its own, so a late reply to the first send cannot be taken for the
    // answer to the second.
    EXPECT_EQ(idsOf("get_session_info").size(), 2u);
    EXPECT_EQ(live.receivedCount("health_check"), 2);  // reconnected
    EXPECT_EQ(c.breaker()->state(), CircuitState::closed);
    EXPECT_EQ(states, (std::vector<bool>{true, false, true}));

    // The same fault on a command that changes the set. Whether Live carried it out is unknown, so
    // it is not sent again: the caller gets a ReconnectError with the state of the reconnect, and
    // has to decide.
    live.setFault("set_track_name", Fault{.error = CommandError("CONNECTION_LOST", "Live is busy"), .times = 1});
    const auto error =
        expectThrows<ReconnectError>(c.sendCommand("set_track_name", Json{{"track_index", 0}, {"name", "Kick"}}));
    EXPECT_GE(error.attempt(), 1);
    EXPECT_GE(error.nextRetryIn(), 0);
    EXPECT_EQ(live.receivedCount("set_track_name"), 1);
    // One and not two: the loss in the first half was made good when the read went through on its
    // second send, and left nothing in the count.
    EXPECT_EQ(c.breaker()->status().failureCount, 1);
}

TEST_F(AbletonClientTest, TwoHardFailuresAtOnceStartOneReconnect) {
    auto& c = connected(config());
    live.setFault("set_track_solo", Fault{.error = CommandError("CONNECTION_LOST", "gone"), .times = 2});
    // Holding both replies until both requests are in makes the two failures arrive together,
    // while neither has had time to finish a reconnect.
    live.holdReplies(2);
    auto first = c.sendCommand("set_track_solo", Json{{"track_index", 0}, {"solo", true}});
    auto second = c.sendCommand("set_track_solo", Json{{"track_index", 1}, {"solo", true}});
    EXPECT_THROW(test::run(std::move(first)), ReconnectError);
    EXPECT_THROW(test::run(std::move(second)), ReconnectError);
    // The callers get their errors while the reconnect is still under way, so the connections can
    // be counted only once it has ended.
    ASSERT_TRUE(test::waitUntil([&] { return c.isConnected() && !c.isReconnecting(); }));
    // The first link and one reconnect. If each failure had started its own, this would be 3.
    EXPECT_EQ(live.totalConnections(), 2);
    EXPECT_EQ(live.receivedCount("set_track_solo"), 2);
}

TEST_F(AbletonClientTest, AReadThatTimesOutIsSentThreeTimesWithFreshIds) {
    auto cfg = config();
    cfg.readTimeout = 0.2;
    auto& c = connected(cfg);
    // No `times` is given, so the fault holds for each send. Three waits of 0.2 s with the 0.01 s
    // retry delay between them make this test last about 0.6 s.
    live.setFault("get_track_info", Fault{.noReply = true});
    const auto error = expectThrows<ConnectionError>(c.sendCommand("get_track_info", Json{{"track_index", 0}}));
    EXPECT_STREQ(error.what(), "Timeout waiting for get_track_info after 0.2s");
    EXPECT_EQ(live.receivedCount("get_track_info"), 3);
    EXPECT_EQ(idsOf("get_track_info").size(), 3u);
    // Time-outs alone do not count against the breaker and do not cost the link: a slow answer is
    // no proof that the connection is gone.
    EXPECT_EQ(c.breaker()->status().failureCount, 0);
    EXPECT_TRUE(c.isConnected());
}

TEST_F(AbletonClientTest, AShortTimeOutIsNotHeldUpByALongerOne) {
    auto cfg = config();
    // One send and no repeat, so the time measured below is a single time-out.
    cfg.commandRetries = 1;
    cfg.modifyingTimeout = 60;
    cfg.readTimeout = 0.2;
    auto& c = connected(cfg);
    live.setFault("*", Fault{.noReply = true});
    // Already under way when the short request is made, with 60 s to wait. The short one's
    // deadline falls earlier although it was sent later.
    auto slow = c.sendCommand("set_tempo", Json{{"tempo", 90}});
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_EQ(expectThrows<ConnectionError>(c.sendCommand("get_session_info")).kind(), ConnectionError::Kind::timeout);
    // Half of the long time-out: the 0.2 s request passes easily even on a loaded machine, while
    // one held up behind the 60 s request does not.
    EXPECT_LT(elapsed.elapsed(), 30000);
    EXPECT_EQ(c.pendingRequestCount(), 1u);  // the longer one still waits
    // Ends the long request now, with the shutdown as its error, so the test does not have to sit
    // out the 60 s.
    c.close();
    EXPECT_EQ(expectThrows<ConnectionError>(std::move(slow)).kind(), ConnectionError::Kind::shuttingDown);
}

TEST_F(AbletonClientTest, AModifyingCommandIsNeverWrittenTwice) {
    auto cfg = config();
    cfg.modifyingTimeout = 0.2;
    auto& c = connected(cfg);
    test::LogCapture logs;

    // Live does the work but answers after the time-out: one track, not two.
    live.setFault("create_midi_track", Fault{.delay = 600ms});
    // The reply comes 600 ms after the command and the client waits 200 ms, so the call fails
    // although the track is made.
    const auto error = expectThrows<ConnectionError>(c.sendCommand("create_midi_track", Json{{"index", -1}}));
    EXPECT_EQ(error.kind(), ConnectionError::Kind::timeout);
    EXPECT_EQ(live.receivedCount("create_midi_track"), 1);
    // The set starts with three tracks. One send makes 4, and a repeat after the time-out would
    // have made 5.
    EXPECT_EQ(live.set().tracks.size(), 4u);
    // The late reply finds its request already gone. It is logged and dropped, and is not given to
    // whichever call is waiting by then.
    EXPECT_TRUE(test::waitUntil([&] { return logs.contains("Response for unknown request ID"); }));

    // The connection drops after Live deleted the track: the neighbour survives.
    live.setFault("delete_track", Fault{.dropBeforeReply = true});
    EXPECT_THROW(test::run(c.sendCommand("delete_track", Json{{"track_index", 0}})), ReconnectError);
    EXPECT_EQ(live.receivedCount("delete_track"), 1);
    // 4 tracks less the deleted one. Sending the command again would delete whatever had moved up
    // to index 0 and leave 2.
    EXPECT_EQ(live.set().tracks.size(), 3u);

    // The link comes back and the client carries on.
    const Json info = test::run(c.sendCommand("get_session_info"));
    EXPECT_EQ(info["track_count"], 3);
}

TEST_F(AbletonClientTest, ACommandWithoutAConnectionWaitsForTheReconnect) {
    make(config());
    // Nothing has called connect(): the command finds no link, starts the reconnect itself and
    // goes out once that has succeeded.
    const Json info = test::run(client->sendCommand("get_session_info"));
    EXPECT_EQ(info["track_count"], 3);
    EXPECT_TRUE(client->isConnected());

    // A modifying command refused before it was written is tried again.
    live.dropConnections();
    // The client has to have noticed the loss first. A command written to the dying link would
    // count as sent, and a modifying one is then not repeated but fails.
    ASSERT_TRUE(test::waitUntil([&] { return !client->isConnected(); }));
    const Json created = test::run(client->sendCommand("create_audio_track"));
    // The new track comes after the three the set starts with, at indexes 0 to 2.
    EXPECT_EQ(created["index"], 3);
    EXPECT_EQ(live.receivedCount("create_audio_track"), 1);
}

TEST_F(AbletonClientTest, PeerClosingEndsTheReadLoopAndFailsWaitingRequests) {
    auto& c = connected(config());
    test::LogCapture logs;
    live.setFault("set_track_arm", Fault{.noReply = true});
    auto first = c.sendCommand("set_track_arm", Json{{"track_index", 0}, {"arm", true}});
    auto second = c.sendCommand("set_track_arm", Json{{"track_index", 1}, {"arm", true}});
    // Both commands have to be with fake-live before it hangs up. One not yet written could simply
    // go out after the reconnect, and would not fail.
    ASSERT_TRUE(test::waitUntil([&] { return live.receivedCount("set_track_arm") == 2; }));
    live.dropConnections();
    EXPECT_THROW(test::run(std::move(first)), ReconnectError);
    EXPECT_THROW(test::run(std::move(second)), ReconnectError);
    EXPECT_TRUE(logs.contains("Read loop exited"));
    // Still two: neither command was sent again over a new link, since Live may have carried them
    // out before the connection closed.
    EXPECT_EQ(live.receivedCount("set_track_arm"), 2);
}

TEST_F(AbletonClientTest, ReplyThenHangUpStillDeliversTheReply) {
    auto& c = connected(config());
    // The reply and the end of the connection can reach the client together. What has been
    // received has to be read before the close is acted on, or the call would fail with its answer
    // already there.
    live.setFault("get_song_file_path", Fault{.dropAfterReply = true});
    EXPECT_EQ(test::run(c.sendCommand("get_song_file_path"))["file_path"], live.set().filePath);
    EXPECT_TRUE(test::waitUntil([&] { return !c.isConnected(); }));
    EXPECT_EQ(states, (std::vector<bool>{true, false}));
    EXPECT_FALSE(c.isReconnecting());  // an orderly close starts no reconnect by itself
}

TEST_F(AbletonClientTest, BadRepliesAreDroppedAndTheClientRecovers) {
    // In the soft cases the reply is dropped, the link stays and the request runs into its
    // time-out. In the hard one the connection ends in the middle of a line, so the waiting
    // request fails with the link.
    struct Case {
        const char* name;
        Fault fault;
        bool hard;  // the link is dropped
    };
    // A line over 1 MiB fails its call at once instead (AReplyPastItsBound...).
    const Case cases[] = {
        {"garbage line", Fault{.rawLine = std::string("garbage\n")}, false},
        {"invalid UTF-8", Fault{.rawLine = std::string("{\"status\":\"\xff\xfe\"}\n")}, false},
        {"unknown id", Fault{.replyId = std::string("NOT-A-REQUEST")}, false},
        {"no id", Fault{.replyId = std::string()}, false},
        {"result not an object", Fault{.reply = Json{{"status", "success"}, {"result", Json::array()}}}, false},
        {"closed mid-line", Fault{.dropAfterReply = true, .rawLine = std::string("{\"id\":\"abc")}, true},
    };
    auto cfg = config();
    // A dropped reply leaves its request waiting until its time-out, so both kinds of command get
    // a short one. Reads and changes have separate settings.
    cfg.readTimeout = 0.3;
    cfg.modifyingTimeout = 0.3;
    auto& c = connected(cfg);
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.name);
        // The counts checked below are per case, so what the case before sent has to be out of the
        // list.
        live.clearReceived();
        // A read goes again and gets its answer.
        Fault once = cs.fault;
        // The fault spoils one reply. The read's second send is then answered properly, which
        // gives the count of 2.
        once.times = 1;
        live.setFault("get_track_info", once);
        const Json track = test::run(c.sendCommand("get_track_info", Json{{"track_index", 1}}));
        EXPECT_EQ(track["name"], "Bass");
        EXPECT_EQ(live.receivedCount("get_track_info"), 2);
        // A change fails with the connection's error and is not sent again.
        live.setFault("set_track_mute", once);
        // Written out instead of using expectThrows because the expected type depends on the case.
        // The handler for the more particular ReconnectError comes first, so that the one below
        // sees just the other connection errors.
        try {
            test::run(c.sendCommand("set_track_mute", Json{{"track_index", 1}, {"mute", true}}));
            ADD_FAILURE() << "no error";
        } catch (const ReconnectError&) {
            EXPECT_TRUE(cs.hard);
        } catch (const ConnectionError& e) {
            EXPECT_FALSE(cs.hard);
            EXPECT_EQ(e.kind(), ConnectionError::Kind::timeout);
        }
        EXPECT_EQ(live.receivedCount("set_track_mute"), 1);
        // Shows that the client is usable before the next case begins. After the hard case this
        // read also waits for the link to come back.
        EXPECT_EQ(test::run(c.sendCommand("get_session_info"))["track_count"], 3);
    }
}

TEST_F(AbletonClientTest, PeersThatDoNotSpeakTheProtocolFailTheHandshake) {
    struct Case {
        const char* name;
        std::string greeting;
        bool silent;
        Fault fault;
    };
    // Each peer accepts the connection and then fails to give a proper reply to the health_check.
    // The endless line is 100 bytes longer than 1 MiB, so it goes past the receive bound without
    // ever completing a line.
    const Case cases[] = {
        {"accepts and never answers", "", true, {}},
        {"SSH banner", "SSH-2.0-OpenSSH_9.6\r\n", false, {}},
        {"HTTP error then close", "", false,
         Fault{.dropAfterReply = true, .rawLine = std::string("HTTP/1.1 400 Bad Request\r\n\r\n")}},
        {"endless bytes without a line feed", "", false, Fault{.rawLine = std::string(1048576 + 100, 'A')}},
        {"a reply to another request", "", false, Fault{.replyId = std::string("OTHER")}},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.name);
        FakeLive other;
        ASSERT_TRUE(other.listen());
        other.setGreeting(cs.greeting);
        other.setSilent(cs.silent);
        // health_check is the command the handshake sends, so the fault spoils the handshake
        // itself.
        other.setFault("health_check", cs.fault);
        auto cfg = config();
        // The fixture's own fake-live is left out of the list. With it there the client would go
        // on to that port and connect.
        cfg.ports = {other.port()};
        cfg.readTimeout = 0.3;
        make(cfg);
        const auto error = expectThrows<ConnectionError>(connectOnly(client.get()));
        EXPECT_EQ(error.kind(), ConnectionError::Kind::connectionFailed);
        EXPECT_FALSE(client->isConnected());
        // `other` is destroyed at the end of this turn of the loop, so the client that was pointed
        // at it goes first.
        client.reset();
    }
}

TEST_F(AbletonClientTest, CloseFailsWaitingRequestsAndIsFinal) {
    auto& c = connected(config());
    live.setFault("set_tempo", Fault{.noReply = true});
    auto first = c.sendCommand("set_tempo", Json{{"tempo", 100}});
    auto second = c.sendCommand("set_tempo", Json{{"tempo", 101}});
    // Waiting until both are written makes sure that close() meets requests still waiting for a
    // reply, not commands yet to be sent.
    ASSERT_TRUE(test::waitUntil([&] { return live.receivedCount("set_tempo") == 2; }));
    c.close();
    EXPECT_STREQ(expectThrows<ConnectionError>(std::move(first)).what(), "Client is shutting down");
    EXPECT_STREQ(expectThrows<ConnectionError>(std::move(second)).what(), "Client is shutting down");
    // close() reports the loss of the link once, however many requests it fails.
    EXPECT_EQ(states, (std::vector<bool>{true, false}));
    EXPECT_FALSE(c.isConnected());
    EXPECT_EQ(expectThrows<ConnectionError>(connectOnly(&c)).kind(), ConnectionError::Kind::shuttingDown);
    EXPECT_EQ(expectThrows<ConnectionError>(c.sendCommand("get_session_info")).kind(),
              ConnectionError::Kind::shuttingDown);
    // Waiting for a link on a closed client ends at once too, but as reconnectionFailed and not as
    // shuttingDown, so callers that tell the kinds apart have to expect both.
    EXPECT_EQ(expectThrows<ConnectionError>(waitReconnect(&c, 1)).kind(), ConnectionError::Kind::reconnectionFailed);
    // On a closed client this starts nothing. It has no task to carry an error, so the absence of
    // a reconnect is what can be seen.
    c.connectAsync();
    EXPECT_FALSE(c.isReconnecting());
}

TEST_F(AbletonClientTest, OpenBreakerRefusesCommandsButNotTheHealthCheck) {
    // The test keeps its own handle on the breaker it gives the client, so it can open it without
    // having to cause real failures on the link.
    auto breaker = std::make_shared<CircuitBreaker>();
    make(config(), breaker);
    test::run(connectOnly(client.get()));
    // Five failures in a row open it. The link itself is up all the while, so the refusal below
    // comes from the breaker alone.
    for (int i = 0; i < 5; ++i) breaker->recordFailure();
    const auto error = expectThrows<CircuitOpenError>(client->sendCommand("get_session_info"));
    EXPECT_GT(error.secondsUntilRetry(), 25);
    // The refusal comes before anything is written.
    EXPECT_EQ(live.receivedCount("get_session_info"), 0);
    EXPECT_NO_THROW(test::run(client->healthCheck()));
    // The handshake's and this one. The health check has to get past an open breaker, as it is a
    // way to find out that Live answers again before the waiting time is over.
    EXPECT_EQ(live.receivedCount("health_check"), 2);
    EXPECT_EQ(breaker->state(), CircuitState::closed);  // its success closed the breaker
}

TEST_F(AbletonClientTest, BackgroundReconnectBacksOffAndGivesUpOnce) {
    auto clock = std::make_shared<WaitWatchingClock>();
    // Set before the client is made, so that its waits run on the fast clock from the first one.
    ScopedClock scoped(clock);
    AbletonClientConfig cfg;  // default delays 1, 2, 4, 8 s
    cfg.ports = {test::freeTcpPort()};
    // The hook sees just a length of time and has to tell a connect's own wait from a back-off by
    // it. That works because the default time-out of 5 s is none of the delays 1, 2, 4 and 8 s.
    const auto connectTimeout =
        std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(cfg.connectionTimeout));
    make(cfg);
    test::LogCapture logs;
    // The progress as each wait between attempts begins; an attempt's own wait for
    // its connect is not one of them.
    std::set<int> attempts;
    double maxNext = 0;
    clock->onWait = [&](Clock::Duration wait) {
        const auto progress = client->reconnectProgress();
        EXPECT_EQ(progress.maxAttempts, 5);
        if (wait == connectTimeout) return;
        // Attempt 0 means that no reconnect is in progress, so it is not counted as an attempt
        // seen.
        if (progress.attempt > 0) attempts.insert(progress.attempt);
        maxNext = std::max(maxNext, progress.nextRetryIn);
    };
    // A time-out of 0 gives up waiting at once, but the call has by then started the reconnect in
    // the background, which goes on without it. That is how this test sets it going.
    EXPECT_STREQ(expectThrows<ConnectionError>(waitReconnect(client.get(), 0)).what(),
                 "Timeout waiting for reconnection after 0.0s");
    EXPECT_TRUE(client->isReconnecting());
    // The back-off adds up to about 1 + 2 + 4 + 8 = 15 s of program time, which at twenty times
    // the pace is some 750 ms.
    ASSERT_TRUE(test::waitUntil([&] { return !client->isReconnecting(); }, 20s))
        << "the background reconnect giving up";
    // The hook writes to locals of this test, so it is taken off before they go and before the
    // client is used further.
    clock->onWait = nullptr;
    // Attempts 1 to 4 each wait before the next; the fifth fails and ends it.
    EXPECT_EQ(attempts, (std::set<int>{1, 2, 3, 4}));
    EXPECT_TRUE(logs.contains("Connection attempt 5/5 failed"));
    EXPECT_EQ(logs.count("Background reconnection failed"), 1);
    EXPECT_LE(maxNext, 8.0);
    // More than the third delay of 4 s and at most 8 s: the delay was still growing at the fourth
    // wait. The range leaves room for a value read a little below the full delay.
    EXPECT_GT(maxNext, 4.0);
    const auto progress = client->reconnectProgress();
    EXPECT_EQ(progress.attempt, 0);
    EXPECT_EQ(progress.nextRetryIn, 0);
    // The five failed attempts count as one failure, so a single reconnect that gives up does not
    // open the breaker.
    EXPECT_EQ(client->breaker()->status().failureCount, 1);
}

TEST_F(AbletonClientTest, WaitForReconnectEndsWithTheReconnect) {
    auto cfg = config();
    cfg.ports = {test::freeTcpPort()};
    // Two attempts with delays of at most 0.2 s are over long before the 60 s the caller is ready
    // to wait, so the error's kind tells which of the two ended the wait.
    cfg.maxReconnectAttempts = 2;
    make(cfg);
    // The reconnect gives up long before the deadline: the wait says so.
    EXPECT_EQ(expectThrows<ConnectionError>(waitReconnect(client.get(), 60)).kind(),
              ConnectionError::Kind::reconnectionFailed);

    make(config());
    // This client has never been connected: waiting for a link also starts the work of making one.
    EXPECT_NO_THROW(test::run(waitReconnect(client.get(), 10)));
    EXPECT_TRUE(client->isConnected());
    EXPECT_NO_THROW(test::run(waitReconnect(client.get(), 0)));  // connected: at once
}

TEST_F(AbletonClientTest, ConnectAsyncConnectsInTheBackground) {
    make(config());
    client->connectAsync();
    // Already true when connectAsync() returns, so a caller that asks straight away does not take
    // the client for idle.
    EXPECT_TRUE(client->isReconnecting());
    ASSERT_TRUE(test::waitUntil([&] { return client->isConnected(); }));
    // Waited for separately, since the link may be reported up a moment before the background work
    // has wound up.
    EXPECT_TRUE(test::waitUntil([&] { return !client->isReconnecting(); }));
    EXPECT_EQ(states, std::vector<bool>{true});
}

TEST_F(AbletonClientTest, ACommandDuringTheStartUpConnectWaitsForItInTheSameAttempt) {
    make(config());
    test::LogCapture logs;
    client->connectAsync();
    // Sent while the connect is still under way. It joins that connect, and a modifying command
    // can do so because nothing has been written yet.
    const Json created = test::run(client->sendCommand("create_midi_track"));
    EXPECT_EQ(created["index"], 3);
    EXPECT_TRUE(logs.contains("Waiting for in-progress connection attempt"));
    // This line would mean that the command had failed once and used up one of its attempts on
    // waiting for the link.
    EXPECT_FALSE(logs.contains("retrying in"));
    EXPECT_EQ(live.totalConnections(), 1);
}

TEST_F(AbletonClientTest, HealthCheckDecodesTheWholeStatus) {
    live.setHealthOverrides({{"client_count", nullptr}});
    auto& c = connected(config());  // the handshake only judges health and version
    // The explicit check needs each field of the status, so the null that the handshake let pass
    // is an error here.
    EXPECT_THROW(test::run(c.healthCheck()), DecodingError);
    // Takes the override away again. The same client over the same link now decodes the status, so
    // the failed check has done it no harm.
    live.setHealthOverrides(Json::object());
    EXPECT_EQ(test::run(c.healthCheck()).version, "fake-live 1.0");
}

TEST_F(AbletonClientTest, BrowserCacheIsMadeOnceWarmedOnConnectAndDroppedOnLoss) {
    auto cfg = config();
    cfg.warmBrowserCache = true;
    make(cfg);
    EXPECT_FALSE(client->hasBrowserCache());
    // The cache can be had before there is a link, and the second call gives the same one. The
    // test keeps this handle so that it can still look at the cache after the client has gone.
    auto cache = client->browserCache();
    EXPECT_EQ(cache, client->browserCache());
    test::run(connectOnly(client.get()));
    // Warming goes on in the background after connect() has returned, so its results are waited
    // for.
    EXPECT_TRUE(test::waitUntil([&] { return cache->warmCount() == 1; }));
    EXPECT_TRUE(test::waitUntil([&] { return cache->cache("plugins") != nullptr; }));
    // One warming asks for four categories. More requests would mean that it had run twice for a
    // single connect.
    EXPECT_EQ(live.receivedCount("get_category_all_items"), 4);
    live.dropConnections();
    // What was cached may no longer match Live once the link is lost, so the loss empties the
    // cache.
    EXPECT_TRUE(test::waitUntil([&] { return cache->invalidationCount() == 1; }));
    EXPECT_EQ(cache->client(), client.get());
    client.reset();
    // A cache can outlive its client when someone else holds it. The client takes its own pointer
    // out as it goes, so the cache does not keep a dangling one.
    EXPECT_EQ(cache->client(), nullptr);
}

TEST_F(AbletonClientTest, UnwritableParamsFailWithoutSendingAnything) {
    auto& c = connected(config());
    // JSON has no way to write NaN. The params are turned into text before anything goes to the
    // socket, so the failure stays with this call and the link is untouched.
    EXPECT_THROW(test::run(c.sendCommand("echo", Json{{"v", std::nan("")}})), EncodingError);
    EXPECT_EQ(live.receivedCount("echo"), 0);
    EXPECT_TRUE(c.isConnected());
}

TEST_F(AbletonClientTest, DestroyingTheClientWithWorkUnderWayIsSafe) {
    auto& c = connected(config());
    live.setFault("get_track_info", Fault{.noReply = true});
    auto waiting = c.sendCommand("get_track_info", Json{{"track_index", 0}});
    auto waitingForLink = waitReconnect(&c, 5);
    // `c` refers to this client and must not be used from here on. The tasks made from it belong
    // to the test and are still alive.
    client.reset();
    // The request was waiting for a reply that can no longer come. It has to end with an error, as
    // a task left suspended would keep this run from returning.
    EXPECT_THROW(test::run(std::move(waiting)), ConnectionError);
    test::spin(50ms);
}

namespace {

// "echo" with {"n": n}; not a coroutine, so no braced value sits in an awaited expression.
QCoro::Task<Json> echo(AbletonClient& client, int n) {
    Json params = {{"n", n}};
    return client.sendCommand("echo", std::move(params));
}

// Takes the owner by reference and not the client, in the same form as the helpers that close or
// destroy it. The second echo is sent from inside the handling of the first one's reply.
QCoro::Task<Json> sendsAgain(std::unique_ptr<AbletonClient>& owner) {
    const Json first = co_await echo(*owner, 1);
    const Json second = co_await echo(*owner, 2);
    Json both = Json::array();
    both.push_back(first["params"]["n"]);
    both.push_back(second["params"]["n"]);
    co_return both;
}

QCoro::Task<Json> closesIt(std::unique_ptr<AbletonClient>& owner) {
    const Json first = co_await echo(*owner, 1);
    // Runs while the client is still handing over the reply, so close() takes the link down
    // beneath the read that resumed this caller.
    owner->close();
    co_return first["params"]["n"];
}

QCoro::Task<Json> endsIt(std::unique_ptr<AbletonClient>& owner) {
    const Json first = co_await echo(*owner, 1);
    owner.reset();  // the socket that brought the reply is still in its signal
    // The reply lives in this coroutine's own frame and not in the client, so it can still be read
    // after the client has gone.
    co_return first["params"]["n"];
}

// Uses the client just to start the request and not after the wait, so it can be resumed when
// another caller has already destroyed the client.
QCoro::Task<Json> echoed(AbletonClient* client, int n) {
    const Json reply = co_await echo(*client, n);
    co_return reply["params"]["n"];
}

}  // namespace

// A caller is resumed from the read that brought its reply, in the same turn of the
// loop: whatever it does then (another command, closing the client, ending it, two
// callers answered by one read) leaves the client and its socket sound.
TEST_F(AbletonClientTest, WhatACallerDoesWhenItsReplyComesIsSafe) {
    connected(config());
    EXPECT_EQ(test::run(sendsAgain(client)), Json::array({1, 2}));
    EXPECT_EQ(test::run(closesIt(client)), 1);
    EXPECT_FALSE(client->isConnected());
    // The closed client cannot be connected again, so a new one takes its place.
    connected(config());
    EXPECT_EQ(test::run(endsIt(client)), 1);
    EXPECT_FALSE(client);
    test::spin(20ms);  // what the client left to the loop runs
    // Two replies in one read (sent back in reverse): the caller resumed first ends
    // the client, and the other one still gets its own.
    connected(config());
    live.holdReplies(2);
    // The order of these two matters. Replies come back in reverse, so the request sent second is
    // answered first: `endsIt` resumes and destroys the client while the reply for `other` is
    // still to be handed out.
    auto other = echoed(client.get(), 2);
    auto ending = endsIt(client);
    EXPECT_EQ(test::run(std::move(ending)), 1);
    // The reply was in the same read as the other one, so it has to be delivered although its
    // client was destroyed in between.
    EXPECT_EQ(test::run(std::move(other)), 2);
    EXPECT_FALSE(client);
    test::spin(20ms);
}

TEST_F(AbletonClientTest, PeerFaultsAreLoggedAtErrorLevelAndBlankLinesSilently) {
    auto cfg = config();
    cfg.readTimeout = 0.3;
    // With a repeat allowed, the second send would succeed and hide what the bad reply did to the
    // first.
    cfg.commandRetries = 1;
    auto& c = connected(cfg);
    test::LogCapture logs;

    // Two line feeds in a row before the reply: nothing logged, nothing delivered.
    live.setFault("get_track_info", Fault{.rawLine = std::string("\n\n"), .rawBeforeReply = true, .times = 1});
    EXPECT_EQ(test::run(c.sendCommand("get_track_info", Json{{"track_index", 1}}))["name"], "Bass");
    EXPECT_FALSE(logs.contains("Invalid JSON"));
    EXPECT_FALSE(logs.contains("cannot route"));

    struct Case {
        const char* name;
        Fault fault;
        const char* logged;
    };
    const Case cases[] = {
        {"empty id", Fault{.reply = Json{{"id", ""}, {"status", "success"}}, .times = 1},
         "Received response without ID, cannot route"},
        {"garbage", Fault{.rawLine = std::string("garbage\n"), .times = 1}, "Invalid JSON from Ableton: "},
        {"unknown id", Fault{.replyId = std::string("NOT-OURS"), .times = 1},
         "Response for unknown request ID: NOT-OURS, status: success"},
    };
    // The capture and the client are shared by the three cases. Each fault spoils one reply and
    // each case looks for a text of its own, so they do not answer for one another.
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.name);
        live.setFault("get_track_info", cs.fault);
        // The reply is dropped; the request ends by its own time-out.
        EXPECT_EQ(expectThrows<ConnectionError>(c.sendCommand("get_track_info", Json{{"track_index", 1}})).kind(),
                  ConnectionError::Kind::timeout);
        // A long line may still be arriving when the request has timed out.
        EXPECT_TRUE(test::waitUntil([&] { return logs.containsAt(QtCriticalMsg, cs.logged); }));
    }
    EXPECT_TRUE(c.isConnected());

    // The script hanging up ends the read loop with an error line, then the exit line.
    live.dropConnections();
    EXPECT_TRUE(test::waitUntil([&] { return logs.contains("Read loop exited"); }));
    // The hang-up is reported once, although the socket's end may be noticed in more than one way.
    EXPECT_EQ(logs.count("Read loop error: Connection to Ableton closed"), 1);
    EXPECT_TRUE(logs.containsAt(QtCriticalMsg, "Read loop error: Connection to Ableton closed"));

    // Dropping the link ourselves (or closing) is no read error.
    test::run(waitReconnect(&c, 10));
    test::run(c.sendCommand("get_session_info"));
    c.close();
    // Still the one from the hang-up above: close() has added none.
    EXPECT_EQ(logs.count("Read loop error"), 1);
}

// A reply past the bound of 1 MiB fails the call waiting for it at once, as too
// large (not at its time-out, and it is not asked again: it would come as large),
// and the connection goes on with the next reply.
TEST_F(AbletonClientTest, AReplyPastItsBoundFailsItsCallAtOnceAndTheNextIsAnswered) {
    auto cfg = config();
    cfg.readTimeout = 30;  // a call left to its time-out would fail as one, long after
    auto& c = connected(cfg);
    test::LogCapture logs;
    // A reply line of exactly `bytes` (its line feed aside), as fake-live writes it.
    const auto paddedTo = [](std::size_t bytes) {
        // Measures the finished line with an empty blob and an id of 36 characters, as long as a
        // request's own. The blob then fills the rest, one byte for each 'a'. `bytes` has to be at
        // least `around`, or the unsigned subtraction would wrap to a huge size.
        const std::size_t around =
            jsonWireText(Json{{"id", std::string(36, 'X')}, {"result", {{"blob", ""}}}, {"status", "success"}}).size();
        return Json{{"result", {{"blob", std::string(bytes - around, 'a')}}}, {"status", "success"}};
    };
    struct Case {
        const char* name;
        Fault fault;
        bool tooLarge;
    };
    // The first two cases stand on either side of the limit: a line of 1048576 bytes is delivered,
    // one of 1048577 is not.
    const Case cases[] = {
        {"at the bound", Fault{.reply = paddedTo(1048576), .times = 1}, false},
        {"one byte past it", Fault{.reply = paddedTo(1048577), .times = 1}, true},
        {"2 MiB", Fault{.reply = paddedTo(2 * 1048576), .times = 1}, true},
        // No id in its first MiB: the one call waiting is the one it answers.
        {"no id", Fault{.rawLine = std::string(2 * 1048576, 'x') + "\n", .times = 1}, true},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        live.clearReceived();
        live.setFault("get_track_info", cs.fault);
        if (cs.tooLarge) {
            // The kind is what shows that the call did not sit out its 30 s: in that case it would
            // be a timeout.
            EXPECT_EQ(expectThrows<ConnectionError>(c.sendCommand("get_track_info", Json{{"track_index", 1}})).kind(),
                      ConnectionError::Kind::responseTooLarge);
            EXPECT_TRUE(logs.containsAt(QtCriticalMsg, "Receive buffer exceeded 1048576 bytes, clearing"));
        } else {
            EXPECT_EQ(test::run(c.sendCommand("get_track_info", Json{{"track_index", 1}}))["blob"],
                      cs.fault.reply->at("result")["blob"]);
        }
        // Sent once in each case, although it is a read, which after a time-out would be sent
        // again.
        EXPECT_EQ(live.receivedCount("get_track_info"), 1);
        // The rest of the long line is passed over: the next reply is read whole.
        EXPECT_EQ(test::run(c.sendCommand("get_track_info", Json{{"track_index", 1}}))["name"], "Bass");
        EXPECT_TRUE(c.isConnected());
    }
    // Two calls out, the long reply first: it fails its own call by the id it
    // carries, and the other gets its reply from behind it.
    live.setFault("get_track_info", Fault{.reply = paddedTo(2 * 1048576), .times = 1});
    auto large = c.sendCommand("get_track_info", Json{{"track_index", 1}});
    // Made while the large request is still waiting, so the client has two calls to choose from
    // when the long line passes the bound. Failing the wrong one would show in either check below.
    auto small = echoed(&c, 7);
    EXPECT_EQ(expectThrows<ConnectionError>(std::move(large)).kind(), ConnectionError::Kind::responseTooLarge);
    EXPECT_EQ(test::run(std::move(small)), 7);
}

TEST_F(AbletonClientTest, APortThatNeverCompletesTheConnectCostsTheConnectionTimeout) {
    // A listener whose accept queue is full drops further connection requests
    // unanswered: the connect neither succeeds nor is refused.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // Zeroed, so the port is 0 and the kernel picks a free one at bind(). getsockname() below
    // reads back which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // A queue length of 0 still leaves room for one connection. Nothing here calls accept(), so a
    // connection that takes the place keeps it.
    ASSERT_EQ(::listen(fd, 0), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int port = ntohs(address.sin_port);
    // Takes the one place in the queue and has to stay open until the client has given up. If it
    // went, the client's own connect might succeed.
    QTcpSocket filler;
    filler.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    // This succeeds without an accept(), because the kernel completes the connect for whatever
    // fits into the queue.
    ASSERT_TRUE(filler.waitForConnected(5000));

    // At fifty times real time the 5 s time-out is over in about 100 ms. The log line checked
    // below still says 5.0s, since time-outs are reported in program time.
    ScopedClock scoped(std::make_shared<ScaledClock>(50.0));
    AbletonClientConfig cfg;  // the default 5-second connection time-out
    cfg.ports = {port};
    make(cfg);
    test::LogCapture logs;
    const auto error = expectThrows<ConnectionError>(connectOnly(client.get()));
    EXPECT_EQ(error.kind(), ConnectionError::Kind::connectionFailed);
    EXPECT_TRUE(logs.contains("Connection attempt on port " + std::to_string(port) +
                              " failed: Timeout waiting for TCP connect to port 127.0.0.1:" + std::to_string(port) +
                              " after 5.0s"));
    EXPECT_FALSE(client->isConnected());
    // A port that was tried but did not connect is not left behind as the current one.
    EXPECT_EQ(client->currentPort(), 0);
    ::close(fd);
}

TEST_F(AbletonClientTest, ConnectOnAConnectedClientKeepsOneWorkingLink) {
    auto cfg = config();
    cfg.readTimeout = 0.5;
    auto& c = connected(cfg);
    // A second connect on a live link must not break it, nor leave two readers that each take part
    // of the replies.
    test::run(connectOnly(&c));
    EXPECT_TRUE(c.isConnected());
    EXPECT_EQ(test::run(c.sendCommand("get_session_info"))["track_count"], 3);
    // Answered on the first send. A read whose reply got lost would have been repeated without the
    // caller noticing, and the count would be 2.
    EXPECT_EQ(live.receivedCount("get_session_info"), 1);
    EXPECT_TRUE(test::waitUntil([&] { return live.connectionCount() == 1; }));
}

TEST_F(AbletonClientTest, ACommandSentTheMomentTheLinkComesUpGetsItsReply) {
    auto cfg = config();
    cfg.readTimeout = 0.5;
    // A single attempt with a short time-out: were the reply missed, a repeat would get one and
    // hide it.
    cfg.commandRetries = 1;
    make(cfg);
    // An observer that asks Live for something as soon as it hears "connected".
    std::optional<QCoro::Task<Json>> early;
    QObject::connect(client.get(), &AbletonTransport::connectionStateChanged, [&](bool up) {
        // The command goes out while connect() is still emitting the signal, so the client has to
        // be ready to read and route replies by then. `up` is tested first: a later `false` does
        // not touch `early`, a local that is gone before the fixture's client.
        if (up && !early) early.emplace(client->sendCommand("get_session_info"));
    });
    test::run(connectOnly(client.get()));
    ASSERT_TRUE(early.has_value());
    EXPECT_EQ(test::run(std::move(*early))["track_count"], 3);
    EXPECT_TRUE(client->isConnected());
}

TEST_F(AbletonClientTest, TwoConnectsAtOnceLeaveOneWorkingLink) {
    auto cfg = config();
    cfg.readTimeout = 0.5;
    cfg.commandRetries = 1;
    make(cfg);
    // Both tasks run up to their first wait as they are made, so the second connect begins while
    // the first is still under way.
    auto first = connectOnly(client.get());
    auto second = connectOnly(client.get());
    // Either may lose the race; the client must end with one link that answers.
    try {
        // Each task is run to its end even if it fails, so that no connect is still working when
        // the link is judged. Errors other than ConnectionError are not expected and fail the
        // test.
        test::run(std::move(first));
    } catch (const ConnectionError&) {
    }
    try {
        test::run(std::move(second));
    } catch (const ConnectionError&) {
    }
    ASSERT_TRUE(client->isConnected());
    EXPECT_EQ(test::run(client->sendCommand("get_session_info"))["track_count"], 3);
    // The losing socket's end reaches fake-live a little later, so the count may be 2 for a
    // moment.
    EXPECT_TRUE(test::waitUntil([&] { return live.connectionCount() == 1; }));
    // Observers heard of one connection and no loss, so the race inside the client does not show
    // to them.
    EXPECT_EQ(states, std::vector<bool>{true});
}
