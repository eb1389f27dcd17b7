// check_connection and diagnose_connection: against fake-live where a real client
// can be put in the state, against a stub transport where it cannot.

#include <memory>

#include <unistd.h>

#include <gtest/gtest.h>
#include <QTcpServer>

#include "Analyzer/SpectrumBuffer.h"
#include "Analyzer/TimeSeriesStore.h"
#include "common/AsNobody.h"
#include "common/TestSupport.h"
#include "Support/Clock.h"
#include "FakeLive.h"
#include "Networking/AbletonClient.h"
#include "fakes/StubTransport.h"
#include "Tools/Connection/ConnectionTools.h"
#include "Tools/ToolFamilies.h"
#include "Tools/ToolRegistry.h"

using namespace melko;

namespace {

// Pins the texts of the two connection tools: diagnose_connection, a numbered report followed by
// advice, and check_connection, a JSON status with guidance. registryOver builds a registry around
// a given transport, a fixed answer to whether Live runs and the ports to probe, and call runs one
// tool to its end and returns its text. Real clients cover no connection, a healthy one and a port
// held by another user; the stub covers an open breaker and a pending reconnect by setting its
// fields. Several tests change the registry's context between calls, which works because the tools
// read it anew on every call.
QCoro::Task<bool> answer(bool value) {
    co_return value;
}

// The registry shares the client with the test, so a test can go on changing a stub's fields after
// this returns and see the effect in the next call.
std::unique_ptr<ToolRegistry> registryOver(std::shared_ptr<AbletonTransport> client, bool liveRunning,
                                           std::vector<int> ports) {
    ToolContext context{.client = std::move(client), .version = "v1"};
    // The lambda is kept in the context and outlives this function, hence the capture by value. It
    // is not a coroutine itself but calls answer, whose parameter is copied into the coroutine's
    // own frame, so the task does not depend on the lambda staying alive.
    context.isAbletonRunning = [liveRunning] { return answer(liveRunning); };
    context.diagnosisPorts = std::move(ports);
    auto registry = std::make_unique<ToolRegistry>(std::move(context));
    // The local context has been moved from by now, so the tools must be given the registry's own.
    // It is also the one the tests change later.
    registerConnectionTools(*registry, registry->context());
    return registry;
}

// Both tools report trouble in their text, so a missing connection is an ordinary return value
// here and not an exception.
std::string call(ToolRegistry& registry, const std::string& tool, Json args = Json::object()) {
    return test::run(registry.execute(tool, std::move(args)));
}

// The whole advice for the case where Live is not running, up to the final line feed, so it can be
// joined to the end of an exact report.
const char* const openLiveSteps = "What to do:\n"
                                  "  1. Open Ableton Live\n"
                                  "  2. Wait for it to fully load\n"
                                  "  3. Go to Preferences > Link, Tempo & MIDI and set Melko as a Control Surface\n"
                                  "  4. Retry your command\n";

// A single port, so the client under test cannot connect to a real Live on one of its default
// ports.
AbletonClientConfig configFor(int port) {
    AbletonClientConfig config;
    config.ports = {port};
    return config;
}

}  // namespace

TEST(ConnectionTools, NothingRunsNothingListens) {
    ScopedClock clock(std::make_shared<ScaledClock>(1000));  // the client's connect attempts and back-off
    // Used for both the client and the diagnosis, so the two agree that nothing listens.
    const int port = test::freeTcpPort();
    auto client = std::make_shared<AbletonClient>(configFor(port));
    auto registry = registryOver(client, false, {port});
    EXPECT_EQ(call(*registry, "diagnose_connection"), std::string("=== Melko Setup Check ===\n\n"
                                                                  "1. Ableton Live: Not running [FAIL]\n"
                                                                  "2. Connection: OK\n"
                                                                  "3. Melko Remote Script: Not detected [FAIL]\n"
                                                                  "4. Communication: Disconnected [FAIL]\n"
                                                                  "5. Audio Analyzer: Not initialized [FAIL]\n"
                                                                  "\n") +
                                                          openLiveSteps);

    Json status = Json::parse(call(*registry, "check_connection"));
    EXPECT_EQ(status["connected"], false);
    EXPECT_EQ(status["guidance"], "Ableton Live is not running. Please start Ableton Live first.");
    // The wording of the error is left open; only a non-empty text is required. The type is tested
    // first because get would throw on anything but a string.
    EXPECT_TRUE(status["error"].is_string() && !status["error"].get<std::string>().empty());
    // The failed connection attempt has not opened the breaker.
    EXPECT_EQ(status["circuit_breaker"]["state"], "CLOSED");
    EXPECT_EQ(status["remote_script_outdated"], false);
    EXPECT_EQ(status["vst3_outdated"], false);
    // The note belongs to outdated components, so with both flags false the key is absent and not
    // merely empty.
    EXPECT_FALSE(status.contains("note"));
    client->close();
}

TEST(ConnectionTools, ConnectedAndHealthyWithTheAnalyzerStreaming) {
    fakelive::FakeLive live;
    // Port 0 lets the system pick a free port, which live.port() then reports.
    ASSERT_TRUE(live.listen(0));
    auto client = std::make_shared<AbletonClient>(configFor(live.port()));
    test::run(client->connect());
    // The silent port comes first, so the report can name the fake's port only if the scan carries
    // on after a port that does not answer.
    auto registry = registryOver(client, true, {test::freeTcpPort(), live.port()});
    // registryOver sets no analyzer parts, which is why the first test reads "Not initialized".
    // They are put into the context here, before the first call.
    registry->context().analyzer.spectrumBuffer = std::make_shared<SpectrumBuffer>(44100, 2048);
    registry->context().analyzer.timeSeriesStore = std::make_shared<TimeSeriesStore>();
    // One track name goes into both stores, and the report below counts it as 1 track.
    registry->context().analyzer.spectrumBuffer->update(DAW::ableton, std::vector<float>(128, -40.0f), std::nullopt,
                                                        "Bass");
    registry->context().analyzer.timeSeriesStore->addFrame(DAW::ableton, "Bass", 1.0f, std::vector<float>(128, -40.0f),
                                                           std::nullopt);
    // Both flags are set by hand, which adds item 6 to the report and the note to the status.
    registry->context().remoteScriptOutdated = true;
    registry->context().vst3Outdated = true;

    const std::string report = call(*registry, "diagnose_connection");
    // The match stops after "uptime " because the seconds vary from run to run.
    EXPECT_NE(
        report.find("1. Ableton Live: Running [OK]\n2. Connection: OK\n3. Melko Remote Script: Responding on port " +
                    std::to_string(live.port()) + " [OK]\n4. Communication: Working (uptime "),
        std::string::npos)
        << report;
    EXPECT_NE(report.find("5. Audio Analyzer: Running in-process, 1 track(s) streaming [OK]\n"
                          "6. Installed Components: Out of date [WARN]\n"
                          "   The user's installed Ableton Remote Script and Melko VST3 plugin are older than this"),
              std::string::npos)
        << report;
    // Outdated components are a warning only: the report still ends on the good message, and no
    // advice follows.
    EXPECT_TRUE(report.ends_with("\nEverything looks good -- Melko is connected to Ableton.\n")) << report;
    EXPECT_EQ(report.find("What to do:"), std::string::npos);

    Json status = Json::parse(call(*registry, "check_connection"));
    EXPECT_EQ(status["connected"], true);
    EXPECT_EQ(status["port"], live.port());
    EXPECT_EQ(status["protocol_version"], 2);
    EXPECT_EQ(status["healthy"], true);
    EXPECT_EQ(status["version"], "fake-live 1.0");
    EXPECT_FALSE(status.contains("last_heartbeat_age"));
    EXPECT_EQ(status["remote_script_outdated"], true);
    // With both flags set, the note names two components joined by " and ". The check below clears
    // one flag and expects the singular form.
    EXPECT_TRUE(status["note"].get<std::string>().find(" and ") != std::string::npos);

    registry->context().vst3Outdated = false;
    // Dereferenced directly, so one remaining flag must be enough to produce a note.
    EXPECT_EQ(*ConnectionTools::staleComponentNote(registry->context()),
              "The user's installed Ableton Remote Script is older than this Melko build. Tell them to open the Setup "
              "tab and click Update, then restart Ableton. Unexplained tool failures, missing commands, or wrong "
              "results are most likely caused by this \u2014 do not keep debugging until they have updated.");
    client->close();
}

TEST(ConnectionTools, AnOpenBreakerWinsOverTheClientsFlags) {
    auto stub = std::make_shared<test::StubTransport>();
    // One failure is enough to open this breaker, and the wait is 12.6 seconds. The report shows
    // whole seconds, hence 13s below.
    stub->circuit = std::make_shared<CircuitBreaker>(CircuitBreakerConfig{1, 12.6});
    stub->circuit->recordFailure();
    // Set on purpose against the breaker: alone, this flag would give the advice to wait for the
    // automatic reconnect.
    stub->reconnecting = true;
    auto registry = registryOver(stub, true, {test::freeTcpPort()});
    const std::string report = call(*registry, "diagnose_connection");
    EXPECT_NE(report.find("2. Connection: Lost -- waiting 13s before retrying [FAIL]\n"), std::string::npos) << report;
    EXPECT_TRUE(
        report.ends_with("What to do:\n"
                         "  Multiple connection attempts have failed. Try these steps:\n"
                         "  1. Check that Ableton Live is responsive (not frozen)\n"
                         "  2. Open Preferences > Link, Tempo & MIDI and verify Melko is listed as a Control Surface\n"
                         "  3. If Melko is missing, call enable_melko_remote_script with force=true\n"
                         "  4. If Ableton is frozen, force-quit and reopen it\n"))
        << report;
    // The breaker takes precedence in the diagnosis only. check_connection goes by the
    // reconnecting flag, so the same state gives different advice there, and clearing the flag
    // changes the answer although the breaker has not been touched.
    EXPECT_EQ(Json::parse(call(*registry, "check_connection"))["guidance"],
              "Auto-reconnection in progress. Retry your command in a few seconds.");
    stub->reconnecting = false;
    EXPECT_EQ(Json::parse(call(*registry, "check_connection"))["guidance"],
              "Auto-reconnection failed. Call enable_melko_remote_script with force=true to reload the Remote Script.");
}

TEST(ConnectionTools, WaitingForAReconnectReportsBothWays) {
    auto stub = std::make_shared<test::StubTransport>();
    stub->reconnecting = true;
    // The second attempt of ten with no delay pending. A delay of 0 leaves out the "next try in"
    // part.
    stub->progress = {2, 10, 0};
    // Only the uptime of 12.4 seconds shows in this test, as "uptime 12s" after the successful
    // wait.
    stub->health = HealthStatus{true, 2, 9780, 12.4, true, 1, 0, std::nullopt};
    auto registry = registryOver(stub, true, {test::freeTcpPort()});

    // No retry pending, no wait: only the attempt.
    std::string report = call(*registry, "diagnose_connection", {{"wait", "yes"}});
    // The match runs on into "5.", which proves that no waiting line stands in between: the text
    // "yes" does not switch the wait on, while "true" and a real true do below.
    EXPECT_NE(report.find("4. Communication: Reconnecting (attempt 2/10) [FAIL]\n5."), std::string::npos) << report;

    // A delay of 4.4 is shown as 4s. With 12.6 shown as 13s in the breaker test, this pins
    // rounding to the nearest second.
    stub->progress = {3, 10, 4.4};
    report = call(*registry, "diagnose_connection", {{"wait", "true"}});
    // The stub has not been told to succeed yet, so the wait ends without a connection.
    EXPECT_NE(report.find("4. Communication: Reconnecting (attempt 3/10, next try in 4s) [FAIL]\n"
                          "   Waiting for reconnection...\n"
                          "   Still disconnected after waiting.\n"),
              std::string::npos)
        << report;

    stub->reconnectSucceeds = true;
    report = call(*registry, "diagnose_connection", {{"wait", true}});
    EXPECT_NE(report.find("   Waiting for reconnection...\n   Reconnected successfully (uptime 12s) [OK]\n"),
              std::string::npos)
        << report;
    // The flags were read before the wait.
    EXPECT_TRUE(report.ends_with(
        "What to do:\n  Melko is trying to reconnect automatically. Wait a few seconds, then retry your command.\n"))
        << report;
}

// Live's port held by another user's program: the probe names its holder, the
// diagnosis says so and what to do, and check_connection's guidance says it too.
TEST(ConnectionTools, APortHeldByAnotherUsersProgramIsNamedAsTheirs) {
    ScopedClock clock(std::make_shared<ScaledClock>(1000));  // the client's connect attempts and back-off
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    const int port = listener.serverPort();
    // The lookup is passed in and answers uid 65534 for any port, so this part needs no second
    // user on the machine.
    const auto probe = test::run(ConnectionTools::probePort(port, [](int) { return LoopbackPeer::of(65534); }));
    // The port still counts as open: who holds it is reported separately from whether it answers.
    EXPECT_TRUE(probe.open);
    EXPECT_EQ(probe.otherUser, 65534u);
    // Without a lookup passed in, the real owner is found. That is this process, so no other user
    // is named.
    EXPECT_EQ(test::run(ConnectionTools::probePort(port)).otherUser, std::nullopt) << "the user's own listener";

    AbletonClientConfig config = configFor(port);
    config.connectionTimeout = 1;
    // The client has a lookup of its own, separate from the one given to probePort above.
    config.listenerLookup = [](int) { return LoopbackPeer::of(65534); };
    auto client = std::make_shared<AbletonClient>(config);
    auto registry = registryOver(client, true, {port});
    const std::string held = "127.0.0.1:" + std::to_string(port) + " is held by a program of another user (uid 65534)";
    const std::string guidance = "Live's port " + held +
                                 ", so Melko does not speak to it (it would read every command). Ask that user to "
                                 "quit it, then restart Ableton Live.";
    const Json status = Json::parse(call(*registry, "check_connection"));
    EXPECT_EQ(status["connected"], false);
    // The guidance comes from the holder of the port although Live is reported as running, and it
    // replaces the usual text about retrying.
    EXPECT_EQ(status["guidance"], guidance);
    client->close();

    // The diagnosis is given no lookup here, so it needs a listener that truly belongs to another
    // user. A plain return lets the checks above count as a pass instead of marking the whole test
    // as skipped.
    if (!test::AsNobody::possible()) {
        std::printf("the diagnosis of another user's listener needs a second user: runs as root\n");
        return;
    }
    test::AsNobody theirs(test::binary(QStringLiteral("fake-live")), {QStringLiteral("--port"), QStringLiteral("0")});
    // The fake was started with port 0 and picks its own, so the number has to be read from what
    // it prints.
    const std::optional<int> listening = theirs.awaitPort("listening on 127.0.0.1:");
    ASSERT_TRUE(listening) << "waited 60 s for nobody's fake-live\n" << theirs.output().toStdString();
    const int theirPort = *listening;
    auto stub = std::make_shared<test::StubTransport>();
    auto diagnosing = registryOver(stub, true, {theirPort});
    const std::string report = call(*diagnosing, "diagnose_connection");
    const std::string theirHeld =
        "127.0.0.1:" + std::to_string(theirPort) + " is held by a program of another user (uid 65534)";
    EXPECT_NE(report.find("3. Melko Remote Script: Port " + std::to_string(theirPort) +
                          " is held by a program of another user (uid 65534) [FAIL]\n"),
              std::string::npos)
        << report;
    EXPECT_TRUE(report.ends_with("What to do:\n  Live's port " + theirHeld +
                                 ", so Melko does not speak to it (it would read every command). Ask that user to "
                                 "quit it, then restart Ableton Live.\n"))
        << report;
}

TEST(ConnectionTools, APortThatAnswersButNoLinkAndThePortProbe) {
    // It listens but nothing ever reads or answers. The system completes a connect to a listening
    // socket by itself, which is enough for a port to count as open.
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    const int open = listener.serverPort();
    const int closed = test::freeTcpPort();
    EXPECT_TRUE(test::run(ConnectionTools::scanPort(open)));
    EXPECT_FALSE(test::run(ConnectionTools::scanPort(closed)));
    // 0 and 70000 lie outside the usable range of 1 to 65535 and must give false, not an error.
    EXPECT_FALSE(test::run(ConnectionTools::scanPort(0)));
    EXPECT_FALSE(test::run(ConnectionTools::scanPort(70000)));

    auto stub = std::make_shared<test::StubTransport>();
    auto registry = registryOver(stub, true, {closed, open});
    std::string report = call(*registry, "diagnose_connection");
    // "Responding" means only that the port accepted a connection. The stub is not connected, so
    // the advice speaks of a port that was found without a link.
    EXPECT_NE(report.find("3. Melko Remote Script: Responding on port " + std::to_string(open) + " [OK]\n"),
              std::string::npos);
    EXPECT_TRUE(report.ends_with("What to do:\n  Melko detected a port but couldn't connect. Retrying automatically -- "
                                 "try your command again in a few seconds.\n"))
        << report;

    // Changed in the registry's own context, so the next call scans the new list without a new
    // registry.
    registry->context().diagnosisPorts = {closed};
    report = call(*registry, "diagnose_connection");
    EXPECT_TRUE(report.ends_with("What to do:\n"
                                 "  Ableton is running but the Melko Remote Script isn't loaded.\n"
                                 "  1. Go to Preferences > Link, Tempo & MIDI\n"
                                 "  2. Set a Control Surface to 'Melko'\n"
                                 "  3. Or call enable_melko_remote_script with force=true\n"))
        << report;
    // check_connection does not tell a silent port from a missing script; it gives the general
    // retry text where the diagnosis lists steps.
    EXPECT_EQ(Json::parse(call(*registry, "check_connection"))["guidance"],
              "Connection failed. Retrying automatically -- retry your command shortly.");
}
