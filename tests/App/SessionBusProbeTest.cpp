// The session bus probe against real sockets: the test run's own bus answers, a
// socket that listens and stops answering at any step of the handshake is silent
// within the bound, and an address where nothing listens, a bus that refuses or
// closes, or an address of another transport, is no bus at all.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "App/SessionBusProbe.h"
#include "common/TestSupport.h"

namespace melko {
namespace {

using namespace std::chrono_literals;

// What a fake bus says: one answer to each thing the client sends, then it
// closes the connection, or keeps it open and says nothing more.
struct Script {
    std::vector<std::string> answers;
    bool hangAfter = false;
};

// A listening Unix socket at `path` (abstract when it starts with '@'); when a
// script is given, a thread accepts one connection and plays it.
class Listener {
public:
    Listener(const std::string& path, std::optional<Script> script) {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const bool abstract = path.starts_with('@');
        const std::string name = abstract ? path.substr(1) : path;
        std::copy(name.begin(), name.end(), address.sun_path + (abstract ? 1 : 0));
        const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + name.size() + 1);
        if (!abstract) m_path = path;
        m_ok = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
               ::listen(m_fd, 8) == 0;
        if (m_ok && script)
            m_answering = std::thread([fd = m_fd, script = *script] {
                const int client = ::accept(fd, nullptr, nullptr);
                if (client < 0) return;
                char heard[4096];
                for (const std::string& answer : script.answers) {
                    if (::recv(client, heard, sizeof(heard), 0) <= 0) break;
                    ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
                }
                // Hanging: reads on without a word until the client gives up.
                while (script.hangAfter && ::recv(client, heard, sizeof(heard), 0) > 0) {
                }
                ::close(client);
            });
    }
    ~Listener() {
        if (m_fd >= 0) ::shutdown(m_fd, SHUT_RDWR);
        if (m_answering.joinable()) m_answering.join();
        if (m_fd >= 0) ::close(m_fd);
        if (!m_path.empty()) ::unlink(m_path.c_str());
    }
    bool ok() const { return m_ok; }

private:
    int m_fd = -1;
    bool m_ok = false;
    std::string m_path;
    std::thread m_answering;
};

TEST(SessionBusProbe, AnswersSilenceAndAbsence) {
    const std::string folder = test::home().toStdString();
    const std::string ok = "OK 0123456789abcdef0123456789abcdef\r\n";
    // The first bytes of a method return: little-endian, type 2.
    const std::string methodReturn("l\x02\x01\x01\0\0\0\0\x01\0\0\0\0\0\0\0", 16);
    Listener silent(folder + "/silent", std::nullopt);
    Listener answering(folder + "/answering", Script{{ok, methodReturn}});
    Listener halfway(folder + "/halfway", Script{{ok}, true});
    Listener closesAfterAuth(folder + "/closes", Script{{ok}});
    Listener rejecting(folder + "/rejecting", Script{{"REJECTED EXTERNAL\r\n"}, true});
    Listener hangsAfterAccepting(folder + "/accepting", Script{{}, true});
    const std::string abstractName = "melko-probe-" + std::to_string(::getpid());
    Listener abstractSilent("@" + abstractName, std::nullopt);
    ASSERT_TRUE(silent.ok() && answering.ok() && halfway.ok() && closesAfterAuth.ok() && rejecting.ok() &&
                hangsAfterAccepting.ok() && abstractSilent.ok());

    struct Case {
        const char* name;
        QByteArray address;
        SessionBusState state;
    };
    const std::vector<Case> cases = {
        {"a bus that goes through the whole handshake", QByteArray("unix:path=") + (folder + "/answering").c_str(),
         SessionBusState::answers},
        {"a bus that answers the authentication, then never the Hello call",
         QByteArray("unix:path=") + (folder + "/halfway").c_str(), SessionBusState::silent},
        {"a bus that takes the connection and never answers its first line",
         QByteArray("unix:path=") + (folder + "/accepting").c_str(), SessionBusState::silent},
        {"a bus that closes after the authentication", QByteArray("unix:path=") + (folder + "/closes").c_str(),
         SessionBusState::absent},
        {"a bus that refuses us", QByteArray("unix:path=") + (folder + "/rejecting").c_str(), SessionBusState::absent},
        {"a bus that listens and never answers", QByteArray("unix:path=") + (folder + "/silent").c_str(),
         SessionBusState::silent},
        {"the same by its abstract name, after a transport we do not speak",
         QByteArray("tcp:host=127.0.0.1,port=1;unix:abstract=") + abstractName.c_str() + ",guid=0",
         SessionBusState::silent},
        {"a path with escapes",
         QByteArray("unix:path=") + QByteArray((folder + "/silent").c_str()).toPercentEncoding("/"),
         SessionBusState::silent},
        {"nothing listens there", QByteArray("unix:path=") + (folder + "/none").c_str(), SessionBusState::absent},
        {"the address a silent bus is replaced by", noSessionBusAddress, SessionBusState::absent},
        {"no socket address at all", "tcp:host=127.0.0.1,port=1", SessionBusState::absent},
        {"empty", "", SessionBusState::absent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(probeSessionBus(c.address, 300ms), c.state);
        EXPECT_LT(clock.elapsed(), 5000) << "the probe outlasted its bound";
    }

    // The test run's own private bus answers.
    if (!qgetenv("DBUS_SESSION_BUS_ADDRESS").isEmpty()) {
        EXPECT_EQ(probeSessionBus(sessionBusAddress(), 5s), SessionBusState::answers);
    }
}

}  // namespace
}  // namespace melko
