/*
 * Hashes the machine ID behind a fixed prefix, so the same ID gives the same 32-digit identifier
 * on each call.
 */
#include "Agent/ProductAnalyticsIdentity.h"

#include <QCryptographicHash>

namespace melko::ProductAnalyticsIdentity {

std::string anonymousID(const std::string& machineID) {
    const QByteArray input = QByteArray("qzvr-telemetryx:") + QByteArray::fromStdString(machineID);
    return QCryptographicHash::hash(input, QCryptographicHash::Sha256).toHex().left(32).toStdString();
}

}  // namespace melko::ProductAnalyticsIdentity
