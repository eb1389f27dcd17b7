/*
 * Drains the reply into memory at each readyRead and once more in finish(), stopping at the bound.
 */
#include "Networking/BoundedReplyBody.h"

#include <QNetworkReply>

namespace melko {

BoundedReplyBody::BoundedReplyBody(QNetworkReply* reply, qint64 maxBytes) : m_reply(reply), m_maxBytes(maxBytes) {}

std::shared_ptr<BoundedReplyBody> BoundedReplyBody::start(QNetworkReply* reply, qint64 maxBytes) {
    std::shared_ptr<BoundedReplyBody> body(new BoundedReplyBody(reply, maxBytes));
    // The captured pointer keeps the body alive while the connection exists, which ends when the
    // reply is destroyed.
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [body] { body->take(); });
    return body;
}

void BoundedReplyBody::finish() {
    take();
}

void BoundedReplyBody::take() {
    if (!m_reply || !m_reply->isOpen() || m_overflowed) return;
    const qint64 room = m_maxBytes - m_bytes.size();
    if (room > 0) m_bytes.append(m_reply->read(room));
    // With a bound of 10, a body of ten bytes passes and an eleventh overflows. The flag is set
    // before abort(), which emits finished() at once and may lead back here.
    if (m_reply->bytesAvailable() > 0) {
        m_overflowed = true;
        if (!m_reply->isFinished()) m_reply->abort();
    }
}

}  // namespace melko
