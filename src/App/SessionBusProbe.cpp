#include "App/SessionBusProbe.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <optional>

#include <QFileInfo>
#include <QScopeGuard>

#include "Support/Log.h"

namespace melko {

namespace {

// The socket an address names; none for other transports.
std::optional<sockaddr_un> unixSocketOf(const QByteArray& address, socklen_t* length) {
    for (const QByteArray& entry : address.split(';')) {
        if (!entry.startsWith("unix:")) continue;
        for (const QByteArray& pair : entry.mid(5).split(',')) {
            const qsizetype equals = pair.indexOf('=');
            if (equals < 0) continue;
            const QByteArray key = pair.left(equals);
            if (key != "path" && key != "abstract") continue;
            const QByteArray value = QByteArray::fromPercentEncoding(pair.mid(equals + 1));
            sockaddr_un socketAddress{};
            socketAddress.sun_family = AF_UNIX;
            const bool abstract = key == "abstract";
            const std::size_t offset = abstract ? 1 : 0;  // an abstract name starts with a NUL
            if (value.isEmpty() || std::size_t(value.size()) + offset >= sizeof(socketAddress.sun_path)) continue;
            std::copy(value.begin(), value.end(), socketAddress.sun_path + offset);
            *length =
                socklen_t(offsetof(sockaddr_un, sun_path) + offset + std::size_t(value.size()) + (abstract ? 0 : 1));
            return socketAddress;
        }
    }
    return std::nullopt;
}

// Waits for `events` on `fd` until `deadline`; false on time-out or error.
bool waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd waiting{fd, events, 0};
        const int ready = ::poll(&waiting, 1, int(left.count()));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

}  // namespace

SessionBusState probeSessionBus(const QByteArray& address, std::chrono::milliseconds bound) {
    socklen_t length = 0;
    const std::optional<sockaddr_un> socketAddress = unixSocketOf(address, &length);
    if (!socketAddress) return SessionBusState::absent;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return SessionBusState::absent;
    const auto closing = qScopeGuard([fd] { ::close(fd); });
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*socketAddress), length) != 0) {
        // A listener whose queue is full takes the connection later, if ever.
        if (errno != EAGAIN && errno != EINPROGRESS) return SessionBusState::absent;
        if (!waitFor(fd, POLLOUT, deadline)) return SessionBusState::silent;
        int error = 0;
        socklen_t size = sizeof(error);
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return SessionBusState::absent;
    }
    // The handshake's first line: a NUL byte, then the external authentication by
    // our user id in hexadecimal digits of its decimal text. Any answer will do.
    QByteArray hello("\0AUTH EXTERNAL ", 15);
    hello += QByteArray::number(qulonglong(::getuid())).toHex() + "\r\n";
    if (::send(fd, hello.constData(), std::size_t(hello.size()), MSG_NOSIGNAL) != hello.size())
        return SessionBusState::absent;
    if (!waitFor(fd, POLLIN, deadline)) return SessionBusState::silent;
    char answer[64];
    const ssize_t read = ::recv(fd, answer, sizeof(answer), 0);
    return read > 0 ? SessionBusState::answers : SessionBusState::absent;
}

QByteArray sessionBusAddress() {
    const QByteArray named = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (!named.isEmpty()) return named;
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.isEmpty() || !QFileInfo::exists(QString::fromLocal8Bit(runtime + "/bus"))) return {};
    return "unix:path=" + runtime + "/bus";
}

void goWithoutASilentSessionBus(std::chrono::milliseconds bound) {
    const QByteArray address = sessionBusAddress();
    if (address.isEmpty() || probeSessionBus(address, bound) != SessionBusState::silent) return;
    qputenv("DBUS_SESSION_BUS_ADDRESS", noSessionBusAddress);
    qCWarning(lcApp, "The desktop session bus does not answer; Melko runs without it (no accessibility bridge, "
                     "global menu or keychain)");
}

}  // namespace melko
