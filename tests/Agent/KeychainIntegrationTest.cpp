// Stores, reads and deletes an item through the real Secret Service that
// scripts/test starts (a private D-Bus session with gnome-keyring), and ends
// programs whose keychain never answers.

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>

#include "Agent/KeychainStore.h"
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
