#include "App/SessionBusProbe.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include "Support/Descriptor.h"
#include "Support/Log.h"

namespace melko {

namespace {

using SteadyClock = std::chrono::steady_clock;

// One entry of a bus address: its transport and its keys, unescaped.
struct AddressEntry {
    QByteArray transport;
    std::map<QByteArray, QByteArray> keys;

    bool has(const char* key) const { return keys.count(key) > 0; }
    QByteArray value(const char* key) const {
        const auto it = keys.find(key);
        return it == keys.end() ? QByteArray() : it->second;
    }
};

std::vector<AddressEntry> entriesOf(const QByteArray& address) {
    std::vector<AddressEntry> entries;
    for (const QByteArray& text : address.split(';')) {
        const qsizetype colon = text.indexOf(':');
        if (colon <= 0) continue;
        AddressEntry entry;
        entry.transport = text.left(colon);
        for (const QByteArray& pair : text.mid(colon + 1).split(',')) {
            const qsizetype equals = pair.indexOf('=');
            if (equals > 0) entry.keys[pair.left(equals)] = QByteArray::fromPercentEncoding(pair.mid(equals + 1));
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Where connecting to one socket address ended: a connection, a refusal (the
// clients go on to the next address), or still waiting when the time was up.
struct Connection {
    enum class Outcome { connected, refused, pending };
    Outcome outcome = Outcome::refused;
    UniqueFd socket;
};

Connection connectTo(const sockaddr* address, socklen_t length, SteadyClock::time_point deadline) {
    Connection result;
    UniqueFd socket(::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.get() < 0) return result;
    if (::connect(socket.get(), address, length) != 0) {
        if (errno == EAGAIN) {
            // A Unix listener whose queue is full: the clients' connection waits for room.
            for (;;) {
                if (SteadyClock::now() >= deadline) return {Connection::Outcome::pending, {}};
                ::usleep(10'000);
                if (::connect(socket.get(), address, length) == 0 || errno == EISCONN) break;
                if (errno != EAGAIN) return result;
            }
        } else {
            if (errno != EINPROGRESS) return result;
            if (!waitForDescriptor(socket.get(), POLLOUT, deadline)) return {Connection::Outcome::pending, {}};
            int error = 0;
            socklen_t size = sizeof(error);
            if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return result;
        }
    }
    return {Connection::Outcome::connected, std::move(socket)};
}

// The socket of a "unix:" entry: "path", "abstract", or "runtime=yes" (the runtime
// folder's "bus"); none for the listening forms ("dir", "tmpdir").
std::optional<std::pair<sockaddr_un, socklen_t>> unixSocketOf(const AddressEntry& entry) {
    QByteArray name;
    bool abstract = false;
    if (entry.has("path")) {
        name = entry.value("path");
    } else if (entry.has("abstract")) {
        name = entry.value("abstract");
        abstract = true;
    } else if (entry.value("runtime") == "yes") {
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        if (runtime.isEmpty()) return std::nullopt;
        name = runtime + "/bus";
    }
    sockaddr_un socketAddress{};
    socketAddress.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;  // an abstract name starts with a NUL
    if (name.isEmpty() || std::size_t(name.size()) + offset >= sizeof(socketAddress.sun_path)) return std::nullopt;
    std::copy(name.begin(), name.end(), socketAddress.sun_path + offset);
    const auto length =
        socklen_t(offsetof(sockaddr_un, sun_path) + offset + std::size_t(name.size()) + (abstract ? 0 : 1));
    return std::make_pair(socketAddress, length);
}

struct ResolvedAddress {
    sockaddr_storage address{};
    socklen_t length = 0;
};

// The addresses of a "tcp:" entry's host and port, in the resolver's order; none
// when the lookup has not ended by the deadline (it then ends on its own thread,
// unwatched). An empty list when the name does not resolve.
std::optional<std::vector<ResolvedAddress>> resolve(const QByteArray& host, const QByteArray& port, int family,
                                                    SteadyClock::time_point deadline) {
    struct Lookup {
        std::mutex lock;
        std::condition_variable ended;
        bool done = false;
        std::vector<ResolvedAddress> addresses;
    };
    auto lookup = std::make_shared<Lookup>();
    std::thread([lookup, host, port, family] {
        addrinfo hints{};
        hints.ai_family = family;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_ADDRCONFIG;
        addrinfo* found = nullptr;
        std::vector<ResolvedAddress> addresses;
        if (::getaddrinfo(host.constData(), port.constData(), &hints, &found) == 0) {
            for (const addrinfo* at = found; at; at = at->ai_next) {
                if (at->ai_addrlen > sizeof(sockaddr_storage)) continue;
                ResolvedAddress resolved;
                std::memcpy(&resolved.address, at->ai_addr, at->ai_addrlen);
                resolved.length = at->ai_addrlen;
                addresses.push_back(resolved);
            }
            ::freeaddrinfo(found);
        }
        const std::lock_guard guard(lookup->lock);
        lookup->addresses = std::move(addresses);
        lookup->done = true;
        lookup->ended.notify_all();
    }).detach();
    std::unique_lock guard(lookup->lock);
    if (!lookup->ended.wait_until(guard, deadline, [&] { return lookup->done; })) return std::nullopt;
    return std::move(lookup->addresses);
}

// Connects as the clients connect to one entry; a refusal also for an entry they
// cannot connect to (a malformed one, a listening form, an unknown transport). The
// nonce a "nonce-tcp:" bus wants first goes in `nonce`.
Connection connectToEntry(const AddressEntry& entry, SteadyClock::time_point deadline, QByteArray* nonce) {
    if (entry.transport == "unix") {
        const auto socketAddress = unixSocketOf(entry);
        if (!socketAddress) return {};
        return connectTo(reinterpret_cast<const sockaddr*>(&socketAddress->first), socketAddress->second, deadline);
    }
    if (entry.transport != "tcp" && entry.transport != "nonce-tcp") return {};
    if (entry.transport == "nonce-tcp") {
        QFile file(QString::fromLocal8Bit(entry.value("noncefile")));
        if (entry.value("noncefile").isEmpty() || !file.open(QIODevice::ReadOnly)) return {};
        *nonce = file.read(17);
        if (nonce->size() != 16) return {};
    }
    const QByteArray port = entry.value("port");
    if (port.isEmpty()) return {};
    const QByteArray family = entry.value("family");
    int addressFamily = AF_UNSPEC;
    if (family == "ipv4") addressFamily = AF_INET;
    else if (family == "ipv6") addressFamily = AF_INET6;
    else if (!family.isEmpty()) return {};
    const QByteArray host = entry.has("host") ? entry.value("host") : QByteArray("localhost");
    const auto addresses = resolve(host, port, addressFamily, deadline);
    if (!addresses) return {Connection::Outcome::pending, {}};
    for (const ResolvedAddress& resolved : *addresses) {
        Connection connection =
            connectTo(reinterpret_cast<const sockaddr*>(&resolved.address), resolved.length, deadline);
        if (connection.outcome != Connection::Outcome::refused) return connection;
    }
    return {};
}

// Reads into `buffer` until `complete` holds for it; false when the peer closed
// or failed or sent more than `limit` bytes, none on time-out.
template <typename Complete>
std::optional<bool> readUntil(int fd, QByteArray& buffer, Complete complete, qsizetype limit,
                              SteadyClock::time_point deadline) {
    while (!complete(buffer)) {
        if (buffer.size() > limit) return false;
        if (!waitForDescriptor(fd, POLLIN, deadline)) return std::nullopt;
        char bytes[4096];
        const ssize_t read = ::recv(fd, bytes, sizeof(bytes), 0);
        if (read == 0 || (read < 0 && errno != EINTR && errno != EAGAIN)) return false;
        if (read > 0) buffer.append(bytes, read);
    }
    return true;
}

bool sendAll(int fd, const QByteArray& bytes) {
    return ::send(fd, bytes.constData(), std::size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
}

constexpr qsizetype maxHandshakeLine = 4096;
constexpr qsizetype maxReply = 1 << 20;

// The whole length of the message that `read` begins with, once its fixed part
// has arrived: 16 bytes, its header fields padded to 8, then its body. None before
// that; 0 for what is no message of this size.
std::optional<qsizetype> messageLength(const QByteArray& read) {
    if (read.size() < 16) return std::nullopt;
    const bool little = read[0] == 'l';
    if (!little && read[0] != 'B') return 0;
    const auto number = [&](int at) {
        return little ? qFromLittleEndian<quint32>(read.constData() + at)
                      : qFromBigEndian<quint32>(read.constData() + at);
    };
    const quint64 header = (16 + quint64(number(12)) + 7) / 8 * 8;
    const quint64 total = header + number(4);
    return total > quint64(maxReply) ? 0 : qsizetype(total);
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
    const auto deadline = SteadyClock::now() + bound;
    for (const AddressEntry& entry : entriesOf(address)) {
        // These start a program to find or make the bus: not started for a look.
        if (entry.transport == "autolaunch" || entry.transport == "unixexec") return SessionBusState::notTried;
        QByteArray nonce;
        Connection connection = connectToEntry(entry, deadline, &nonce);
        if (connection.outcome == Connection::Outcome::refused) continue;
        if (connection.outcome == Connection::Outcome::pending) return SessionBusState::silent;
        const int fd = connection.socket.get();
        // The whole handshake a client goes through before its first call returns:
        // the nonce where the bus wants one, a NUL byte and the external
        // authentication by our user id (hexadecimal digits of its decimal text),
        // answered "OK <guid>"; then "BEGIN" and the Hello call, answered by a whole
        // method return. A bus that stops at any step is silent; one that closes or
        // refuses fails its clients at once.
        QByteArray hello = nonce + QByteArray("\0AUTH EXTERNAL ", 15);
        hello += QByteArray::number(qulonglong(::getuid())).toHex() + "\r\n";
        if (!sendAll(fd, hello)) return SessionBusState::absent;
        QByteArray answer;
        const auto line = readUntil(
            fd, answer, [](const QByteArray& read) { return read.contains("\r\n"); }, maxHandshakeLine, deadline);
        if (!line) return SessionBusState::silent;
        if (!*line || !answer.startsWith("OK ")) return SessionBusState::absent;
        if (!sendAll(fd, QByteArray("BEGIN\r\n") + helloCall())) return SessionBusState::absent;
        QByteArray reply;
        const auto whole = readUntil(
            fd, reply,
            [](const QByteArray& read) {
                const std::optional<qsizetype> length = messageLength(read);
                return length && (*length == 0 || read.size() >= *length);
            },
            maxReply, deadline);
        if (!whole) return SessionBusState::silent;
        constexpr char methodReturn = 2;
        const bool returned = *whole && messageLength(reply).value_or(0) > 0 && reply[1] == methodReturn;
        return returned ? SessionBusState::answers : SessionBusState::absent;
    }
    return SessionBusState::absent;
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
