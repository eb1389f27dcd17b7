// scripts/bench and the benchmark programs, run from this build tree: the final
// table holds every program's rows and a missed one (or a program that did not
// finish) fails the run; a benchmark program keeps to itself, leaving nothing in
// the temporary folder and reaching neither the product's service nor Live's
// default ports.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkDatagram>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUdpSocket>

#include "Support/ProcessRunner.h"
#include "common/TestSupport.h"

namespace melko {
namespace {

using namespace std::chrono_literals;

// This tree (the test programs' bin folder's parent) and the checkout it builds.
QString buildTree() {
    return QFileInfo(test::binary(QStringLiteral("melko-bench"))).dir().absoluteFilePath(QStringLiteral(".."));
}

QString sourceTree() {
    QFile cache(buildTree() + QStringLiteral("/CMakeCache.txt"));
    if (!cache.open(QIODevice::ReadOnly)) return {};
    for (const QByteArray& line : cache.readAll().split('\n'))
        if (line.startsWith("CMAKE_HOME_DIRECTORY:INTERNAL="))
            return QString::fromUtf8(line.mid(line.indexOf('=') + 1)).trimmed();
    return {};
}

QStringList lines(const QByteArray& text) {
    QStringList out;
    for (const QString& line : QString::fromUtf8(text).split(QLatin1Char('\n')))
        if (!line.trimmed().isEmpty()) out << line;
    return out;
}

ProcessResult run(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
                  std::chrono::seconds limit = 300s) {
    ProcessOptions options;
    options.environment = environment;
    options.timeout = limit;
    return test::run(runProcess(program, arguments, options));
}

bool isEmptyFolder(const QString& path) {
    return QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).isEmpty();
}

// The final table alone, from rows the programs wrote and how each ended.
TEST(BenchTable, EveryRowAndEveryProgramThatDidNotFinishCount) {
    const QString rows = test::home() + QStringLiteral("/rows");
    const auto row = [](const char* program, const char* verdict, const char* what) {
        return QByteArray(program) + '\t' + verdict + "\tArea\t" + what + "\t1.00x\t<= 2.00x\t\n";
    };
    const struct {
        const char* name;
        QByteArray rows;
        QStringList ended;
        int status;
        QStringList shown;  // in the table, each on a line of its own
        QString last;
    } cases[] = {
        {"all met",
         row("a", "met", "one") + row("b", "met", "two"),
         {"a=0", "b=0"},
         0,
         {"one", "two"},
         "2 of 2 budgets met"},
        {"a row missed",
         row("a", "met", "one") + row("b", "missed", "two"),
         {"a=0", "b=1"},
         1,
         {"MISSED"},
         "1 of 2 budgets met"},
        {"a crash",
         row("a", "met", "one"),
         {"a=0", "b=139"},
         1,
         {"MISSED, not measured: it ended with status 139"},
         "1 of 2 budgets met"},
        {"a refusal without a missed row",
         row("a", "met", "one"),
         {"a=1"},
         1,
         {"it ended with status 1"},
         "1 of 2 budgets met"},
        {"a line that is no row",
         row("a", "met", "one") + "garbage\n",
         {"a=0"},
         1,
         {"a line of the rows file"},
         "1 of 2 budgets met"},
        {"a reported figure only",
         QByteArray("a\treported\tArea\tshown\t5.00 ms\t\t\n"),
         {"a=0"},
         0,
         {"reported"},
         "0 of 0 budgets met"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile file(rows);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.rows);
        file.close();
        const ProcessResult result = run(test::binary(QStringLiteral("melko-bench-budgets")),
                                         QStringList{rows} + c.ended, QProcessEnvironment::systemEnvironment(), 60s);
        ASSERT_TRUE(result.started && !result.timedOut) << result.errorText.toStdString();
        EXPECT_EQ(result.exitCode, c.status) << result.standardOutput.toStdString();
        const QStringList out = lines(result.standardOutput);
        ASSERT_FALSE(out.isEmpty());
        for (const QString& shown : c.shown)
            EXPECT_TRUE(result.standardOutput.contains(shown.toUtf8())) << result.standardOutput.toStdString();
        EXPECT_EQ(out.last().trimmed(), c.last);
    }
}

// scripts/bench over this tree, one deterministic benchmark (the servo runs in
// simulated time): its rows are met and the run passes; with one of them held to
// 0, the final table, printed last, says it was missed and the run fails. The
// programs leave nothing in the temporary folder they were given.
TEST(BenchScript, AMissedRowFailsTheRun) {
    const QString source = sourceTree();
    ASSERT_FALSE(source.isEmpty()) << "no checkout named in " << buildTree().toStdString();
    const QStringList arguments = {QStringLiteral("--benchmark_filter=^BM_LogicServoGainSettles$"),
                                   QStringLiteral("--benchmark_min_time=0.001")};
    const auto bench = [&](const QString& limits) {
        QTemporaryDir temporary;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("MELKO_BENCH_TREE"), buildTree());
        environment.insert(QStringLiteral("TMPDIR"), temporary.path());
        if (!limits.isEmpty()) environment.insert(QStringLiteral("MELKO_BENCH_LIMITS"), limits);
        const ProcessResult result = run(source + QStringLiteral("/scripts/bench"), arguments, environment);
        EXPECT_TRUE(isEmptyFolder(temporary.path())) << "the run left something in its temporary folder";
        return result;
    };

    const ProcessResult met = bench({});
    ASSERT_TRUE(met.started && !met.timedOut) << met.errorText.toStdString();
    EXPECT_EQ(met.exitCode, 0) << met.standardOutput.toStdString() << met.standardError.toStdString();
    QStringList out = lines(met.standardOutput);
    ASSERT_GE(out.size(), 3);
    EXPECT_EQ(out.last().trimmed(), QStringLiteral("2 of 2 budgets met")) << met.standardOutput.toStdString();
    EXPECT_TRUE(out[out.size() - 2].contains(QStringLiteral("every target converged")));
    EXPECT_TRUE(out[out.size() - 2].endsWith(QStringLiteral("met")));

    const ProcessResult missed = bench(QStringLiteral("BM_LogicServoGainSettles:worst_settles_over_ideal=0"));
    ASSERT_TRUE(missed.started && !missed.timedOut) << missed.errorText.toStdString();
    EXPECT_NE(missed.exitCode, 0) << missed.standardOutput.toStdString();
    out = lines(missed.standardOutput);
    ASSERT_GE(out.size(), 3);
    EXPECT_EQ(out.last().trimmed(), QStringLiteral("1 of 2 budgets met")) << missed.standardOutput.toStdString();
    EXPECT_TRUE(out[out.size() - 3].contains(QStringLiteral("worst settles over ideal")));
    EXPECT_TRUE(out[out.size() - 3].contains(QStringLiteral("<= 0.00x")));
    EXPECT_TRUE(out[out.size() - 3].endsWith(QStringLiteral("MISSED")));
}

// Runs inside SealedBench.NothingReachesTheServiceOrTheDefaultPorts, in a network
// of its own where the product's service resolves to this loopback: every port the
// product uses by default has a listener that notes each connection or datagram.
// The benchmarks that run the application's state (its services, Live, the
// analyzer, the chat) then run, each given a fresh temporary folder, and none of
// the machine's own settings for those.
TEST(SealedBenchProbe, NothingReachesTheServiceOrTheDefaultPorts) {
    if (qEnvironmentVariableIsEmpty("MELKO_SEALED_BENCH_PROBE"))
        GTEST_SKIP() << "runs inside SealedBench.NothingReachesTheServiceOrTheDefaultPorts";
    ASSERT_TRUE(test::bringUpLoopback());
    std::vector<std::unique_ptr<QTcpServer>> listeners;
    int reached = 0;
    QStringList reachedPorts;
    for (const quint16 port : {quint16(80), quint16(443), quint16(9780), quint16(9781), quint16(9782), quint16(9880)}) {
        auto server = std::make_unique<QTcpServer>();
        ASSERT_TRUE(server->listen(QHostAddress::LocalHost, port)) << port;
        QObject::connect(server.get(), &QTcpServer::newConnection, [&, port, s = server.get()] {
            while (QTcpSocket* socket = s->nextPendingConnection()) socket->deleteLater();
            ++reached;
            reachedPorts << QString::number(port);
        });
        listeners.push_back(std::move(server));
    }
    QUdpSocket analyzer;
    ASSERT_TRUE(analyzer.bind(QHostAddress::LocalHost, 9879));
    QObject::connect(&analyzer, &QUdpSocket::readyRead, [&] {
        while (analyzer.hasPendingDatagrams()) analyzer.receiveDatagram();
        ++reached;
        reachedPorts << QStringLiteral("9879/udp");
    });

    const struct {
        const char* program;
        const char* filter;
        const char* ran;  // what its console line starts with
    } runs[] = {
        {"melko-chat-bench", "^BM_SidebarRecentTakes/2000/", "BM_SidebarRecentTakes/2000"},
        {"melko-shell-bench", "^BM_TabSwitch/10$", "BM_TabSwitch/10 "},
    };
    for (const auto& r : runs) {
        SCOPED_TRACE(r.program);
        QTemporaryDir temporary;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), temporary.path());
        for (const char* name : {"MELKO_API_BASE_URL", "MELKO_ABLETON_PORTS", "MELKO_ANALYZER_PORTS"})
            environment.remove(QString::fromLatin1(name));
        QProcess program;
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(test::binary(QString::fromLatin1(r.program)),
                      {QStringLiteral("--benchmark_filter=") + QString::fromLatin1(r.filter)});
        ASSERT_TRUE(program.waitForStarted(30000));
        // The listeners answer on this thread while the benchmark runs.
        ASSERT_TRUE(test::waitUntil([&] { return program.state() == QProcess::NotRunning; }, 600s))
            << "waited 10 minutes for " << r.program;
        const QByteArray output = program.readAll();
        // Ran to its end; a budget missed on a loaded machine (or in the sanitizer
        // build) is the benchmark's verdict, not this test's: a timing is no test.
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << output.toStdString();
        EXPECT_TRUE(program.exitCode() == 0 || output.contains("MISSED")) << output.toStdString();
        EXPECT_TRUE(output.contains(r.ran)) << "the benchmark did not run\n" << output.toStdString();
        EXPECT_TRUE(isEmptyFolder(temporary.path()))
            << "left in its temporary folder: " << QDir(temporary.path()).entryList().join(' ').toStdString();
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(reached, 0) << "reached: " << reachedPorts.join(' ').toStdString();
}

TEST(SealedBench, NothingReachesTheServiceOrTheDefaultPorts) {
    const QString hosts = test::home() + QStringLiteral("/hosts");
    {
        QFile file(hosts);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("127.0.0.1 localhost api.melko.app\n::1 localhost\n");
    }
    const test::Probe probe = test::runProbeInNamespaces(
        QStringLiteral("SealedBenchProbe.NothingReachesTheServiceOrTheDefaultPorts"), "MELKO_SEALED_BENCH_PROBE",
        QStringLiteral("1"),
        {QStringLiteral("--user"), QStringLiteral("--map-root-user"), QStringLiteral("--mount"),
         QStringLiteral("--net")},
        QStringLiteral("mount --bind \"$1\" /etc/hosts || exit 3"), {hosts}, std::chrono::minutes(20));
    if (!probe.started) GTEST_SKIP() << "this machine makes no namespaces for this user: " << probe.output;
    ASSERT_TRUE(probe.ended) << "waited 20 minutes for the probe in its own network\n" << probe.output;
    EXPECT_TRUE(probe.passed()) << probe.output;
}

}  // namespace
}  // namespace melko
