// The session bus probe against real sockets: the test run's own bus answers, a
// socket that listens and never answers is silent within the bound, and an
// address where nothing listens, or of another transport, is no bus at all.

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

// A listening Unix socket at `path` (abstract when it starts with '@'); when
// `answer` is given, a thread accepts one connection and writes it.
class Listener {
public:
    Listener(const std::string& path, std::optional<std::string> answer) {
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
        if (m_ok && answer)
            m_answering = std::thread([fd = m_fd, text = *answer] {
                const int client = ::accept(fd, nullptr, nullptr);
                if (client < 0) return;
                char hello[128];
                if (::recv(client, hello, sizeof(hello), 0) > 0) ::send(client, text.data(), text.size(), MSG_NOSIGNAL);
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
    Listener silent(folder + "/silent", std::nullopt);
    Listener answering(folder + "/answering", "OK 0123456789abcdef\r\n");
    const std::string abstractName = "melko-probe-" + std::to_string(::getpid());
    Listener abstractSilent("@" + abstractName, std::nullopt);
    ASSERT_TRUE(silent.ok() && answering.ok() && abstractSilent.ok());

    struct Case {
        const char* name;
        QByteArray address;
        SessionBusState state;
    };
    const std::vector<Case> cases = {
        {"a bus that answers", QByteArray("unix:path=") + (folder + "/answering").c_str(), SessionBusState::answers},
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
