#pragma once
// A stand-in for the desktop session bus on a real socket: a Unix socket at a path
// or under an abstract name, or TCP on 127.0.0.1 at an ephemeral port. It plays a
// script on every connection: the bytes it wants first (a nonce), then one answer
// to each thing the client sends, then it closes the connection, or keeps it open
// and says nothing more. One that does not accept leaves connections waiting in its
// backlog, as a stopped bus daemon does.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QByteArray>

namespace melko::test {

class FakeSessionBus {
public:
    enum class Transport { path, abstract, tcp };
    struct Script {
        std::vector<std::string> answers;
        bool hangAfter = false;
        bool accepts = true;
        std::string wantedFirst;  // a connection that does not start with these bytes is closed
    };

    // `name`: the socket's path, or its abstract name; for TCP the IPv4 address it
    // listens on, 127.0.0.1 when empty.
    FakeSessionBus(Transport transport, const std::string& name, Script script)
        : m_transport(transport), m_name(name), m_script(std::move(script)) {
        m_listening = ::socket(transport == Transport::tcp ? AF_INET : AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_listening < 0) return;
        if (transport == Transport::tcp) {
            if (m_name.empty()) m_name = "127.0.0.1";
            sockaddr_in address{};
            address.sin_family = AF_INET;
            if (::inet_pton(AF_INET, m_name.c_str(), &address.sin_addr) != 1) return;
            socklen_t length = sizeof(address);
            if (::bind(m_listening, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
                ::getsockname(m_listening, reinterpret_cast<sockaddr*>(&address), &length) != 0)
                return;
            m_port = ntohs(address.sin_port);
        } else {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const std::size_t offset = transport == Transport::abstract ? 1 : 0;
            if (name.size() + offset >= sizeof(address.sun_path)) return;
            std::copy(name.begin(), name.end(), address.sun_path + offset);
            // The path's closing NUL, or the abstract name's leading one.
            const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + name.size() + 1);
            if (::bind(m_listening, reinterpret_cast<const sockaddr*>(&address), length) != 0) return;
        }
        if (::listen(m_listening, 64) != 0) return;
        m_ok = true;
        if (m_script.accepts) m_accepting = std::thread([this] { accept(); });
    }
    ~FakeSessionBus() {
        release();
        if (m_transport == Transport::path) ::unlink(m_name.c_str());
    }
    FakeSessionBus(const FakeSessionBus&) = delete;
    FakeSessionBus& operator=(const FakeSessionBus&) = delete;

    bool ok() const { return m_ok; }

    QByteArray address() const {
        switch (m_transport) {
        case Transport::path: return QByteArray("unix:path=") + m_name.c_str();
        case Transport::abstract: return QByteArray("unix:abstract=") + m_name.c_str();
        case Transport::tcp: return "tcp:host=" + QByteArray(m_name.c_str()) + ",port=" + QByteArray::number(m_port);
        }
        return {};
    }

    // Ends every connection and stops listening: a client still waiting sees the end.
    void release() {
        if (m_listening < 0) return;
        ::shutdown(m_listening, SHUT_RDWR);  // ends the accept
        if (m_accepting.joinable()) m_accepting.join();
        {
            const std::lock_guard guard(m_lock);
            for (int client : m_clients) ::shutdown(client, SHUT_RDWR);
        }
        for (std::thread& playing : m_playing) playing.join();
        for (int client : m_clients) ::close(client);
        ::close(m_listening);
        m_listening = -1;
    }

private:
    void accept() {
        for (;;) {
            const int client = ::accept4(m_listening, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return;
            const std::lock_guard guard(m_lock);
            m_clients.push_back(client);
            m_playing.emplace_back([this, client] { play(client); });
        }
    }

    void play(int client) const {
        char heard[4096];
        std::string first;
        while (first.size() < m_script.wantedFirst.size()) {
            const ssize_t read = ::recv(client, heard, sizeof(heard), 0);
            if (read <= 0) return;
            first.append(heard, std::size_t(read));
        }
        if (!first.starts_with(m_script.wantedFirst)) {
            ::shutdown(client, SHUT_RDWR);
            return;
        }
        bool heardFirst = first.size() > m_script.wantedFirst.size();  // the rest is the client's first message
        for (const std::string& answer : m_script.answers) {
            if (!heardFirst && ::recv(client, heard, sizeof(heard), 0) <= 0) return;
            heardFirst = false;
            ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
        }
        // Hanging: reads on without a word until the client gives up or the bus is released.
        while (m_script.hangAfter && ::recv(client, heard, sizeof(heard), 0) > 0) {
        }
        ::shutdown(client, SHUT_RDWR);
    }

    Transport m_transport;
    std::string m_name;
    Script m_script;
    int m_listening = -1;
    quint16 m_port = 0;
    bool m_ok = false;
    std::thread m_accepting;
    std::mutex m_lock;
    std::vector<int> m_clients;          // closed once released
    std::vector<std::thread> m_playing;  // one a connection
};

// What a bus says to the authentication it takes.
inline const std::string busAuthenticationOk = "OK 0123456789abcdef0123456789abcdef\r\n";

}  // namespace melko::test
