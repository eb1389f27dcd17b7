#include "Platform/AbletonBackend.h"

#include <string_view>

#include <QFileInfo>

namespace melko {

AbletonBackend::AbletonBackend(std::shared_ptr<AbletonTransport> transport) : m_transport(std::move(transport)) {}

std::set<ToolCapability> AbletonBackend::capabilities() const {
    return {allToolCapabilities.begin(), allToolCapabilities.end()};
}

QCoro::Task<ProjectIdentity> AbletonBackend::projectIdentity() {
    // Keep the transport alive across the wait even if the backend goes away.
    auto transport = m_transport;
    Json result;
    try {
        result = co_await transport->sendCommand("get_song_file_path", std::nullopt);
    } catch (...) {
        co_return ProjectIdentity::unknown;
    }
    co_return parseProjectIdentity(result);
}

ProjectIdentity AbletonBackend::parseProjectIdentity(const Json& result) {
    if (!result.is_object()) return ProjectIdentity::unknown;
    const auto it = result.find("file_path");
    if (it == result.end() || !it->is_string()) return ProjectIdentity::unknown;
    const auto& path = it->get_ref<const std::string&>();
    if (path.empty()) return ProjectIdentity::unknown;
    // The last path component, as for a folder: trailing slashes do not count.
    std::string_view trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
    if (trimmed == "/") return {std::string("/"), path};
    const QString name =
        QFileInfo(QString::fromUtf8(trimmed.data(), static_cast<qsizetype>(trimmed.size()))).fileName();
    return {name.toStdString(), path};
}

}  // namespace melko
