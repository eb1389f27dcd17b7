// The standalone Claude client against the fake provider over real HTTP: headers
// per auth mode, body keys, diagnostics lines, failed replies with their whole
// body, replies cut into chunks and CR LF lines, a consumer that walks away, and
// a service that goes silent.

#include <gtest/gtest.h>

#include <regex>

#include <QNetworkReply>

#include "Agent/AgentTransportRetryPolicy.h"
#include "Agent/ClaudeClientError.h"
#include "Agent/ProviderErrors.h"
#include "Agent/ServiceEndpoints.h"
#include "Agent/WindowsClaudeClient.h"
#include "FakeProvider.h"
#include "Support/Clock.h"
#include "Support/CodingError.h"
#include "Support/ErrorText.h"
#include "common/TestSupport.h"

using namespace melko;
using Mode = WindowsClaudeAuthMode;

namespace {

// The default key of the test clients, and the text the diagnostics lines are searched for.
const std::string kKey = "sk-secret-key";

// The smallest request with a system text. Optional fields left unset must not show up in the
// body, which the exact body comparison below relies on.
ClaudeMessagesRequest hello(std::optional<std::vector<AnyJSON>> tools = std::nullopt) {
    std::vector<ClaudeMessagesRequest::Message> messages;
    messages.emplace_back("user", Json("Hello"));
    return ClaudeMessagesRequest("claude-x", 100, "Be brief.", std::nullopt, std::move(messages), std::move(tools),
                                 std::nullopt, std::nullopt, false);
}

// Puts the whole body in a single chunk; tests that need several chunks or a stall fill in the
// ScriptedReply themselves.
fake::ScriptedReply json(int status, std::string body, std::string type = "application/json") {
    fake::ScriptedReply reply;
    reply.status = status;
    reply.contentType = std::move(type);
    reply.chunks = {std::move(body)};
    return reply;
}

// GoogleTest builds a new fixture for each test, so every test starts with its own provider and no
// collected lines.
class WindowsClaudeClientTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running against a provider that did not
    // start.
    void SetUp() override { ASSERT_GT(provider.start(), 0); }
    void TearDown() override { provider.stop(); }

    // The scenario name is part of the URL and so selects the provider's reply. The base URL must
    // end with a slash, as none is added here. The callback captures the fixture, so a client made
    // here must not report after the test object is gone.
    std::shared_ptr<WindowsClaudeClient> client(const std::string& scenario, Mode mode = Mode::anthropicAPIKey,
                                                std::string key = kKey) {
        const QUrl endpoint(QString::fromStdString(provider.baseUrl(scenario) + "v1/messages"));
        return WindowsClaudeClient::make(std::move(key), "claude-x", endpoint, mode,
                                         [this](const std::string& line) { lines.push_back(line); });
    }

    // A null failure means the stream ended normally; events that arrived before a failure can be
    // checked along with it.
    struct Streamed {
        std::vector<std::string> events;
        std::exception_ptr failure;
    };
    // A broken stream is reported through the pointer given to collect and not thrown, so tests
    // can look at the events either way. The events are turned into text to allow comparison with
    // plain strings.
    static Streamed stream(WindowsClaudeClient& c, const ClaudeMessagesRequest& request = hello()) {
        Streamed out;
        ClaudeEventStream s = c.sendMessageStreaming(request);
        for (const auto& e : test::run(s.collect(&out.failure))) out.events.push_back(e.debugText());
        return out;
    }
    // The counterpart for sendMessage, which throws: the exception becomes a pointer of the same
    // kind stream reports, and null means the call succeeded.
    template <typename T>
    static std::exception_ptr failureOf(QCoro::Task<T>&& task) {
        try {
            test::run(std::move(task));
        } catch (...) {
            // The returned pointer keeps the exception alive after the handler ends.
            return std::current_exception();
        }
        return nullptr;
    }

    // Reduces each line to the words before " id=", so "ai request id=5 mode=x" adds "ai
    // request;". A line without an id is kept whole, because substr with npos takes everything.
    std::string lineKinds() const {
        std::string out;
        for (const auto& l : lines) out += l.substr(0, l.find(" id=")) + ";";
        return out;
    }

    fake::FakeProvider provider;
    // Filled by the callback of clients made through client(), in the order the lines were
    // reported.
    std::vector<std::string> lines;
};

// Runs both key modes, each with and without streaming, and checks what the provider received.
TEST_F(WindowsClaudeClientTest, HeadersAndBodyPerModeAndStreaming) {
    provider.script("full", json(200, R"({"content":[{"type":"text","text":"Hi"}],"stop_reason":"end_turn"})"));
    struct Case {
        Mode mode;
        bool streaming;
    };
    for (const Case c : {Case{Mode::anthropicAPIKey, true}, Case{Mode::anthropicAPIKey, false},
                         Case{Mode::melkoProxyToken, true}, Case{Mode::melkoProxyToken, false}}) {
        const std::string scenario = c.streaming ? "text" : "full";
        auto before = provider.requests().size();
        auto tools = std::vector<AnyJSON>{{{"name", "a/b"}}};
        // The temporary client lives until the end of the full expression, and the blocking run
        // finishes within it.
        if (c.streaming) EXPECT_FALSE(stream(*client(scenario, c.mode), hello(tools)).failure);
        else test::run(client(scenario, c.mode)->sendMessage(hello(tools)));
        const auto requests = provider.requests();
        // One call must cause exactly one request. The fatal check also makes sure that back() is
        // this call's request and not an earlier one.
        ASSERT_EQ(requests.size(), before + 1);
        const auto& r = requests.back();
        const bool proxy = c.mode == Mode::melkoProxyToken;
        EXPECT_EQ(r.header("content-type"), "application/json");
        // Only the event-stream value is tied to streaming; a full request may carry another
        // accept value and still pass.
        EXPECT_EQ(r.hasHeader("accept") && r.header("accept") == "text/event-stream", c.streaming);
        EXPECT_EQ(r.header("x-api-key"), kKey);
        EXPECT_EQ(r.header("anthropic-version"), "2023-06-01");
        // The request id must be in the 8-4-4-4-12 form with lower-case hex digits.
        EXPECT_TRUE(std::regex_match(r.header("x-melko-request-id"),
                                     std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")));
        // These three headers belong to the proxy mode alone. x-api-key is sent in both modes, so
        // the proxy gets the key twice, once as a bearer token.
        EXPECT_EQ(r.hasHeader("authorization"), proxy);
        EXPECT_EQ(r.hasHeader("http-referer"), proxy);
        EXPECT_EQ(r.hasHeader("x-title"), proxy);
        if (proxy) {
            EXPECT_EQ(r.header("authorization"), "Bearer " + kKey);
            EXPECT_EQ(r.header("http-referer"), "https://melko.app");
            EXPECT_EQ(r.header("x-title"), "Melko");
        }
        // Sorted keys at every level, "stream" only when streaming, "/" written as "\/".
        const std::string expected =
            std::string(R"({"max_tokens":100,"messages":[{"content":"Hello","role":"user"}],"model":"claude-x",)") +
            (c.streaming ? R"("stream":true,)" : "") + R"("system":"Be brief.","tools":[{"name":"a\/b"}]})";
        // Compared as text and not as parsed JSON, since key order and the escaped slash are part
        // of what is checked.
        EXPECT_EQ(r.body, expected);
    }
}

// makeURLRequest builds the request without sending it, so the header list shows the order in
// which the client set the headers. The Accept entry appears only in the streaming request.
TEST_F(WindowsClaudeClientTest, HeadersAreSetInTheirOrder) {
    const auto order = [](const QNetworkRequest& r) {
        std::string out;
        for (const auto& name : r.rawHeaderList()) out += name.toStdString() + ";";
        return out;
    };
    const auto key = client("x", Mode::anthropicAPIKey)->makeURLRequest(hello(), true, "id");
    EXPECT_EQ(order(key.request), "Content-Type;Accept;x-api-key;anthropic-version;X-Melko-Request-ID;");
    const auto proxy = client("x", Mode::melkoProxyToken)->makeURLRequest(hello(), false, "id");
    EXPECT_EQ(order(proxy.request),
              "Content-Type;Authorization;x-api-key;HTTP-Referer;X-Title;anthropic-version;X-Melko-Request-ID;");

    // A key that could end the header line is not sent.
    auto evil = client("text", Mode::melkoProxyToken, "k\r\nX-Evil: 1");
    stream(*evil);
    EXPECT_FALSE(provider.requests().back().hasHeader("x-evil"));
}

// Without an endpoint the client falls back to the Anthropic address, while the proxy factory
// derives its own. Copies made by replacing or reporting keep the settings that were not named.
TEST_F(WindowsClaudeClientTest, EndpointsAndCopies) {
    auto direct = WindowsClaudeClient::make("k", "m", std::nullopt, Mode::anthropicAPIKey, nullptr);
    EXPECT_EQ(direct->baseURL(), AnthropicAPI::messagesEndpoint());
    auto proxied = WindowsClaudeClient::melkoProxy("t", "m", nullptr);
    EXPECT_EQ(proxied->baseURL().toString().toStdString(),
              MelkoProxy::inferenceBaseURL().toString().toStdString() + "v1/messages");
    EXPECT_EQ(proxied->authMode(), Mode::melkoProxyToken);

    auto original = client("text");
    auto same = original->replacing(std::nullopt);
    // A copy gets its own session even when the key stays the same.
    EXPECT_NE(same->session(), original->session());
    EXPECT_EQ(same->baseURL(), original->baseURL());
    stream(*same);
    stream(*original->replacing("new-key"));
    stream(*original->reporting(nullptr));
    const auto requests = provider.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].header("x-api-key"), kKey);
    EXPECT_EQ(requests[1].header("x-api-key"), "new-key");
    EXPECT_EQ(requests[2].header("x-api-key"), kKey);
    // Each streamed call reports four lines (request, headers, first byte, response), so the two
    // copies that kept the callback give 2 x 4 = 8.
    EXPECT_EQ(lines.size(), 8u);  // the copy reporting elsewhere wrote none
}

// A full call reports two lines and a streamed one four.
TEST_F(WindowsClaudeClientTest, DiagnosticsLinesNameTheRequestAndNeverTheKey) {
    const std::string reply = R"({"content":[{"type":"text","text":"Hi"}]})";
    provider.script("full", json(200, reply));
    test::run(client("full")->sendMessage(hello(std::vector<AnyJSON>{{{"name", "t"}}, {{"name", "u"}}})));
    ASSERT_EQ(lines.size(), 2u);
    // The id in the lines has to be the one sent as a header, so that a line can be matched to its
    // request.
    const std::string id = provider.requests().back().header("x-melko-request-id");
    const std::string bytes = std::to_string(provider.requests().back().body.size());
    EXPECT_EQ(lines[0], "ai request id=" + id + " mode=full-urlsession bytes=" + bytes +
                            " messages=1 tools=2 endpoint=127.0.0.1");
    // The elapsed time varies from run to run, so a pattern is used; the reply's size must be
    // exact.
    EXPECT_TRUE(std::regex_match(
        lines[1], std::regex("ai response id=" + id + " mode=full-urlsession status=200 elapsed_ms=[0-9]+ bytes=" +
                             std::to_string(reply.size()))))
        << lines[1];

    lines.clear();
    EXPECT_FALSE(stream(*client("text")).failure);
    EXPECT_EQ(lineKinds(), "ai request;ai headers;ai first_byte;ai response;");
    for (const auto& l : lines) {
        EXPECT_NE(l.find(" mode=stream-urlsession"), std::string::npos) << l;
        EXPECT_EQ(l.find(kKey), std::string::npos) << l;
    }

    // Without a callback nothing is reported, and nothing fails.
    auto silent = WindowsClaudeClient::make(kKey, "m", client("text")->baseURL(), Mode::anthropicAPIKey, nullptr);
    // Cleared again so that the empty check covers only the client without a callback.
    lines.clear();
    EXPECT_FALSE(stream(*silent).failure);
    EXPECT_TRUE(lines.empty());
}

// A status outside success ends both kinds of call in a ClaudeClientError with the status and
// body. The 700-character message shows that the body is not shortened at this size.
TEST_F(WindowsClaudeClientTest, FailedRepliesCarryTheirStatusAndWholeBody) {
    const std::string overloaded =
        R"({"type":"error","error":{"type":"overloaded_error","message":")" + std::string(700, 'o') + R"("}})";
    struct Case {
        const char* name;
        fake::ScriptedReply reply;
        int status;
        std::string body;
    };
    fake::ScriptedReply moved = json(302, "see elsewhere", "text/plain");
    // If the client followed the redirect, it would not report status 302 with this body.
    moved.headers = {{"Location", "http://127.0.0.1:1/elsewhere"}};
    const Case cases[] = {
        {"529 with a JSON body", json(529, overloaded), 529, overloaded},
        {"a body that is not UTF-8", json(500, "\xff\xfe bad"), 500, "<non-utf8>"},
        {"a redirect is a reply, not followed", moved, 302, "see elsewhere"},
        {"401 without a body", json(401, ""), 401, ""},
    };
    for (const auto& c : cases) {
        // Scripting the same name again replaces the reply of the previous case.
        provider.script("fail", c.reply);
        for (bool streaming : {false, true}) {
            lines.clear();
            // A streamed call hands over its failure and a full call throws it; both end up as one
            // pointer, so the checks below serve both.
            std::exception_ptr failure =
                streaming ? stream(*client("fail")).failure : failureOf(client("fail")->sendMessage(hello()));
            const auto error = errorAs<ClaudeClientError>(failure);
            ASSERT_TRUE(error) << c.name << (failure ? errorText(failure) : " (no failure)");
            EXPECT_EQ(error->statusCode(), c.status) << c.name;
            EXPECT_EQ(error->body(), c.body) << c.name;
            // A reply with a failing status is still a reply, so the last line is "ai response"
            // and not "ai failure".
            EXPECT_EQ(lines.back().substr(0, 12), "ai response ") << c.name;
        }
    }
    // A huge error body is kept up to 1 MiB.
    provider.script("huge", json(500, std::string(3 * 1024 * 1024, 'h'), "text/plain"));
    for (bool streaming : {false, true}) {
        std::exception_ptr failure =
            streaming ? stream(*client("huge")).failure : failureOf(client("huge")->sendMessage(hello()));
        // Of the 3 MiB sent, 1024 x 1024 = 1048576 bytes remain, in both kinds of call.
        EXPECT_EQ(errorAs<ClaudeClientError>(failure)->body().size(), 1024u * 1024u);
    }
}

// All of these arrive with status 200, so the failure comes from decoding and its kind must say
// so.
TEST_F(WindowsClaudeClientTest, RepliesThatDoNotDecode) {
    struct Case {
        const char* name;
        std::string body;
    };
    const Case cases[] = {
        {"no content", R"({"id":"m","usage":{"input_tokens":1},"padding":")" + std::string(800, 'p') + "\"}"},
        {"blocks that are not objects", R"({"content":["text"]})"},
        {"an empty body", ""},
        {"not JSON", "<html>gateway</html>"},
    };
    for (const auto& c : cases) {
        provider.script("odd", json(200, c.body));
        const auto error = errorAs<ClaudeClientError>(failureOf(client("odd")->sendMessage(hello())));
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->kind(), ClaudeClientError::Kind::decodeFailed) << c.name;
        const std::string text = error->text();
        const auto at = text.find(" \u2014 body: ");
        // Without the marker, the position arithmetic below would start from npos, so the case
        // stops here.
        ASSERT_NE(at, std::string::npos) << text;
        // The error text quotes at most 500 characters of the body. The padded first case is
        // longer than that and gets cut; the others appear whole, and the empty body leaves
        // nothing after the marker.
        EXPECT_EQ(text.substr(at + std::string(" \u2014 body: ").size()), c.body.substr(0, 500)) << c.name;
    }
}

// How the bytes are divided and how lines end must not change the events, so both variants are
// compared with the plain reply.
TEST_F(WindowsClaudeClientTest, ChunkedAndCrLfRepliesYieldTheSameEvents) {
    const auto reference = stream(*client("tool"));
    ASSERT_FALSE(reference.failure);
    // Tool input is passed on piece by piece, even an empty one; only joined do the pieces form
    // {"bpm": 128}.
    EXPECT_EQ(reference.events, (std::vector<std::string>{
                                    "usage 25 0", "textDelta \"Setting the tempo.\"", "toolUseStart toolu_01 set_tempo",
                                    "toolInputDelta \"\"", "toolInputDelta \"{\\\"bp\"", "toolInputDelta \"m\\\": 12\"",
                                    "toolInputDelta \"8}\"", "usage 0 40", "messageStop tool_use", "messageStop"}));
    // One variant ends its lines with CR LF, the other is cut into chunks.
    for (const char* scenario : {"crlf", "split"}) {
        const auto other = stream(*client(scenario));
        EXPECT_FALSE(other.failure) << scenario;
        EXPECT_EQ(other.events, reference.events) << scenario;
    }
}

TEST_F(WindowsClaudeClientTest, StreamsThatBreak) {
    // Cut in the middle of an event: a transport failure the loop retries or, when
    // the HTTP layer lets the truncation pass, a reply without its stop event
    // whose broken last block reads as unreadable.
    const auto cut = stream(*client("cut"));
    // Either outcome is accepted, as it depends on whether the HTTP layer reports the truncation.
    // What must not appear is a messageStop for a reply that never finished.
    if (cut.failure) {
        EXPECT_TRUE(AgentTransportRetryPolicy::isRetryable(cut.failure)) << errorText(cut.failure);
        EXPECT_EQ(lines.back().substr(0, 11), "ai failure ");
    } else {
        EXPECT_EQ(cut.events, (std::vector<std::string>{"usage 25 0", "other content_block_delta"}));
    }

    // A 200 with an empty body finishes without events and without error.
    provider.script("empty", json(200, "", "text/event-stream"));
    const auto empty = stream(*client("empty"));
    EXPECT_TRUE(empty.events.empty());
    EXPECT_FALSE(empty.failure);

    // Nothing answers at all.
    auto nowhere = WindowsClaudeClient::make(
        "k", "m", QUrl(QStringLiteral("http://127.0.0.1:%1/v1/messages").arg(test::freeTcpPort())),
        Mode::anthropicAPIKey, nullptr);
    // A refused connection counts as retryable in both kinds of call.
    EXPECT_TRUE(AgentTransportRetryPolicy::isRetryable(stream(*nowhere).failure));
    EXPECT_TRUE(AgentTransportRetryPolicy::isRetryable(failureOf(nowhere->sendMessage(hello()))));

    // A request that cannot be encoded fails before anything is sent or written.
    auto request = hello();
    // JSON has no way to write NaN, so encoding the body must fail.
    request.temperature = std::nan("");
    lines.clear();
    EXPECT_TRUE(errorAs<EncodingError>(stream(*client("text"), request).failure));
    EXPECT_TRUE(errorAs<EncodingError>(failureOf(client("text")->sendMessage(request))));
    // Not even the request line may appear, so encoding has to come before the first report.
    EXPECT_TRUE(lines.empty());
}

// Destroying the stream is the only way the consumer signals that it is done, and this must close
// the connection.
TEST_F(WindowsClaudeClientTest, AConsumerThatWalksAwayStopsTheTransfer) {
    fake::ScriptedReply endless;
    endless.endless = true;
    endless.chunks = {"event: content_block_delta\ndata: "
                      R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hi"}})"
                      "\n\n"};
    provider.script("endless", endless);
    {
        // The client handle is gone at the end of this line, so the stream must keep working
        // without it. The enclosing block then ends the stream's life after a single event.
        ClaudeEventStream s = client("endless")->sendMessageStreaming(hello());
        const auto first = test::run(s.next());
        ASSERT_TRUE(first);
        EXPECT_EQ(first->debugText(), "textDelta \"Hi\"");
    }
    EXPECT_TRUE(test::waitUntil([&] { return provider.clientDisconnects() == 1; }));
    // Leaves time for a late line to arrive before the lines are checked.
    test::spin(std::chrono::milliseconds(50));
    // An abandoned request ends silently, with neither a response nor a failure line.
    EXPECT_EQ(lineKinds(), "ai request;ai headers;ai first_byte;");
}

// A service that goes silent ends the request after 60 s without data (read here
// on a fast clock) with a time-out the loop retries.
TEST_F(WindowsClaudeClientTest, ASilentServiceTimesOut) {
    // At 1000 times normal speed the 60 s limit passes in about 60 ms. The object restores nothing
    // until the test ends, so both parts below run on the fast clock.
    ScopedClock fast(std::make_shared<ScaledClock>(1000.0));
    fake::ScriptedReply stalled;
    // One event gets through first, so this covers silence in the middle of a reply; the second
    // part covers a reply whose head is late.
    stalled.chunks = {"event: ping\ndata: {\"type\":\"ping\"}\n\n"};
    stalled.stall = true;
    provider.script("stall", stalled);
    const auto streamed = stream(*client("stall"));
    const auto timedOut = errorAs<HttpTransportError>(streamed.failure);
    ASSERT_TRUE(timedOut);
    EXPECT_EQ(timedOut->urlErrorCode(), -1001);
    EXPECT_TRUE(AgentTransportRetryPolicy::isRetryable(streamed.failure));

    fake::ScriptedReply silentHead;
    // The head is held back for 2000 ms, well beyond the roughly 60 ms that the limit takes here.
    silentHead.headDelayMs = 2000;
    provider.script("slow-head", silentHead);
    EXPECT_EQ(errorAs<HttpTransportError>(failureOf(client("slow-head")->sendMessage(hello())))->urlErrorCode(), -1001);
}

// Only text blocks count: the tool_use between them is skipped and the two texts are joined with a
// line break.
TEST_F(WindowsClaudeClientTest, QuickAskJoinsTheTexts) {
    provider.script("ask",
                    json(200, R"({"content":[{"type":"text","text":"one"},{"type":"tool_use","id":"t","name":"x",)"
                              R"("input":{}},{"type":"text","text":"two"}],"stop_reason":"end_turn"})"));
    EXPECT_EQ(test::run(client("ask")->quickAsk("Q?", std::nullopt)), "one\ntwo");
    // Without a system text the key is left out entirely, and the reply limit is 1024 tokens.
    EXPECT_EQ(provider.requests().back().body,
              R"({"max_tokens":1024,"messages":[{"content":"Q?","role":"user"}],"model":"claude-x"})");
    test::run(client("ask")->quickAsk("Q?", "sys"));
    EXPECT_EQ(Json::parse(provider.requests().back().body).at("system"), "sys");
    provider.script("none", json(200, R"({"content":[]})"));
    // An empty content list gives an empty answer and no error, unlike a reply without the content
    // key, which fails to decode.
    EXPECT_EQ(test::run(client("none")->quickAsk("Q?", std::nullopt)), "");
}

}  // namespace
