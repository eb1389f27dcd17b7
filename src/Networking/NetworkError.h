#pragma once
// An error of the socket itself (reset, refused, unreachable...), with the POSIX
// code it stands for, so the client can tell a dead link from a slow one.

#include <stdexcept>
#include <string>

#include <QAbstractSocket>

namespace melko {

class NetworkError : public std::runtime_error {
public:
    NetworkError(int posixCode, const std::string& description);

    // The error a socket reports, with the POSIX code that matches it.
    static NetworkError fromSocket(QAbstractSocket::SocketError error, const QString& text);

    int posixCode() const { return m_posixCode; }

private:
    int m_posixCode;
};

}  // namespace melko
