/*
 * Connects to a local port, looks up the user behind the listener through the connected socket,
 * and turns a different user into a refusal text or an exception. The throwing function wraps the
 * one that returns text, which in turn probes each loopback address the URL can mean, one after
 * another. The probe connection itself carries no data and is dropped at once.
 */
#include "Networking/LoopbackService.h"

#include <vector>

#include <unistd.h>

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

#include "Support/Clock.h"
#include "Support/Trigger.h"

namespace melko {

QCoro::Task<LoopbackPortProbe> probeLoopbackPort(QHostAddress address, quint16 port, LoopbackPeerLookup lookup) {
    LoopbackPortProbe probe;
    QTcpSocket socket;
    Trigger answered;
    // Connection, error and time-out all fire the same trigger, so the wait ends with whichever
    // comes first and the socket's state tells the outcome. The handlers are in place before
    // connecting so that no early signal is missed.
    QObject::connect(&socket, &QTcpSocket::connected, answered.context(), [&answered] { answered.fire(); });
    QObject::connect(&socket, &QTcpSocket::errorOccurred, answered.context(), [&answered] { answered.fire(); });
    QTimer::singleShot(Clock::current().realInterval(std::chrono::seconds(1)), answered.context(),
                       [&answered] { answered.fire(); });
    socket.connectToHost(address, port);
    co_await answered;
    probe.open = socket.state() == QAbstractSocket::ConnectedState;
    if (probe.open) {
        const int fd = static_cast<int>(socket.socketDescriptor());
        const LoopbackPeer holder = lookup ? lookup(fd) : LoopbackPeers().listenerOf(fd);
        // otherUser is filled only for a holder identified as a user other than this process's
        // effective one.
        if (holder.kind == LoopbackPeer::Kind::user && holder.user != ::geteuid()) probe.otherUser = holder.user;
    }
    // Comes after the lookup, which needs the descriptor of a live connection.
    socket.abort();
    co_return probe;
}

QCoro::Task<std::optional<std::string>> foreignLocalService(QUrl url, std::string what, LoopbackPeerLookup lookup) {
    std::optional<std::string> refusal;
    const QString host = url.host();
    const int defaultPort = url.scheme() == QLatin1String("https") ? 443 : 80;
    const auto port = static_cast<quint16>(url.port(defaultPort));
    // "localhost" may be reached on either loopback address: both are asked.
    std::vector<QHostAddress> addresses;
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        addresses = {QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHostIPv6)};
    } else if (const QHostAddress address(host); address.isLoopback()) {
        addresses = {address};
    }
    for (const QHostAddress& address : addresses) {
        const LoopbackPortProbe probe = co_await probeLoopbackPort(address, port, lookup);
        const std::optional<uid_t> other = probe.otherUser;
        if (!other) continue;
        // User name and password are cut from the URL so that they do not end up in the message.
        refusal = what + " at " + url.toString(QUrl::RemoveUserInfo).toStdString() +
                  " is served by a program of another user (uid " + std::to_string(*other) +
                  "); Melko sends it nothing";
        break;
    }
    co_return refusal;
}

QCoro::Task<void> refuseForeignLocalService(QUrl url, std::string what) {
    const std::optional<std::string> refusal = co_await foreignLocalService(std::move(url), std::move(what));
    if (refusal) throw ForeignListenerError(*refusal);
}

}  // namespace melko
