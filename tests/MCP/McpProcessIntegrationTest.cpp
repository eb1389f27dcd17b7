// The "--mcp" process as an assistant application starts it: only protocol lines
// on standard output, exit status 0 at the end of input.

#include <cstdio>
#include <iostream>
#include <string>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QProcess>

#include "common/TestSupport.h"
#include "MCP/McpProcessMode.h"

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
