#include "Analyzer/SpectrumDatagramBroker.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <QMetaObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <fmt/format.h>

#include "Analyzer/BrokerFraming.h"
#include "Support/Log.h"

namespace melko {

struct SpectrumDatagramBroker::Counters {
    std::atomic<std::uint64_t> published{0}, accepted{0}, dropped{0};
    std::atomic<int> subscribers{0};
};

// Lives on the broker's thread: the listening server and its subscribers.
class SpectrumDatagramBroker::Server : public QObject {
public:
    explicit Server(std::shared_ptr<Counters> counters) : m_counters(std::move(counters)) {}

    ~Server() override { closeAll(); }

    bool listen(int fd) {
        m_server = new QTcpServer(this);
        if (!m_server->setSocketDescriptor(fd)) return false;
        QObject::connect(m_server, &QTcpServer::newConnection, this, [this] { acceptClients(); });
        return true;
    }

    void send(const QByteArray& frame) {
        const auto clients = m_clients;
        for (QTcpSocket* client : clients) {
            if (client->bytesToWrite() + frame.size() > maxPendingBytesPerSubscriber ||
                client->write(frame) != frame.size())
                drop(client);
        }
    }

    void closeAll() {
        if (m_server) m_server->close();
        const auto clients = m_clients;
        for (QTcpSocket* client : clients) {
            m_clients.removeAll(client);
            client->abort();
            client->deleteLater();
        }
        m_counters->subscribers = 0;
    }

private:
    void acceptClients() {
        while (QTcpSocket* client = m_server->nextPendingConnection()) {
            client->setParent(this);
            const qint64 written =
                client->write(BrokerFraming::greeting.data(), static_cast<qint64>(BrokerFraming::greeting.size()));
            if (written != static_cast<qint64>(BrokerFraming::greeting.size())) {
                client->abort();
                client->deleteLater();
                continue;
            }
            m_clients.append(client);
            ++m_counters->accepted;
            m_counters->subscribers = static_cast<int>(m_clients.size());
            // Subscribers never speak; whatever they send is discarded.
            QObject::connect(client, &QTcpSocket::readyRead, client, [client] { client->readAll(); });
            QPointer<QTcpSocket> guard(client);
            QObject::connect(client, &QTcpSocket::disconnected, this, [this, guard] {
                if (guard) forget(guard);
            });
            QObject::connect(client, &QTcpSocket::errorOccurred, this, [this, guard] {
                if (guard) drop(guard);
            });
        }
    }

    void drop(QTcpSocket* client) {
        if (!m_clients.contains(client)) return;
        ++m_counters->dropped;
        forget(client);
        client->abort();
    }

    void forget(QTcpSocket* client) {
        if (m_clients.removeAll(client) > 0) client->deleteLater();
        m_counters->subscribers = static_cast<int>(m_clients.size());
    }

    std::shared_ptr<Counters> m_counters;
    QTcpServer* m_server = nullptr;
    QList<QTcpSocket*> m_clients;
};

SpectrumDatagramBroker::SpectrumDatagramBroker(std::uint16_t port)
    : m_port(port), m_counters(std::make_shared<Counters>()) {}

SpectrumDatagramBroker::~SpectrumDatagramBroker() {
    stop();
}

bool SpectrumDatagramBroker::start() {
    if (m_running) return true;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        m_lastStartError = fmt::format("Failed to create analyzer broker socket: errno {}", errno);
        return false;
    }
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(m_port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        m_lastStartError =
            fmt::format("Failed to bind analyzer broker on 127.0.0.1:{}: {}", m_port, std::strerror(errno));
        ::close(fd);
        return false;
    }
    if (::listen(fd, 128) != 0) {
        m_lastStartError = fmt::format("Failed to listen on analyzer broker port {}: {}", m_port, std::strerror(errno));
        ::close(fd);
        return false;
    }
    m_thread = std::make_unique<QThread>();
    m_thread->setObjectName(QStringLiteral("app.melko.spectrum.broker"));
    m_server = new Server(m_counters);
    m_server->moveToThread(m_thread.get());
    m_thread->start();
    bool listening = false;
    QMetaObject::invokeMethod(
        m_server, [server = m_server, fd, &listening] { listening = server->listen(fd); },
        Qt::BlockingQueuedConnection);
    if (!listening) {
        m_lastStartError = fmt::format("Failed to listen on analyzer broker port {}: socket not accepted", m_port);
        ::close(fd);
        stop();
        return false;
    }
    m_running = true;
    m_lastStartError.reset();
    qCInfo(lcAnalyzerBroker, "Analyzer broker listening on 127.0.0.1:%hu", m_port);
    return true;
}

void SpectrumDatagramBroker::publish(std::string_view datagram) {
    if (!m_running || !m_server) return;
    const std::string frame = BrokerFraming::encodeFrame(datagram);
    if (frame.empty()) return;
    QByteArray bytes(frame.data(), static_cast<qsizetype>(frame.size()));
    ++m_counters->published;
    QMetaObject::invokeMethod(
        m_server, [server = m_server, bytes] { server->send(bytes); }, Qt::QueuedConnection);
}

void SpectrumDatagramBroker::stop() {
    m_running = false;
    if (m_thread) {
        if (m_server) {
            QMetaObject::invokeMethod(
                m_server, [server = m_server] { delete server; }, Qt::BlockingQueuedConnection);
            m_server = nullptr;
        }
        m_thread->quit();
        m_thread->wait();
        m_thread.reset();
    }
}

SpectrumDatagramBroker::Stats SpectrumDatagramBroker::stats() const {
    Stats s;
    s.published = m_counters->published;
    s.subscribersAccepted = m_counters->accepted;
    s.subscribersDropped = m_counters->dropped;
    s.subscribers = m_counters->subscribers;
    return s;
}

}  // namespace melko
