/*
 * Replaces the default ports only when each comma-separated part parses as a port number, so a
 * list is taken whole or not at all.
 */
#include "Networking/AbletonClientEnvironment.h"

#include <vector>

#include <QString>

#include "Support/Log.h"

namespace melko {

AbletonClientConfig abletonClientConfigFromEnvironment() {
    AbletonClientConfig config;
    const QString text = qEnvironmentVariable("MELKO_ABLETON_PORTS");
    if (text.isEmpty()) return config;
    std::vector<int> ports;
    for (const QString& part : text.split(QLatin1Char(','))) {
        bool ok = false;
        const int port = part.trimmed().toInt(&ok);
        // An empty part fails to parse too: "9780,,9781" is refused at its second part, and the
        // ports already collected are dropped.
        if (!ok || port < 1 || port > 65535) {
            qCWarning(lcAbletonClient, "ignoring MELKO_ABLETON_PORTS=%s: not a list of ports", qUtf8Printable(text));
            return config;
        }
        ports.push_back(port);
    }
    config.ports = std::move(ports);
    return config;
}

}  // namespace melko
