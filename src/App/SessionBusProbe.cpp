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
#include <QtEndian>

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

// Reads into `buffer` until `complete` holds for it; false when the peer closed
// or failed, none on time-out.
template <typename Complete>
std::optional<bool> readUntil(int fd, QByteArray& buffer, Complete complete,
                              std::chrono::steady_clock::time_point deadline) {
    while (!complete(buffer)) {
        if (buffer.size() > 4096) return false;  // no handshake line is this long
        if (!waitFor(fd, POLLIN, deadline)) return std::nullopt;
        char bytes[512];
        const ssize_t read = ::recv(fd, bytes, sizeof(bytes), 0);
        if (read == 0 || (read < 0 && errno != EINTR && errno != EAGAIN)) return false;
        if (read > 0) buffer.append(bytes, read);
    }
    return true;
}

bool sendAll(int fd, const QByteArray& bytes) {
    return ::send(fd, bytes.constData(), std::size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
}

// The bus's own "Hello" call, which every client makes first and which the bus
// answers with the client's name: a little-endian method call without a body.
QByteArray helloCall() {
    QByteArray message("l\x01\x00\x01", 4);  // byte order, method call, no flags, protocol 1
    const auto pad = [&message](int alignment) {
        while (message.size() % alignment) message.append('\0');
    };
    const auto number = [&message, &pad](quint32 value) {
        pad(4);
        char bytes[4];
        qToLittleEndian(value, bytes);
        message.append(bytes, 4);
    };
    number(0);  // body length
    number(1);  // serial
    number(0);  // length of the header fields, set below
    const qsizetype fieldsStart = message.size();
    const auto field = [&](char code, char type, const QByteArray& value) {
        pad(8);
        message.append(code);
        message.append('\x01');
        message.append(type);
        message.append('\0');
        number(quint32(value.size()));
        message.append(value);
        message.append('\0');
    };
    field(1, 'o', "/org/freedesktop/DBus");  // path
    field(6, 's', "org.freedesktop.DBus");   // destination
    field(2, 's', "org.freedesktop.DBus");   // interface
    field(3, 's', "Hello");                  // member
    qToLittleEndian(quint32(message.size() - fieldsStart), message.data() + fieldsStart - 4);
    pad(8);
    return message;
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
    // The whole handshake a client goes through before its first call returns: a
    // NUL byte and the external authentication by our user id (hexadecimal digits
    // of its decimal text), answered "OK <guid>"; then "BEGIN" and the Hello call,
    // answered by a method return. A bus that stops at any step is silent; one
    // that closes or refuses fails its clients at once.
    QByteArray hello("\0AUTH EXTERNAL ", 15);
    hello += QByteArray::number(qulonglong(::getuid())).toHex() + "\r\n";
    if (!sendAll(fd, hello)) return SessionBusState::absent;
    QByteArray answer;
    const auto line = readUntil(
        fd, answer, [](const QByteArray& read) { return read.contains("\r\n"); }, deadline);
    if (!line) return SessionBusState::silent;
    if (!*line || !answer.startsWith("OK ")) return SessionBusState::absent;
    if (!sendAll(fd, QByteArray("BEGIN\r\n") + helloCall())) return SessionBusState::absent;
    QByteArray reply;
    const auto header = readUntil(
        fd, reply, [](const QByteArray& read) { return read.size() >= 2; }, deadline);
    if (!header) return SessionBusState::silent;
    constexpr char methodReturn = 2;
    const bool returned = *header && (reply[0] == 'l' || reply[0] == 'B') && reply[1] == methodReturn;
    return returned ? SessionBusState::answers : SessionBusState::absent;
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
