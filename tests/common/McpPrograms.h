#pragma once
// The whole program as children of a test: fake-live on an ephemeral port (its
// output kept as a log) and `Melko --mcp` against it on free analyzer ports, spoken
// to in JSON-RPC lines.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include <QProcess>
#include <QStringList>

#include "Support/Json.h"

namespace melko::test {

class McpPrograms {
public:
    struct Options {
        QStringList liveArguments;    // after "--port 0"
        quint16 analyzerUdpPort = 0;  // 0: a free one
        QString program;              // the Melko executable; empty: the build's
    };
    McpPrograms();
    explicit McpPrograms(Options options);
    ~McpPrograms();
    McpPrograms(const McpPrograms&) = delete;
    McpPrograms& operator=(const McpPrograms&) = delete;

    // The reply carrying the request's id; an empty object and a test failure when
    // none comes within `limit`.
    Json rpc(const std::string& method, Json params, std::chrono::milliseconds limit = std::chrono::seconds(30));
    void send(const Json& message);
    // Writes `line` as it stands and gives the reply line whose id is written
    // `idText` there (found in its text, not parsed: a lone surrogate escape is what
    // parsers refuse); empty and a test failure when none comes within `limit`.
    std::string exchange(const std::string& line, const std::string& idText,
                         std::chrono::milliseconds limit = std::chrono::seconds(30));
    // The handshake an assistant application makes first: "initialize", then its
    // "notifications/initialized".
    void initialize();

    // Sends `signal` to `Melko --mcp`; whether it then ended within `limit`.
    bool signalMelkoAndWait(int signal, std::chrono::milliseconds limit = std::chrono::seconds(30));

    // Reads fake-live's output until `condition` holds or `limit` passes.
    bool waitForLog(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(30));
    // fake-live's whole output once it has gone quiet for `quiet`.
    const std::string& settledLog(std::chrono::milliseconds quiet = std::chrono::milliseconds(100));
    const std::string& liveLog() const { return m_liveLog; }

private:
    QProcess m_live;
    QProcess m_melko;
    std::string m_liveLog;
    int m_id = 0;
};

}  // namespace melko::test
