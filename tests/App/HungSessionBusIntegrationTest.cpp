// The real Melko, windowed on a private Xvfb display, while the desktop session bus
// hangs: its socket takes connections and never answers, as a stopped bus daemon
// does, or answers the authentication and then nothing more. The window still
// shows and paints within seconds, and the log says why it runs without the bus.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>

#include "FakeProvider.h"
#include "WindowedMelko.h"
#include "common/TestSupport.h"

namespace melko {
namespace {

using namespace std::chrono_literals;

// A Unix socket that listens and, when it hangs halfway, accepts every connection,
// answers its first line as a bus answers the authentication and then says
// nothing more; else it never accepts nor answers: connections wait in its backlog.
class HangingBus {
public:
    HangingBus(const QString& path, bool answersAuthentication) : m_path(path.toStdString()) {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (m_fd < 0 || m_path.size() >= sizeof(address.sun_path)) return;
        std::copy(m_path.begin(), m_path.end(), address.sun_path);
        if (::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || ::listen(m_fd, 64) != 0)
            return;
        m_ok = true;
        if (answersAuthentication) m_serving = std::thread([this] { serve(); });
    }
    ~HangingBus() {
        if (m_fd >= 0) ::shutdown(m_fd, SHUT_RDWR);  // ends the accept below
        if (m_serving.joinable()) m_serving.join();
        for (int client : m_clients) ::close(client);
        if (m_fd >= 0) ::close(m_fd);
        ::unlink(m_path.c_str());
    }
    bool ok() const { return m_ok; }
    QString address() const { return QStringLiteral("unix:path=") + QString::fromStdString(m_path); }

private:
    void serve() {
        for (;;) {
            const int client = ::accept(m_fd, nullptr, nullptr);
            if (client < 0) return;
            m_clients.push_back(client);  // kept open, never read again
            char heard[512];
            if (::recv(client, heard, sizeof(heard), 0) <= 0) continue;
            const std::string ok = "OK 0123456789abcdef0123456789abcdef\r\n";
            ::send(client, ok.data(), ok.size(), MSG_NOSIGNAL);
        }
    }

    std::string m_path;
    int m_fd = -1;
    bool m_ok = false;
    std::thread m_serving;
    std::vector<int> m_clients;  // the serving thread's until it has ended
};

TEST(HungSessionBus, TheWindowShowsWithinSeconds) {
    test::PrivateDisplay display;
    ASSERT_TRUE(display.ok()) << display.problem();
    fake::FakeProvider service;
    ASSERT_GT(service.start(), 0);

    for (const bool answersAuthentication : {false, true}) {
        SCOPED_TRACE(answersAuthentication ? "a bus that answers the authentication, then nothing more"
                                           : "a bus that never accepts");
        HangingBus bus(test::home() + QStringLiteral("/bus"), answersAuthentication);
        ASSERT_TRUE(bus.ok());
        const std::size_t requestsBefore = service.requests().size();
        const auto asked = [&](const std::string& endpoint) {
            const auto requests = service.requests();
            return std::any_of(requests.begin() + std::ptrdiff_t(requestsBefore), requests.end(),
                               [&](const fake::ReceivedRequest& r) { return r.path.ends_with(endpoint); });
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
}

}  // namespace
}  // namespace melko
