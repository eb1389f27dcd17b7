// The environment a client application starts Melko with (Claude Desktop's config
// names it, and a user may be given one): the remote script's ports
// (MELKO_ABLETON_PORTS), the analyzer's (MELKO_ANALYZER_PORTS) and the product
// service's URL (MELKO_API_BASE_URL), the input's three parts split at NUL bytes
// (which no variable can hold). Each is read or left at its default, whole: a list
// of ports is one to 65,535 each, as many as the text names, the analyzer's exactly
// two; a URL is http(s), with a host and without a user; what falls back is the
// default, never part of the text.
// max_len: 4096 (lists of hundreds of ports; the readers take any length)

#include <cstdint>
#include <string>
#include <string_view>

#include <QUrl>

#include "Agent/ServiceEndpoints.h"
#include "MCP/StandaloneAnalyzerInput.h"
#include "Networking/AbletonClientEnvironment.h"
#include "common/FuzzSupport.h"

namespace {

using namespace melko;

void set(const char* name, std::string_view value) {
    if (value.empty()) qunsetenv(name);
    else qputenv(name, QByteArray(value.data(), qsizetype(value.size())));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::application();
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view parts[3];
    for (std::string_view& part : parts) {
        const std::size_t nul = input.find('\0');
        part = input.substr(0, nul);
        input = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
    }
    set("MELKO_ABLETON_PORTS", parts[0]);
    set("MELKO_ANALYZER_PORTS", parts[1]);
    set("MELKO_API_BASE_URL", parts[2]);

    const AbletonClientConfig defaults;
    const AbletonClientConfig ableton = abletonClientConfigFromEnvironment();
    if (ableton.ports != defaults.ports) {
        const QString text = qEnvironmentVariable("MELKO_ABLETON_PORTS");
        fuzz::check(qsizetype(ableton.ports.size()) == text.count(QLatin1Char(',')) + 1,
                    "a list of ports has one port for each of its parts");
        for (int port : ableton.ports) fuzz::check(port >= 1 && port <= 65535, "a port is 1 to 65,535");
    }

    const StandaloneAnalyzerInput::Ports analyzerDefaults;
    const StandaloneAnalyzerInput::Ports analyzer = StandaloneAnalyzerInput::portsFromEnvironment();
    if (analyzer.udp != analyzerDefaults.udp || analyzer.broker != analyzerDefaults.broker) {
        const QString text = qEnvironmentVariable("MELKO_ANALYZER_PORTS");
        fuzz::check(text.count(QLatin1Char(',')) == 1, "the analyzer's ports are two");
        fuzz::check(analyzer.udp >= 1 && analyzer.broker >= 1, "a port is 1 to 65,535");
    }

    const QUrl url = MelkoAPI::baseURL();
    if (url != MelkoAPI::defaultBaseURL()) {
        fuzz::check(!parts[2].empty(), "a URL comes from the variable only");
        fuzz::check(url.isValid() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http")),
                    "the service is reached over http(s)");
        fuzz::check(!url.host().isEmpty() && url.userInfo().isEmpty(), "a URL with a host and no user");
    }
    return 0;
}
