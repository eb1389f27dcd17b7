// The standalone agent loop with scripted stream and completion factories and a
// recording sleep: the recovery of one response (rate limits, connection
// failures, the streamed retry, the non-streaming fallback, token refresh, stream
// assembly), whole user turns with their transcripts, events, tool guard and
// history, and the history's export and import.

#include <gtest/gtest.h>

#include <deque>

#include <QNetworkReply>

#include "Agent/AgentDefaults.h"
#include "Agent/ClaudeAgentLoop.h"
#include "Agent/ClaudeClientError.h"
#include "Agent/ClaudeStreamErrors.h"
#include "Agent/ProviderErrors.h"
#include "Networking/ConnectionError.h"
#include "Support/ErrorText.h"
#include "Tools/ToolRegistry.h"
#include "common/TestSupport.h"
#include "fakes/StubTransport.h"

using namespace melko;

namespace {

using E = ClaudeStreamEvent;
using Block = ClaudeMessagesResponse::ContentBlock;
using Events = std::vector<std::string>;

ClaudeStreamEvent text(std::string t) {
    return {E::TextDelta{std::move(t)}};
}
ClaudeStreamEvent thinking(std::string t) {
    return {E::ThinkingDelta{std::move(t)}};
}
ClaudeStreamEvent toolStart(std::string id, std::string name) {
    return {E::ToolUseStart{std::move(id), std::move(name)}};
}
ClaudeStreamEvent input(std::string piece) {
    return {E::ToolInputDelta{std::move(piece)}};
}
ClaudeStreamEvent usage(std::int64_t in, std::int64_t out) {
    return {E::Usage{in, out}};
}
// The reason is optional because a scripted stream may close with a stop that carries none. After
// "end_turn" such a stop leaves the earlier reason standing, and on its own it is reported as
// end_turn.
ClaudeStreamEvent stop(std::optional<std::string> reason) {
    return {E::MessageStop{std::move(reason)}};
}

std::exception_ptr status(int code, std::string body = "{}") {
    return std::make_exception_ptr(ClaudeClientError::httpStatus(code, std::move(body)));
}
std::exception_ptr connectionLost() {
    return std::make_exception_ptr(
        HttpTransportError(QNetworkReply::RemoteHostClosedError, "Connection closed", "https://x/"));
}

// One scripted attempt: a stream (its events, then its end) or a whole response.
struct Attempt {
    // Says which factory the loop must ask for this attempt. Fixture::take compares it with the
    // factory that was really called, so an unexpected switch between streaming and whole
    // responses fails the test.
    bool streamed = true;
    std::vector<ClaudeStreamEvent> events;
    // For a stream this is raised after the events have been delivered, and null means a normal
    // end. For a completion it is thrown in place of the response.
    std::exception_ptr failure;
    ClaudeResponse response;
};
Attempt streamed(std::vector<ClaudeStreamEvent> events, std::exception_ptr failure = nullptr) {
    return {true, std::move(events), std::move(failure), {}};
}
Attempt streamFails(std::exception_ptr failure) {
    return {true, {}, std::move(failure), {}};
}
Attempt completed(std::vector<Block> blocks, std::optional<std::string> stopReason) {
    return {false, {}, nullptr, {std::move(blocks), std::move(stopReason)}};
}
Attempt completionFails(std::exception_ptr failure) {
    return {false, {}, std::move(failure), {}};
}
// Ends with two stops, the second without a reason, so each test that uses it also checks that the
// later stop does not wipe out end_turn.
Attempt answer(const std::string& words) {
    return streamed({text(words), stop("end_turn"), stop(std::nullopt)});
}
// Each call is an id with "name|input". "get_x|{\"n\":2}" becomes a start for get_x and one input
// piece {"n":2}; plain "lost_link" has no bar and sends no input piece. Only the first bar splits,
// so the input may contain more. The input is not parsed here, which lets a test script JSON that
// was cut short.
Attempt callTools(std::vector<std::pair<std::string, std::string>> calls, std::string reason = "tool_use") {
    std::vector<ClaudeStreamEvent> events;
    for (const auto& [id, nameAndInput] : calls) {
        const auto bar = nameAndInput.find('|');
        events.push_back(toolStart(id, nameAndInput.substr(0, bar)));
        if (bar != std::string::npos) events.push_back(input(nameAndInput.substr(bar + 1)));
    }
    events.push_back(stop(std::move(reason)));
    return streamed(std::move(events));
}

Block textBlock(std::string t) {
    return Block{"text", std::move(t), std::nullopt, std::nullopt, std::nullopt};
}

// Hands out the queued tokens in order, and nullopt once they run out, which stands for a refresh
// that failed. The count in asked includes the requests that got nothing.
class TokenSource : public AgentAuthRefreshing {
public:
    std::deque<std::optional<std::string>> tokens;
    int asked = 0;
    QCoro::Task<std::optional<std::string>> refreshedToken() override {
        ++asked;
        std::optional<std::string> token;
        if (!tokens.empty()) {
            token = tokens.front();
            tokens.pop_front();
        }
        co_return token;
    }
};

// Takes its text by value so that the string lives in the coroutine's frame and not in a temporary
// of the caller.
QCoro::Task<std::string> reply(std::string text) {
    co_return text;
}
QCoro::Task<std::string> lostLink() {
    throw ConnectionError::notConnected();
    // Never reached, but it makes the function a coroutine. Without it the exception would leave
    // the plain call itself; with it the exception is stored in the task and appears where the
    // task is awaited.
    co_return std::string();
}

// The loop's surroundings, with each outside call replaced by a script or a record. The factories
// hold this, so a Fixture must stay at its address. The order of the members matters: registry is
// built from live, and loop comes last so that it is destroyed before the registry and the script
// it uses.
struct Fixture {
    std::shared_ptr<test::StubTransport> live = std::make_shared<test::StubTransport>();
    ToolRegistry registry{live, "1.0"};
    std::deque<Attempt> script;
    std::vector<Json> requests;                                 // the body of each attempt, in order
    std::vector<std::shared_ptr<WindowsClaudeClient>> clients;  // the loop's client at each attempt
    std::vector<double> sleeps;
    // When set, every sleep is still recorded and then ends with this failure.
    std::exception_ptr sleepFailure;
    // Agent events and "(slept …)" marks share one list, so a test can check that a retry is
    // announced before its wait begins.
    Events events;
    // Names of the tools whose bodies were really entered. Calls that the guard blocks or the loop
    // answers by itself do not appear here, though they do produce events.
    std::vector<std::string> calls;
    std::unique_ptr<ClaudeAgentLoop> loop;

    // With withTools false the registry starts without test tools. The refresh flag goes to the
    // loop, where it turns on reading the session into the system prompt.
    explicit Fixture(WindowsClaudeAuthMode mode = WindowsClaudeAuthMode::anthropicAPIKey, bool withTools = true,
                     bool refresh = false) {
        registry.context().isAbletonRunning = []() -> QCoro::Task<bool> { co_return true; };
        if (withTools) {
            // Echoes n as {"x":n}, and uses 0 when n is absent. The result therefore shows which
            // input reached the tool: {"n":2} gives {"x":2}, an empty object gives {"x":0}.
            add("get_x", [](Json args) { return reply(R"({"x":)" + args.value("n", Json(0)).dump() + "}"); });
            add("lost_link", [](Json) { return lostLink(); });
            // Longer than the 200 characters that a transcript shows of a result, so that the cut
            // can be seen.
            add("big", [](Json) { return reply(std::string(500, 'b')); });
        }
        auto client = WindowsClaudeClient::make("key-1", "claude-x", QUrl("http://127.0.0.1:9/unused"), mode, nullptr);
        // The three lambdas only forward to members and are not coroutines themselves. The
        // coroutine frames belong to nextCompletion and sleep, which take their arguments by
        // value, so nothing in them refers back to a lambda's captures.
        loop = std::make_unique<ClaudeAgentLoop>(
            client, registry, "You help.", refresh, nullptr,
            [this](const ClaudeMessagesRequest& request) { return nextStream(request); },
            [this](ClaudeMessagesRequest request) { return nextCompletion(std::move(request)); },
            [this](double seconds) { return sleep(seconds); });
        live->replies["get_session_info"] = Json{{"tracks", Json::array()}};
    }

    void add(const std::string& name, std::function<QCoro::Task<std::string>(Json)> body) {
        std::vector<ToolParam> params;
        params.push_back({"n", "integer", "a number", false, std::nullopt});
        registry.registerTool({name, "test tool " + name, "core", params, [this, name, body](Json args) {
                                   // Recorded before the body runs, so a tool that fails counts as
                                   // called too.
                                   calls.push_back(name);
                                   return body(std::move(args));
                               }});
    }

    // Shared by both factories. The request and the client are noted before the script is looked
    // at, so requests.size() is the number of the present attempt, counted from 1, and an
    // unscripted attempt is recorded as well.
    Attempt take(bool wantStream, const ClaudeMessagesRequest& request) {
        requests.push_back(request.toJson());
        clients.push_back(loop->claude());
        if (script.empty()) {
            ADD_FAILURE() << "no attempt scripted for request " << requests.size();
            // A plain runtime_error is one the loop does not retry, so a script that is too short
            // ends the run at once instead of going round through further attempts.
            return streamFails(std::make_exception_ptr(std::runtime_error("script exhausted")));
        }
        Attempt next = std::move(script.front());
        script.pop_front();
        EXPECT_EQ(next.streamed, wantStream) << "attempt " << requests.size();
        return next;
    }
    ClaudeEventStream nextStream(const ClaudeMessagesRequest& request) {
        Attempt a = take(true, request);
        // The factory itself does not throw. A scripted failure travels inside the stream, so the
        // loop meets it while reading, after any events that came first.
        return ClaudeEventStream::fromEvents(std::move(a.events), a.failure);
    }
    QCoro::Task<ClaudeResponse> nextCompletion(ClaudeMessagesRequest request) {
        Attempt a = take(false, request);
        if (a.failure) std::rethrow_exception(a.failure);
        co_return a.response;
    }
    // Does not wait, so backoffs of many seconds cost the tests no time. The wait is recorded
    // before a scripted failure is thrown, which lets a test see how long the interrupted wait
    // would have been.
    QCoro::Task<void> sleep(double seconds) {
        sleeps.push_back(seconds);
        events.push_back("(slept " + Json(seconds).dump() + ")");
        if (sleepFailure) std::rethrow_exception(sleepFailure);
        co_return;
    }

    ClaudeAgentLoop::EventCallback recorder() {
        return [this](AgentEvent event) -> QCoro::Task<void> {
            events.push_back(event.debugText());
            co_return;
        };
    }

    // Runs one message; the transcript, or the failure's text as "!<text>".
    std::string send(const std::string& message, int maxIterations = AgentDefaults::maxToolTurns) {
        try {
            // Blocks until the coroutine has finished. A failure of the turn comes out here as an
            // exception.
            return test::run(loop->run(message, maxIterations, recorder()));
        } catch (const std::exception& e) {
            return std::string("!") + e.what();
        }
    }
    // Like send, but keeps the exception itself so that a test can check its type and status code.
    // Returns null if the turn succeeded.
    std::exception_ptr failureOf(const std::string& message) {
        try {
            test::run(loop->run(message, AgentDefaults::maxToolTurns, recorder()));
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }
    // Counts the different clients used, to show how often the loop replaced its own. The loop's
    // present client is included because one put in place after the last attempt would not be in
    // the list. Comparing addresses works because clients holds shared pointers: no client is
    // freed during the test, so no address is used twice.
    std::size_t distinctClients() const {
        std::vector<const void*> seen;
        for (const auto& c : clients)
            if (std::find(seen.begin(), seen.end(), c.get()) == seen.end()) seen.push_back(c.get());
        if (std::find(seen.begin(), seen.end(), loop->claude().get()) == seen.end())
            seen.push_back(loop->claude().get());
        return seen.size();
    }
    Json history() const { return Json(loop->exportHistory()); }
};

// The expected text of a retry event. attempt counts connection failures over the whole response,
// streamed and not; seconds is the wait that follows.
std::string retry(double seconds, int attempt) {
    return "transportRetry " +
           jsonCompactText({{"attempt", attempt}, {"retryingInSeconds", seconds}, {"source", "melkoAI"}});
}
std::string limited(double seconds, int attempt) {
    return "rateLimited " + jsonCompactText({{"attempt", attempt}, {"retryingInSeconds", seconds}});
}
// Must build its text exactly as Fixture::sleep does: slept(2.0) gives "(slept 2.0)".
std::string slept(double seconds) {
    return "(slept " + Json(seconds).dump() + ")";
}
const std::string kFallback = R"(transportFallback {"source":"melkoAI"})";
const std::string kRestarted = R"(responseRestarted {"source":"melkoAI"})";
std::string textEvent(const std::string& t) {
    return "textDelta " + jsonCompactText({{"text", t}});
}
std::string completedEvent(const std::string& reason) {
    return "turnCompleted " + jsonCompactText({{"stopReason", reason}});
}

// ----- recovery of one response -----

TEST(ClaudeAgentLoopRecovery, RateLimitsBackOffThenGiveUp) {
    for (int code : {429, 529}) {
        Fixture f;
        // Four failures are one more than the three waits allowed. The delay doubles from 2 to 4
        // to 8 seconds, and the fourth failure is thrown without another wait.
        for (int i = 0; i < 4; ++i) f.script.push_back(streamFails(status(code, "slow down")));
        const auto failure = f.failureOf("hi");
        ASSERT_TRUE(errorAs<ClaudeClientError>(failure));
        EXPECT_EQ(errorAs<ClaudeClientError>(failure)->statusCode(), code);
        EXPECT_EQ(f.events,
                  (Events{limited(2.0, 1), slept(2.0), limited(4.0, 2), slept(4.0), limited(8.0, 3), slept(8.0)}));
        // A rate limit says nothing against the connection, so the same client is kept throughout.
        EXPECT_EQ(f.distinctClients(), 1u);
    }
    Fixture f;
    f.script = {streamFails(status(429)), streamFails(status(429)), answer("Done")};
    EXPECT_EQ(f.send("hi"), "[user] hi\n[assistant] Done\n[stop] end_turn\n");
    EXPECT_EQ(f.sleeps, (std::vector<double>{2.0, 4.0}));
}

TEST(ClaudeAgentLoopRecovery, ConnectionFailuresRetryStreamThenFallBackThenGiveUp) {
    Fixture f;
    // The first lost stream is retried after 1 second; the second switches to whole responses with
    // no wait. Those then wait 1, 2 and 4 seconds, and the fourth failure among them is thrown.
    // The attempt number runs on across the switch, from 1 to 4, while the delay starts again at 1
    // second.
    f.script = {streamFails(connectionLost()),     streamFails(connectionLost()),
                completionFails(connectionLost()), completionFails(connectionLost()),
                completionFails(connectionLost()), completionFails(connectionLost())};
    const auto failure = f.failureOf("hi");
    EXPECT_TRUE(errorAs<HttpTransportError>(failure));
    EXPECT_EQ(f.events, (Events{retry(1.0, 1), slept(1.0), kFallback, retry(1.0, 2), slept(1.0), retry(2.0, 3),
                                slept(2.0), retry(4.0, 4), slept(4.0)}));
    EXPECT_EQ(f.distinctClients(), 6u);  // replaced five times
    EXPECT_TRUE(f.script.empty());
}

TEST(ClaudeAgentLoopRecovery, HowEachFailureIsClassified) {
    struct Case {
        const char* name;
        std::vector<Attempt> script;
        // The complete list in order, so an extra event or wait fails the case as much as a
        // missing one.
        Events events;
        // In the 402 case the error keeps all 300 characters of the body, while the message of the
        // serviceRefused event is cut to the first 200: 150 times a, then 50 times b.
        std::string outcome;  // the transcript's last line, or "!<error>"
    };
    // Neither a status nor a connection failure, so it is thrown at once. No responseRestarted
    // follows the text already shown, because no new attempt is made.
    const std::exception_ptr diskFull = std::make_exception_ptr(std::runtime_error("disk full"));
    // The last case mixes both kinds of failure. 429, 529 and 429 wait 2, 4 and 8 seconds as
    // attempts 1 to 3, while the lost connections between them count separately: the first waits 1
    // second and the second causes the fallback. The rate limit count is kept across that switch,
    // so the 429 of the whole response is its third and not its first.
    const Case cases[] = {
        {"a stream that fails after text restarts the response",
         {streamed({text("Hel")}, connectionLost()), answer("Hello")},
         {textEvent("Hel"), kRestarted, retry(1.0, 1), slept(1.0), textEvent("Hello"), completedEvent("end_turn")},
         "[stop] end_turn"},
        {"a stream that ends without its stop and without text",
         {streamed({usage(5, 0)}), answer("Hi")},
         {R"(usageUpdated {"inputTokens":5,"outputTokens":0})", retry(1.0, 1), slept(1.0), textEvent("Hi"),
          completedEvent("end_turn")},
         "[stop] end_turn"},
        {"a stream that fails after its stop is a whole response",
         {streamed({text("Hi"), stop("end_turn")}, connectionLost())},
         {textEvent("Hi"), completedEvent("end_turn")},
         "[stop] end_turn"},
        {"503 is a connection failure",
         {streamFails(status(503)), answer("Hi")},
         {retry(1.0, 1), slept(1.0), textEvent("Hi"), completedEvent("end_turn")},
         "[stop] end_turn"},
        {"500 is thrown at once", {streamFails(status(500, "oops"))}, {}, "!HTTP 500: oops"},
        {"a decoding failure is thrown at once",
         {streamFails(std::make_exception_ptr(ClaudeClientError::decodeFailed("bad")))},
         {},
         "!decode failed: bad"},
        {"a failure that no retry cures, after text: the failure itself",
         {streamed({text("Hel")}, diskFull)},
         {textEvent("Hel")},
         "!disk full"},
        {"cancellation is not retried", {streamFails(std::make_exception_ptr(CancelledError()))}, {}, "!cancelled"},
        {"402 ends the turn with the service's words",
         {streamFails(status(402, std::string(150, 'a') + std::string(150, 'b')))},
         {"serviceRefused " + jsonCompactText({{"message", std::string(150, 'a') + std::string(50, 'b')}})},
         "!HTTP 402: " + std::string(150, 'a') + std::string(150, 'b')},
        {"budgets are independent",
         {streamFails(status(429)), streamFails(connectionLost()), streamFails(status(529)),
          streamFails(connectionLost()), completionFails(status(429)), completed({textBlock("Hi")}, "end_turn")},
         {limited(2.0, 1), slept(2.0), retry(1.0, 1), slept(1.0), limited(4.0, 2), slept(4.0), kFallback,
          limited(8.0, 3), slept(8.0), textEvent("Hi"), completedEvent("end_turn")},
         "[stop] end_turn"},
    };
    for (const auto& c : cases) {
        Fixture f;
        // The table is const, so the script is copied; the copies share their exception objects.
        f.script.assign(c.script.begin(), c.script.end());
        const std::string out = f.send("hi");
        EXPECT_EQ(f.events, c.events) << c.name;
        // A transcript ends with a newline, so the search starts just before it. In "[user]
        // hi\n[stop] end_turn\n" it finds the newline at 9 and takes the text from 10. Without an
        // earlier newline, npos + 1 wraps to 0 and the whole text is taken.
        const std::string last = out.front() == '!' ? out : out.substr(out.rfind('\n', out.size() - 2) + 1);
        EXPECT_EQ(last.substr(0, last.find_last_not_of('\n') + 1), c.outcome) << c.name;
        // Attempts left over would mean that the loop gave up, or succeeded, earlier than the case
        // says.
        EXPECT_TRUE(f.script.empty()) << c.name;
    }
}

// The service's "error" event ends a stream early: retried as such, and its words
// are what the caller reads when the budget runs out.
TEST(ClaudeAgentLoopRecovery, TheServiceErrorEventIsRetriedAndItsMessageKept) {
    Fixture f;
    const auto overloaded = std::make_exception_ptr(IncompleteClaudeStreamError("Overloaded"));
    // Uses up the same budget as a lost connection: two streams, then four whole responses.
    f.script = {streamed({text("a")}, overloaded), streamFails(overloaded)};
    for (int i = 0; i < 4; ++i) f.script.push_back(completionFails(overloaded));
    EXPECT_EQ(f.send("hi"), "!Overloaded");
    EXPECT_EQ(f.events.front(), textEvent("a"));
    // The caller has already shown "a", so it must be told to drop that text before the retry
    // brings the response from its start.
    EXPECT_EQ(f.events[1], kRestarted);
}

TEST(ClaudeAgentLoopRecovery, UnauthorizedRefreshesOnce) {
    {
        Fixture f;
        auto tokens = std::make_shared<TokenSource>();
        // One token for each of the two messages sent below.
        tokens->tokens = {"key-2", "key-3"};
        f.loop->setAuthDelegate(tokens);
        f.script = {streamFails(status(401)), answer("in")};
        EXPECT_EQ(f.send("hi"), "[user] hi\n[assistant] in\n[stop] end_turn\n");
        EXPECT_EQ(f.events.front(), R"(authExpired {"refreshed":true})");
        // The key travels in a header, so a refresh leaves the body of the repeated request
        // unchanged.
        EXPECT_EQ(f.requests[0], f.requests[1]);
        // The key is read from the headers of a request built by the loop's present client, which
        // shows that the new token stays in use after the turn.
        const auto key =
            f.loop->claude()->makeURLRequest(ClaudeMessagesRequest("m", 1, std::nullopt, std::nullopt, {}, std::nullopt,
                                                                   std::nullopt, std::nullopt, false),
                                             false, "id");
        EXPECT_EQ(key.request.rawHeader("x-api-key"), "key-2");
        // A refreshed token is tried at once, without a backoff.
        EXPECT_TRUE(f.sleeps.empty());

        // A second 401 within one response is not refreshed again.
        f.events.clear();
        f.script = {streamFails(status(401)), streamFails(status(401, "expired"))};
        EXPECT_EQ(f.send("again"), "!HTTP 401: expired");
        EXPECT_EQ(f.events, (Events{R"(authExpired {"refreshed":true})", R"(authExpired {"refreshed":false})"}));
        // One request for a token per message: the second 401 of the second message did not ask
        // again.
        EXPECT_EQ(tokens->asked, 2);
    }
    // No delegate and a delegate without a token end alike: the event says refreshed false and the
    // 401 is thrown after a single attempt.
    for (bool withDelegate : {false, true}) {
        Fixture f;
        if (withDelegate) f.loop->setAuthDelegate(std::make_shared<TokenSource>());  // has no token
        f.script = {streamFails(status(401, "no"))};
        EXPECT_EQ(f.send("hi"), "!HTTP 401: no");
        EXPECT_EQ(f.events, (Events{R"(authExpired {"refreshed":false})"}));
    }
}

TEST(ClaudeAgentLoopRecovery, AFailingSleepEndsTheRecovery) {
    Fixture f;
    f.sleepFailure = std::make_exception_ptr(CancelledError());
    // One attempt is enough: the failure of the sleep replaces the connection failure and no
    // second request is made.
    f.script = {streamFails(connectionLost())};
    EXPECT_EQ(f.send("hi"), "!cancelled");
    EXPECT_EQ(f.events, (Events{retry(1.0, 1), slept(1.0)}));
}

TEST(ClaudeAgentLoopRecovery, StreamsAssembleIntoBlocks) {
    Fixture f;
    // The two text pieces join into one block. The input of t1 arrives in two pieces that are JSON
    // only when put together. The input of t2 cannot be parsed and t3 has none; both become an
    // empty object, so their calls still run and return {"x":0}.
    f.script = {streamed({usage(10, 0), thinking("hm"), text("Let me "), text("look."), toolStart("t1", "get_x"),
                          input("{\"n\""), input(":1}"), toolStart("t2", "get_x"), input("not json"),
                          toolStart("t3", "get_x"), usage(0, 7), stop("tool_use"), stop(std::nullopt)}),
                answer("Done")};
    EXPECT_EQ(f.send("hi"), "[user] hi\n[assistant] Let me look.\n[tool_call] get_x\n[tool_result] get_x \u2192 "
                            "{\"x\":1}\n[tool_call] get_x\n[tool_result] get_x \u2192 {\"x\":0}\n[tool_call] get_x\n"
                            "[tool_result] get_x \u2192 {\"x\":0}\n[assistant] Done\n[stop] end_turn\n");
    // Entry 0 is the user's message. The thinking text is reported as an event but is not kept in
    // the history.
    const Json assistant = f.history()[1];
    EXPECT_EQ(assistant["content"], Json::parse(R"([{"type":"text","text":"Let me look."},
        {"type":"tool_use","id":"t1","name":"get_x","input":{"n":1}},
        {"type":"tool_use","id":"t2","name":"get_x","input":{}},
        {"type":"tool_use","id":"t3","name":"get_x","input":{}}])"));
    EXPECT_EQ(f.events[0], R"(usageUpdated {"inputTokens":10,"outputTokens":0})");
    EXPECT_EQ(f.events[1], "thinkingDelta " + jsonCompactText({{"text", "hm"}}));
    // Usage adds up over the stream: the later report of 0 input tokens does not erase the earlier
    // 10.
    EXPECT_NE(std::find(f.events.begin(), f.events.end(), R"(usageUpdated {"inputTokens":10,"outputTokens":7})"),
              f.events.end());
}

TEST(ClaudeAgentLoopRecovery, AWholeResponseReportsEachTextBlockOnce) {
    Fixture f;
    // Two lost streams are needed to reach the fallback. Its response has no deltas of its own, so
    // the loop reports each text block as one textDelta and leaves out the empty one, in the
    // events as in the transcript.
    f.script = {streamFails(connectionLost()), streamFails(connectionLost()),
                completed({textBlock("One."), textBlock(""), textBlock("Two.")}, "end_turn")};
    EXPECT_EQ(f.send("hi"), "[user] hi\n[assistant] One.\n[assistant] Two.\n[stop] end_turn\n");
    EXPECT_EQ(std::count_if(f.events.begin(), f.events.end(),
                            [](const std::string& e) { return e.starts_with("textDelta"); }),
              2);
}

// ----- whole user turns -----

TEST(ClaudeAgentLoopRun, TurnsEndAsTheResponseSays) {
    {
        Fixture f;
        // With a bound of 0 nothing is requested, yet the user's message is kept in the history.
        EXPECT_EQ(f.send("hi", 0), "[user] hi\n[stop] max_iterations (0) reached\n");
        EXPECT_EQ(f.events, (Events{completedEvent("max_iterations")}));
        EXPECT_EQ(f.history(), Json::parse(R"([{"role":"user","content":[{"type":"text","text":"hi"}]}])"));
        EXPECT_TRUE(f.requests.empty());
    }
    {
        Fixture f;
        // The only stop has no reason, which counts as end_turn.
        f.script = {streamed({text("Hello"), stop(std::nullopt)})};
        EXPECT_EQ(f.send("hi"), "[user] hi\n[assistant] Hello\n[stop] end_turn\n");
        EXPECT_EQ(f.events, (Events{textEvent("Hello"), completedEvent("end_turn")}));
    }
    {
        // The bound is reached after the tool results are kept.
        Fixture f;
        f.script = {callTools({{"t1", "get_x|{\"n\":2}"}})};
        EXPECT_EQ(
            f.send("hi", 1),
            "[user] hi\n[tool_call] get_x\n[tool_result] get_x \u2192 {\"x\":2}\n[stop] max_iterations (1) reached\n");
        // The last entry is the user message with the tool result. Had the bound dropped it, the
        // history would end in a tool call without an answer.
        EXPECT_EQ(f.history().back()["content"][0]["tool_use_id"], "t1");
        EXPECT_EQ(f.events.back(), completedEvent("max_iterations"));
    }
}

// Tool uses of a response that stopped for another reason are not run, and are
// answered so that the next request is one the service accepts.
TEST(ClaudeAgentLoopRun, CallsOfACutResponseAreAnsweredNotRun) {
    Fixture f;
    // The input breaks off after {"n": as it does when the token limit is hit in the middle of a
    // call.
    f.script = {callTools({{"t1", "get_x|{\"n\":"}}, "max_tokens"), answer("ok")};
    EXPECT_EQ(f.send("hi"), "[user] hi\n[stop] max_tokens\n");
    EXPECT_TRUE(f.calls.empty());
    const Json last = f.history().back();
    EXPECT_EQ(last["role"], "user");
    EXPECT_EQ(last["content"][0]["tool_use_id"], "t1");
    EXPECT_EQ(last["content"][0]["is_error"], true);
    EXPECT_NE(last["content"][0]["content"].get<std::string>().find("max_tokens"), std::string::npos);

    EXPECT_EQ(f.send("go on"), "[user] go on\n[assistant] ok\n[stop] end_turn\n");
    const Json& messages = f.requests.back()["messages"];
    // The user's "hi", the assistant's cut call, its error result and "go on", in that order.
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[3]["content"][0]["text"], "go on");
}

TEST(ClaudeAgentLoopRun, AResponseWithoutBlocksIsNotKept) {
    Fixture f;
    f.script = {streamed({stop("end_turn")}), answer("Now")};
    EXPECT_EQ(f.send("hi"), "[user] hi\n[stop] end_turn\n");
    // Only the user's message remains; no assistant entry with empty content is added, since it
    // would be sent again with each later request.
    EXPECT_EQ(f.history().size(), 1u);
    f.send("again");
    for (const auto& message : f.requests.back()["messages"]) EXPECT_FALSE(message["content"].empty());
}

TEST(ClaudeAgentLoopRun, TheGuardBlocksARepeatedFailureUntilTheNextMessage) {
    Fixture f;
    f.script = {callTools({{"a", "lost_link"}}), callTools({{"b", "lost_link"}}), callTools({{"c", "lost_link"}}),
                callTools({{"d", "lost_link"}}), answer("Live is down.")};
    const std::string out = f.send("check");
    // Four identical calls, but the tool ran only for the first two. After two failures in a row
    // the guard answers in its place.
    EXPECT_EQ(f.calls, (std::vector<std::string>{"lost_link", "lost_link"}));
    const std::string error = "ERROR: Ableton connection error: Not connected to Ableton";
    const std::string blocked = "BLOCKED: this exact tool call has failed 2 times in a row. Do not retry it \u2014 "
                                "change the parameters, use a different tool, or ask the user.";
    // Blocked calls are announced like the others, so each call gives a started and a finished
    // event. The finished ones therefore stand at 1, 3, 5 and 7, and 7 belongs to the fourth call.
    EXPECT_EQ(std::count(f.events.begin(), f.events.end(), R"(toolCallStarted {"name":"lost_link"})"), 4);
    EXPECT_EQ(f.events[1],
              "toolCallFinished " + jsonCompactText({{"isError", true}, {"name", "lost_link"}, {"result", error}}));
    EXPECT_EQ(f.events[7],
              "toolCallFinished " + jsonCompactText({{"isError", true}, {"name", "lost_link"}, {"result", blocked}}));
    EXPECT_NE(out.find("[tool_result] lost_link \u2192 " + blocked), std::string::npos);

    // The next message starts with fresh counts: the call runs again.
    f.script = {callTools({{"e", "lost_link"}}), answer("Still down.")};
    f.send("again");
    EXPECT_EQ(f.calls.size(), 3u);
}

TEST(ClaudeAgentLoopRun, RepeatedSuccessesGetANoteAndLongResultsAPreview) {
    Fixture f;
    // Three equal calls that succeed, then one with a long result. The note starts with the third
    // call; the second is still returned unchanged.
    f.script = {callTools({{"a", "get_x|{\"n\":1}"}, {"b", "get_x|{\"n\":1}"}, {"c", "get_x|{\"n\":1}"}, {"d", "big"}}),
                answer("ok")};
    const std::string out = f.send("hi");
    // Copied, not bound by reference, because history() returns a temporary. Entry 2 holds the
    // tool results, after the user's message and the assistant's calls.
    const Json results = f.history()[2]["content"];
    EXPECT_EQ(results[1]["content"], "{\"x\":1}");
    EXPECT_NE(results[2]["content"].get<std::string>().find(" [REPEATED 3x"), std::string::npos);
    EXPECT_EQ(results[3]["content"], std::string(500, 'b'));
    // Only the transcript shortens the result, to 200 characters and an ellipsis. The history, and
    // so the model, gets all 500, as does the event.
    EXPECT_NE(out.find("[tool_result] big \u2192 " + std::string(200, 'b') + "\u2026\n"), std::string::npos);
    EXPECT_NE(std::find(f.events.begin(), f.events.end(),
                        "toolCallFinished " +
                            jsonCompactText({{"isError", false}, {"name", "big"}, {"result", std::string(500, 'b')}})),
              f.events.end());
}

TEST(ClaudeAgentLoopRun, RequestsCarryTheirSystemToolsAndCacheMarks) {
    {
        Fixture f;
        f.script = {answer("a")};
        f.send("hi");
        const Json& body = f.requests[0];
        EXPECT_EQ(body["system"], "You help.");
        EXPECT_EQ(body["max_tokens"], 8192);
        EXPECT_EQ(body["model"], "claude-x");
        ASSERT_EQ(body["tools"].size(), 3u);
        // big comes first although it was registered last, so the list does not follow the order
        // of registration. The parameter n is optional, and the schema then has no "required"
        // entry.
        EXPECT_EQ(body["tools"][0], Json::parse(R"({"name":"big","description":"test tool big","input_schema":
            {"type":"object","properties":{"n":{"type":"integer","description":"a number"}},"additionalProperties":false}})"));
        EXPECT_EQ(body.dump().find("cache_control"), std::string::npos);
    }
    {
        // Through the hosted service: cache marks; the session read into the prompt.
        Fixture f(WindowsClaudeAuthMode::melkoProxyToken, false, true);
        // With no test tools, this is the only tool, and it also supplies the session text for the
        // prompt.
        f.registry.registerTool(
            {"get_session_info", "session", "core", {}, [](Json) { return reply(R"({"tempo":120})"); }});
        f.script = {answer("a")};
        f.send("hi");
        const Json& system = f.requests[0]["system"];
        // The system prompt becomes two blocks here instead of a plain string; the second holds
        // the session and carries the cache mark.
        ASSERT_EQ(system.size(), 2u);
        EXPECT_NE(system[1]["text"].get<std::string>().find("{\"tempo\":120}"), std::string::npos);
        EXPECT_EQ(system[1]["cache_control"], (Json{{"type", "ephemeral"}}));
        EXPECT_EQ(f.requests[0]["messages"][0]["content"][0]["cache_control"], (Json{{"type", "ephemeral"}}));
        EXPECT_EQ(f.requests[0]["tools"].back()["cache_control"], (Json{{"type", "ephemeral"}}));
    }
    {
        Fixture f(WindowsClaudeAuthMode::anthropicAPIKey, false);
        f.script = {answer("a")};
        f.send("hi");
        // Without tools the key is left out altogether and not sent as an empty array.
        EXPECT_FALSE(f.requests[0].contains("tools"));
    }
}

TEST(ClaudeAgentLoopRun, ASecondRunWhileOneIsUnderWayIsRefused) {
    Fixture f;
    // The writing end of the open stream. Keeping it lets the test hold the first run in the
    // middle of its response for as long as needed.
    std::optional<ClaudeEventStream::Continuation> pending;
    auto held = std::make_unique<ClaudeAgentLoop>(
        f.loop->claude(), f.registry, "s", false, nullptr,
        [&](const ClaudeMessagesRequest&) {
            return ClaudeEventStream([&](const ClaudeEventStream::Continuation& c) { pending = c; });
        },
        nullptr, [](double) -> QCoro::Task<void> { co_return; });
    std::optional<std::string> first;
    // Named, so that its captures outlive the coroutine.
    auto body = [&]() -> QCoro::Task<void> {
        first = co_await held->run("one", 5, [](AgentEvent) -> QCoro::Task<void> { co_return; });
    };
    auto running = body();
    // Once the stream has been opened, the first run is surely under way and waiting for events.
    ASSERT_TRUE(test::waitUntil([&] { return pending.has_value(); }));
    EXPECT_THROW(test::run(held->run("two", 5, [](AgentEvent) -> QCoro::Task<void> { co_return; })),
                 ClaudeAgentLoopError);
    // The refused run left no trace: the conversation holds only "one".
    EXPECT_EQ(held->conversation().messages().size(), 1u);
    // The first run now gets its response, which shows that the refusal did not disturb it.
    pending->yield({E::TextDelta{"done"}});
    pending->yield({E::MessageStop{"end_turn"}});
    pending->finish();
    ASSERT_TRUE(test::waitUntil([&] { return first.has_value(); }));
    EXPECT_EQ(*first, "[user] one\n[assistant] done\n[stop] end_turn\n");
    EXPECT_FALSE(held->isRunning());
}

// ----- history -----

TEST(ClaudeAgentLoopHistory, ImportKeepsUsableEntriesAndExportRoundTrips) {
    Fixture f;
    // A plain string becomes a text block. Entries are dropped if they are no object, lack a role
    // that is a string, or have content that is empty or a number. A tool_use whose input is not
    // an object is dropped alone, and its message stays. A result without is_error gets false.
    const Json imported = Json::parse(R"([
        {"role": "user", "content": "plain"},
        {"content": "no role"},
        {"role": 7, "content": "odd role"},
        {"role": "assistant", "content": []},
        {"role": "assistant", "content": [{"type": "text", "text": "a"}, {"type": "tool_use", "id": "t", "name": "x", "input": [1]}, {"type": "tool_use", "id": "u", "name": "y", "input": {"k": 1}}]},
        {"role": "user", "content": [{"type": "tool_result", "tool_use_id": "u", "content": "r"}, "loose"]},
        {"role": "user", "content": [{"type": "tool_result", "tool_use_id": "u", "content": "r"}, {"no": "type"}]},
        {"role": "user", "content": 42},
        "not an object"
    ])");
    f.loop->importHistory(imported.get<std::vector<Json>>());
    EXPECT_EQ(f.history(), Json::parse(R"([
        {"role": "user", "content": [{"type": "text", "text": "plain"}]},
        {"role": "assistant", "content": [{"type": "text", "text": "a"}, {"type": "tool_use", "id": "u", "name": "y", "input": {"k": 1}}]},
        {"role": "user", "content": [{"type": "tool_result", "tool_use_id": "u", "content": "r", "is_error": false}]}
    ])"));

    // Export, then import, gives the same history; a reply without blocks is not kept.
    Fixture g;
    // Gives four entries: the message, the tool call, its result and the final answer, so the
    // round trip covers each kind of block.
    g.script = {callTools({{"t1", "get_x|{}"}}), answer("done")};
    g.send("hi");
    const std::vector<Json> exported = g.loop->exportHistory();
    // f still holds the entries imported above. The result equals the export alone, so an import
    // replaces the history and does not add to it.
    f.loop->importHistory(exported);
    EXPECT_EQ(f.history(), Json(exported));

    f.loop->reset();
    EXPECT_TRUE(f.loop->exportHistory().empty());
}

}  // namespace
