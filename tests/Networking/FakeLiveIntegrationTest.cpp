// The fake-live executable as a person runs it: a child process on a chosen port.

#include <gtest/gtest.h>
#include <QProcess>

#include "Networking/AbletonClient.h"
#include "common/TestSupport.h"

using namespace melko;

namespace {

// The pointer is used after the first suspension, so the client must outlive the task; the test
// keeps it on its stack until test::run returns.
QCoro::Task<Json> connectAndAsk(AbletonClient* client) {
    co_await client->connect();
    co_return co_await client->sendCommand("get_session_info");
}

}  // namespace

TEST(FakeLiveExecutable, ServesAClientAndLogsWhatItReceives) {
    const quint16 port = test::freeTcpPort();
    QProcess peer;
    peer.start(test::binary("fake-live"), {"--port", QString::number(port)});
    ASSERT_TRUE(peer.waitForStarted());
    QByteArray log;
    // The output may come in pieces, so each poll appends to the log and searches the whole of it.
    // The client is made only once this line shows that the port is open.
    ASSERT_TRUE(test::waitUntil([&] {
        log += peer.readAllStandardError();
        return log.contains("listening on 127.0.0.1:" + QByteArray::number(port));
    }));

    AbletonClientConfig config;
    config.ports = {port};
    AbletonClient client(config);
    const Json info = test::run(connectAndAsk(&client));
    EXPECT_EQ(info["track_count"], 3);
    EXPECT_TRUE(test::waitUntil([&] {
        log += peer.readAllStandardError();
        return log.contains("received get_session_info");
    }));
    // The test never sends health_check itself: the line shows a request the client makes on its
    // own.
    EXPECT_TRUE(log.contains("received health_check"));

    // A second copy on the same port reports the port as taken.
    QProcess second;
    // The first copy must still be running here, or the port would be free.
    second.start(test::binary("fake-live"), {"--port", QString::number(port)});
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_TRUE(second.readAllStandardError().contains("cannot listen"));

    client.close();
    peer.kill();
    peer.waitForFinished();
}
