#pragma once
// The product's own services.

#include <QUrl>

namespace melko {

struct MelkoAPI {
    // The product service; the model catalogue is "<base>/api/models".
    static QUrl baseURL() { return QUrl(QStringLiteral("https://api.melko.app/")); }
};

struct MelkoProxy {
    // The hosted inference service that the Anthropic-format client talks to.
    static QUrl inferenceBaseURL() { return QUrl(QStringLiteral("https://inference.melko.app/")); }
};

}  // namespace melko
