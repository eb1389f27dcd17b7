// Settings steps stopped by their token while they drive Live through the
// worker: the worker child (this test program started with the worker's flag,
// as Melko starts itself) is ended, the step throws CancelledError, and Live's
// UI bridge, served here by the test, hears nothing more from it.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QProcess>

#include "Platform/Automation/AutomationAppleScriptWorker.h"
#include "Platform/Automation/UiBridgeSystemEvents.h"
#include "Platform/Install/MelkoInstallerCore.h"
#include "Platform/Workspace.h"
#include "Support/Json.h"
#include "common/TestSupport.h"
#include "fakes/FakePrivilegedRunner.h"
#include "fakes/InstallerTree.h"

namespace melko {
namespace {

using namespace test;

// Started by itself with the worker's flag, this program is the worker child,
// before any test runs: its parent runs the same executable, as Melko's does.
const bool g_ranAsWorker = [] {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    const std::string line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (line.find(std::string(AutomationAppleScriptWorker::flag) + '\0') != std::string::npos)
        std::_Exit(AutomationAppleScriptWorker::runFromStandardInput());
    return false;
}();

bool processGone(qint64 pid) {
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Live's UI bridge: each request noted with the process that sent it, and
// answered as a Live that shows no window, or held without an answer.
class Bridge {
public:
    struct Request {
        qint64 pid = 0;
        std::string op;
    };
    std::vector<Request> requests;
    std::vector<QPointer<QLocalSocket>> held;
    bool hold = false;

    explicit Bridge(const QString& path) {
        QLocalServer::removeServer(path);
        EXPECT_TRUE(m_server.listen(path)) << path.toStdString();
        QObject::connect(&m_server, &QLocalServer::newConnection, [this] {
            while (QLocalSocket* socket = m_server.nextPendingConnection())
                QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] { answer(socket); });
        });
    }

    // The requests from the `from`-th on.
    std::vector<Request> since(std::size_t from) const { return {requests.begin() + from, requests.end()}; }

private:
    void answer(QLocalSocket* socket) {
        if (!socket->canReadLine()) return;
        const Json request = Json::parse(socket->readLine().toStdString(), nullptr, false);
        ucred peer{};
        socklen_t size = sizeof peer;
        ::getsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size);
        const std::string op = request.is_object() ? request.value("op", "") : "";
        requests.push_back({peer.pid, op});
        if (hold) {
            held.emplace_back(socket);
            return;
        }
        Json result = nullptr;
        if (op == "windows" || op == "children" || op == "contents") result = Json::array();
        if (op == "exists") result = false;
        socket->write(QByteArray::fromStdString(Json{{"result", result}}.dump() + "\n"));
    }

    QLocalServer m_server;
};

struct Ending {
    bool done = false;
    std::string error = "none";
};

QCoro::Task<void> watch(QCoro::Task<void> step, std::shared_ptr<Ending> ending) {
    try {
        co_await std::move(step);
    } catch (const CancelledError&) {
        ending->error = "cancelled";
    } catch (const std::exception& e) {
        ending->error = e.what();
    }
    ending->done = true;
}

struct StopFixture : ::testing::Test {
    PlatformRoot root;
    QProcess live;
    std::unique_ptr<Bridge> bridge;
    MelkoInstallerCore core{
        150,
        [](AutomationAppleScriptRequest request, double timeout, CancellationToken token) {
            const std::string self = QCoreApplication::applicationFilePath().toStdString();
            return AutomationAppleScriptWorker::execute(std::move(request), timeout, self, std::move(token));
        },
        InstallerServices{std::make_shared<SystemWorkspace>(), std::make_shared<FakePrivilegedRunner>()}};

    // A Live (a copy of sleep in Live's bundle) started in the test's own session
    // (its runtime folder), where its bridge is too.
    void SetUp() override {
        const std::string bundle = makeLiveBundle(home().toStdString() + "/Applications", "Ableton Live 12 Suite.app");
        const QString executable = QString::fromStdString(bundle + "/Contents/MacOS/Live");
        QDir().mkpath(QString::fromStdString(bundle + "/Contents/MacOS"));
        QFile::copy(QStringLiteral("/bin/sleep"), executable);
        live.start(executable, {QStringLiteral("600")});
        ASSERT_TRUE(live.waitForStarted());
        bridge = std::make_unique<Bridge>(QString::fromStdString(UiBridgeSystemEvents::socketPath(live.processId())));
    }
    void TearDown() override {
        live.kill();
        live.waitForFinished();
    }

    // Runs a step that is not cancelled to its end; the processes that spoke for it.
    std::set<qint64> speakersOf(QCoro::Task<void> step) {
        const std::size_t mark = bridge->requests.size();
        auto ending = std::make_shared<Ending>();
        auto watching = watch(std::move(step), ending);
        EXPECT_TRUE(waitUntil([&] { return ending->done; }, std::chrono::seconds(30))) << "the step to end";
        EXPECT_EQ(ending->error, "none");
        std::set<qint64> pids;
        for (const auto& request : bridge->since(mark)) pids.insert(request.pid);
        return pids;
    }
};

// Cancelled while its worker waits for Live's answer: the worker is ended before
// the step reports, and the next step is the only one Live hears from.
TEST_F(StopFixture, ACancelledStepEndsTheWorkerItWaitsOn) {
    bridge->hold = true;
    CancellationToken token;
    auto ending = std::make_shared<Ending>();
    auto watching = watch(core.navigateToPluginsTab(token), ending);
    ASSERT_TRUE(waitUntil([&] { return !bridge->held.empty(); }, std::chrono::seconds(20)))
        << "the worker's request to reach Live's bridge";
    const qint64 worker = bridge->requests.back().pid;
    ASSERT_GT(worker, 0);
    token.cancel();
    ASSERT_TRUE(waitUntil([&] { return ending->done; }, std::chrono::seconds(20))) << "the cancelled step to end";
    EXPECT_EQ(ending->error, "cancelled");
    EXPECT_TRUE(processGone(worker));
    EXPECT_TRUE(waitUntil([&] {
        return !bridge->held.front() || bridge->held.front()->state() == QLocalSocket::UnconnectedState;
    })) << "the ended worker's connection to close";

    bridge->hold = false;
    const auto speakers = speakersOf(core.closeAbletonSettings(CancellationToken::none()));
    EXPECT_EQ(speakers.size(), 1u);
    EXPECT_FALSE(speakers.count(worker));
}

// Cancelled while it polls Live, request after request (the Settings window, or
// the launch waiting for Live's interface): the loop ends with its worker, and
// nothing of it follows.
TEST_F(StopFixture, ACancelledPollingStepSendsNoMoreRequests) {
    struct Case {
        const char* name;
        std::function<QCoro::Task<void>(CancellationToken)> step;
        std::size_t requestsBeforeCancel;
    };
    const Case cases[] = {
        {"open settings", [&](CancellationToken token) { return core.openAbletonSettings(token); }, 6},
        {"launch",
         [&](CancellationToken token) -> QCoro::Task<void> { co_await core.ensureAbletonRunning(std::nullopt, token); },
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t mark = bridge->requests.size();
        CancellationToken token;
        auto ending = std::make_shared<Ending>();
        auto watching = watch(c.step(token), ending);
        ASSERT_TRUE(waitUntil([&] { return bridge->requests.size() >= mark + c.requestsBeforeCancel; },
                              std::chrono::seconds(30)))
            << "the step to poll Live a few times";
        token.cancel();
        ASSERT_TRUE(waitUntil([&] { return ending->done; }, std::chrono::seconds(20))) << "the cancelled step to end";
        EXPECT_EQ(ending->error, "cancelled");
        std::set<qint64> polling;
        for (const auto& request : bridge->since(mark)) polling.insert(request.pid);
        for (qint64 pid : polling) EXPECT_TRUE(processGone(pid)) << pid;

        const auto speakers = speakersOf(core.closeAbletonSettings(CancellationToken::none()));
        EXPECT_EQ(speakers.size(), 1u);
        for (qint64 pid : speakers) EXPECT_FALSE(polling.count(pid));
    }
}

}  // namespace
}  // namespace melko
