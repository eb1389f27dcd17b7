/*
 * Runs OpenRouterClient against a scripted HTTP provider and checks both ends: what the provider
 * received, and which events or errors the caller got. A test names a scenario, which becomes part
 * of the client's base URL, or registers a reply of its own under a new name before opening a
 * request for it. Where the whole reply matters, the fixture's stream helper drains it into an
 * outcome; where a test must act halfway, it opens the stream and takes the events itself. A
 * refused status is thrown while opening, whereas trouble later in the body shows up as the
 * outcome's failure, beside the events seen until then.
 */
#include <gtest/gtest.h>

#include "Agent/OpenRouterClient.h"
#include <QTimer>

#include "ClientTestSupport.h"
#include "Transcripts.h"
#include "Support/Cancellation.h"
#include "Support/Clock.h"

namespace melko {
namespace {

class OpenRouterClientTest : public test::ProviderFixture {
protected:
    // Builds a client for one scenario on the fixture's network manager. With trailingSlash false,
    // the last character of the base path is dropped, so that both spellings of the base URL can
    // be tested.
    OpenRouterClient client(const std::string& scenario, bool trailingSlash = true) {
        QUrl url = base(scenario);
        if (!trailingSlash) url.setPath(url.path().chopped(1));
        return OpenRouterClient(url, "sk-or-secret", "anthropic/claude-sonnet-4.5", &manager);
    }

    // Opens a stream and hands back a copy of the Error it throws, so that a test can look at its
    // kind and texts. An exception of another type passes through and fails the test. The final
    // throw stands outside the try block, so it is not caught here even if Error is a base class
    // of runtime_error.
    template <typename Error>
    Error openFails(OpenRouterClient& c) {
        try {
            test::run(c.createMessageStream(simpleRequest()));
        } catch (const Error& e) {
            return e;
        }
        throw std::runtime_error("opening did not fail as expected");
    }
};

TEST_F(OpenRouterClientTest, StreamsAReplyAndSendsTheRequestAsTheProviderExpects) {
    // Both spellings of the base URL go to the same provider, which is why two requests are
    // expected afterwards, both with the same path.
    for (bool slash : {true, false}) {
        auto c = client("text", slash);
        const auto outcome = stream(c);
        EXPECT_FALSE(outcome.failure) << outcome.failureText();
        // Each event is compared as one line of text, so order, block index and payload are
        // checked together. Token usage comes in two parts: message_start brings the input counts,
        // 25 and 10 from the cache, and message_delta the 15 output tokens.
        const std::vector<std::string> expected = {
            R"(message_start {"content":[],"id":"msg_01","model":"anthropic/claude-sonnet-4.5","role":"assistant","type":"message","usage":{"cache_read_input_tokens":10,"input_tokens":25,"output_tokens":1}})",
            "ping",
            R"(block_start 0 {"text":"","type":"text"})",
            R"(block_delta 0 "Hello")",
            R"(block_delta 0 ", world!")",
            "block_stop 0",
            R"(message_delta end_turn {"input_tokens":0,"output_tokens":15})",
            "message_stop",
        };
        EXPECT_EQ(outcome.events, expected);
    }
    const auto requests = provider.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& r : requests) {
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.path, "/s/text/v1/messages");
        EXPECT_EQ(r.header("authorization"), "Bearer sk-or-secret");
        EXPECT_EQ(r.header("x-api-key"), "sk-or-secret");
        EXPECT_EQ(r.header("anthropic-version"), "2023-06-01");
        EXPECT_EQ(r.header("content-type"), "application/json");
        EXPECT_EQ(r.header("x-title"), "Melko");
        EXPECT_TRUE(r.hasHeader("http-referer"));
        // No project identity was set on these clients, so not one of its headers may appear.
        for (const auto& [name, value] : r.headers) EXPECT_FALSE(name.starts_with("x-melko")) << name;
        // The body is compared byte for byte. A new field, or keys in another order than the
        // alphabetical one, fails here.
        EXPECT_EQ(
            r.body,
            R"({"max_tokens":512,"messages":[{"content":[{"text":"Hello","type":"text"}],"role":"user"}],"model":"anthropic/claude-sonnet-4.5","stream":true})");
    }
}

TEST_F(OpenRouterClientTest, SendsTheProjectIdentityFromTheNextRequestOn) {
    auto c = client("text");
    c.setProjectIdentity({"A", "B"}, "fp1", "My Song & Co", 187.5);
    stream(c);
    // This replaces the whole identity, not just the fingerprint: the second request carries fp2
    // but neither the ids nor the name set before.
    c.setProjectContext("fp2", std::nullopt, std::nullopt);
    stream(c);
    const auto requests = provider.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("x-melko-project-uuids"), "A,B");
    // The singular header repeats the first id of the list.
    EXPECT_EQ(requests[0].header("x-melko-project-uuid"), "A");
    EXPECT_EQ(requests[0].header("x-melko-project-fingerprint"), "fp1");
    // The peer's HTTP library decodes percent escapes in header values.
    EXPECT_EQ(requests[0].header("x-melko-project-name"), "My Song & Co");
    EXPECT_EQ(requests[0].header("x-melko-project-duration-seconds"), "187.50");
    EXPECT_FALSE(requests[1].hasHeader("x-melko-project-uuids"));
    EXPECT_FALSE(requests[1].hasHeader("x-melko-project-name"));
    EXPECT_EQ(requests[1].header("x-melko-project-fingerprint"), "fp2");
}

TEST_F(OpenRouterClientTest, RefusedStatusesFailTheRequestWithTheirOwnError) {
    using K = OpenRouterError::Kind;
    struct Case {
        std::string scenario;
        K kind;
        std::string description;
        // When this is empty, the loop below leaves text() unchecked for the case.
        std::string text;
    };
    // The last case shows that a status in the 2xx range is not enough: 201 is refused and
    // described just like 400.
    const std::vector<Case> cases = {
        {"status-401", K::unauthorized, "Session expired or invalid.", "No auth credentials found"},
        {"status-402", K::insufficientCredits, "Insufficient credits.", "Insufficient credits"},
        {"status-429", K::rateLimited, "Rate limited. Retry after 12 seconds.", ""},
        {"status-529", K::overloaded, "The hosted service is overloaded. Please try again.", ""},
        {"status-500", K::httpError,
         "HTTP 500: The AI service returned an HTML error page (Internal Server Error). Try again shortly.", ""},
        {"status-400", K::httpError, "HTTP 400: Bad request: max_tokens is required", ""},
        {"status-201", K::httpError, "HTTP 201: Bad request: max_tokens is required", ""},
    };
    for (const auto& c : cases) {
        auto cl = client(c.scenario);
        const auto error = openFails<OpenRouterError>(cl);
        EXPECT_EQ(error.kind(), c.kind) << c.scenario;
        EXPECT_EQ(std::string(error.what()), c.description) << c.scenario;
        if (!c.text.empty()) {
            EXPECT_EQ(error.text(), c.text) << c.scenario;
        }
    }
}

TEST_F(OpenRouterClientTest, ErrorBodiesAreReadLineByLineUpToALimit) {
    // The body is split so that it arrives in pieces and lines must be put together across them.
    // The type is text/plain in all these replies, so a JSON error has to be recognised from the
    // body itself.
    auto scripted = [&](const std::string& name, int status, std::string body,
                        std::vector<std::pair<std::string, std::string>> headers = {}) {
        fake::ScriptedReply reply;
        reply.status = status;
        reply.contentType = "text/plain";
        reply.headers = std::move(headers);
        reply.chunks = fake::ScriptedReply::split(body, 3);
        provider.script(name, reply);
    };
    // Lines are joined without their line ends, so the two words run together in the expected
    // message.
    scripted("two-lines", 503, "Service\nUnavailable\n");
    // Retry-After may hold a date instead of seconds. A date yields no waiting time, and the
    // message then leaves it out.
    scripted("retry-date", 429, "slow down", {{"Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"}});
    // Fractions are cut off, not rounded: 2.9 is reported as 2 seconds.
    scripted("retry-fraction", 429, "", {{"Retry-After", "2.9"}});
    // A redirect is not followed. It is reported as an HTTP error with its own body.
    scripted("redirect", 302, "moved", {{"Location", "http://127.0.0.1:1/elsewhere"}});
    // A JSON error on one long line is read whole; spread over many short lines,
    // reading stops after 2000 characters and what is left is no longer JSON.
    const std::string pad(4900, 'x');
    scripted("latin1", 503, "Service \xE9tendu\n");
    scripted("one-long-line", 400, R"({"error":{"message":"short"},"pad":")" + pad + "\"}\n");
    std::string many = R"({"error":{"message":"short"},)"
                       "\n";
    // Each of these lines has 18 to 20 characters with its comma, so the 2000 are used up about a
    // third of the way through the 300 lines, long before the closing brace.
    for (int i = 0; i < 300; ++i) many += "\"p" + std::to_string(i) + "\":\"xxxxxxxxxx\",\n";
    many += "\"end\":1}\n";
    scripted("many-lines", 400, many);

    struct Case {
        const char* scenario;
        const char* description;
    };
    const Case cases[] = {
        {"two-lines", "HTTP 503: ServiceUnavailable"},
        {"retry-date", "Rate limited."},
        {"retry-fraction", "Rate limited. Retry after 2 seconds."},
        {"redirect", "HTTP 302: moved"},
        {"one-long-line", "HTTP 400: short"},
        // Bytes that are not UTF-8 are replaced, not the whole summary lost.
        {"latin1", "HTTP 503: Service \xEF\xBF\xBDtendu"},
    };
    for (const auto& c : cases) {
        auto cl = client(c.scenario);
        EXPECT_STREQ(openFails<OpenRouterError>(cl).what(), c.description) << c.scenario;
    }
    // The message "short" can no longer be extracted here, so the raw text is shown instead,
    // itself shortened with dots. Only its two ends are checked, which leaves the exact cut open.
    auto cl = client("many-lines");
    const std::string text = openFails<OpenRouterError>(cl).what();
    EXPECT_TRUE(text.starts_with("HTTP 400: {\"error\"")) << text;
    EXPECT_TRUE(text.ends_with("...")) << text;
}

TEST_F(OpenRouterClientTest, ThinkingIsDroppedAndBrokenEventsAreReportedWithoutStopping) {
    auto thinking = client("thinking");
    const auto a = stream(thinking);
    EXPECT_FALSE(a.failure);
    for (const auto& e : a.events) EXPECT_EQ(e.find("Let me think"), std::string::npos) << e;
    // The text is still expected at index 1: leaving out the thinking must not renumber the blocks
    // after it.
    EXPECT_NE(std::find(a.events.begin(), a.events.end(), R"(block_delta 1 "Done thinking.")"), a.events.end());

    auto bad = client("bad-data");
    const auto b = stream(bad);
    EXPECT_FALSE(b.failure) << b.failureText();
    // The broken event becomes an error entry in its own place, at index 2, while the outcome
    // counts as a success. The size is asserted first because fixed positions are read next.
    ASSERT_EQ(b.events.size(), 7u);
    EXPECT_EQ(b.events[2],
              "error Streaming error: Failed to parse content_block_delta: type mismatch (expected Int) in "
              "content_block_delta at index");
    EXPECT_EQ(b.events[3], R"(block_delta 0 "after")");
    EXPECT_EQ(b.events.back(), "message_stop");
}

TEST_F(OpenRouterClientTest, LineEndsAndChunkSplitsDoNotChangeTheEvents) {
    auto plain = client("tool");
    auto crlf = client("crlf");
    auto split = client("split");
    const auto expected = stream(plain);
    EXPECT_FALSE(expected.failure);
    // Makes sure that the reference holds real content before the other two are compared with it.
    // The fragment starts in the middle of a key, so tool input is passed on as raw pieces and not
    // parsed on the way.
    EXPECT_NE(std::find(expected.events.begin(), expected.events.end(), R"(input_json 1 "m\": 12")"),
              expected.events.end());
    EXPECT_EQ(stream(crlf).events, expected.events);
    EXPECT_EQ(stream(split).events, expected.events);
}

TEST_F(OpenRouterClientTest, RepliesThatBreakOffEndWithAnError) {
    struct Case {
        const char* scenario;
        const char* failurePrefix;
    };
    const Case cases[] = {
        {"error-event", "Streaming error: Overloaded"},
        {"no-stop", "Streaming error: The reply ended before it was complete."},
        {"cut", ""},
    };
    for (const auto& c : cases) {
        auto cl = client(c.scenario);
        const auto outcome = stream(cl);
        ASSERT_TRUE(outcome.failure) << c.scenario;
        // Stops the test before back() is called on an empty vector, which would be undefined
        // behaviour.
        ASSERT_FALSE(outcome.events.empty()) << c.scenario;
        EXPECT_TRUE(outcome.events.back().starts_with("error ")) << c.scenario;
        // The failure is told twice in the same words: as the last event and as the outcome's
        // failure.
        EXPECT_EQ(outcome.events.back(), "error " + outcome.failureText()) << c.scenario;
        EXPECT_TRUE(outcome.failureText().starts_with(c.failurePrefix)) << outcome.failureText();
    }
    // A body cut mid-event reads as a transport failure or, when the HTTP layer
    // lets the truncation pass, as a reply without its final event: an error either way.
    auto cut = client("cut");
    const auto outcome = stream(cut);
    EXPECT_TRUE(outcome.failedWith<HttpTransportError>() || outcome.failedWith<OpenRouterError>());
}

TEST_F(OpenRouterClientTest, AHugeLineEndsTheStreamWithAClearError) {
    fake::ScriptedReply reply;
    // The data line is a little over 128 KiB long, about eight times the limit set below, and its
    // line end comes only with the second chunk.
    reply.chunks = {"event: ping\ndata: " + std::string(64 * 1024, 'x'), std::string(64 * 1024, 'y') + "\n"};
    provider.script("huge", reply);
    auto c = client("huge");
    c.setMaxLineBytes(16 * 1024);
    const auto outcome = stream(c);
    EXPECT_TRUE(outcome.failedWith<OpenRouterError>());
    EXPECT_NE(outcome.failureText().find("longer than 16384 bytes"), std::string::npos) << outcome.failureText();
}

TEST_F(OpenRouterClientTest, CancellingAbortsTheRequestAtOnce) {
    auto c = client("endless");
    auto opened = test::run(c.createMessageStream(simpleRequest()));
    auto first = test::run(opened->next());
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->is<StreamEvent::MessageStart>());
    opened->cancel();
    // After the cancel, next() throws rather than giving out another event.
    EXPECT_THROW(test::run(opened->next()), CancelledError);
    // The server notices the closed connection a little later, so the count is waited for and not
    // read at once.
    EXPECT_TRUE(test::waitUntil([&] { return provider.clientDisconnects() == 1; }));
}

TEST_F(OpenRouterClientTest, StopBeforeTheHeadArrivesAbortsTheRequest) {
    fake::ScriptedReply slow;
    slow.headDelayMs = 30000;
    slow.chunks = {fake::anthropicTextStream()};
    provider.script("slow-head", slow);
    auto c = client("slow-head");
    CancellationToken stop;
    // The request is out and its head far off: Stop must not wait for it.
    auto opening = c.createMessageStream(simpleRequest(), stop);
    // The request arrives although nothing has awaited the opening yet, so it starts as soon as it
    // is created. Waiting for it here matters: a cancel before the request is out would be a
    // different case, closer to the one at the end of this test.
    ASSERT_TRUE(test::waitUntil([&] { return provider.requests().size() == 1; }));
    stop.cancel();
    EXPECT_THROW(test::run(std::move(opening)), CancelledError);

    // A token cancelled beforehand must fail the opening too, even for a scenario that would
    // otherwise answer normally.
    CancellationToken already;
    already.cancel();
    auto text = client("text");
    EXPECT_THROW(test::run(text.createMessageStream(simpleRequest(), already)), CancelledError);
}

TEST_F(OpenRouterClientTest, AConsumerThatTakesNothingHoldsTheServerBack) {
    // Pings as fast as the connection takes them while nobody takes events: a few
    // thousand wait in the queue (one share more at most), and the server waits.
    fake::ScriptedReply reply;
    reply.chunks = {"event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"m\",\"type\":"
                    "\"message\",\"role\":\"assistant\",\"content\":[],\"model\":\"x\",\"usage\":{}}}\n\n"};
    reply.flood = "event: ping\ndata: {\"type\":\"ping\"}\n\n";
    reply.torrent = true;
    provider.script("pings", reply);
    auto c = client("pings");
    auto request = simpleRequest();
    request.maxTokens = 8192;  // room for half a million events
    auto opened = test::run(c.createMessageStream(request));
    // The wait that follows is expected to time out, so its result is discarded. If the client
    // read without limit, the server could pass these 64 MiB, and the later check on the bytes
    // sent would fail.
    const long long ahead = 64LL * 1024 * 1024;
    (void)test::waitUntil([&] { return provider.endlessBytesSent() > ahead; },
                          std::chrono::seconds(2));  // met only if unbounded
    // The most pings that fit into 256 KiB, rounded up: one ping is 35 bytes and 262144 / 35 gives
    // 7489, plus 1. With the 4096 of the queue, fewer than 11586 events may be waiting.
    const std::size_t oneShare = 256 * 1024 / reply.flood.size() + 1;
    const auto waiting = opened->takeQueued();
    EXPECT_LT(waiting.size(), 4096 + oneShare);
    EXPECT_LT(provider.endlessBytesSent(), ahead);
    // Taken, they make room for more.
    ASSERT_TRUE(test::waitUntil([&] { return !opened->takeQueued().empty(); })) << "waited for more events";
    opened->cancel();
    EXPECT_TRUE(test::waitUntil([&] { return provider.clientDisconnects() == 1; }))
        << "waited for the server to see the connection closed";
}

TEST_F(OpenRouterClientTest, DroppingTheStreamAlsoAbortsIt) {
    auto c = client("endless");
    {
        // The stream is never cancelled by hand. Leaving this scope destroys it, and that alone
        // must close the connection.
        auto opened = test::run(c.createMessageStream(simpleRequest()));
        ASSERT_TRUE(test::run(opened->next()));
    }
    EXPECT_TRUE(test::waitUntil([&] { return provider.clientDisconnects() == 1; }));
}

TEST_F(OpenRouterClientTest, TransportFailuresFailTheRequest) {
    // The request goes to a free port, where no server answers. Without an HTTP status to report,
    // the error is a transport error and not an OpenRouterError.
    OpenRouterClient refused(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(test::freeTcpPort())), "k", "m", &manager);
    EXPECT_THROW(test::run(refused.createMessageStream(simpleRequest())), HttpTransportError);
}

// A provider that goes silent must not hang the chat: the 60-second idle
// time-out ends the request, read here on a fast clock.
TEST_F(OpenRouterClientTest, ASilentProviderEndsWithATransportFailure) {
    // At a factor of 1000, the 60 seconds pass in about 60 ms. The clock is in place before the
    // clients are made.
    ScopedClock fast(std::make_shared<ScaledClock>(1000.0));
    fake::ScriptedReply body;
    // The stream stalls after a single line, before its first event is complete.
    body.chunks = {"event: message_start\n"};
    body.stall = true;
    provider.script("stall-body", body);
    // Here the body of an HTTP 500 stalls while it is being read for the error message. The
    // time-out must win, so the result is a transport failure and not an HTTP 500.
    fake::ScriptedReply errorBody;
    errorBody.status = 500;
    errorBody.contentType = "text/plain";
    errorBody.chunks = {"Internal\n"};
    errorBody.stall = true;
    provider.script("stall-error-body", errorBody);

    for (const char* scenario : {"stall-body", "stall-error-body"}) {
        auto c = client(scenario);
        bool transportFailure = false;
        try {
            transportFailure = stream(c).failedWith<HttpTransportError>();
        } catch (const HttpTransportError&) {
            transportFailure = true;  // the time-out may already strike before the head
        }
        EXPECT_TRUE(transportFailure) << scenario;
    }
}

TEST_F(OpenRouterClientTest, AKeyThatCouldAddAHeaderIsNotSent) {
    // A line break inside a header value would end that header and begin another. The request
    // still goes out, but the key is left out as a whole and not cut at the break, so only
    // "Bearer" remains.
    OpenRouterClient c(base("text"), "key\r\nX-Evil: 1", "m", &manager);
    stream(c);
    const auto requests = provider.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0].hasHeader("x-evil"));
    EXPECT_EQ(requests[0].header("authorization"), "Bearer");
}

}  // namespace
}  // namespace melko
