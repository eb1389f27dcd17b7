// The real Melko, windowed on a private Xvfb display, while the desktop session bus
// hangs: its socket takes connections and never answers, as a stopped bus daemon
// does. The window still shows and paints within seconds, and the log says why it
// runs without the bus.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>

#include "FakeProvider.h"
#include "WindowedMelko.h"
#include "common/TestSupport.h"

namespace melko {
namespace {

using namespace std::chrono_literals;

// A Unix socket that listens and never accepts nor answers: connections wait in its backlog.
class SilentBus {
public:
    explicit SilentBus(const QString& path) : m_path(path.toStdString()) {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (m_fd < 0 || m_path.size() >= sizeof(address.sun_path)) return;
        std::copy(m_path.begin(), m_path.end(), address.sun_path);
        if (::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || ::listen(m_fd, 64) != 0)
            return;
        m_ok = true;
    }
    ~SilentBus() {
        if (m_fd >= 0) ::close(m_fd);
        ::unlink(m_path.c_str());
    }
    bool ok() const { return m_ok; }
    QString address() const { return QStringLiteral("unix:path=") + QString::fromStdString(m_path); }

private:
    std::string m_path;
    int m_fd = -1;
    bool m_ok = false;
};

TEST(HungSessionBus, TheWindowShowsWithinSeconds) {
    test::PrivateDisplay display;
    ASSERT_TRUE(display.ok()) << display.problem();
    SilentBus bus(test::home() + QStringLiteral("/bus"));
    ASSERT_TRUE(bus.ok());

    fake::FakeProvider service;
    ASSERT_GT(service.start(), 0);
    const auto asked = [&service](const std::string& endpoint) {
        return !test::requestBodies(service, endpoint).empty();
    };

    test::completeFirstRunOnLMStudio();
    QProcessEnvironment environment = test::windowedEnvironment(display);
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    environment.insert(QStringLiteral("MELKO_API_BASE_URL"), QString::fromStdString(service.baseUrl()));
    environment.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
    QElapsedTimer clock;
    clock.start();
    test::Melko melko(environment, {});
    ASSERT_TRUE(melko.process.waitForStarted(10000));
    EXPECT_TRUE(test::waitUntil([&] { return melko.said("main window painted"); }, 15s))
        << "waited 15 s for the window; after " << clock.elapsed() << " ms it said:\n"
        << melko.errors.toStdString();
    EXPECT_TRUE(melko.said("The desktop session bus does not answer")) << melko.errors.toStdString();
    // The launch setup still reaches the product service.
    EXPECT_TRUE(test::waitUntil([&] { return asked("/api/models"); }, 30s)) << "waited for the catalogue request";
    EXPECT_TRUE(test::waitUntil([&] { return asked("/v1/version/latest"); }, 30s)) << "waited for the update check";
}

}  // namespace
}  // namespace melko
