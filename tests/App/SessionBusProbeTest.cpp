// The session bus probe against real sockets: the test run's own bus answers, a
// bus that listens and stops answering at any step of the handshake is silent
// within the bound (over a Unix socket or TCP, found anywhere in a list of
// addresses), and an address where nothing listens, a bus that refuses or closes,
// or an address the clients cannot connect to, is no bus at all.

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include <functional>
#include <future>
#include <ostream>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include <QFile>

#include "App/SessionBusProbe.h"
#include "FakeSessionBus.h"
#include "common/TestSupport.h"

namespace melko {

void PrintTo(SessionBusState state, std::ostream* out) {
    constexpr const char* names[] = {"absent", "answers", "silent", "notTried"};
    *out << names[static_cast<int>(state)];
}

namespace {

using namespace std::chrono_literals;
using test::FakeSessionBus;
using Transport = FakeSessionBus::Transport;

// The first bytes of a method return, little-endian: its fixed header with no
// fields and no body (a whole message), and one that announces 8 bytes of fields
// and a 12-byte body, then the rest of it.
const std::string wholeEmptyReturn("l\x02\x01\x01\0\0\0\0\x01\0\0\0\0\0\0\0", 16);
const std::string returnHeader("l\x02\x01\x01\x0c\0\0\0\x01\0\0\0\x08\0\0\0", 16);
const std::string returnRest("\x05\x01u\0\x01\0\0\0\x07\0\0\0:1.4242\0", 20);

// Runs the probe on a thread of its own and gives it `limit` to return. A probe
// that waits past it has a step without a bound: the case fails by its name, and
// the buses are released so that the probe sees the end and returns.
std::optional<SessionBusState> probeWithin(const QByteArray& address, std::chrono::milliseconds bound,
                                           std::chrono::seconds limit, const std::function<void()>& releaseBuses) {
    auto result = std::make_shared<std::promise<SessionBusState>>();
    std::future<SessionBusState> answer = result->get_future();
    std::thread([result, address, bound] { result->set_value(probeSessionBus(address, bound)); }).detach();
    if (answer.wait_for(limit) == std::future_status::ready) return answer.get();
    ADD_FAILURE() << "the probe did not return within " << limit.count() << " s (its bound is " << bound.count()
                  << " ms): one of its steps waits without a bound";
    releaseBuses();
    if (answer.wait_for(10s) == std::future_status::ready) answer.get();
    return std::nullopt;
}

TEST(SessionBusProbe, AnswersSilenceAndAbsence) {
    const std::string folder = test::home().toStdString();
    const std::string abstractName = "melko-probe-" + std::to_string(::getpid());
    const std::string runtimeBus = qgetenv("XDG_RUNTIME_DIR").toStdString() + "/bus";
    const std::string nonce = "0123456789abcdef";
    const QByteArray nonceFile = (folder + "/nonce").c_str();
    {
        QFile file(QString::fromUtf8(nonceFile));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(nonce.data(), 16) == 16);
    }
    using Script = FakeSessionBus::Script;
    const std::string& ok = test::busAuthenticationOk;
    std::vector<std::unique_ptr<FakeSessionBus>> buses;
    const auto bus = [&](Transport transport, const std::string& name, Script script) {
        buses.push_back(std::make_unique<FakeSessionBus>(transport, name, std::move(script)));
        EXPECT_TRUE(buses.back()->ok()) << name;
        return buses.back()->address();
    };
    const auto path = [&](const char* name, Script script) {
        return bus(Transport::path, folder + "/" + name, std::move(script));
    };
    const auto tcp = [&](Script script) { return bus(Transport::tcp, {}, std::move(script)); };

    const QByteArray answering = path("answering", {{ok, returnHeader + returnRest}});
    const QByteArray silentTcp = tcp({{}, true, false});
    const QByteArray nothing = QByteArray("unix:path=") + (folder + "/none").c_str();
    bus(Transport::path, runtimeBus, {{}, true});
    struct Case {
        const char* name;
        QByteArray address;
        SessionBusState state;
    };
    const std::vector<Case> cases = {
        {"a bus that goes through the whole handshake", answering, SessionBusState::answers},
        {"a reply that is its fixed header alone", path("empty-return", {{ok, wholeEmptyReturn}}),
         SessionBusState::answers},
        {"a bus that answers the authentication, then never the Hello call", path("halfway", {{ok}, true}),
         SessionBusState::silent},
        {"a bus that sends the first two bytes of its reply and hangs",
         path("two-bytes", {{ok, returnHeader.substr(0, 2)}, true}), SessionBusState::silent},
        {"a bus that sends the reply's fixed header, not its fields and body",
         path("header-only", {{ok, returnHeader}, true}), SessionBusState::silent},
        {"a bus that takes the connection and never answers its first line", path("accepting", {{}, true}),
         SessionBusState::silent},
        {"a bus that closes after the authentication", path("closes", {{ok}}), SessionBusState::absent},
        {"a bus that refuses us", path("rejecting", {{"REJECTED EXTERNAL\r\n"}, true}), SessionBusState::absent},
        {"a bus that replies with an error", path("error", {{ok, "l\x03" + wholeEmptyReturn.substr(2)}}),
         SessionBusState::absent},
        {"a bus that listens and never accepts", path("silent", {{}, false, false}), SessionBusState::silent},
        {"a TCP bus that takes the connection and never answers", tcp({{}, true}), SessionBusState::silent},
        {"a TCP bus that never accepts", silentTcp, SessionBusState::silent},
        {"a TCP bus that goes through the whole handshake", tcp({{ok, wholeEmptyReturn}}), SessionBusState::answers},
        {"a TCP bus by name and family", tcp({{}, true}).replace("127.0.0.1", "localhost") + ",family=ipv4",
         SessionBusState::silent},
        {"a nonce-TCP bus, given its nonce first",
         tcp({{ok, wholeEmptyReturn}, false, true, nonce}).replace("tcp:", "nonce-tcp:") + ",noncefile=" + nonceFile,
         SessionBusState::answers},
        {"a nonce-TCP bus without its nonce file", tcp({{}, true}).replace("tcp:", "nonce-tcp:"),
         SessionBusState::absent},
        {"an abstract name after an address where nothing listens",
         nothing + ";" + bus(Transport::abstract, abstractName, {{}, false, false}) + ",guid=0",
         SessionBusState::silent},
        {"a TCP bus after a refused TCP address and a listening form",
         "tcp:host=127.0.0.1,port=1;unix:tmpdir=/tmp;" + silentTcp, SessionBusState::silent},
        {"the first address that takes the connection is the bus", answering + ";" + silentTcp,
         SessionBusState::answers},
        {"the runtime folder's bus", "unix:runtime=yes", SessionBusState::silent},
        {"a path with escapes",
         QByteArray("unix:path=") + QByteArray((folder + "/accepting").c_str()).toPercentEncoding("/"),
         SessionBusState::silent},
        {"an address that starts a program to find the bus", nothing + ";autolaunch:", SessionBusState::notTried},
        {"an address that starts a program to be the bus", "unixexec:path=/bin/false", SessionBusState::notTried},
        {"nothing listens there", nothing, SessionBusState::absent},
        {"the address a silent bus is replaced by", noSessionBusAddress, SessionBusState::absent},
        {"only refused and unknown transports", "tcp:host=127.0.0.1,port=1;carrier-pigeon:loft=1",
         SessionBusState::absent},
        {"empty", "", SessionBusState::absent},
    };
    const auto releaseAll = [&] {
        for (auto& b : buses) b->release();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<SessionBusState> state = probeWithin(c.address, 300ms, 5s, releaseAll);
        if (!state) break;  // the buses are gone
        EXPECT_EQ(*state, c.state) << c.address.toStdString();
    }

    // The test run's own private bus answers.
    if (!qgetenv("DBUS_SESSION_BUS_ADDRESS").isEmpty()) {
        EXPECT_EQ(probeWithin(sessionBusAddress(), 5000ms, 10s, [] {}), SessionBusState::answers);
    }
}

// Runs inside SessionBusProbe.EveryAddressOfATcpHostIsTried, in a network of its
// own where the host's first address (127.0.0.1) refuses and the bus listens on
// its second (127.0.0.2).
TEST(SessionBusProbeOnAHostOfTwoAddresses, TheSecondAddressIsTheBus) {
    if (qEnvironmentVariableIsEmpty("MELKO_BUS_HOSTS_PROBE"))
        GTEST_SKIP() << "runs inside SessionBusProbe.EveryAddressOfATcpHostIsTried";
    ASSERT_TRUE(test::bringUpLoopback()) << "the loopback of the test's network";
    const QByteArray host = qgetenv("MELKO_BUS_HOSTS_PROBE");
    FakeSessionBus silent(Transport::tcp, "127.0.0.2", {{}, true});
    ASSERT_TRUE(silent.ok());
    FakeSessionBus answering(Transport::tcp, "127.0.0.2", {{test::busAuthenticationOk, wholeEmptyReturn}});
    ASSERT_TRUE(answering.ok());
    const auto byName = [&](const FakeSessionBus& bus) { return bus.address().replace("127.0.0.2", host); };
    const auto releaseAll = [&] {
        silent.release();
        answering.release();
    };
    EXPECT_EQ(probeWithin(byName(silent), 300ms, 5s, releaseAll), SessionBusState::silent);
    EXPECT_EQ(probeWithin(byName(answering), 2000ms, 5s, releaseAll), SessionBusState::answers);
}

// A "tcp:" bus whose host name resolves to several addresses is reached at any of
// them, as the clients go through them in turn: the first refusing is no reason to
// take the bus for absent. The name is the test's own, in a hosts file of its own.
TEST(SessionBusProbe, EveryAddressOfATcpHostIsTried) {
    const QString hosts = test::home() + QStringLiteral("/hosts");
    {
        QFile file(hosts);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("127.0.0.1 melko-bus.test\n127.0.0.2 melko-bus.test\n");
    }
    const test::Probe probe = test::runProbeInNamespaces(
        QStringLiteral("SessionBusProbeOnAHostOfTwoAddresses.TheSecondAddressIsTheBus"), "MELKO_BUS_HOSTS_PROBE",
        QStringLiteral("melko-bus.test"),
        {QStringLiteral("--user"), QStringLiteral("--map-root-user"), QStringLiteral("--mount"),
         QStringLiteral("--net")},
        QStringLiteral("mount --bind \"$1\" /etc/hosts || exit 3"), {hosts}, std::chrono::seconds(60));
    if (!probe.started) GTEST_SKIP() << "this machine makes no namespaces for this user: " << probe.output;
    ASSERT_TRUE(probe.ended) << "waited 60 s for the probe in its own network\n" << probe.output;
    EXPECT_TRUE(probe.passed()) << probe.output;
}

}  // namespace
}  // namespace melko
