// The analyzer's fan-out of the real Melko under a flood from a local program: 200
// plain connections and 50 subscribers that never read, while spectra stream in.
// Melko serves a few of them, closes the rest at once, drops the ones that take
// nothing, and keeps its descriptors and memory bounded; a chat turn and a second
// start are answered meanwhile.

#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>

#include "Support/Descriptor.h"
#include "WindowedChat.h"
#include "common/Sanitizers.h"
#include "common/TestSupport.h"

namespace melko {
namespace {

using namespace std::chrono_literals;

using FanOutFlood = test::WindowedChatPeers;

int descriptorsOf(qint64 pid) {
    return static_cast<int>(
        QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
}

long residentKilobytesOf(qint64 pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

UniqueFd connectTo(std::uint16_t port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int small = 4096;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fd.reset();
    return fd;
}

// Reads what the connection holds until its end; false when it has not ended by `deadline`.
bool endsBy(int fd, std::chrono::steady_clock::time_point deadline) {
    char buffer[65536];
    while (waitForDescriptor(fd, POLLIN, deadline)) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return true;
    }
    return false;
}

TEST_F(FanOutFlood, AFloodOfLocalConnectionsIsBoundedAndMelkoAnswersMeanwhile) {
    provider.converse("s", R"([{"reply": {"blocks": [{"text": "Heard you."}], "stop_reason": "end_turn"}}])");
    const QProcessEnvironment environment = test::chatEnvironment(display, provider, live.port());
    const QStringList ports = environment.value(QStringLiteral("MELKO_ANALYZER_PORTS")).split(QLatin1Char(','));
    ASSERT_EQ(ports.size(), 2);
    const auto udp = static_cast<std::uint16_t>(ports[0].toInt());
    const auto tcp = static_cast<std::uint16_t>(ports[1].toInt());

    test::Melko melko(environment, {});
    ASSERT_TRUE(test::waitUntil([&] { return melko.said("main window painted"); }, 60s)) << melko.errors.toStdString();
    const std::string listening = "Analyzer broker listening on 127.0.0.1:" + std::to_string(tcp);
    ASSERT_TRUE(test::waitUntil([&] { return melko.said(listening.c_str()); }, 60s)) << melko.errors.toStdString();
    const qint64 pid = melko.process.processId();
    const int descriptors = descriptorsOf(pid);
    const long resident = residentKilobytesOf(pid);

    std::vector<UniqueFd> connections;
    for (int i = 0; i < 250; ++i) {
        connections.push_back(connectTo(tcp));
        ASSERT_TRUE(connections.back().valid()) << "connection " << i << ": " << std::strerror(errno);
    }
    // Spectra stream in for a few seconds: what the served ones do not take piles up.
    QProcess sender;
    sender.start(test::binary(QStringLiteral("analyzer-sim")),
                 {QStringLiteral("send"), QStringLiteral("--port"), QString::number(udp), QStringLiteral("--tracks"),
                  QStringLiteral("16"), QStringLiteral("--fps"), QStringLiteral("100"), QStringLiteral("--bins"),
                  QStringLiteral("1024"), QStringLiteral("--seconds"), QStringLiteral("4")});
    ASSERT_TRUE(sender.waitForStarted(10000));
    int most = 0;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            most = std::max(most, descriptorsOf(pid));
            return sender.state() == QProcess::NotRunning;
        },
        60s))
        << "waited 60 s for analyzer-sim to end";
    // Bounded by the broker's few subscribers, not by the flood.
    EXPECT_LT(most, descriptors + 40) << "Melko held " << most << " descriptors, " << descriptors << " before";
    // Every connection ends: refused at once, or dropped once it took nothing.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    int ended = 0;
    for (const UniqueFd& connection : connections) ended += endsBy(connection.get(), deadline) ? 1 : 0;
    EXPECT_EQ(ended, 250);
    EXPECT_TRUE(melko.said("Analyzer broker refused a subscriber: it serves 16 already")) << melko.errors.toStdString();
    connections.clear();
    EXPECT_TRUE(test::waitUntil([&] { return descriptorsOf(pid) < descriptors + 10; }, 30s))
        << descriptorsOf(pid) << " descriptors after the flood, " << descriptors << " before";
    // What was queued for the dropped ones was given back (the old queues held 4 MiB each).
    // Under the address sanitizer freed memory waits in its quarantine (up to 256 MB) and
    // the child's resident size says nothing about what Melko holds.
#if !defined(MELKO_UNDER_ASAN)
    EXPECT_LT(residentKilobytesOf(pid) - resident, 80 * 1024);
#else
    (void)resident;
#endif

    // Meanwhile Melko answers: a chat turn, and a second start that brings it forward.
    test::typeIntoChat(display, "Hello");
    EXPECT_TRUE(test::waitUntil(
        [] {
            return test::savedConversationHolds({"Hello", "Heard you."});
        },
        60s))
        << melko.errors.toStdString();
    test::Melko second(environment, {});
    ASSERT_TRUE(second.process.waitForFinished(60000)) << "waited 60 s for the second start to end";
    EXPECT_EQ(second.process.exitCode(), 0) << second.errors.toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return melko.said("main window brought forward"); }, 30s));

    ::kill(static_cast<pid_t>(pid), SIGTERM);
    EXPECT_TRUE(melko.process.waitForFinished(30000)) << "waited 30 s for the quit";
    provider.stop();
}

}  // namespace
}  // namespace melko
