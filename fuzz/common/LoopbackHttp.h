#pragma once
// An HTTP server of this process on a loopback port, for the targets that read a
// reply body as the network hands it over: every request gets the response it is
// given (its status, its body with its length or chunked), then the connection closes.

#include <memory>
#include <string>

#include <QByteArray>
#include <QTcpServer>
#include <QTcpSocket>

#include "common/FuzzSupport.h"

namespace melko::fuzz {

class LoopbackHttp {
public:
    LoopbackHttp() {
        if (!m_server.listen(QHostAddress::LocalHost, 0)) fail("no loopback port for the HTTP server");
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) serve(socket);
        });
    }

    QString url(const QString& path = QStringLiteral("/")) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
    }
    // What the next requests are answered with.
    void respond(int status, QByteArray body, bool chunked) {
        m_status = status;
        m_body = std::move(body);
        m_chunked = chunked;
    }

private:
    void serve(QTcpSocket* socket) {
        auto request = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request] {
            request->append(socket->readAll());
            const qsizetype head = request->indexOf("\r\n\r\n");
            if (head < 0) return;
            // A POST's body, by its length, before the answer.
            const qsizetype lengthAt = request->toLower().indexOf("content-length:");
            if (lengthAt >= 0 && lengthAt < head) {
                const qsizetype end = request->indexOf("\r\n", lengthAt);
                const qsizetype length = request->mid(lengthAt + 15, end - lengthAt - 15).trimmed().toLongLong();
                if (request->size() < head + 4 + length) return;
            }
            QByteArray response = "HTTP/1.1 " + QByteArray::number(m_status) + " Status\r\nConnection: close\r\n";
            if (m_chunked) {
                response += "Transfer-Encoding: chunked\r\n\r\n";
                for (qsizetype at = 0; at < m_body.size(); at += 4096) {
                    const QByteArray piece = m_body.mid(at, 4096);
                    response += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
                }
                response += "0\r\n\r\n";
            } else {
                response += "Content-Length: " + QByteArray::number(m_body.size()) + "\r\n\r\n" + m_body;
            }
            request->clear();
            socket->write(response);
            socket->disconnectFromHost();
        });
    }

    QTcpServer m_server;
    int m_status = 200;
    QByteArray m_body;
    bool m_chunked = false;
};

}  // namespace melko::fuzz
