// The standalone client's stream state fed by hand as the network would feed it:
// a reply cut into chunks of every size (inside a UTF-8 character, between CR and
// LF) yields the same events; each event block and each way a reply can go wrong
// ends the sequence as it should, with its diagnostics lines.

#include <gtest/gtest.h>

#include <QNetworkReply>

#include "Agent/ClaudeClientError.h"
#include "Agent/AgentTransportRetryPolicy.h"
#include "Agent/ClaudeSSEStreamState.h"
#include "Agent/ClaudeStreamErrors.h"
#include "Agent/ProviderErrors.h"
#include "FakeProvider.h"
#include "Support/ErrorText.h"
#include "common/TestSupport.h"

using namespace melko;

namespace {

// The empty line at the end is what closes an event, so data has to be a single line without a
// break of its own. The result uses LF alone; withCRLF turns it into the other framing.
std::string block(const std::string& event, const std::string& data) {
    return "event: " + event + "\ndata: " + data + "\n\n";
}

// One reply that takes in text, a ping, a tool call and both stop events. The first delta spells
// its non-ASCII characters as JSON escapes, the last of them as a surrogate pair, while the second
// carries raw UTF-8 bytes, so small chunks cut through real multi-byte characters. The tool's
// input arrives as two fragments, neither of which is valid JSON alone.
const std::string kReply =
    block(
        "message_start",
        R"({"type":"message_start","message":{"id":"m","type":"message","role":"assistant","content":[],"model":"c","usage":{"input_tokens":12,"output_tokens":1}}})") +
    block("content_block_start",
          R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})") +
    block(
        "content_block_delta",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"H\u00e9llo \u2603 \ud83c\udfb9"}})") +
    block("content_block_delta", "{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\","
                                 "\"text\":\"raw \xc3\xa9\xe2\x98\x83\"}}") +
    block("content_block_stop", R"({"type":"content_block_stop","index":0})") + block("ping", R"({"type":"ping"})") +
    block(
        "content_block_start",
        R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"t1","name":"get_session_info","input":{}}})") +
    block("content_block_delta",
          R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\"a\":"}})") +
    block("content_block_delta",
          R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"1}"}})") +
    block("content_block_stop", R"({"type":"content_block_stop","index":1})") +
    block("message_delta",
          R"({"type":"message_delta","delta":{"stop_reason":"tool_use"},"usage":{"output_tokens":7}})") +
    block("message_stop", R"({"type":"message_stop"})");

// Block starts for text, block stops and the ping leave no trace here. The opening usage reports
// 12 input tokens and 0 output, although message_start says 1; the 7 output tokens come from
// message_delta. That one event yields two entries, usage first and then the stop reason, and
// message_stop adds a bare messageStop. Tool input stays in its fragments and is not joined.
const std::vector<std::string> kReplyEvents = {
    "usage 12 0",
    "textDelta \"H\u00e9llo \u2603 \U0001F3B9\"",
    "textDelta \"raw \u00e9\u2603\"",
    "toolUseStart t1 get_session_info",
    "toolInputDelta \"{\\\"a\\\":\"",
    "toolInputDelta \"1}\"",
    "usage 0 7",
    "messageStop tool_use",
    "messageStop",
};

// Expects text with LF endings: an existing CR LF would come out as CR CR LF.
std::string withCRLF(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Everything one run leaves behind. A null failure means the sequence ended normally, and events
// holds what was delivered before the end in either case.
struct Fed {
    std::vector<std::string> events;
    std::exception_ptr failure;
    std::vector<std::string> lines;
    bool wentOn = true;  // what the last receive answered

    std::string failureText() const { return failure ? errorText(failure) : std::string(); }
    // Cuts each line at its id field, so "ai headers id=req-1 ..." counts as "ai headers;". A line
    // without that field is kept whole and shows up as a mismatch in the comparison.
    std::string lineKinds() const {
        std::string out;
        for (const auto& l : lines) out += l.substr(0, l.find(" id=")) + ";";
        return out;
    }
};

// Plays the network's part in full before the events are read, so the stream has to hold them
// until collect asks. transportError reaches the state only through finish, and stays unused if a
// receive has already answered false.
Fed feed(int status, const std::vector<std::string>& chunks, std::exception_ptr transportError = nullptr) {
    Fed out;
    std::unique_ptr<ClaudeSSEStreamState> state;
    // The stream runs this function while it is being constructed, which is why state can be used
    // directly afterwards. The line writer keeps a reference to out, declared first so that it
    // outlives the state.
    ClaudeEventStream stream([&](const ClaudeEventStream::Continuation& continuation) {
        state = std::make_unique<ClaudeSSEStreamState>(continuation, "req-1", "stream-urlsession",
                                                       [&out](const std::string& l) { out.lines.push_back(l); });
    });
    // The status goes in ahead of the body, since it decides whether the bytes are read as events
    // or kept as an error text.
    out.wentOn = state->receive(status);
    for (const auto& chunk : chunks)
        if (out.wentOn) out.wentOn = state->receive(std::string_view(chunk));
    // After a false answer neither further chunks nor finish are sent, as with an aborted
    // transfer. The state must then have ended the sequence itself, or collect would have no end
    // to reach.
    if (out.wentOn) state->finish(transportError);
    // The failure is stored through the pointer instead of being thrown here, so the events that
    // came before it can be checked as well.
    for (const auto& e : test::run(stream.collect(&out.failure))) out.events.push_back(e.debugText());
    return out;
}

// An empty body still goes in as one chunk of zero bytes, unlike feed with an empty list, where
// receive sees no chunk at all.
Fed feedBody(const std::string& body) {
    return feed(200, {body});
}

TEST(ClaudeSSEStreamState, EveryChunkingOfAReplyYieldsTheSameEvents) {
    for (const std::string& body : {kReply, withCRLF(kReply)}) {
        // Size 1 puts a cut inside every multi-byte character and between each CR and LF. The
        // sizes 2, 3, 5 and 7 move the cuts along, so block ends and characters get split at
        // differing places.
        for (std::size_t size : {std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(5), std::size_t(7),
                                 std::size_t(64), std::size_t(0)}) {
            const Fed fed = feed(200, fake::ScriptedReply::split(body, size));
            EXPECT_EQ(fed.events, kReplyEvents) << "chunk " << size << (body == kReply ? " LF" : " CRLF");
            EXPECT_FALSE(fed.failure) << fed.failureText();
        }
    }
}

TEST(ClaudeSSEStreamState, EventBlocksAndTheirEvents) {
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> events;
    };
    const std::string stop = R"({"type":"message_stop"})";
    // Several cases leave "type" out of the JSON, so there the event line alone names the event.
    // An unknown name is dropped without a trace, while a known name whose data can't be decoded
    // gives an "other" event. Neither is a failure, nor is a block with invalid UTF-8. The case
    // without a closing blank line depends on finish reading what is left in the buffer.
    const Case cases[] = {
        {"a data-only block takes its type from the JSON", "data: " + stop + "\n\n", {"messageStop"}},
        {"an event-only block leaves no type behind", "event: ping\n\ndata: " + stop + "\n\n", {"messageStop"}},
        {"data lines of the same block: the last wins",
         "data: {\"type\":\"ping\"}\ndata: " + stop + "\n\n",
         {"messageStop"}},
        {"no input tokens, no usage",
         block(
             "message_start",
             R"({"message":{"id":"m","type":"message","role":"assistant","content":[],"model":"c","usage":{"input_tokens":0,"output_tokens":0}}})"),
         {}},
        {"a stop reason without usage",
         block("message_delta", R"({"delta":{"stop_reason":"end_turn"}})"),
         {"messageStop end_turn"}},
        {"usage without a stop reason",
         block("message_delta", R"({"delta":{},"usage":{"output_tokens":3}})"),
         {"usage 0 3"}},
        {"a text block's start yields nothing",
         block("content_block_start", R"({"index":0,"content_block":{"type":"text","text":""}})"),
         {}},
        {"unknown and undecodable events",
         block("mystery", "{}") + block("message_delta", "{not json") +
             block("content_block_delta", R"({"index":"x"})"),
         {"other message_delta", "other content_block_delta"}},
        {"a block that is not UTF-8 is dropped, the next one read",
         "event: message_delta\ndata: {\"delta\":{\"stop_reason\":\"\xff\"}}\n\n" + block("message_stop", stop),
         {"messageStop"}},
        {"CR LF blocks with a lone CR inside", "event: message_stop\rdata: " + stop + "\r\n\r\n", {"messageStop"}},
        {"a last block without its blank line", "event: message_stop\ndata: " + stop, {"messageStop"}},
        {"an empty body", "", {}},
    };
    for (const auto& c : cases) {
        const Fed fed = feedBody(c.body);
        EXPECT_EQ(fed.events, c.events) << c.name;
        EXPECT_FALSE(fed.failure) << c.name << ": " << fed.failureText();
    }
}

// The LF LF separator is used first; CR LF CR LF only when a buffer has none.
TEST(ClaudeSSEStreamState, AnLfPairIsUsedBeforeACrLfPair) {
    // In one chunk the LF pair ends the only block, so the CR LF pair stays inside
    // it and the ping's data pairs with the later event line.
    const std::string body = "data: {\"type\":\"ping\"}\r\n\r\nevent: message_delta\ndata: "
                             "{\"delta\":{\"stop_reason\":\"end_turn\"}}\n\n";
    // The ping part is 25 bytes long with its CR LF pair, so the cut at 30 further down falls
    // right after the word "event": the first chunk then holds a full CR LF block and no LF pair.
    EXPECT_EQ(feedBody(body).events, (std::vector<std::string>{"other message_delta"}));
    // Cut before the LF pair arrives, the CR LF pair ends a block of its own.
    EXPECT_EQ(feed(200, {body.substr(0, 30), body.substr(30)}).events,
              (std::vector<std::string>{"messageStop end_turn"}));
}

TEST(ClaudeSSEStreamState, AFailedReplyEndsWithItsStatusAndWholeBody) {
    const std::string json = R"({"type":"error","error":{"type":"rate_limit_error","message":"slow down"}})";
    // Pieces of 5 bytes show that the error body is gathered over many receives and raised as one
    // error at the end, not at the first chunk.
    const Fed limited = feed(429, fake::ScriptedReply::split(json, 5));
    EXPECT_TRUE(limited.events.empty());
    const auto error = errorAs<ClaudeClientError>(limited.failure);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->statusCode(), 429);
    EXPECT_EQ(error->body(), json);
    // An HTTP error that arrived completely is logged as a response; "ai failure" is kept for
    // replies that break.
    EXPECT_EQ(limited.lineKinds(), "ai headers;ai first_byte;ai response;");

    // A redirect status is treated as a failed reply too. The byte 0xFF can't occur in UTF-8, so
    // the placeholder replaces the whole body, readable words included.
    EXPECT_EQ(errorAs<ClaudeClientError>(feed(302, {"\xff\xfe moved"}).failure)->body(), "<non-utf8>");
    EXPECT_EQ(errorAs<ClaudeClientError>(feed(500, {}).failure)->body(), "");

    // A huge body is kept up to its limit and not waited out.
    const std::string piece(600 * 1024, 'e');
    // Three pieces make 1,843,200 bytes, enough to pass the limit. As feed skips finish after a
    // false answer, the error checked below must come from receive itself.
    const Fed huge = feed(500, {piece, piece, piece});
    EXPECT_FALSE(huge.wentOn);
    // One-byte letters keep the body valid wherever the cut falls, so its size equals the limit
    // exactly.
    EXPECT_EQ(errorAs<ClaudeClientError>(huge.failure)->body().size(), ClaudeSSEStreamState::maxErrorBodyBytes);
}

TEST(ClaudeSSEStreamState, WaysAStreamBreaks) {
    // The service's own error event ends the stream early with its words.
    const Fed errorEvent =
        feedBody(block("content_block_delta", R"({"index":0,"delta":{"type":"text_delta","text":"Hi"}})") +
                 block("error", R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})") +
                 block("message_stop", R"({"type":"message_stop"})"));
    // message_stop sits in the same chunk behind the error, and still nothing follows the text:
    // the rest of a buffer is dropped once an error event has been read.
    EXPECT_EQ(errorEvent.events, (std::vector<std::string>{"textDelta \"Hi\""}));
    ASSERT_TRUE(errorAs<IncompleteClaudeStreamError>(errorEvent.failure));
    EXPECT_EQ(errorEvent.failureText(), "Overloaded");

    // A transport failure: the events so far, then that failure unchanged, and its line.
    const auto cut = std::make_exception_ptr(
        HttpTransportError(QNetworkReply::RemoteHostClosedError, "Connection closed", "http://x/"));
    const std::string first = block("message_delta", R"({"delta":{"stop_reason":"end_turn"}})");
    // "event: mess" is an unfinished block. A clean finish would read such a remainder, but with a
    // transport error it yields no event.
    const Fed broken = feed(200, {first, "event: mess"}, cut);
    EXPECT_EQ(broken.events, (std::vector<std::string>{"messageStop end_turn"}));
    EXPECT_TRUE(errorAs<HttpTransportError>(broken.failure));
    ASSERT_EQ(broken.lines.size(), 3u);
    // The elapsed time differs from run to run, so the line is checked in two parts, before and
    // after that field.
    EXPECT_EQ(broken.lines[2].substr(0, broken.lines[2].find(" elapsed_ms=")),
              "ai failure id=req-1 mode=stream-urlsession");
    // The byte count covers everything received, so the 11 bytes of the unfinished "event: mess"
    // are added to the first block. The closed connection is written with the domain and code of
    // Apple's URL loading errors.
    EXPECT_NE(broken.lines[2].find(" domain=NSURLErrorDomain code=-1005 status=200 bytes=" +
                                   std::to_string(first.size() + 11) + " error=Connection closed"),
              std::string::npos)
        << broken.lines[2];

    // An event that never ends is not kept without limit.
    const std::string endless(1024 * 1024, 'x');
    // Nine pieces of 1 MiB and the 6 bytes of "data: " give 9,437,190 bytes without a line break,
    // so no block can end before the limit is reached.
    std::vector<std::string> chunks(9, endless);
    chunks.front() = "data: " + chunks.front();
    const Fed oversized = feed(200, chunks);
    EXPECT_FALSE(oversized.wentOn);
    const auto decode = errorAs<ClaudeClientError>(oversized.failure);
    ASSERT_TRUE(decode);
    // The status was 200, so the error is about decoding and not an HTTP status error.
    EXPECT_EQ(decode->kind(), ClaudeClientError::Kind::decodeFailed);

    // However it breaks, the request's lines end with its failure, once.
    for (const Fed* ended : {&errorEvent, &broken, &oversized}) {
        EXPECT_EQ(ended->lineKinds(), "ai headers;ai first_byte;ai failure;");
        // Comparing with the plain text works only while it holds no control character or
        // backslash, since the line would carry those as escapes.
        EXPECT_NE(ended->lines.back().find(" error=" + ended->failureText()), std::string::npos) << ended->lines.back();
    }
}

// The service's words go into the "ai failure" line as one value: a line break in
// them cannot end the line and start one that poses as another diagnostics line.
TEST(ClaudeSSEStreamState, AFailureLineKeepsTheServiceWordsOnItsOwnLine) {
    const Fed forged = feedBody(block(
        "error",
        R"({"type":"error","error":{"type":"overloaded_error","message":"Busy\nai response id=req-1 mode=x status=200\r\u0085\u2028done \\ end"}})"));
    ASSERT_EQ(forged.lineKinds(), "ai headers;ai first_byte;ai failure;");
    for (const std::string& line : forged.lines) {
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
        // U+2028 and U+0085 (bytes C2 85) count as line breaks in Unicode, so looking for CR and
        // LF alone would not be enough.
        EXPECT_EQ(line.find("\u2028"), std::string::npos) << line;
        EXPECT_EQ(line.find("\xC2\x85"), std::string::npos) << line;
    }
    // The message's single backslash is written as two. Without that, a literal backslash followed
    // by n would look the same as an escaped line break.
    const std::string& failure = forged.lines.back();
    EXPECT_NE(failure.find(R"( error=Busy\nai response id=req-1 mode=x status=200\r\u0085\u2028done \\ end)"),
              std::string::npos)
        << failure;
}

TEST(DiagnosticsValue, ControlCharactersAndTheBackslashAreWrittenAsEscapes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Connection closed", "Connection closed"},
        {"two\nlines", R"(two\nlines)"},
        {"cr\rlf\r\n", R"(cr\rlf\r\n)"},
        {"tab\there", R"(tab\there)"},
        {"back\\slash", R"(back\\slash)"},
        {std::string("nul\0bell\a", 9), R"(nul\u0000bell\u0007)"},
        {"del\x7F", R"(del\u007F)"},
        {"next\xC2\x85line", R"(next\u0085line)"},
        {"line\xE2\x80\xA8para\xE2\x80\xA9", R"(line\u2028para\u2029)"},
        {"caf\xC3\xA9 \xE2\x80\x94 ok", "caf\xC3\xA9 \xE2\x80\x94 ok"},
        {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
    };
    for (const auto& [text, written] : cases) EXPECT_EQ(diagnosticsValue(text), written) << text;
}

TEST(ClaudeSSEStreamState, DiagnosticsLinesOfASuccessfulReply) {
    const Fed fed = feed(200, fake::ScriptedReply::split(kReply, 100));
    ASSERT_EQ(fed.lines.size(), 3u);
    // Removes the one field that varies: "a elapsed_ms=5 status=200" becomes "a status=200", and a
    // line ending with the field just loses it. If the field is missing, the position wraps to 0
    // and part of the line is repeated, so the comparison fails.
    const auto withoutTime = [](const std::string& line) {
        const auto at = line.find(" elapsed_ms=");
        const auto end = line.find(' ', at + 1);
        return line.substr(0, at) + (end == std::string::npos ? "" : line.substr(end));
    };
    EXPECT_EQ(withoutTime(fed.lines[0]), "ai headers id=req-1 mode=stream-urlsession status=200");
    EXPECT_EQ(withoutTime(fed.lines[1]), "ai first_byte id=req-1 mode=stream-urlsession");
    // The count is of raw body bytes over all chunks, with the event framing and the ping
    // included.
    EXPECT_EQ(withoutTime(fed.lines[2]),
              "ai response id=req-1 mode=stream-urlsession status=200 bytes=" + std::to_string(kReply.size()));
}

// A consumer that walks away: the state answers that the transfer should stop and
// writes nothing more.
TEST(ClaudeSSEStreamState, NothingAfterTheConsumerLeaves) {
    // Declared before the state, and both outside the inner scope: the writer refers to lines, and
    // the state has to outlive the stream whose destruction stands for the consumer leaving.
    std::vector<std::string> lines;
    std::unique_ptr<ClaudeSSEStreamState> state;
    {
        ClaudeEventStream stream([&](const ClaudeEventStream::Continuation& continuation) {
            state = std::make_unique<ClaudeSSEStreamState>(continuation, "r", "stream-urlsession",
                                                           [&](const std::string& l) { lines.push_back(l); });
        });
        EXPECT_TRUE(state->receive(200));
        EXPECT_TRUE(state->receive(std::string_view(kReply).substr(0, 300)));
    }
    EXPECT_FALSE(state->receive(std::string_view(kReply).substr(300)));
    // Calling finish after a false answer is allowed, and here it must not add a closing line.
    state->finish(nullptr);
    // The two are the headers and first_byte lines from before the consumer left; neither a
    // response nor a failure line follows.
    EXPECT_EQ(lines.size(), 2u);
}

}  // namespace
