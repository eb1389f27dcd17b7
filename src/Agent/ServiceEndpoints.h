#pragma once
// The product's own services.

#include <QByteArray>
#include <QUrl>

namespace melko {

struct MelkoAPI {
    // The product service; the model catalogue is "<base>/api/models", the update
    // record "<base>/v1/version/latest", analytics "<base>/v1/events".
    // MELKO_API_BASE_URL (an http or https URL with a host) replaces it, for tests
    // and runs by hand; anything else there is ignored.
    static QUrl baseURL();
    static QUrl defaultBaseURL() { return QUrl(QStringLiteral("https://api.melko.app/")); }
};

struct MelkoWebsite {
    // Sent as "HTTP-Referer" to the hosted and OpenRouter services.
    static QByteArray url() { return QByteArrayLiteral("https://melko.app"); }
};

struct AnthropicAPI {
    // The Messages endpoint the standalone Claude client posts to when given none.
    static QUrl messagesEndpoint() { return QUrl(QStringLiteral("https://api.anthropic.com/v1/messages")); }
};

struct MelkoProxy {
    // The hosted inference service that the Anthropic-format client talks to.
    static QUrl inferenceBaseURL() { return QUrl(QStringLiteral("https://inference.melko.app/")); }
};

}  // namespace melko
