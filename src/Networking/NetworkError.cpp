/*
 * Translates Qt socket errors into POSIX codes and carries the code beside the message in an
 * exception.
 */
#include "Networking/NetworkError.h"

#include <cerrno>

namespace melko {

NetworkError::NetworkError(int posixCode, const std::string& description)
    : std::runtime_error(description), m_posixCode(posixCode) {}

NetworkError NetworkError::fromSocket(QAbstractSocket::SocketError error, const QString& text) {
    // EIO is the answer for every socket error without a case below, such as a failed TLS
    // handshake.
    int code = EIO;
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError: code = ECONNREFUSED; break;
    case QAbstractSocket::RemoteHostClosedError: code = ECONNRESET; break;
    // A failed name lookup gets the same code as an unreachable host, so only the text tells them
    // apart.
    case QAbstractSocket::HostNotFoundError: code = EHOSTUNREACH; break;
    case QAbstractSocket::SocketAccessError: code = EACCES; break;
    case QAbstractSocket::SocketResourceError: code = ENOBUFS; break;
    case QAbstractSocket::SocketTimeoutError: code = ETIMEDOUT; break;
    case QAbstractSocket::NetworkError: code = ENETDOWN; break;
    case QAbstractSocket::AddressInUseError: code = EADDRINUSE; break;
    default: break;
    }
    return NetworkError(code, text.toStdString());
}

}  // namespace melko
