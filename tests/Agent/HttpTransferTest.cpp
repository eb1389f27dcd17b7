// One HTTP reply handed over as it arrives, from fake-provider on 127.0.0.1: a body
// that piled up while the program was busy comes a share per turn of the event
// loop, whole and in order, and the end after its last byte; a server faster than
// the program waits on its socket rather than filling the program's memory.

#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QThread>

#include "Agent/HttpTransfer.h"
#include "FakeProvider.h"
#include "common/TestSupport.h"

namespace melko {
namespace {

TEST(HttpTransfer, ABodyThatPiledUpComesAShareATurnWholeAndThenItsEnd) {
    fake::FakeProvider provider;
    ASSERT_GT(provider.start(), 0);
    std::string body;
    for (int line = 0; body.size() < 2 * 1024 * 1024; ++line) body += "line " + std::to_string(line) + " of the body\n";
    fake::ScriptedReply reply;
    reply.contentType = "text/event-stream";
    reply.chunks = fake::ScriptedReply::split(body, 64 * 1024);
    provider.serve("/big", reply);

    struct Seen {
        std::string received;
        std::vector<std::size_t> sizes;
        bool turnSinceLast = true;
        bool sameTurn = false;  // a share came before the event loop had a turn
        bool ended = false;
        bool endedEarly = false;
        std::exception_ptr failure;
    } seen;
    QObject turns;
    HttpTransfer::Handlers handlers;
    handlers.onHead = [](int) { return true; };
    handlers.onChunk = [&](std::string_view chunk) {
        if (!seen.turnSinceLast) seen.sameTurn = true;
        seen.turnSinceLast = false;
        QMetaObject::invokeMethod(
            &turns, [&] { seen.turnSinceLast = true; }, Qt::QueuedConnection);
        seen.received.append(chunk);
        seen.sizes.push_back(chunk.size());
        return true;
    };
    handlers.onEnd = [&](std::exception_ptr failure) {
        seen.ended = true;
        seen.endedEarly = seen.received.size() != body.size();
        seen.failure = failure;
    };
    QNetworkAccessManager manager;
    const QUrl url(QString::fromStdString(provider.baseUrl()) + QStringLiteral("big"));
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    auto transfer = HttpTransfer::post({&manager, request, "{}", std::nullopt}, handlers);
    // The program busy for a moment, as a window drawing: the body piles up meanwhile.
    QThread::msleep(300);
    ASSERT_TRUE(test::waitUntil([&] { return seen.ended; })) << "waited for the end of the reply";

    EXPECT_FALSE(seen.failure);
    EXPECT_FALSE(seen.endedEarly);
    EXPECT_TRUE(seen.received == body) << seen.received.size() << " of " << body.size() << " bytes";
    EXPECT_FALSE(seen.sameTurn) << "two shares were handed over in one turn of the event loop";
    EXPECT_GE(seen.sizes.size(), 8u);
    for (std::size_t size : seen.sizes) EXPECT_LE(size, 256u * 1024u);
    provider.stop();
}

TEST(HttpTransfer, AServerFasterThanTheReaderWaitsOnItsSocket) {
    // A stream that never ends, written as fast as the connection takes it, while the
    // program is busy: what is sent but not yet handed over stays within the kernel's
    // socket buffers (a few MB on loopback) and the reply's own read buffer.
    fake::FakeProvider provider;
    ASSERT_GT(provider.start(), 0);
    fake::ScriptedReply reply;
    reply.chunks = {"data: start\n\n"};
    reply.flood = "data: " + std::string(1000, 'w') + "\n\n";
    reply.torrent = true;
    provider.serve("/torrent", reply);

    long long received = 0;
    HttpTransfer::Handlers handlers;
    handlers.onHead = [](int) { return true; };
    handlers.onChunk = [&](std::string_view chunk) {
        received += static_cast<long long>(chunk.size());
        return true;
    };
    handlers.onEnd = [](std::exception_ptr) {};
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(QString::fromStdString(provider.baseUrl()) + QStringLiteral("torrent")));
    auto transfer = HttpTransfer::post({&manager, request, "{}", std::nullopt}, handlers);
    ASSERT_TRUE(test::waitUntil([&] { return received > 0; })) << "waited for the first bytes";

    const long long ahead = 64LL * 1024 * 1024;
    for (int round = 0; round < 3; ++round) {
        // Busy for up to a second, as a window laying out a long reply; an unbounded
        // reply would take everything the server sends meanwhile.
        for (int i = 0; i < 100 && provider.endlessBytesSent() - received < 4 * ahead; ++i) QThread::msleep(10);
        EXPECT_LT(provider.endlessBytesSent() - received, ahead) << "round " << round;
        // Then reading goes on: the server is let go again.
        const long long before = received;
        ASSERT_TRUE(test::waitUntil([&] { return received > before + 4 * 1024 * 1024; }, std::chrono::seconds(20)))
            << "waited for 4 MB more";
    }
    transfer.reset();
    EXPECT_TRUE(test::waitUntil([&] { return provider.clientDisconnects() == 1; }, std::chrono::seconds(20)))
        << "waited for the server to see the connection closed";
    provider.stop();
}

}  // namespace
}  // namespace melko
