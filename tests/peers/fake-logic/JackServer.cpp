#include "JackServer.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

#include <QDir>
#include <QProcessEnvironment>

#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace melko::fakelogic {

namespace {

constexpr int poolSize = 6;
constexpr auto nameWait = std::chrono::seconds(120);
constexpr auto clientsWait = std::chrono::seconds(240);

std::string uidText() {
    return std::to_string(::getuid());
}

// JACK's metadata store, which the server and every client of this user open: a
// process that dies inside it (killed while it waits, on a loaded machine) leaves
// it locked, and every JACK process after it then waits for ever.
std::string metadataStore() {
    return JackServer::jackFolder().toStdString() + "/jack_db-" + uidText();
}

// The socket a server of `name` listens on for its clients.
std::string serverSocket(const std::string& name) {
    return JackServer::jackFolder().toStdString() + "/jack_" + name + "_" + uidText() + "_0";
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

// Whether process `pid` holds a listening Unix socket bound to `path`: only the
// jackd that registered the name listens there, so an answer under the name is
// that jackd's and not another's (several mount namespaces may show one path).
bool listensAt(qint64 pid, const std::string& path) {
    std::set<std::string> listening;
    std::ifstream table("/proc/net/unix");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, references, protocol, flags, type, state, inode, bound;
        if (!(fields >> slot >> references >> protocol >> flags >> type >> state >> inode >> bound)) continue;
        constexpr unsigned long acceptsConnections = 0x10000;
        if (bound == path && (std::stoul(flags, nullptr, 16) & acceptsConnections))
            listening.insert("socket:[" + inode + "]");
    }
    if (listening.empty()) return false;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code linkError;
        const auto target = std::filesystem::read_symlink(entry.path(), linkError);
        if (!linkError && listening.count(target.string())) return true;
    }
    return false;
}

// Processes other than this one that have a file of `folder` open or mapped.
std::vector<long> holdersOf(const std::string& folder) {
    std::set<std::pair<dev_t, ino_t>> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        struct stat info {};
        if (::stat(entry.path().c_str(), &info) == 0) files.insert({info.st_dev, info.st_ino});
    }
    std::vector<long> holders;
    if (files.empty()) return holders;
    const long self = ::getpid();
    for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
        const std::string pidText = process.path().filename().string();
        if (pidText.find_first_not_of("0123456789") != std::string::npos) continue;
        const long pid = std::stol(pidText);
        if (pid == self) continue;
        bool holds = false;
        std::error_code fdError;
        for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", fdError)) {
            struct stat info {};
            if (::stat(fd.path().c_str(), &info) == 0 && files.count({info.st_dev, info.st_ino})) {
                holds = true;
                break;
            }
        }
        std::ifstream maps(process.path() / "maps");
        std::string line;
        while (!holds && std::getline(maps, line)) {
            std::istringstream fields(line);
            std::string range, mode, offset, device;
            unsigned long inode = 0;
            if (!(fields >> range >> mode >> offset >> device >> inode) || inode == 0) continue;
            unsigned major = 0, minor = 0;
            if (std::sscanf(device.c_str(), "%x:%x", &major, &minor) != 2) continue;
            holds = files.count({makedev(major, minor), static_cast<ino_t>(inode)}) > 0;
        }
        if (holds) holders.push_back(pid);
    }
    return holders;
}

}  // namespace

QString JackServer::jackFolder() {
    // Compiled into JACK: no setting moves it.
    return QStringLiteral("/dev/shm");
}

JackServer::JackServer() = default;

JackServer::JackServer(Settings settings) : m_settings(settings) {}

bool JackServer::takeName() {
    for (int i = 0; i < poolSize; ++i) {
        const std::string name = "melko-test-" + std::to_string(i);
        // The names are the user's for the whole machine, not the run's: their locks
        // stand beside JACK's own files, whatever temporary folder a run has.
        auto lock = std::make_unique<QLockFile>(
            jackFolder() + QStringLiteral("/melko-jack-%1-%2.lock").arg(::getuid()).arg(QString::fromStdString(name)));
        lock->setStaleLockTime(0);
        if (lock->tryLock(0)) {
            // A server of that name that still answers (its owner gone without its
            // lock, or a run outside the pool's locks) keeps it.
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
    if (!m_clientsLock) {
        // Held by one test of another run at a time, each within its own time-out.
        // Asked for often: a run whose tests follow each other at once must not keep
        // it from a run that waits (QLockFile's own wait grows to seconds between asks).
        auto lock =
            std::make_unique<QLockFile>(jackFolder() + QStringLiteral("/melko-jack-%1-clients.lock").arg(::getuid()));
        lock->setStaleLockTime(0);
        const auto clientsDeadline = std::chrono::steady_clock::now() + clientsWait;
        while (!lock->tryLock(0)) {
            if (std::chrono::steady_clock::now() >= clientsDeadline) {
                m_error = "another run's JACK test held the JACK clients' names (" +
                          (jackFolder() + "/melko-jack-<uid>-clients.lock").toStdString() + ") for 240 s";
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        m_clientsLock = std::move(lock);
    }
    // More JACK tests may run at once than the pool has names: wait for one to
    // come free rather than fail.
    const auto nameDeadline = std::chrono::steady_clock::now() + nameWait;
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
    // A name reserved for a client started before its server is that client's: it
    // cannot move to another.
    const bool nameFixed = m_lock != nullptr;
    const auto deadline = std::chrono::steady_clock::now() + nameWait;
    while (reserve()) {
        const Launch launched = launch();
        if (launched == Launch::started) return true;
        if (launched == Launch::failed || nameFixed || std::chrono::steady_clock::now() >= deadline) break;
        // Taken by a server outside the pool's locks: another name, after a pause in
        // which that server comes to answer the probe.
        m_lock.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    stop();
    return false;
}

bool JackServer::restart() {
    if (!m_lock) {
        m_error = "no server to restart";
        return false;
    }
    end();
    if (launch() == Launch::started) return true;
    stop();
    return false;
}

JackServer::Launch JackServer::launch() {
    const Launch launched = launchOnce();
    if (launched != Launch::failed || m_error != "jackd did not answer in time" ||
        !QDir(QString::fromStdString(metadataStore())).exists())
        return launched;
    // The metadata store may have been left locked by a process that died in it. It
    // is made anew only when no other process has it open: one that does (a client
    // of another test or run) would go on with the old one while new ones took the
    // new, and is not to be cut off from its server's metadata.
    const std::vector<long> holders = holdersOf(metadataStore());
    if (!holders.empty()) {
        std::string pids;
        for (long pid : holders) pids += (pids.empty() ? "" : ", ") + std::to_string(pid);
        m_error +=
            "; JACK's metadata store " + metadataStore() + " is open in processes " + pids + ", so it is left as it is";
        return Launch::failed;
    }
    std::fprintf(stderr,
                 "JackServer: jackd did not answer; %s, open in no process, is made anew and jackd started again\n",
                 metadataStore().c_str());
    std::error_code ignored;
    std::filesystem::remove_all(metadataStore(), ignored);
    return launchOnce();
}

JackServer::Launch JackServer::launchOnce() {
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
        return Launch::failed;
    }
    const std::string socket = serverSocket(m_name);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (m_process->state() != QProcess::Running) {
            // As it does when a server of the name runs outside the pool's locks, or
            // JACK's registry is full.
            m_error = "jackd exited before it answered under \"" + m_name + "\"";
            end();
            return Launch::nameInUse;
        }
        if (listensAt(m_process->processId(), socket) && serverAnswers(m_name)) {
            qputenv("JACK_DEFAULT_SERVER", QByteArray::fromStdString(m_name));
            return Launch::started;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    m_error = "jackd did not answer in time";
    end();
    return Launch::failed;
}

void JackServer::stop() {
    end();
    m_lock.reset();
    m_clientsLock.reset();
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
