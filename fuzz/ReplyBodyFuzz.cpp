// Reply bodies as the network hands them over, from an HTTP server of this process
// on a loopback port: the model lists', the catalogue's, the update record's and
// the web search's reader (read no further than its bound, 4 MiB here: past it the
// reply is aborted), and the standalone Claude client's whole-reply reader (an error
// body kept up to 1 MiB). The first byte picks the status, whether the body comes
// chunked, and whether it is padded to within two bytes of one of the two bounds
// either way (the second byte says where), so that a short run reaches them; the rest
// is the body. What is read is the body, or, past the bound, its beginning and no
// more, said as cut; nothing else is ever read.
// max_len: 65536 (bodies of many pieces; the padding reaches 4 MiB)

#include <cstdint>
#include <memory>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QCoroNetworkReply>

#include "Agent/HttpTransfer.h"
#include "Networking/BoundedReplyBody.h"
#include "common/FuzzSupport.h"
#include "common/LoopbackHttp.h"

namespace {

using namespace melko;

constexpr qint64 bodyBound = 4 * 1024 * 1024;
constexpr std::size_t errorBound = 1024 * 1024;

struct Fixture {
    QCoreApplication& app = fuzz::application();
    fuzz::LoopbackHttp server;
    QNetworkAccessManager network;
};

struct Read {
    QByteArray bytes;
    bool overflowed = false;
};

QCoro::Task<Read> boundedGet(QNetworkAccessManager& network, QUrl url) {
    std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(url)));
    const std::shared_ptr<BoundedReplyBody> body = BoundedReplyBody::start(reply.get(), bodyBound);
    if (!reply->isFinished()) co_await qCoro(reply.get()).waitForFinished();
    body->finish();
    co_return Read{body->bytes(), body->overflowed()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture* fixture = new Fixture;
    if (size < 2) return 0;
    static const int statuses[] = {200, 200, 201, 204, 302, 404, 500, 529};
    const int status = statuses[(data[0] >> 1) & 7];
    const bool chunked = data[0] & 1;
    QByteArray body(reinterpret_cast<const char*>(data) + 2, qsizetype(size - 2));
    if (data[0] & 0x80) {
        const qint64 bound = (data[0] & 0x40) ? qint64(errorBound) : bodyBound;
        body.append(QByteArray(std::max<qint64>(0, bound - 2 + data[1] % 5 - body.size()), 'x'));
    }
    // A 204 has no body, whatever the server would send.
    if (status == 204) body.clear();
    fixture->server.respond(status, body, chunked);

    const fuzz::Outcome<Read> bounded =
        fuzz::run(boundedGet(fixture->network, QUrl(fixture->server.url())), "a bounded read of a reply");
    fuzz::check(bounded.value.has_value(), "a bounded read ends");
    const Read& read = *bounded.value;
    fuzz::check(read.bytes.size() <= bodyBound, "no more than the bound is held");
    // (The network layer keeps a redirect's body to itself: those readers judge the status.)
    if (status < 300 || status >= 400) {
        fuzz::check(read.overflowed == (body.size() > bodyBound), "a body is cut only when it passes the bound");
        fuzz::check(read.overflowed ? body.startsWith(read.bytes) : read.bytes == body,
                    "what is read is the body, or its beginning when cut");
    }

    HttpTransfer::Options options{&fixture->network, QNetworkRequest(QUrl(fixture->server.url())), "{}", std::nullopt};
    options.request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    const fuzz::Outcome<HttpTransfer::Reply> whole =
        fuzz::run(HttpTransfer::collect(std::move(options), errorBound), "a whole reply");
    fuzz::check(whole.value.has_value(), "a whole reply is read (the server always answers)");
    const HttpTransfer::Reply& reply = *whole.value;
    fuzz::check(reply.statusCode == status, "the status as sent");
    if (status < 300) {
        fuzz::check(reply.body == body && !reply.bodyCut, "a reply's body whole");
    } else {
        const bool cut = std::size_t(body.size()) > errorBound;
        fuzz::check(reply.bodyCut == cut, "an error body is cut only past its bound");
        fuzz::check(std::size_t(reply.body.size()) <= errorBound && body.startsWith(reply.body),
                    "an error body, or its beginning when cut");
    }
    return 0;
}
