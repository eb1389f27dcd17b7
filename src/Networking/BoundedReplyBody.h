#pragma once
// The body of a network reply read as it arrives and no further than a bound:
// past it the reply is aborted, so a server cannot make the program hold more
// than the bound (the network layer keeps whatever nobody reads, without limit).

#include <memory>

#include <QByteArray>
#include <QPointer>

class QNetworkReply;

namespace melko {

class BoundedReplyBody {
public:
    // Reads `reply` from now on, as its bytes arrive.
    static std::shared_ptr<BoundedReplyBody> start(QNetworkReply* reply, qint64 maxBytes);
    // Takes what is left, once the reply has finished.
    void finish();
    // At most the bound: the body's beginning when it was longer.
    const QByteArray& bytes() const { return m_bytes; }
    // Whether the body was longer than the bound (the reply was aborted then, and
    // reports itself as cancelled).
    bool overflowed() const { return m_overflowed; }

private:
    BoundedReplyBody(QNetworkReply* reply, qint64 maxBytes);
    void take();

    QPointer<QNetworkReply> m_reply;
    qint64 m_maxBytes;
    QByteArray m_bytes;
    bool m_overflowed = false;
};

}  // namespace melko
