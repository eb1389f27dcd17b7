#pragma once
// The product's own services.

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

struct MelkoProxy {
    // The hosted inference service that the Anthropic-format client talks to.
    static QUrl inferenceBaseURL() { return QUrl(QStringLiteral("https://inference.melko.app/")); }
};

}  // namespace melko
