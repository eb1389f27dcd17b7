// Stores, reads and deletes an item through the real Secret Service that
// scripts/test starts (a private D-Bus session with gnome-keyring), and ends
// programs whose keychain never answers.

#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include "Agent/KeychainStore.h"
#include "common/LogCapture.h"
#include "common/TestSupport.h"

using namespace melko;
using namespace std::chrono_literals;

namespace {

// A session bus that takes connections and never says a word, so the Secret
// Service behind it never answers.
class SilentBus {
public:
    SilentBus() {
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(m_dir.path() + QStringLiteral("/bus"));
        std::strncpy(address.sun_path, path.constData(), sizeof(address.sun_path) - 1);
        m_ready = m_listener >= 0 && ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                  ::listen(m_listener, 16) == 0;
        m_address = "unix:path=" + path;
    }
    ~SilentBus() {
        for (int fd : m_callers) ::close(fd);
        if (m_listener >= 0) ::close(m_listener);
    }
    SilentBus(const SilentBus&) = delete;
    SilentBus& operator=(const SilentBus&) = delete;

    bool ready() const { return m_ready; }
    const QByteArray& address() const { return m_address; }

    // Takes the next caller and keeps its connection open, unanswered; false when
    // nobody called within `bound`.
    bool waitForCaller(std::chrono::milliseconds bound) {
        pollfd waiting{m_listener, POLLIN, 0};
        if (::poll(&waiting, 1, static_cast<int>(bound.count())) != 1) return false;
        const int caller = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (caller < 0) return false;
        m_callers.push_back(caller);
        return true;
    }

private:
    QTemporaryDir m_dir;
    int m_listener = -1;
    bool m_ready = false;
    QByteArray m_address;
    std::vector<int> m_callers;
};

}  // namespace

TEST(SystemKeychain, StoreReadDelete) {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no D-Bus session";
    auto keychain = makeSystemKeychainBackend();
    const KeychainItem item{"app.melko.test", "integration"};
    keychain->remove(item);

    if (keychain->copy(item).status == keychain_status::interactionNotAllowed) GTEST_SKIP() << "no Secret Service here";
    // A keyring that is locked (no unlocked session) cannot be exercised here.
    if (keychain->add(item, "probe") != keychain_status::success) GTEST_SKIP() << "the keyring is locked";
    keychain->remove(item);
    EXPECT_EQ(keychain->copy(item).status, keychain_status::itemNotFound);
    EXPECT_EQ(keychain->update(item, "x"), keychain_status::itemNotFound);

    KeychainStore::setBackend(keychain);
    KeychainStore::storeData("s3cret", item);
    EXPECT_EQ(KeychainStore::loadData(item), QByteArray("s3cret"));
    KeychainStore::storeData("changed", item);
    EXPECT_EQ(KeychainStore::loadData(item), QByteArray("changed"));
    KeychainStore::deleteData(item);
    EXPECT_EQ(KeychainStore::loadData(item), std::nullopt);
    KeychainStore::setBackend(nullptr);
}

TEST(SystemKeychain, CallersOnManyThreadsWhileTheMainThreadWaits) {
    // The quit sequence blocks the main thread while pool threads still read keys:
    // their jobs must neither wait for the main thread nor race each other.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no D-Bus session";
    auto keychain = makeSystemKeychainBackend();
    const KeychainItem item{"app.melko.test", "threads"};
    if (keychain->add(item, "shared") != keychain_status::success) GTEST_SKIP() << "no unlocked Secret Service here";

    std::vector<KeychainBackend::Copy> copies(6);
    std::vector<std::thread> readers;
    for (auto& copy : copies) readers.emplace_back([&keychain, &item, &copy] { copy = keychain->copy(item); });
    for (auto& reader : readers) reader.join();  // no events run here meanwhile
    for (const auto& copy : copies) {
        EXPECT_EQ(copy.status, keychain_status::success);
        EXPECT_EQ(copy.data, QByteArray("shared"));
    }
    EXPECT_EQ(keychain->remove(item), keychain_status::success);
}

TEST(SystemKeychain, NoSecretServiceMeansUnavailableNeverACrash) {
    // A bus address that leads nowhere: the item reads as unavailable and a store
    // keeps the token in memory only.
    const QByteArray saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    auto keychain = makeSystemKeychainBackend();
    KeychainStore::setBackend(keychain);
    KeychainStore::resetTokenCache();
    EXPECT_EQ(KeychainStore::loadData({"app.melko.test", "none"}), std::nullopt);
    EXPECT_NO_THROW(KeychainStore::storeToken("memory-only"));
    EXPECT_EQ(KeychainStore::loadToken(), "memory-only");
    KeychainStore::setBackend(nullptr);
    KeychainStore::resetTokenCache();
    if (saved.isEmpty()) qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    else qputenv("DBUS_SESSION_BUS_ADDRESS", saved);
}

// ----- a keychain that never answers while the program ends -----

// The real keychain over a session bus that never answers. The bus is kept open
// until the process is gone, so a read is still waiting at the end.
namespace {
SilentBus* useSilentKeychain() {
    static SilentBus* bus = new SilentBus;
    if (!bus->ready()) return nullptr;
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus->address());
    KeychainStore::setBackend(makeSystemKeychainBackend());
    KeychainStore::resetTokenCache();
    return bus;
}
}  // namespace

// Child runs of this executable (KeychainShutdown starts them): each leaves a
// keychain read under way and lets the application object go.
TEST(KeychainShutdownProbe, AReadPendingWhenTheProgramEnds) {
    if (qEnvironmentVariableIsEmpty("MELKO_KEYCHAIN_SHUTDOWN_PROBE")) GTEST_SKIP() << "runs inside KeychainShutdown";
    SilentBus* bus = useSilentKeychain();
    ASSERT_TRUE(bus);
    // As the model settings read the token: on a pool thread, which the
    // application object waits for as it goes.
    QThreadPool::globalInstance()->start([] { KeychainStore::loadToken(); });
    ASSERT_TRUE(bus->waitForCaller(60s)) << "waited for the keychain to call the bus";
}

TEST(KeychainShutdownProbe, AReadStartingWhileTheApplicationGoesAway) {
    if (qEnvironmentVariableIsEmpty("MELKO_KEYCHAIN_SHUTDOWN_PROBE")) GTEST_SKIP() << "runs inside KeychainShutdown";
    ASSERT_TRUE(useSilentKeychain());
    QThreadPool::globalInstance()->start([] {
        // Waits (bounded) for the application object to be on its way out.
        QDeadlineTimer deadline(60s);
        while (QCoreApplication::instance() && !deadline.hasExpired()) QThread::msleep(1);
        KeychainStore::loadToken();
    });
}

TEST(KeychainShutdown, TheProgramEndsWithAKeychainReadUnderWay) {
    for (const char* probe : {"AReadPendingWhenTheProgramEnds", "AReadStartingWhileTheApplicationGoesAway"}) {
        const melko::test::Probe run = melko::test::runProbe(
            QStringLiteral("KeychainShutdownProbe.") + QString::fromLatin1(probe), "MELKO_KEYCHAIN_SHUTDOWN_PROBE",
            QStringLiteral("1"), false, std::chrono::seconds(90));
        ASSERT_TRUE(run.ended) << probe << ": waited 90 s for the program to end\n" << run.output;
        EXPECT_TRUE(run.passed()) << probe << "\n" << run.output;
    }
}

// ----- a keychain that answers after the call gave up -----

namespace {

// A Secret Service that answers its first call only after `late`, as a keyring
// waiting on its unlock prompt does, and every later call at once, with a refusal.
class LateSecretService final : public QDBusVirtualObject {
public:
    static constexpr const char* refusal = "The stand-in keyring refuses";

    explicit LateSecretService(std::chrono::milliseconds late) : m_late(late) {}

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        message.setDelayedReply(true);
        const QDBusMessage reply =
            message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"), QString::fromLatin1(refusal));
        const bool first = m_calls++ == 0;
        QTimer::singleShot(first ? m_late : std::chrono::milliseconds(0), this, [this, connection, reply, first] {
            connection.send(reply);
            if (first) m_answeredLate = true;
        });
        return true;
    }
    QString introspect(const QString&) const override { return {}; }

    bool answeredLate() const { return m_answeredLate; }

private:
    std::chrono::milliseconds m_late;
    int m_calls = 0;
    bool m_answeredLate = false;
};

// A private session bus: a dbus-daemon of its own on a socket in a temporary folder.
class PrivateBus {
public:
    PrivateBus() {
        const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly)) return;
        file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                                  "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                  "<busconfig><type>session</type><listen>unix:path=%1</listen><auth>EXTERNAL</auth>"
                                  "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                  "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                       .arg(m_dir.filePath(QStringLiteral("bus")))
                       .toUtf8());
        file.close();
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                        QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
        // It prints its address once it listens.
        QDeadlineTimer deadline(std::chrono::seconds(30));
        while (!m_daemon.canReadLine() && !deadline.hasExpired() && m_daemon.state() != QProcess::NotRunning)
            m_daemon.waitForReadyRead(100);
        if (m_daemon.canReadLine()) m_address = m_daemon.readLine().trimmed();
    }
    ~PrivateBus() {
        m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const QByteArray& address() const { return m_address; }
    QString error() { return m_daemon.errorString() + QString::fromUtf8(m_daemon.readAllStandardError()); }

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QByteArray m_address;
};

// A keychain read on a thread of its own while this thread serves the bus.
std::optional<QByteArray> readWhileServing(const KeychainItem& item) {
    std::atomic<bool> done{false};
    std::optional<QByteArray> data;
    std::thread reader([&] {
        data = KeychainStore::loadData(item);
        done = true;
    });
    const bool ended = test::waitUntil([&] { return done.load(); }, std::chrono::minutes(2));
    reader.join();  // the read itself ends within its call limit
    EXPECT_TRUE(ended) << "waited for the keychain read";
    return data;
}

}  // namespace

// Runs inside KeychainLateAnswer: the process must outlive the keyring's late answer.
TEST(KeychainLateAnswerProbe, AReadGivenUpBeforeTheKeyringAnswers) {
    if (qEnvironmentVariableIsEmpty("MELKO_KEYCHAIN_LATE_PROBE")) GTEST_SKIP() << "runs inside KeychainLateAnswer";
    PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty()) << "no private bus: " << bus.error().toStdString();
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address());
    QDBusConnection connection =
        QDBusConnection::connectToBus(QString::fromUtf8(bus.address()), QStringLiteral("late"));
    ASSERT_TRUE(connection.isConnected());
    LateSecretService service(std::chrono::seconds(2));
    ASSERT_TRUE(connection.registerVirtualObject(QStringLiteral("/org/freedesktop/secrets"), &service,
                                                 QDBusConnection::SubPath));
    ASSERT_TRUE(connection.registerService(QStringLiteral("org.freedesktop.secrets")));

    test::LogCapture log;
    KeychainStore::setBackend(makeSystemKeychainBackend());
    const KeychainItem item{"app.melko.test", "late"};
    KeychainStore::setCallTimeLimit(std::chrono::milliseconds(200));
    EXPECT_EQ(readWhileServing(item), std::nullopt) << "a keyring that has not answered is unavailable";
    ASSERT_TRUE(test::waitUntil([&] { return service.answeredLate(); }, std::chrono::seconds(30)))
        << "waited for the keyring's late answer";

    // The keyring takes its calls in turn: this one is answered only after the late
    // answer has reached the call given up on.
    KeychainStore::setCallTimeLimit(std::chrono::seconds(60));
    EXPECT_EQ(readWhileServing(item), std::nullopt);
    EXPECT_TRUE(log.contains(LateSecretService::refusal)) << "the next call was answered by the keyring";
    KeychainStore::setBackend(nullptr);
}

TEST(KeychainLateAnswer, AKeyringThatAnswersAfterTheLimitLeavesTheProgramRunning) {
    const melko::test::Probe run =
        melko::test::runProbe(QStringLiteral("KeychainLateAnswerProbe.*"), "MELKO_KEYCHAIN_LATE_PROBE",
                              QStringLiteral("1"), false, std::chrono::minutes(3));
    ASSERT_TRUE(run.ended) << "waited 3 minutes for the program to end\n" << run.output;
    EXPECT_TRUE(run.passed()) << run.output;
}
