// A streamed provider reply as the chat clients read it: an HTTP server of this
// process on a loopback port sends the body (chunked or not, the first byte says),
// and the clients' own stream reader takes it from the network as it arrives (its
// 8 MiB line limit, its bound on what one reply reads and carries) into a decoder of
// either wire form. The sequence of events ends; the lines are a plain split (at
// "\n", "\r\n" or "\r"): a reply within both limits yields exactly the events its
// lines give the same decoder one by one, and ends the same way; a line past 8 MiB
// or a reply past its bound ends the stream with a failure instead of more events.
// The second byte picks the bound (the reply of a few tokens, or the agent's own);
// when the first byte's two top bits are set (a quarter of the inputs: a line of
// 8 MiB takes seconds to read here), a comment line of within two bytes of 8 MiB
// either way (the bound the agent's own) comes first, so that a short run reaches it.
// max_len: 140000 (streams of many events; the padding reaches 8 MiB)

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QNetworkAccessManager>

#include "Agent/MessageStream.h"
#include "Agent/OpenAIChatClient.h"
#include "Agent/OpenRouterClient.h"
#include "Agent/ProviderErrors.h"
#include "Support/Utf8.h"
#include "common/FuzzSupport.h"
#include "common/LoopbackHttp.h"

namespace {

using namespace melko;

constexpr std::size_t lineLimit = 8 * 1024 * 1024;

struct Fixture {
    QCoreApplication& app = fuzz::application();
    fuzz::LoopbackHttp server;
    QNetworkAccessManager network;
};

std::unique_ptr<StreamDecoder> decoder(bool anthropic) {
    return anthropic ? makeAnthropicStreamDecoder() : makeOpenAIStreamDecoder("m");
}

struct Ending {
    std::vector<std::string> events;
    bool failed = false;
};

QCoro::Task<Ending> streamed(Fixture& fixture, bool anthropic, std::size_t maxReplyBytes) {
    MessageStream::Options options;
    options.manager = &fixture.network;
    options.request = QNetworkRequest(QUrl(fixture.server.url()));
    options.request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    options.body = "{}";
    options.decoder = decoder(anthropic);
    options.rejectStatus = [](const HttpResponseHead&, const QByteArray&) {
        return std::make_exception_ptr(std::runtime_error("not 200"));
    };
    options.maxLineBytes = lineLimit;
    options.maxReplyBytes = maxReplyBytes;
    Ending ending;
    std::exception_ptr failure;
    const std::shared_ptr<MessageStream> stream = co_await MessageStream::open(std::move(options));
    const std::vector<StreamEvent> events = co_await stream->collect(&failure);
    for (const StreamEvent& event : events) ending.events.push_back(event.debugText());
    ending.failed = failure != nullptr;
    co_return ending;
}

// The same body's lines given to the decoder one by one, the plain way.
Ending decoded(std::string_view body, bool anthropic, bool& longLine) {
    const std::unique_ptr<StreamDecoder> reader = decoder(anthropic);
    Ending ending;
    std::vector<StreamEvent> events;
    longLine = false;
    std::size_t from = 0;
    while (from < body.size() && !ending.failed) {
        std::size_t end = body.find_first_of("\r\n", from);
        if (end == std::string_view::npos) end = body.size();
        const std::string_view line = body.substr(from, end - from);
        longLine = longLine || line.size() > lineLimit;
        // As the reader hands a line over: bytes that are not UTF-8 as U+FFFD.
        ending.failed = reader->consumeLine(utf8WithReplacement(line), events) != nullptr;
        from = end + (body.substr(end, 2) == "\r\n" ? 2 : 1);
    }
    if (!ending.failed) ending.failed = reader->finish(events) != nullptr;
    for (const StreamEvent& event : events) ending.events.push_back(event.debugText());
    return ending;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture* fixture = new Fixture;
    if (size < 2) return 0;
    const bool chunked = data[0] & 1;
    const bool anthropic = data[0] & 2;
    std::string body(reinterpret_cast<const char*>(data) + 2, size - 2);
    std::size_t maxReplyBytes = MessageStream::replyByteLimit(data[1] % 16 == 0 ? 0 : data[1] % 16);
    if ((data[0] & 0xC0) == 0xC0) {
        body.insert(0, ":" + std::string(lineLimit - 2 + data[1] % 5 - 1, 'x') + "\n");
        maxReplyBytes = MessageStream::replyByteLimit(0);
    }
    fixture->server.respond(200, QByteArray::fromStdString(body), chunked);

    const fuzz::Outcome<Ending> read = fuzz::run(streamed(*fixture, anthropic, maxReplyBytes), "a streamed reply");
    fuzz::check(read.value.has_value(), "the sequence of events ends");
    bool longLine = false;
    const Ending plain = decoded(body, anthropic, longLine);
    if (longLine || body.size() > maxReplyBytes) {
        fuzz::check(read.value->failed, "a line past 8 MiB or a reply past its bound fails the stream");
        return 0;
    }
    // Within both limits (what a reply carries may still pass its bound: then it fails
    // where the plain reading goes on).
    if (read.value->failed && !plain.failed) {
        fuzz::check(read.value->events.size() <= plain.events.size() + 1, "a failure ends the events, adds none");
        return 0;
    }
    fuzz::check(read.value->failed == plain.failed, "the stream ends as its lines end");
    // A failure is told once more by the stream, as an event of its own.
    const std::vector<std::string>& events = read.value->events;
    const bool same = events == plain.events || (plain.failed && events.size() == plain.events.size() + 1 &&
                                                 std::equal(plain.events.begin(), plain.events.end(), events.begin()));
    if (!same) {
        for (const auto& [name, list] : {std::pair("streamed", &events), std::pair("its lines", &plain.events)}) {
            std::fprintf(stderr, "%s:\n", name);
            for (const std::string& event : *list) std::fprintf(stderr, "  %.200s\n", event.c_str());
        }
        fuzz::fail("the stream's events are those of its lines");
    }
    return 0;
}
