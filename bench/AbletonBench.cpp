// The remote-script client on loopback: a command round trip against fake-live
// next to a bare QTcpSocket line echo, replies out of order with many requests in
// flight, and the framing of a large reply.

#include <chrono>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>

#include "Drive.h"
#include "FakeLive.h"
#include "Networking/AbletonClient.h"
#include "Networking/Response.h"
#include "Support/LineSplitter.h"

namespace {

using melko::AbletonClient;
using melko::Json;
using melko::bench::drive;

QCoro::Task<Json> connectClient(AbletonClient* client) {
    co_await client->connect();
    co_return Json::object();
}

// A server that sends every line straight back.
class EchoServer {
public:
    EchoServer() {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    while (socket->canReadLine()) socket->write(socket->readLine());
                });
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }

private:
    QTcpServer m_server;
};

struct BareLink {
    EchoServer server;
    QTcpSocket socket;
    BareLink() {
        socket.connectToHost(QHostAddress::LocalHost, server.port());
        socket.waitForConnected(5000);
    }
    void roundTrip(const QByteArray& line) {
        socket.write(line);
        while (!socket.canReadLine()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        benchmark::DoNotOptimize(socket.readLine());
    }
};

struct ClientLink {
    melko::fakelive::FakeLive live;
    std::unique_ptr<AbletonClient> client;
    bool ok = false;
    ClientLink() {
        live.listen();
        melko::AbletonClientConfig config;
        config.ports = {live.port()};
        // The browser warm-up runs once a connection, not with every command.
        config.warmBrowserCache = false;
        client = std::make_unique<AbletonClient>(config);
        ok = drive(connectClient(client.get())).has_value();
    }
    bool roundTrip() { return drive(client->sendCommand("echo", Json{{"n", 1}})).has_value(); }
};

const QByteArray kEchoLine = R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","params":{"n":1},"type":"echo"})"
                             "\n";

void BM_BareQTcpSocketLineEcho(benchmark::State& state) {
    BareLink link;
    for (auto _ : state) link.roundTrip(kEchoLine);
}
BENCHMARK(BM_BareQTcpSocketLineEcho)->Unit(benchmark::kMicrosecond);

void BM_AbletonClientRoundTrip(benchmark::State& state) {
    ClientLink link;
    if (!link.ok) return state.SkipWithError("could not connect to fake-live");
    for (auto _ : state)
        if (!link.roundTrip()) return state.SkipWithError("command failed");
}
BENCHMARK(BM_AbletonClientRoundTrip)->Unit(benchmark::kMicrosecond);

// Both in one run, alternating, so the ratio compares like with like (the budget
// table holds it to 1.5).
void BM_RoundTripRatioToBareEcho(benchmark::State& state) {
    BareLink bare;
    ClientLink client;
    if (!client.ok) return state.SkipWithError("could not connect to fake-live");
    double bareNs = 0;
    double clientNs = 0;
    QElapsedTimer timer;
    for (auto _ : state) {
        timer.start();
        bare.roundTrip(kEchoLine);
        bareNs += static_cast<double>(timer.nsecsElapsed());
        timer.start();
        if (!client.roundTrip()) return state.SkipWithError("command failed");
        clientNs += static_cast<double>(timer.nsecsElapsed());
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["bare_us"] = bareNs / n / 1000;
    state.counters["client_us"] = clientNs / n / 1000;
    state.counters["ratio"] = bareNs > 0 ? clientNs / bareNs : 0;
}
BENCHMARK(BM_RoundTripRatioToBareEcho)->Unit(benchmark::kMicrosecond);

QCoro::Task<bool> hundredInFlight(AbletonClient* client) {
    std::vector<QCoro::Task<Json>> tasks;
    tasks.reserve(100);
    for (int i = 0; i < 100; ++i) tasks.push_back(client->sendCommand("echo", Json{{"n", i}}));
    bool allOwn = true;
    for (int i = 0; i < 100; ++i) {
        const Json result = co_await tasks[static_cast<std::size_t>(i)];
        allOwn = allOwn && result["params"]["n"] == i;
    }
    co_return allOwn;
}

void BM_HundredInFlightRepliedInReverse(benchmark::State& state) {
    ClientLink link;
    if (!link.ok) return state.SkipWithError("could not connect to fake-live");
    for (auto _ : state) {
        link.live.holdReplies(100);
        const auto ok = drive(hundredInFlight(link.client.get()));
        if (!ok || !*ok) return state.SkipWithError("a request did not get its own reply");
    }
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_HundredInFlightRepliedInReverse)->Unit(benchmark::kMillisecond);

std::string bigReplyLine(std::size_t bytes) {
    const std::string head = R"({"id":"X","result":{"blob":")";
    const std::string tail = R"("},"status":"success"})";
    return head + std::string(bytes - head.size() - tail.size() - 1, 'a') + tail + "\n";
}

// The Ableton client's rules for its replies.
const melko::LineSplitter::Rules replyRules{1048576, melko::LineSplitter::LineEnds::lineFeed,
                                            melko::LineSplitter::OverLong::reportAndSkipLine};

// Framing a reply of N bytes arriving in 64 KiB chunks: linear in N. The budget
// compares the cost a byte of 1 MiB and of 256 KiB: a reply of one chunk is framed
// where it lies, and one that fits the processor's caches costs less a byte.
void BM_FrameReplyIn64KiBChunks(benchmark::State& state) {
    const std::string line = bigReplyLine(static_cast<std::size_t>(state.range(0)));
    constexpr std::size_t chunk = 64 * 1024;
    for (auto _ : state) {
        melko::LineSplitter framer(replyRules);
        std::size_t seen = 0;
        for (std::size_t at = 0; at < line.size(); at += chunk)
            framer.feed(std::string_view(line).substr(at, chunk), [&](std::string_view l) { seen += l.size(); });
        benchmark::DoNotOptimize(seen);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_FrameReplyIn64KiBChunks)->RangeMultiplier(2)->Range(64 << 10, 1 << 20)->Complexity(benchmark::oN);

// The same reply framed and decoded.
void BM_FrameAndDecodeOneMiBReply(benchmark::State& state) {
    const std::string line = bigReplyLine(1 << 20);
    constexpr std::size_t chunk = 64 * 1024;
    for (auto _ : state) {
        melko::LineSplitter framer(replyRules);
        for (std::size_t at = 0; at < line.size(); at += chunk)
            framer.feed(std::string_view(line).substr(at, chunk),
                        [](std::string_view l) { benchmark::DoNotOptimize(melko::Response::decode(l).interpret()); });
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_FrameAndDecodeOneMiBReply)->Unit(benchmark::kMillisecond);

}  // namespace
