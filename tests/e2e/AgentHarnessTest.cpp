// The agent loop as a program: agent-harness run as a child process against the
// fake provider and fake Live, with its own HOME. What reaches the provider, what
// Live is asked, what the chat shows, the saved conversation and the inference log.

#include <gtest/gtest.h>

#include <chrono>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>

#include "FakeLive.h"
#include "FakeProvider.h"
#include "Agent/Loop/ProjectFingerprint.h"
#include "Support/Json.h"
#include "common/TestSupport.h"

using namespace melko;
using namespace std::chrono_literals;

namespace {

struct HarnessRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

struct Peers {
    fake::FakeProvider provider;
    fakelive::FakeLive live;

    Peers() {
        provider.start();
        EXPECT_TRUE(live.listen(0));
        live.set().filePath = "/music/Live Set.als";
        live.set().songLength = 480;
        live.set().tempo = 120;
    }

    HarnessRun harness(const QStringList& arguments) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", test::home());
        env.insert("MELKO_ABLETON_PORTS", QString::number(live.port()));
        env.insert("MELKO_ANALYZER_PORTS",
                   QString::number(test::freeUdpPort()) + "," + QString::number(test::freeTcpPort()));
        process.setProcessEnvironment(env);
        process.start(test::binary("agent-harness"), arguments);
        EXPECT_TRUE(process.waitForStarted());
        // fake-live answers on this thread's event loop.
        test::waitUntil([&] { return process.state() == QProcess::NotRunning; }, 60s);
        HarnessRun run;
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.out = process.readAllStandardOutput().toStdString();
        run.err = process.readAllStandardError().toStdString();
        return run;
    }

    QStringList arguments(const std::string& scenario, QStringList extra) {
        return QStringList{"--base-url", QString::fromStdString(provider.baseUrl(scenario))} + extra;
    }

    std::vector<Json> bodies() const {
        std::vector<Json> out;
        for (const auto& r : provider.requests()) out.push_back(Json::parse(r.body));
        return out;
    }
};

std::vector<Json> logEntries() {
    std::vector<Json> out;
    QDir dir(test::home() + "/.config/melko/logs");
    for (const QString& name : dir.entryList({"inference-*.jsonl"})) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        for (const QByteArray& line : file.readAll().split('\n'))
            if (!line.isEmpty()) out.push_back(Json::parse(line.toStdString()));
    }
    return out;
}

std::string savedChats() {
    std::string all;
    QDirIterator it(test::home() + "/.config/melko/chats", QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly)) all += file.readAll().toStdString();
    }
    return all;
}

Json toolStep(Json blocks) {
    return {{"reply", {{"blocks", blocks}, {"stop_reason", "tool_use"}}}};
}

Json textStep(const std::string& text, Json match) {
    return {{"match", match}, {"reply", {{"blocks", {{{"text", text}}}}, {"stop_reason", "end_turn"}}}};
}

Json toolUse(const std::string& id, const std::string& name, Json input = Json::object()) {
    return {{"tool_use", {{"id", id}, {"name", name}, {"input", input}}}};
}

}  // namespace

TEST(AgentHarness, ToolCallAgainstFakeLiveLandsInChatsAndLog) {
    Peers peers;
    peers.provider.converse("s", Json::array({toolStep({toolUse("t1", "get_session_info")}),
                                              textStep("Your set has three tracks.", {{"answers", "t1"}})})
                                     .dump());
    const HarnessRun run = peers.harness(peers.arguments("s", {"What is in my set?"}));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("[toolUse] Calling get_session_info..."), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("[assistant] Your set has three tracks."), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("[error]"), std::string::npos) << run.out;

    const auto bodies = peers.bodies();
    ASSERT_EQ(bodies.size(), 2u);
    const Json& result = bodies[1].at("messages").back().at("content")[0];
    EXPECT_EQ(result.at("tool_use_id"), "t1");
    EXPECT_NE(result.at("content").get<std::string>().find("\"tracks\""), std::string::npos);

    const auto head = peers.provider.requests().front();
    EXPECT_EQ(head.header("x-melko-project-fingerprint"),
              ProjectFingerprint::sha256Hex("quivers-mondarf-wick:/music/Live Set.als"));
    EXPECT_EQ(head.header("x-melko-project-duration-seconds"), "240.00");
    EXPECT_EQ(head.header("authorization"), "Bearer test-key");

    EXPECT_NE(savedChats().find("Your set has three tracks."), std::string::npos);
    const auto entries = logEntries();
    std::vector<std::string> types;
    for (const auto& e : entries) types.push_back(e.at("type"));
    EXPECT_EQ(types, (std::vector<std::string>{"request", "response", "tool_call", "tool_result", "request", "response",
                                               "turn_complete"}));
    for (const auto& e : entries) EXPECT_EQ(e.dump().find("test-key"), std::string::npos);
}

TEST(AgentHarness, StopDuringAToolThenANewMessageIsAccepted) {
    Peers peers;
    peers.provider.converse("s", Json::array({toolStep({toolUse("a1", "get_session_info"),
                                                        toolUse("a2", "get_track_info", {{"track_index", 1}})}),
                                              textStep("Starting over.", {{"text", "second"}})})
                                     .dump());
    const HarnessRun run =
        peers.harness(peers.arguments("s", {"--stop-at-tool", "get_session_info", "first", "second"}));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("[assistant] Starting over."), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("[error]"), std::string::npos) << run.out;
    const auto bodies = peers.bodies();
    ASSERT_EQ(bodies.size(), 2u);
    const Json& answers = bodies[1].at("messages")[2].at("content");
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1].at("tool_use_id"), "a2");
    EXPECT_EQ(answers[1].at("is_error"), true);
}

TEST(AgentHarness, ReplyCutInsideAToolInputRunsNothing) {
    Peers peers;
    int sessionReads = 0;
    peers.live.setLogger([&sessionReads](const std::string& line) {
        if (line.find("get_session_info") != std::string::npos) ++sessionReads;
    });
    // The reply breaks off at max_tokens inside the call's input.
    Json use = {{"id", "c1"}, {"name", "get_session_info"}, {"input_text", "{\"daw\": \"abl"}};
    Json block = Json::object();
    block["tool_use"] = use;
    Json cut = Json::object();
    cut["reply"] = {{"blocks", Json::array({block})}, {"stop_reason", "max_tokens"}};
    peers.provider.converse("s", Json::array({cut, textStep("I was cut off.", {{"answers", "c1"}})}).dump());
    const HarnessRun run = peers.harness(peers.arguments("s", {"What is in my set?"}));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(sessionReads, 1);  // the system prompt's read; the cut call never ran
    EXPECT_NE(run.out.find("[assistant] I was cut off."), std::string::npos) << run.out;
    const Json answer = peers.bodies().at(1).at("messages").back().at("content")[0];
    EXPECT_EQ(answer.at("is_error"), true);
}

TEST(AgentHarness, RateLimitWaitsSaysSoAndRetries) {
    Peers peers;
    peers.provider.converse(
        "s", Json::array({Json{{"status", 429}, {"headers", {{"Retry-After", "1"}}}}, textStep("Back again.", nullptr)})
                 .dump());
    const HarnessRun run = peers.harness(peers.arguments("s", {"hello"}));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("[assistant] Too many requests. Waiting 1 seconds before retrying..."), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("[assistant] Back again."), std::string::npos) << run.out;
    EXPECT_EQ(peers.provider.requests().size(), 2u);
}

TEST(AgentHarness, BadArgumentsExitWithTwo) {
    Peers peers;
    for (const QStringList& args : {QStringList{"hello"}, QStringList{"--base-url", "http://127.0.0.1:1/"},
                                    QStringList{"--base-url", "http://x/", "--provider", "nope", "hi"}})
        EXPECT_EQ(peers.harness(args).exitCode, 2) << qPrintable(args.join(' '));
}
