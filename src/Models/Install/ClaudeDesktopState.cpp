#include "Models/Install/ClaudeDesktopState.h"

#include "Platform/PlatformPaths.h"
#include "Support/Files.h"
#include "Support/Json.h"

namespace melko {

namespace {

bool listsMelko(const QString& path) {
    const auto bytes = readWholeFile(path, ClaudeDesktopState::maxConfigBytes);
    if (!bytes) return false;
    const Json document = Json::parse(bytes->constData(), bytes->constData() + bytes->size(), nullptr, false);
    if (document.is_discarded() || !document.is_object()) return false;
    const auto servers = document.find("mcpServers");
    if (servers == document.end() || !servers->is_object()) return false;
    return servers->contains("melko");
}

}  // namespace

ClaudeDesktopState::ClaudeDesktopState(QObject* parent) : QObject(parent) {}

void ClaudeDesktopState::checkConfig() {
    const bool configured = listsMelko(QString::fromStdString(PlatformPaths::current().claudeDesktopConfig));
    if (configured == m_configured) return;
    m_configured = configured;
    Q_EMIT changed();
}

}  // namespace melko
