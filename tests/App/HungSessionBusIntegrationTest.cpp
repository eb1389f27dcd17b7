// The real Melko, windowed on a private Xvfb display, while the desktop session bus
// hangs: its socket takes connections and never answers, as a stopped bus daemon
// does, or answers the authentication and then nothing more, or sends the first
// bytes of its reply to the Hello call and stops; over a Unix socket or TCP. The
// window still shows and paints within seconds, and the log says why it runs
// without the bus.

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>

#include "FakeProvider.h"
#include "FakeSessionBus.h"
#include "WindowedMelko.h"
#include "common/TestSupport.h"

namespace melko {
namespace {

using namespace std::chrono_literals;

TEST(HungSessionBus, TheWindowShowsWithinSeconds) {
    test::PrivateDisplay display;
    ASSERT_TRUE(display.ok()) << display.problem();
    fake::FakeProvider service;
    ASSERT_GT(service.start(), 0);

    using test::FakeSessionBus;
    const std::string& ok = test::busAuthenticationOk;
    const struct {
        const char* name;
        FakeSessionBus::Transport transport;
        FakeSessionBus::Script script;
    } cases[] = {
        {"a bus that never accepts", FakeSessionBus::Transport::path, {{}, false, false}},
        {"a bus that answers the authentication, then nothing more", FakeSessionBus::Transport::path, {{ok}, true}},
        {"a bus that sends two bytes of its Hello reply, then nothing more",
         FakeSessionBus::Transport::path,
         {{ok, std::string("l\x02", 2)}, true}},
        {"a TCP bus that accepts and never answers", FakeSessionBus::Transport::tcp, {{}, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.transport == FakeSessionBus::Transport::tcp
                                     ? std::string()
                                     : (test::home() + QStringLiteral("/bus")).toStdString();
        FakeSessionBus bus(c.transport, name, c.script);
        ASSERT_TRUE(bus.ok());
        const std::size_t requestsBefore = service.requests().size();
        const auto asked = [&](const std::string& endpoint) {
            const auto requests = service.requests();
            return std::any_of(requests.begin() + std::ptrdiff_t(requestsBefore), requests.end(),
                               [&](const fake::ReceivedRequest& r) { return r.path.ends_with(endpoint); });
        };

        test::completeFirstRunOnLMStudio();
        QProcessEnvironment environment = test::windowedEnvironment(display);
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(bus.address()));
        environment.insert(QStringLiteral("MELKO_API_BASE_URL"), QString::fromStdString(service.baseUrl()));
        environment.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
        QElapsedTimer clock;
        clock.start();
        test::Melko melko(environment, {});
        ASSERT_TRUE(melko.process.waitForStarted(10000));
        EXPECT_TRUE(test::waitUntil([&] { return melko.said("main window painted"); }, 15s))
            << "waited 15 s for the window to paint; after " << clock.elapsed() << " ms it said:\n"
            << melko.errors.toStdString();
        EXPECT_TRUE(melko.said("The desktop session bus does not answer")) << melko.errors.toStdString();
        // The launch setup still reaches the product service.
        EXPECT_TRUE(test::waitUntil([&] { return asked("/api/models"); }, 30s)) << "waited for the catalogue request";
        EXPECT_TRUE(test::waitUntil([&] { return asked("/v1/version/latest"); }, 30s)) << "waited for the update check";
    }
}

}  // namespace
}  // namespace melko
