#pragma once
// The one interface through which the agent loop reaches a language-model
// provider: a request in, a stream of provider-neutral events out, and the
// identity of the open project sent as request headers.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoroTask>
#include <QNetworkRequest>
#include <QObject>
#include <QUrl>

#include "Agent/MessageRequest.h"
#include "Agent/MessageStream.h"
#include "Support/Cancellation.h"

namespace melko {

// The open project as the providers are told of it (the DAW's own view is
// Platform's ProjectIdentity).
struct ProviderProjectIdentity {
    std::vector<std::string> projectUUIDs;
    std::optional<std::string> projectFingerprint;
    std::optional<std::string> projectDisplayName;
    std::optional<double> projectDurationSeconds;

    // The project headers in order. Values from outside that could end a header
    // line (control characters, non-ASCII) are left out rather than sent.
    std::vector<std::pair<QByteArray, QByteArray>> headers() const;
};

class ChatAPIClient : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Sends one request and waits for the response head. Fails before any event
    // for a transport failure or a refused status; the stream itself may end with
    // a failure, after an `error` event. Cancelling `token` (Stop) aborts the HTTP
    // request at once, also while the head is awaited: CancelledError.
    virtual QCoro::Task<std::shared_ptr<MessageStream>> createMessageStream(
        MessageRequest request, CancellationToken token = CancellationToken::none()) = 0;

    void setProjectContext(std::optional<std::string> fingerprint, std::optional<std::string> displayName,
                           std::optional<double> durationSeconds);
    void setProjectIdentity(std::vector<std::string> projectUUIDs, std::optional<std::string> legacyFingerprint,
                            std::optional<std::string> displayName, std::optional<double> durationSeconds);
    void setProjectFingerprint(std::optional<std::string> fingerprint);

    const ProviderProjectIdentity& projectIdentity() const { return m_identity; }

protected:
    ProviderProjectIdentity m_identity;
};

// `base` with `path` appended after exactly one "/".
QUrl appendingPath(const QUrl& base, const QString& path);

// A header value is sent only when it cannot end the header line or start another.
bool isSafeHeaderValue(std::string_view value);

}  // namespace melko
