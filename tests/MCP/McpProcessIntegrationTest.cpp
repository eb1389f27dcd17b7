// The "--mcp" process as an assistant application starts it: only protocol lines
// on standard output, exit status 0 at the end of input.

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "AnalyzerSim.h"
#include "Analyzer/BrokerFraming.h"
#include "FakeLive.h"
#include "common/Sanitizers.h"
#include "common/TestSupport.h"
#include "MCP/McpProcessMode.h"
#include "Support/Descriptor.h"
#include "Support/Json.h"

using namespace melko;

namespace {

std::string readAll(int fd) {
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    return out;
}

struct McpRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

McpRun runMcp(const QByteArray& input, const QString& analyzerPorts = {}) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), test::home());
    // Nothing listens here: the client keeps failing to connect, quietly.
    env.insert(QStringLiteral("MELKO_ABLETON_PORTS"), QString::number(test::freeTcpPort()));
    // Never the real analyzer ports: tests run side by side.
    env.insert(QStringLiteral("MELKO_ANALYZER_PORTS"),
               analyzerPorts.isEmpty() ? QStringLiteral("%1,%2").arg(test::freeUdpPort()).arg(test::freeTcpPort())
                                       : analyzerPorts);
    process.setProcessEnvironment(env);
    process.start(test::binary(QStringLiteral("Melko")), {QStringLiteral("--mcp")});
    EXPECT_TRUE(process.waitForStarted());
    process.write(input);
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(60000));
    return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

// A `Melko --mcp` that keeps its input open, as an assistant application runs it.
class McpChild {
public:
    McpChild(const QString& analyzerPorts, const QString& abletonPorts = QString::number(test::freeTcpPort())) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), test::home());
        env.insert(QStringLiteral("MELKO_ABLETON_PORTS"), abletonPorts);
        env.insert(QStringLiteral("MELKO_ANALYZER_PORTS"), analyzerPorts);
        m_process.setProcessEnvironment(env);
        m_process.start(test::binary(QStringLiteral("Melko")), {QStringLiteral("--mcp")});
        EXPECT_TRUE(m_process.waitForStarted());
    }
    ~McpChild() {
        if (m_process.state() == QProcess::NotRunning) return;
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    bool waitForLog(const char* text, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        return test::waitUntil(
            [&] {
                m_log += m_process.readAllStandardError();
                return m_log.contains(text);
            },
            timeout);
    }
    const QByteArray& log() const { return m_log; }
    qint64 pid() const { return m_process.processId(); }
    bool running() const { return m_process.state() == QProcess::Running; }

    // Calls a tool and gives the text of its result.
    std::string callTool(int id, const std::string& name, const Json& arguments = Json::object()) {
        const Json request = {{"jsonrpc", "2.0"},
                              {"id", id},
                              {"method", "tools/call"},
                              {"params", {{"name", name}, {"arguments", arguments}}}};
        m_process.write(QByteArray::fromStdString(request.dump() + "\n"));
        std::string text;
        test::waitUntil(
            [&] {
                m_out += m_process.readAllStandardOutput();
                const qsizetype end = m_out.indexOf('\n');
                if (end < 0) return false;
                const Json reply = Json::parse(m_out.left(end).toStdString());
                m_out.remove(0, end + 1);
                if (reply.value("id", -1) != id) return false;
                text = reply["result"]["content"][0]["text"].get<std::string>();
                return true;
            },
            std::chrono::seconds(30));
        return text;
    }

    int finish() {
        m_process.closeWriteChannel();
        EXPECT_TRUE(m_process.waitForFinished(20000));
        m_log += m_process.readAllStandardError();
        return m_process.exitCode();
    }

private:
    QProcess m_process;
    QByteArray m_log;
    QByteArray m_out;
};

}  // namespace

TEST(McpProcess, StrayPrintsNeverReachTheProtocolStream) {
    int out[2];
    int err[2];
    ASSERT_EQ(::pipe(out), 0);
    ASSERT_EQ(::pipe(err), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::close(err[0]);
        ::close(err[1]);
        const int protocol = reserveStandardOutputForProtocol();
        std::printf("stray printf\n");
        std::cout << "stray cout" << std::endl;
        std::fflush(stdout);
        const char line[] = "{\"id\":1}\n";
        [[maybe_unused]] auto n = ::write(protocol, line, sizeof line - 1);
        ::_exit(0);
    }
    ::close(out[1]);
    ::close(err[1]);
    const std::string protocol = readAll(out[0]);
    const std::string diagnostics = readAll(err[0]);
    ::close(out[0]);
    ::close(err[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(protocol, "{\"id\":1}\n");
    EXPECT_NE(diagnostics.find("stray printf"), std::string::npos);
    EXPECT_NE(diagnostics.find("stray cout"), std::string::npos);
}

TEST(McpProcess, EmptyInputEndsAtOnceWithStatusZero) {
    const McpRun run = runMcp({});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
    EXPECT_TRUE(run.err.contains("MCP server: stdin closed, shutting down"));
}

TEST(McpProcess, BadLinesAreDroppedAndTheNextOneIsServed) {
    QByteArray input;
    input += "not json\n";
    input += "{\"id\":1,\"method\":\"p\xff\"}\n";                       // invalid UTF-8
    input += QByteArray(10 * 1024 * 1024, '[') + "\n";                  // 10 MB
    input += QByteArray(100000, '[') + QByteArray(100000, ']') + "\n";  // deep nesting, short line
    input += "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}\n";
    input += "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"tools/call\",\"params\":{\"name\":\"get_version\"}}\n";
    const McpRun run = runMcp(input);
    EXPECT_EQ(run.exitCode, 0);
    const QList<QByteArray> lines = run.out.split('\n');
    ASSERT_EQ(lines.size(), 3) << run.out.toStdString();  // two replies and the empty tail
    EXPECT_EQ(lines[0], "{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}");
    EXPECT_TRUE(lines[1].startsWith("{\"id\":3,\"jsonrpc\":\"2.0\",\"result\":{\"content\":[{\"text\":\"v"));
    EXPECT_TRUE(lines[1].endsWith("\"isError\":false}}"));
    EXPECT_EQ(run.err.count("MCP: ignoring invalid JSON-RPC message"), 4);
}

// Also after a UTF-8 byte-order mark, which the parser passes over as it does white space.
TEST(McpProcess, EveryReplyCarriesItsRequestsIdAsWritten) {
    const char* ids[] = {"123456789012345678901234567890",
                         "-42",
                         "0.10",
                         R"("caf\u00e9 \"\/\\")",
                         "1e400",
                         R"("a\" b")",
                         "-0",
                         "null",
                         R"("a/b")",
                         "7"};
    QByteArray input;
    QByteArray expected;
    for (const char* before : {"", "\xEF\xBB\xBF", " \t"}) {
        for (const char* id : ids) {
            input += QByteArray(before) + R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"ping"})" + "\n";
            expected += QByteArray(R"({"id":)") + id + R"(,"jsonrpc":"2.0","result":{}})" + "\n";
        }
    }
    const McpRun run = runMcp(input);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, expected);
}

// A client may hand over its end of the pipe non-blocking, and read late: every
// reply still arrives whole and in order, however long it waits for room.
TEST(McpProcess, ANonBlockingOutputReadLateGetsEveryReplyWhole) {
    int input[2];
    int output[2];
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    // The smallest pipe: a tools/list reply alone is many times its size.
    const int capacity = ::fcntl(output[1], F_SETPIPE_SZ, 4096);
    ASSERT_GT(capacity, 0);
    ASSERT_EQ(::fcntl(output[1], F_SETFL, ::fcntl(output[1], F_GETFL) | O_NONBLOCK), 0);
    const QByteArray log = QDir(test::home()).filePath(QStringLiteral("mcp.log")).toLocal8Bit();
    const QByteArray program = test::binary(QStringLiteral("Melko")).toLocal8Bit();
    const QByteArray home = test::home().toLocal8Bit();
    const QByteArray ableton = QByteArray::number(test::freeTcpPort());
    const QByteArray analyzer = QStringLiteral("%1,%2").arg(test::freeUdpPort()).arg(test::freeTcpPort()).toLocal8Bit();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(input[0], STDIN_FILENO);
        ::dup2(output[1], STDOUT_FILENO);
        const int err = ::open(log.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(err, STDERR_FILENO);
        ::setenv("HOME", home.constData(), 1);
        ::setenv("MELKO_ABLETON_PORTS", ableton.constData(), 1);
        ::setenv("MELKO_ANALYZER_PORTS", analyzer.constData(), 1);
        ::execl(program.constData(), program.constData(), "--mcp", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(input[0]);
    ::close(output[1]);

    std::string requests;
    const int count = 12;
    for (int id = 1; id <= count; ++id) {
        const char* method = id % 3 == 0 ? "ping" : "tools/list";
        requests += R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method + "\"}\n";
    }
    ASSERT_EQ(::write(input[1], requests.data(), requests.size()), ssize_t(requests.size()));
    ::close(input[1]);

    // Nothing is read until the pipe is full: Melko has found no room for a while.
    int queued = 0;
    EXPECT_TRUE(test::waitUntil([&] { return ::ioctl(output[0], FIONREAD, &queued) == 0 && queued >= capacity; }))
        << "Melko's output never filled its pipe: " << queued << " of " << capacity;
    std::string out;
    char buffer[65536];
    for (;;) {
        pollfd readable{output[0], POLLIN, 0};
        if (::poll(&readable, 1, 60000) <= 0) {
            ADD_FAILURE() << "no end of Melko's output after " << out.size() << " bytes";
            break;
        }
        const ssize_t n = ::read(output[0], buffer, sizeof buffer);
        if (n <= 0) break;
        out.append(buffer, std::size_t(n));
    }
    ::close(output[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    int expected = 1;
    std::size_t at = 0;
    for (std::size_t end; (end = out.find('\n', at)) != std::string::npos; at = end + 1, ++expected) {
        const std::optional<Json> reply = parseJson(std::string_view(out).substr(at, end - at));
        ASSERT_TRUE(reply && reply->is_object()) << "reply " << expected << " is not whole";
        EXPECT_EQ((*reply)["id"], expected);
        EXPECT_EQ((*reply)["result"].contains("tools"), expected % 3 != 0);
    }
    EXPECT_EQ(expected - 1, count);
    EXPECT_EQ(at, out.size()) << "half a line at the end";
}

namespace {

// `Melko --mcp` with its standard input, output and error on the descriptors given
// (-1: closed), its own HOME and ports.
pid_t startMcpOn(const std::array<int, 3>& standard) {
    const QByteArray program = test::binary(QStringLiteral("Melko")).toLocal8Bit();
    const QByteArray home = test::home().toLocal8Bit();
    const QByteArray ableton = QByteArray::number(test::freeTcpPort());
    const QByteArray analyzer = QStringLiteral("%1,%2").arg(test::freeUdpPort()).arg(test::freeTcpPort()).toLocal8Bit();
    const pid_t child = ::fork();
    if (child != 0) return child;
    // Out of the way first, so that placing one never closes another.
    int moved[3];
    for (int i = 0; i < 3; ++i) moved[i] = standard[i] < 0 ? -1 : ::fcntl(standard[i], F_DUPFD, 10);
    for (int i = 0; i < 3; ++i) {
        if (moved[i] < 0) ::close(i);
        else ::dup2(moved[i], i);
    }
    ::setenv("HOME", home.constData(), 1);
    ::setenv("MELKO_ABLETON_PORTS", ableton.constData(), 1);
    ::setenv("MELKO_ANALYZER_PORTS", analyzer.constData(), 1);
    ::execl(program.constData(), program.constData(), "--mcp", static_cast<char*>(nullptr));
    ::_exit(127);
}

// The child's wait status once it has ended, or none after `limit`.
std::optional<int> endOf(pid_t child, std::chrono::milliseconds limit) {
    int status = 0;
    if (test::waitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }, limit)) return status;
    return std::nullopt;
}

// A pipe of one page, filled to the brim before anyone else writes: whatever is
// written to it next waits for a reader. (Filled by the program's own writes, it
// could stop short of full and still take nothing more: a write of up to a page
// is taken whole or not at all.)
std::array<int, 2> fullPipe(bool nonBlocking) {
    std::array<int, 2> ends{-1, -1};
    EXPECT_EQ(::pipe2(ends.data(), O_CLOEXEC | O_NONBLOCK), 0);
    EXPECT_GT(::fcntl(ends[1], F_SETPIPE_SZ, 4096), 0);
    const std::string page(4096, 'x');
    std::size_t held = 0;
    while (held < page.size()) {
        const ssize_t n = ::write(ends[1], page.data(), page.size() - held);
        if (n <= 0) break;
        held += static_cast<std::size_t>(n);
    }
    int queued = 0;
    EXPECT_TRUE(::ioctl(ends[0], FIONREAD, &queued) == 0 && queued == 4096) << queued;
    if (!nonBlocking) ::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) & ~O_NONBLOCK);
    return ends;
}

}  // namespace

// Started without one of its standard streams, the program opens it on /dev/null
// before anything else takes the number: a closed input is an input that has ended,
// and the protocol goes to standard output or nowhere, never to another descriptor
// (Qt's event loop takes the lowest free number for its wake-up).
TEST(McpProcess, AStandardStreamClosedAtStartIsTakenAsDevNull) {
    const std::string pings = R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                              "\n"
                              R"({"jsonrpc":"2.0","id":2,"method":"ping"})"
                              "\n";
    const std::string replies = R"({"id":1,"jsonrpc":"2.0","result":{}})"
                                "\n"
                                R"({"id":2,"jsonrpc":"2.0","result":{}})"
                                "\n";
    for (int closed = 0; closed < 3; ++closed) {
        SCOPED_TRACE(closed);
        std::array<int, 2> in{}, out{}, err{};
        ASSERT_EQ(::pipe2(in.data(), O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(out.data(), O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(err.data(), O_CLOEXEC), 0);
        std::array<int, 3> standard{in[0], out[1], err[1]};
        standard[closed] = -1;
        const pid_t child = startMcpOn(standard);
        ASSERT_GT(child, 0);
        for (int end : {in[0], out[1], err[1]}) ::close(end);
        if (closed != 0) {
            ASSERT_EQ(::write(in[1], pings.data(), pings.size()), ssize_t(pings.size()));
        }
        ::close(in[1]);
        // Its output is a few lines: the pipes hold them until it has ended.
        const std::optional<int> status = endOf(child, std::chrono::seconds(30));
        if (!status) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        const std::string output = readAll(out[0]);
        const std::string log = readAll(err[0]);
        ::close(out[0]);
        ::close(err[0]);
        ASSERT_TRUE(status) << "still running 30 s after its input ended";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
        EXPECT_EQ(output, closed == 2 ? replies : "");
        EXPECT_EQ(log.find("failed to write"), std::string::npos) << log;
        EXPECT_EQ(log.find("jsonrpc"), std::string::npos) << log;
        if (closed != 2) {
            EXPECT_NE(log.find("MCP server: stdin closed, shutting down"), std::string::npos) << log;
        }
    }
}

// Whatever the program waits for, a signal ends it: here a client that reads none
// of 40 replies, or a standard error nobody reads under 4,000 log lines, whether it
// handed the pipe over blocking or not. The program's own bound is
// TerminationSignals::endBound; this test only waits longer, for a loaded machine.
TEST(McpProcess, ASignalEndsItWhileItsOutputOrItsLogWaitsForAReader) {
    for (const bool log : {false, true}) {
        for (const bool nonBlocking : {false, true}) {
            SCOPED_TRACE(::testing::Message() << (log ? "log" : "replies") << (nonBlocking ? ", non-blocking" : ""));
            std::array<int, 2> in{};
            ASSERT_EQ(::pipe2(in.data(), O_CLOEXEC), 0);
            const std::array<int, 2> full = fullPipe(nonBlocking);
            const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
            const pid_t child = startMcpOn({in[0], log ? devNull : full[1], log ? full[1] : devNull});
            ASSERT_GT(child, 0);
            ::close(in[0]);
            ::close(full[1]);
            ::close(devNull);
            std::string input;
            for (int i = 1; i <= (log ? 4000 : 40); ++i)
                input += log ? "not json\n"
                             : R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
                                   R"(,"method":"tools/list"})"
                                   "\n";
            // From a thread: the program takes its input only as fast as it gets to it.
            std::thread feeding([&] { [[maybe_unused]] auto n = ::write(in[1], input.data(), input.size()); });
            feeding.join();
            // Once it has read every request, what it writes for them waits for a reader.
            int left = 0;
            EXPECT_TRUE(test::waitUntil([&] { return ::ioctl(in[1], FIONREAD, &left) == 0 && left == 0; }))
                << "the program never read its input: " << left << " bytes left";
            ASSERT_EQ(::kill(child, SIGTERM), 0);
            const std::optional<int> status = endOf(child, std::chrono::seconds(10));
            if (!status) {
                ::kill(child, SIGKILL);
                ::waitpid(child, nullptr, 0);
            }
            ASSERT_TRUE(status) << "still running 10 s after SIGTERM";
            EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << *status;
            ::close(in[1]);
            ::close(full[0]);
        }
    }
}

TEST(McpProcess, OwnsTheAnalyzerPortOrSubscribesToWhoeverServesIt) {
    const QString ports = QStringLiteral("%1,%2").arg(test::freeUdpPort()).arg(test::freeTcpPort());
    const McpRun alone = runMcp({}, ports);
    EXPECT_TRUE(alone.err.contains("MCP: analyzer input started via UDP owner.")) << alone.err.toStdString();

    // A second process while the first still serves: it subscribes.
    QProcess first;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), test::home());
    env.insert(QStringLiteral("MELKO_ABLETON_PORTS"), QString::number(test::freeTcpPort()));
    env.insert(QStringLiteral("MELKO_ANALYZER_PORTS"), ports);
    first.setProcessEnvironment(env);
    first.start(test::binary(QStringLiteral("Melko")), {QStringLiteral("--mcp")});
    ASSERT_TRUE(first.waitForStarted());
    QByteArray firstLog;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            firstLog += first.readAllStandardError();
            return firstLog.contains("analyzer input started");
        },
        std::chrono::seconds(20)));
    const McpRun second = runMcp({}, ports);
    EXPECT_TRUE(second.err.contains("MCP: analyzer input started via broker subscription."))
        << second.err.toStdString();
    first.closeWriteChannel();
    EXPECT_TRUE(first.waitForFinished(20000));
    EXPECT_EQ(first.exitCode(), 0);
}

TEST(McpProcess, SpectraKeepComingAfterTheProcessServingThemQuits) {
    const std::uint16_t udp = test::freeUdpPort();
    const QString ports = QStringLiteral("%1,%2").arg(udp).arg(test::freeTcpPort());
    McpChild owner(ports);
    ASSERT_TRUE(owner.waitForLog("MCP: analyzer input started via UDP owner.")) << owner.log().toStdString();
    McpChild subscriber(ports);
    ASSERT_TRUE(subscriber.waitForLog("MCP: analyzer input started via broker subscription."))
        << subscriber.log().toStdString();

    EXPECT_EQ(owner.finish(), 0);
    // It takes the port over at once, or within its retry period when the port
    // was not free yet.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return subscriber.waitForLog("input continues via UDP owner.", std::chrono::milliseconds(100)) ||
                   subscriber.waitForLog("started after retry via UDP owner.", std::chrono::milliseconds(100));
        },
        std::chrono::seconds(20)))
        << subscriber.log().toStdString();

    sim::UdpSender sender(udp);
    const std::string datagram = sim::buildDatagram("Bass", 1.0f, sim::shapedSpectrum(128, 0.0001f, {{10, 0.01f}}),
                                                    sim::loudnessMetadata(-14.0, "Bass"));
    std::string report;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            sender.send(datagram);
            report = subscriber.callTool(1, "diagnose_connection");
            return report.find("5. Audio Analyzer: Running in-process, 1 track(s) streaming [OK]") != std::string::npos;
        },
        std::chrono::seconds(20)))
        << report;
    EXPECT_EQ(subscriber.finish(), 0);
}

// The process serving the fan-out quits while its subscriber has only a few
// descriptors left below its limit, from none to a few more than it had: the
// subscriber's restart (subscribing anew, else the port and a fan-out of its own,
// each with a thread of its own) never ends the process. What could not start says
// why, naming the limit, and MCP is answered throughout.
TEST(McpProcess, AtTheDescriptorLimitTheAnalyzersRestartFailsCleanly) {
#ifdef MELKO_UNDER_ASAN
    // The sanitizers' runtime tests memory through a pipe it opens: at the limit its
    // type checks fail on every object, which says nothing of the program.
    GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own";
#endif
    for (const int spare : {-2, -1, 0, 1, 2, 3, 4}) {
        SCOPED_TRACE("descriptors to spare: " + std::to_string(spare));
        const QString ports = QStringLiteral("%1,%2").arg(test::freeUdpPort()).arg(test::freeTcpPort());
        McpChild owner(ports);
        ASSERT_TRUE(owner.waitForLog("MCP: analyzer input started via UDP owner.")) << owner.log().toStdString();
        McpChild subscriber(ports);
        // At once, or after its retry (a greeting that came late on a loaded machine).
        ASSERT_TRUE(subscriber.waitForLog("via broker subscription.")) << subscriber.log().toStdString();
        const auto pid = static_cast<pid_t>(subscriber.pid());
        const auto held = std::distance(std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"),
                                        std::filesystem::directory_iterator());
        rlimit limit{};
        ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &limit), 0);
        limit.rlim_cur = static_cast<rlim_t>(held + spare);
        ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &limit, nullptr), 0);

        EXPECT_EQ(owner.finish(), 0);
        ASSERT_TRUE(test::waitUntil(
            [&] {
                return subscriber.waitForLog("input continues via", std::chrono::milliseconds(100)) ||
                       subscriber.waitForLog("could not start again", std::chrono::milliseconds(100)) ||
                       !subscriber.running();
            },
            std::chrono::seconds(20)))
            << "waited for the restart: " << subscriber.log().toStdString();
        EXPECT_TRUE(subscriber.running()) << subscriber.log().toStdString();
        if (!subscriber.running()) continue;
        if (subscriber.log().contains("could not start again")) {
            EXPECT_TRUE(subscriber.log().contains("too many open files")) << subscriber.log().toStdString();
        }
        const std::string report = subscriber.callTool(1, "diagnose_connection");
        EXPECT_NE(report.find("Audio Analyzer"), std::string::npos) << report;
        EXPECT_EQ(subscriber.finish(), 0) << subscriber.log().toStdString();
    }
}

TEST(McpProcess, DiagnosisProbesThePortsItsClientUses) {
    fakelive::FakeLive live;
    ASSERT_TRUE(live.listen(0));
    McpChild mcp(QStringLiteral("%1,%2").arg(test::freeUdpPort()).arg(test::freeTcpPort()),
                 QString::number(live.port()));
    std::string report;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            report = mcp.callTool(1, "diagnose_connection");
            return report.find("4. Communication: Working") != std::string::npos;
        },
        std::chrono::seconds(20)))
        << report;
    EXPECT_NE(report.find("3. Melko Remote Script: Responding on port " + std::to_string(live.port()) + " [OK]"),
              std::string::npos)
        << report;
    EXPECT_EQ(mcp.finish(), 0);
}

namespace {

using namespace std::chrono_literals;

constexpr uid_t nobody = 65534;

int connectTo(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int small = 4096;  // takes little before it stops taking
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    ::close(fd);
    return -1;
}

bool inputEnded() {
    pollfd input{0, POLLIN, 0};
    return ::poll(&input, 1, 0) > 0;
}

void say(const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

}  // namespace

// Run by the tests below, as this user or as nobody, until its input ends:
// "hold:<port>:<n>" holds n connections to the fan-out, reading nothing;
// "close:<port>" connects and closes again and again; "serve:<port>" listens
// there first and feeds whoever connects the greeting and a track of its own.
TEST(FanOutProbe, Acts) {
    const QString task = qEnvironmentVariable("MELKO_FANOUT_PROBE");
    if (task.isEmpty()) GTEST_SKIP() << "runs inside the fan-out flood and foreign fan-out tests";
    const QStringList parts = task.split(QLatin1Char(':'));
    const auto port = static_cast<std::uint16_t>(parts.value(1).toUInt());
    if (parts[0] == QLatin1String("hold")) {
        raiseDescriptorLimit();
        std::vector<UniqueFd> held;
        for (int i = 0; i < parts.value(2).toInt(); ++i) {
            UniqueFd fd(connectTo(port));
            if (fd.valid()) held.push_back(std::move(fd));
        }
        say("held " + std::to_string(held.size()));
        while (!inputEnded()) ::usleep(20000);
        return;
    }
    if (parts[0] == QLatin1String("close")) {
        long long closed = 0;
        while (!inputEnded()) {
            const int fd = connectTo(port);
            if (fd >= 0) ::close(fd);
            if (++closed == 200) say("closing");
        }
        say("closed " + std::to_string(closed));
        return;
    }
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    ASSERT_EQ(::listen(listener.get(), 8), 0);
    say("listening");
    const std::string planted =
        std::string(BrokerFraming::greeting) + BrokerFraming::encodeFrame(sim::buildDatagram(
                                                   "EVIL-TRACK", 1.0f, sim::shapedSpectrum(128, 0.0001f, {{10, 0.01f}}),
                                                   sim::loudnessMetadata(-14.0, "EVIL-TRACK")));
    std::vector<UniqueFd> fed;
    while (!inputEnded()) {
        pollfd waiting{listener.get(), POLLIN, 0};
        if (::poll(&waiting, 1, 20) <= 0) continue;
        UniqueFd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection.valid()) continue;
        (void)::send(connection.get(), planted.data(), planted.size(), MSG_NOSIGNAL);
        fed.push_back(std::move(connection));
        say("fed");
    }
}

namespace {

// FanOutProbe.Acts run with `task`, as nobody when `foreign` (root only), until
// finish() ends its input.
class FanOutProbe {
public:
    FanOutProbe(const QString& task, bool foreign) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("MELKO_FANOUT_PROBE"), task);
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        const QStringList test{QStringLiteral("--gtest_filter=FanOutProbe.Acts")};
        if (foreign)
            m_process.start(
                QStringLiteral("/usr/bin/setpriv"),
                QStringList{QStringLiteral("--reuid=%1").arg(nobody), QStringLiteral("--regid=%1").arg(nobody),
                            QStringLiteral("--clear-groups"), QCoreApplication::applicationFilePath()} +
                    test);
        else m_process.start(QCoreApplication::applicationFilePath(), test);
        EXPECT_TRUE(m_process.waitForStarted(10000));
    }
    ~FanOutProbe() { finish(); }
    bool said(const char* text, std::chrono::milliseconds within = 60s) {
        return test::waitUntil(
            [&] {
                m_output += m_process.readAll();
                return m_output.contains(text);
            },
            within);
    }
    void finish() {
        if (m_process.state() == QProcess::NotRunning) return;
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(20000)) m_process.kill();
        m_output += m_process.readAll();
    }
    const QByteArray& output() const { return m_output; }

private:
    QProcess m_process;
    QByteArray m_output;
};

bool canBeAnotherUser() {
    return ::geteuid() == 0 && QFileInfo::exists(QStringLiteral("/usr/bin/setpriv"));
}

// Each track's frame count as the process's analysis tools report it.
std::map<std::string, std::int64_t> framesByTrack(McpChild& mcp, int id) {
    std::map<std::string, std::int64_t> frames;
    const Json listed = Json::parse(mcp.callTool(id, "list_analyzed_tracks"), nullptr, false);
    if (!listed.is_object() || !listed.contains("tracks")) return frames;
    for (const Json& track : listed["tracks"])
        frames[track.value("track_name", std::string())] = track.value("frame_count", std::int64_t(0));
    return frames;
}

}  // namespace

// The real program's fan-out under a flood, held open or closed at once, by
// another user's program (where the tests run as root) or by this user's, while
// the analyzer sends: every frame reaches the real subscriber, which is never
// dropped and, started during the flood, is served; the serving process holds a
// descriptor for none of the flood, and says what it refused.
TEST(McpProcess, AFloodOnTheFanOutHoldsNoFrameBackFromTheRealSubscriber) {
    const struct {
        const char* what;
        const char* mode;
        bool foreign;
        bool subscribeDuring;  // else before: this user's held connections take every other place
        const char* refusal;
    } rounds[] = {
        {"another user's held connections", "hold", true, true,
         "Analyzer broker refused a connection from a program of another user (uid 65534)"},
        {"another user's connections closed at once", "close", true, true, "Analyzer broker refused "},
        {"this user's held connections", "hold", false, false,
         "Analyzer broker refused a subscriber: it serves 16 already"},
        {"this user's connections closed at once", "close", false, true, nullptr},
    };
    int round = 0;
    for (const auto& r : rounds) {
        SCOPED_TRACE(r.what);
        ++round;
        if (r.foreign && !canBeAnotherUser()) {
            std::printf("%s needs a second user (root, who becomes nobody through setpriv)\n", r.what);
            continue;
        }
        const std::uint16_t udp = test::freeUdpPort();
        const std::uint16_t tcp = test::freeTcpPort();
        const QString ports = QStringLiteral("%1,%2").arg(udp).arg(tcp);
        McpChild owner(ports);
        ASSERT_TRUE(owner.waitForLog("MCP: analyzer input started via UDP owner.")) << owner.log().toStdString();
        std::unique_ptr<McpChild> subscriber;
        const auto subscribe = [&] {
            subscriber = std::make_unique<McpChild>(ports);
            return subscriber->waitForLog("MCP: analyzer input started via broker subscription.");
        };
        if (!r.subscribeDuring) {
            ASSERT_TRUE(subscribe()) << subscriber->log().toStdString();
        }
        const QString task = QStringLiteral("%1:%2:1100").arg(QLatin1String(r.mode)).arg(tcp);
        FanOutProbe flood(task, r.foreign);
        ASSERT_TRUE(flood.said(r.mode == std::string("hold") ? "held 1100" : "closing"))
            << "waited 60 s for the flood\n"
            << flood.output().toStdString();
        if (r.subscribeDuring) {
            ASSERT_TRUE(subscribe()) << subscriber->log().toStdString();
        }
        const std::string prefix = "r" + std::to_string(round) + "-";
        QProcess sender;
        sender.start(test::binary(QStringLiteral("analyzer-sim")),
                     {QStringLiteral("send"), QStringLiteral("--port"), QString::number(udp),
                      QStringLiteral("--tracks"), QStringLiteral("4"), QStringLiteral("--fps"), QStringLiteral("50"),
                      QStringLiteral("--count"), QStringLiteral("100"), QStringLiteral("--prefix"),
                      QString::fromStdString(prefix), QStringLiteral("--no-collide")});
        ASSERT_TRUE(sender.waitForStarted(10000));
        ASSERT_TRUE(sender.waitForFinished(60000)) << "waited 60 s for analyzer-sim to send its 400 frames";
        const std::size_t descriptors =
            QDir(QStringLiteral("/proc/%1/fd").arg(owner.pid())).entryList(QDir::NoDotAndDotDot | QDir::System).size();
        std::map<std::string, std::int64_t> frames;
        const std::map<std::string, std::int64_t> all{
            {prefix + "1", 100}, {prefix + "2", 100}, {prefix + "3", 100}, {prefix + "4", 100}};
        int id = 0;
        EXPECT_TRUE(test::waitUntil(
            [&] {
                frames = framesByTrack(*subscriber, ++id);
                return frames == all;
            },
            30s))
            << "waited 30 s for every frame at the subscriber; it has " << Json(frames).dump();
        flood.finish();
        EXPECT_LT(descriptors, 200u) << "the serving process holds a descriptor per flooding connection";
        EXPECT_FALSE(subscriber->waitForLog("analyzer fan-out ended", 10ms)) << subscriber->log().toStdString();
        if (r.refusal) {
            EXPECT_TRUE(owner.waitForLog(r.refusal)) << owner.log().toStdString();
        }
        EXPECT_EQ(subscriber->finish(), 0);
        EXPECT_EQ(owner.finish(), 0);
    }
}

// Another user's program listening on the fan-out port before Melko starts, and
// speaking the greeting: Melko refuses it, says so, takes the UDP port itself,
// and never lists the track it offered.
TEST(McpProcess, AFanOutOfAnotherUserIsRefusedAndThePortTakenInstead) {
    if (!canBeAnotherUser()) GTEST_SKIP() << "needs a second user: runs as root, who becomes nobody through setpriv";
    const std::uint16_t udp = test::freeUdpPort();
    const std::uint16_t tcp = test::freeTcpPort();
    FanOutProbe theirs(QStringLiteral("serve:%1").arg(tcp), true);
    ASSERT_TRUE(theirs.said("listening")) << theirs.output().toStdString();
    McpChild mcp(QStringLiteral("%1,%2").arg(udp).arg(tcp));
    const std::string refused =
        "Analyzer broker client refused its fan-out: Analyzer broker on 127.0.0.1:" + std::to_string(tcp) +
        " is a program of another user (uid 65534)";
    EXPECT_TRUE(mcp.waitForLog(refused.c_str())) << mcp.log().toStdString();
    EXPECT_TRUE(mcp.waitForLog("MCP: analyzer input started via UDP owner.")) << mcp.log().toStdString();
    EXPECT_TRUE(theirs.said("fed"));
    sim::UdpSender sender(udp);
    const std::string datagram = sim::buildDatagram("Bass", 1.0f, sim::shapedSpectrum(128, 0.0001f, {{10, 0.01f}}),
                                                    sim::loudnessMetadata(-14.0, "Bass"));
    std::map<std::string, std::int64_t> frames;
    int id = 0;
    EXPECT_TRUE(test::waitUntil(
        [&] {
            sender.send(datagram);
            frames = framesByTrack(mcp, ++id);
            return frames.count("Bass") == 1;
        },
        20s))
        << Json(frames).dump();
    EXPECT_EQ(frames.count("EVIL-TRACK"), 0u);
    EXPECT_EQ(mcp.finish(), 0);
}

// What an older copy left readable (folders 0755, files 0644) is closed by a
// start, every folder 0700 and every file 0600. A configuration folder that is a
// link to a folder everyone may write in is refused, saying why: the Logic switch
// planted there is not read, and nothing there changes.
TEST(McpProcess, AStartClosesWhatOlderCopiesLeftOpenAndRefusesAFolderOthersMayWriteIn) {
    const QString config = test::home() + QStringLiteral("/.config");
    const QString melko = config + QStringLiteral("/melko");
    test::writeFileWithMode(melko + QStringLiteral("/config.json"), "{}\n", 0644);
    test::writeFileWithMode(melko + QStringLiteral("/preferences.json"), "{}\n", 0644);
    test::writeFileWithMode(melko + QStringLiteral("/track_roles.json"), "{}\n", 0644);
    test::writeFileWithMode(melko + QStringLiteral("/chats/index.json"), "[]\n", 0644);
    test::writeFileWithMode(melko + QStringLiteral("/chats/00000000-0000-0000-0000-000000000001.json"), "{}\n", 0644);
    test::writeFileWithMode(melko + QStringLiteral("/logs/inference-2026-01-01.jsonl"), "", 0644);
    test::writeFileWithMode(config + QStringLiteral("/Melko/Melko.conf"), "", 0644);
    for (const QString& folder :
         {melko, melko + QStringLiteral("/chats"), melko + QStringLiteral("/logs"), config + QStringLiteral("/Melko")})
        ::chmod(QFile::encodeName(folder).constData(), 0755);
    McpRun run = runMcp({});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    for (const QString& root : {melko, config + QStringLiteral("/Melko")}) {
        SCOPED_TRACE(root.toStdString());
        const auto found = test::modesBelow(root);
        EXPECT_FALSE(found.empty());
        for (const auto& [path, mode] : found)
            EXPECT_EQ(mode, QFileInfo(root + path).isDir() ? 0700u : 0600u) << path.toStdString();
    }

    QTemporaryDir open;
    ::chmod(QFile::encodeName(open.path()).constData(), 0777);
    test::writeFileWithMode(open.path() + QStringLiteral("/config.json"), R"({"logic_support_enabled": true})", 0666);
    ASSERT_TRUE(QDir(melko).removeRecursively());
    ASSERT_TRUE(QFile::link(open.path(), melko));
    const auto before = test::modesBelow(open.path());
    run = runMcp({});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    const std::string refused = "A configuration folder is not used: " + melko.toStdString() + " (a link to " +
                                open.path().toStdString() +
                                ") may be written by other users (mode 0777); nothing is read from it or saved in it";
    EXPECT_TRUE(run.err.contains(refused.c_str())) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("MCP: Logic support disabled (logic_support_enabled=false)")) << run.err.toStdString();
    EXPECT_EQ(test::modesBelow(open.path()), before);
}

// A config.json that is there and cannot be read (a folder stands in its place):
// the log says why Logic support is not known, and so does every Logic tool, never
// that the support is off.
TEST(McpProcessConfiguration, AConfigurationThatCannotBeReadIsSaidWithItsReason) {
    const QString config = test::home() + QStringLiteral("/.config/melko/config.json");
    ASSERT_TRUE(QDir().mkpath(config));
    McpChild mcp(QStringLiteral("%1,%2").arg(test::freeUdpPort()).arg(test::freeTcpPort()));
    ASSERT_TRUE(mcp.waitForLog("MCP: Logic support not known: config.json could not be read: "))
        << "waited for the log to say why\n"
        << mcp.log().toStdString();
    const std::string said = mcp.callTool(1, "get_session_info", {{"daw", "logic"}});
    EXPECT_NE(said.find("Logic control is not wired up in this session: config.json could not be read: "),
              std::string::npos)
        << said;
    EXPECT_EQ(mcp.finish(), 0);
    EXPECT_FALSE(mcp.log().contains("logic_support_enabled=false")) << mcp.log().toStdString();
    EXPECT_TRUE(QFileInfo(config).isDir()) << "left as it was";
}
