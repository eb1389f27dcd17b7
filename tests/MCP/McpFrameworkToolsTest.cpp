// The framework tools over MCP: callable by name, failures marked as errors, and
// jobs that end with the input.

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "common/TestSupport.h"
#include "FakeLive.h"
#include "MCP/MCPServer.h"
#include "Networking/AbletonClient.h"
#include "Platform/ScriptRunner.h"
#include "Support/Async.h"
#include "Tools/JobManager.h"
#include "Tools/ToolRegistry.h"

using namespace melko;

namespace {

// Runs a ToolRegistry and an MCPServer inside the test process, with an AbletonClient connected to
// a FakeLive. Served builds that chain and collects what the server writes; call() passes one
// request to handleMessage and picks the reply out of the collected lines. The last test instead
// feeds MCPServer::run through a pipe, to see what the end of input does. For it the fixture adds
// a start_job tool, whose jobs count their own cancellation in a counter shared with the fixture.
QCoro::Task<bool> liveAway() {
    co_return false;
}

// The count rises only when the sleep is cut short: sleepFor then gives false, and the throw ends
// the job as cancelled. A job that slept its full hour would leave the counter alone.
QCoro::Task<Json> hourLong(CancellationToken token, std::shared_ptr<int> cancelled) {
    const bool slept = co_await sleepFor(std::chrono::hours(1), token);
    if (!slept) {
        ++*cancelled;
        throw CancelledError();
    }
    co_return Json::object();
}

// Returns the job's id without awaiting the job, so the tool call is answered while the job still
// sleeps.
QCoro::Task<std::string> startJob(QPointer<ToolRegistry> weak, std::shared_ptr<int> cancelled) {
    // The lambda is no coroutine itself: it passes its captured counter by value to hourLong,
    // whose frame keeps its own share while it sleeps.
    auto job = ToolRegistry::require(weak).context().jobManager->submitFunc(
        "slow",
        [cancelled](std::shared_ptr<AbletonTransport>, CancellationToken token) { return hourLong(token, cancelled); });
    Json result = Json::object();
    result["job_id"] = job->id();
    co_return ToolRegistry::toJSON(result);
}

// Member order matters. Destruction runs backwards, so the server goes before the registry it was
// given by reference, and the client before the fake Live it talks to.
struct Served {
    fakelive::FakeLive live;
    // Initialised before the constructor body runs, so live.port() can be put into the client's
    // configuration there.
    bool listening = live.listen(0);
    std::shared_ptr<AbletonClient> client;
    std::unique_ptr<ToolRegistry> registry;
    std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
    std::unique_ptr<MCPServer> server;
    std::shared_ptr<int> cancelled = std::make_shared<int>(0);

    Served() {
        EXPECT_TRUE(listening);
        AbletonClientConfig config;
        config.ports = {live.port()};
        client = std::make_shared<AbletonClient>(config);
        registry = std::make_unique<ToolRegistry>(client, "v1");
        // Fixes the answer to "is Live running" at no, so the results do not depend on what runs
        // on the test machine.
        registry->context().isAbletonRunning = [] { return liveAway(); };
        registry->registerAll();
        registry->context().scriptRunner = std::make_shared<UnavailableScriptRunner>();
        // The registry stores this handler, so the handler holds a QPointer, which does not own
        // the registry.
        QPointer<ToolRegistry> weak = registry.get();
        auto counter = cancelled;
        registry->registerTool(
            {"start_job", "", "session", {}, [weak, counter](Json) { return startJob(weak, counter); }});
        auto out = lines;
        auto lock = std::make_shared<std::mutex>();
        server = std::make_unique<MCPServer>(*registry, "v1", [out, lock](std::string_view line) {
            // The lock covers appending only. Tests read the lines without it, once the server
            // call has returned.
            std::lock_guard guard(*lock);
            out->emplace_back(line);
        });
        test::run(client->connect());
    }
    ~Served() { client->close(); }

    // The result of one tools/call: {"isError", "text"}.
    Json call(const std::string& tool, Json args = Json::object()) {
        // Dropping earlier replies makes front() the answer to this call.
        lines->clear();
        test::run(server->handleMessage(jsonCompactText({{"jsonrpc", "2.0"},
                                                         {"id", 1},
                                                         {"method", "tools/call"},
                                                         {"params", {{"name", tool}, {"arguments", args}}}})));
        EXPECT_EQ(lines->size(), 1u);
        // EXPECT_EQ does not stop the function, and front() on an empty vector is undefined, so a
        // missing reply gives null.
        if (lines->empty()) return nullptr;
        const Json reply = Json::parse(lines->front());
        return {{"isError", reply["result"]["isError"]}, {"text", reply["result"]["content"][0]["text"]}};
    }
};

}  // namespace

TEST(McpFrameworkTools, EveryFamilyIsListedAndCallable) {
    Served s;
    Json listed = Json::array();
    for (const Json& tool : s.registry->mcpToolDefinitions()) listed.push_back(tool["name"]);
    for (const char* name :
         {"check_connection", "diagnose_connection", "get_session_info", "inspect_objects",
          "enable_melko_remote_script", "disable_melko_remote_script", "get_job_status", "list_jobs"}) {
        EXPECT_NE(std::find(listed.begin(), listed.end(), Json(name)), listed.end()) << name;
    }

    Json r = s.call("check_connection");
    EXPECT_EQ(r["isError"], false);
    EXPECT_EQ(Json::parse(r["text"].get<std::string>())["connected"], true);
    r = s.call("get_session_info");
    EXPECT_EQ(r["isError"], false);
    EXPECT_EQ(Json::parse(r["text"].get<std::string>())["tracks"][0]["track_index"], 1);
    r = s.call("list_jobs");
    // The text is compared as a string, so key order and spacing count too.
    EXPECT_EQ(r, (Json{{"isError", false}, {"text", R"x({"count":0,"jobs":[]})x"}}));
    // An unknown id is an ordinary answer: isError stays false and the text carries an "error"
    // object. The number 7 below is a wrong type, and that sets isError.
    r = s.call("get_job_status", {{"job_id", "00000000"}});
    EXPECT_EQ(r, (Json{{"isError", false}, {"text", R"x({"error":"job 00000000 not found (may have expired)"})x"}}));
    r = s.call("get_job_status", {{"job_id", 7}});
    EXPECT_EQ(r, (Json{{"isError", true}, {"text", "Invalid parameter 'job_id': must be a string, got 7"}}));
    r = s.call("get_session_info", {{"daw", "logic"}});
    EXPECT_EQ(r["isError"], true);

    // Here the control surface is switched in Live's own settings: the tools say so
    // as a refused request, an "error" object, not as a failure of the program.
    r = s.call("enable_melko_remote_script", {{"force", true}});
    EXPECT_EQ(r, (Json{{"isError", false},
                       {"text", R"({"error":"Live's control surface is not switched on or off from Melko on this )"
                                R"(platform: choose Melko as a Control Surface in Live's own settings (Settings )"
                                "\u2192"
                                R"( Link, Tempo & MIDI)."})"}}));
}

TEST(McpFrameworkTools, ToolsThatNeedLiveSayItIsNotRunning) {
    Served s;
    s.client->close();  // the link is gone for good, and Live is not running
    for (const char* tool : {"get_session_info", "inspect_objects"}) {
        const Json r = s.call(tool);
        EXPECT_EQ(r["isError"], true) << tool;
        EXPECT_EQ(r["text"], ToolError::abletonNotRunning().what()) << tool;
    }
    // The connection tools report the state instead of failing.
    const Json status = Json::parse(s.call("check_connection")["text"].get<std::string>());
    EXPECT_EQ(status["connected"], false);
    EXPECT_EQ(status["guidance"], "Ableton Live is not running. Please start Ableton Live first.");
    EXPECT_EQ(s.call("diagnose_connection")["isError"], false);
    EXPECT_EQ(s.call("list_jobs")["isError"], false);
}

TEST(McpFrameworkTools, TheEndOfInputEndsRunningJobs) {
    Served s;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Closing the write end is what gives run() its end of input; left open, the pipe would keep
    // it waiting for more.
    std::thread writer([fd = fds[1]] {
        const std::string input = R"({"id":1,"method":"tools/call","params":{"name":"start_job"}})"
                                  "\n"
                                  R"({"id":2,"method":"tools/call","params":{"name":"start_job"}})"
                                  "\n";
        [[maybe_unused]] auto n = ::write(fd, input.data(), input.size());
        ::close(fd);
    });
    test::run(s.server->run(fds[0]));
    writer.join();
    ::close(fds[0]);
    // Both requests were answered although each job would sleep for an hour.
    ASSERT_EQ(s.lines->size(), 2u);
    const Json jobs = s.registry->context().jobManager->list();
    ASSERT_EQ(jobs.size(), 2u);
    // A cancelled job has no status of its own: it is listed as "failed", and the error text tells
    // it apart.
    for (const Json& job : jobs) {
        EXPECT_EQ(job["status"], "failed");
        EXPECT_EQ(job["error"], JobManager::cancelledText);
    }
    // Polled, since a job's coroutine may reach its count after the list already shows the job as
    // failed.
    EXPECT_TRUE(test::waitUntil([&] { return *s.cancelled == 2; }));
}
