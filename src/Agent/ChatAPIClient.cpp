/*
 * Builds the project headers that go with a provider request and joins endpoint paths to a base
 * URL. The setters store the project identity, and headers() makes its list afresh from whatever
 * is stored at that moment. A field that is absent or unfit costs its own header and leaves the
 * others in place.
 */
#include "Agent/ChatAPIClient.h"

#include <cmath>

#include <fmt/format.h>

namespace melko {

bool isSafeHeaderValue(std::string_view value) {
    for (unsigned char c : value)
        if (c < 0x20 || c >= 0x7F) return false;
    return true;
}

std::vector<std::pair<QByteArray, QByteArray>> ProviderProjectIdentity::headers() const {
    std::vector<std::pair<QByteArray, QByteArray>> out;
    std::vector<std::string> uuids;
    // A comma separates the identifiers in the joined header, so one that holds a comma would read
    // as two and is dropped. With "a", "b,c" and "d" the list header becomes "a,d" and the single
    // one "a".
    for (const auto& uuid : projectUUIDs)
        if (isSafeHeaderValue(uuid) && uuid.find(',') == std::string::npos) uuids.push_back(uuid);
    if (!uuids.empty()) {
        std::string joined;
        for (const auto& uuid : uuids) {
            if (!joined.empty()) joined += ',';
            joined += uuid;
        }
        out.emplace_back("X-Melko-Project-UUIDs", QByteArray::fromStdString(joined));
        out.emplace_back("X-Melko-Project-UUID", QByteArray::fromStdString(uuids.front()));
    }
    if (projectFingerprint && isSafeHeaderValue(*projectFingerprint))
        out.emplace_back("X-Melko-Project-Fingerprint", QByteArray::fromStdString(*projectFingerprint));
    if (projectDisplayName) {
        // Percent-encoding turns control and non-ASCII bytes into plain ASCII, so a name in any
        // script can be sent without the check used above; a space becomes %20.
        out.emplace_back("X-Melko-Project-Name",
                         QByteArray::fromStdString(*projectDisplayName).toPercentEncoding("!$&'()*+,;=:@/?"));
    }
    // NaN, infinity, zero and negative lengths send no header; 90.5 is sent as "90.50".
    if (projectDurationSeconds && std::isfinite(*projectDurationSeconds) && *projectDurationSeconds > 0)
        out.emplace_back("X-Melko-Project-Duration-Seconds",
                         QByteArray::fromStdString(fmt::format("{:.2f}", *projectDurationSeconds)));
    return out;
}

void ChatAPIClient::setProjectContext(std::optional<std::string> fingerprint, std::optional<std::string> displayName,
                                      std::optional<double> durationSeconds) {
    // The empty first member also clears any project UUIDs set earlier.
    m_identity = ProviderProjectIdentity{{}, std::move(fingerprint), std::move(displayName), durationSeconds};
}

void ChatAPIClient::setProjectIdentity(std::vector<std::string> projectUUIDs,
                                       std::optional<std::string> legacyFingerprint,
                                       std::optional<std::string> displayName, std::optional<double> durationSeconds) {
    m_identity = ProviderProjectIdentity{std::move(projectUUIDs), std::move(legacyFingerprint), std::move(displayName),
                                         durationSeconds};
}

void ChatAPIClient::setProjectFingerprint(std::optional<std::string> fingerprint) {
    m_identity.projectFingerprint = std::move(fingerprint);
}

QUrl appendingPath(const QUrl& base, const QString& path) {
    QUrl url = base;
    QString basePath = url.path();
    // Both "/v1" and "/v1/" with "messages" give "/v1/messages", and an empty base path gives
    // "/messages".
    if (!basePath.endsWith(QLatin1Char('/'))) basePath += QLatin1Char('/');
    url.setPath(basePath + path);
    return url;
}

}  // namespace melko
