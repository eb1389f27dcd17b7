/*
 * Reads the service's base address from the environment on each call, falling back silently when
 * it is unset and with a logged warning when it is unusable.
 */
#include "Agent/ServiceEndpoints.h"

#include <QtGlobal>

#include "Support/Log.h"

namespace melko {

QUrl MelkoAPI::baseURL() {
    const QString text = qEnvironmentVariable("MELKO_API_BASE_URL");
    if (text.isEmpty()) return defaultBaseURL();
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme();
    // A URL carrying user info is refused as well.
    if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")) ||
        url.host().isEmpty() || !url.userInfo().isEmpty()) {
        qCWarning(lcApp, "ignoring MELKO_API_BASE_URL=%s: not an http(s) URL with a host", qUtf8Printable(text));
        return defaultBaseURL();
    }
    return url;
}

}  // namespace melko
