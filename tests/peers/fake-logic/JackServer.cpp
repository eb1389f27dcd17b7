#include "JackServer.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include <QDir>
#include <QProcessEnvironment>

#include <signal.h>
#include <unistd.h>

namespace melko::fakelogic {

namespace {

constexpr int poolSize = 6;

// JACK's metadata store, which the server and every client of this user open: a
// process that dies inside it (killed while it waits, on a loaded machine) leaves
// it locked, and every JACK process after it then waits for ever.
QString metadataStore() {
    return QStringLiteral("/dev/shm/jack_db-%1").arg(::getuid());
}

bool serverAnswers(const std::string& name) {
    QProcess probe;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("JACK_DEFAULT_SERVER", QString::fromStdString(name));
    probe.setProcessEnvironment(environment);
    probe.start("jack_lsp", {});
    if (!probe.waitForFinished(5000)) {
        probe.kill();
        probe.waitForFinished();
        return false;
    }
    return probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
}

}  // namespace

JackServer::JackServer() = default;

JackServer::JackServer(Settings settings) : m_settings(settings) {}

bool JackServer::takeName() {
    for (int i = 0; i < poolSize; ++i) {
        const std::string name = "melko-test-" + std::to_string(i);
        auto lock = std::make_unique<QLockFile>(QDir::tempPath() + "/" + QString::fromStdString(name) + ".lock");
        lock->setStaleLockTime(0);
        if (lock->tryLock(0)) {
            // A server of that name that still answers (its owner gone without its
            // lock, or a run outside the pool's locks) keeps it: a second jackd of
            // the same name would unlink the live one's socket under its clients.
            if (serverAnswers(name)) continue;
            m_lock = std::move(lock);
            m_name = name;
            return true;
        }
    }
    return false;
}

JackServer::~JackServer() {
    stop();
}

bool JackServer::reserve() {
    if (m_lock) return true;
    // More JACK tests may run at once than the pool has names: wait for one to
    // come free rather than fail.
    const auto nameDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!takeName()) {
        if (std::chrono::steady_clock::now() >= nameDeadline) {
            m_error = "every JACK server name of the pool stayed in use for 120 s";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

bool JackServer::start() {
    return reserve() && launch();
}

bool JackServer::restart() {
    if (!m_lock) {
        m_error = "no server to restart";
        return false;
    }
    end();
    return launch();
}

bool JackServer::launch() {
    if (launchOnce()) return true;
    // One more try with a new metadata store, in case a dead process left the old one
    // locked: the processes that still have the old one open keep using it.
    if (m_error == "jackd did not answer in time" && QDir(metadataStore()).exists()) {
        std::fprintf(stderr, "JackServer: jackd did not answer; %s is made anew and jackd started again\n",
                     qPrintable(metadataStore()));
        QDir(metadataStore()).removeRecursively();
        if (launchOnce()) return true;
    }
    stop();
    return false;
}

bool JackServer::launchOnce() {
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->setStandardOutputFile(QProcess::nullDevice());
    // A long client time-out and period: on a loaded machine a client that misses
    // a few cycles must not be thrown out of the graph.
    m_process->start("jackd", {"-n", QString::fromStdString(m_name), "-r", "-t",
                               QString::number(m_settings.clientTimeoutMs), "-d", "dummy", "-r",
                               QString::number(m_settings.sampleRate), "-p", QString::number(m_settings.periodFrames)});
    if (!m_process->waitForStarted(5000)) {
        m_error = "jackd did not start: " + m_process->errorString().toStdString();
        end();
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (m_process->state() != QProcess::Running) {
            m_error = "jackd exited";
            end();
            return false;
        }
        if (serverAnswers(m_name)) {
            // The answer must be this jackd's, not another's of the same name.
            if (m_process->state() != QProcess::Running) {
                m_error = "jackd exited: another server of the name answered";
                end();
                return false;
            }
            qputenv("JACK_DEFAULT_SERVER", QByteArray::fromStdString(m_name));
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    m_error = "jackd did not answer in time";
    end();
    return false;
}

void JackServer::stop() {
    end();
    m_lock.reset();
}

void JackServer::end() {
    if (m_process) {
        if (m_process->state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(m_process->processId()), SIGTERM);
            if (!m_process->waitForFinished(5000)) {
                m_process->kill();
                m_process->waitForFinished(2000);
            }
        }
        m_process.reset();
    }
}

bool JackServer::isRunning() const {
    return m_process && m_process->state() == QProcess::Running;
}

qint64 JackServer::pid() const {
    return m_process ? m_process->processId() : 0;
}

}  // namespace melko::fakelogic
