// Claude Desktop's configuration file, which Claude Desktop writes and a user may
// edit or be given: read (up to 4 MiB) to tell whether it lists Melko's MCP server
// ("melko" under the object "mcpServers"). It is said to only when the file, no
// longer than the bound, is a JSON object whose "mcpServers" object has that key;
// the file is never changed. When the first byte's top bit is set, the rest is
// padded with spaces to within two bytes of the bound either way (the second byte
// says where), so that a short run reaches it.
// max_len: 65536 (configurations of many servers; the padding reaches 4 MiB)

#include <cstdint>

#include <QDir>
#include <QFile>

#include "Models/Install/ClaudeDesktopState.h"
#include "Platform/PlatformPaths.h"
#include "Support/Files.h"
#include "Support/Json.h"
#include "common/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace melko;
    fuzz::application();
    QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    if (size >= 2 && (data[0] & 0x80)) {
        const qint64 wanted = ClaudeDesktopState::maxConfigBytes - 2 + data[1] % 5;
        bytes.remove(0, 2);
        bytes.append(QByteArray(std::max<qint64>(0, wanted - bytes.size()), ' '));
    }
    const QString path = QString::fromStdString(PlatformPaths::current().claudeDesktopConfig);
    QDir().mkpath(QFileInfo(path).path());
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            fuzz::fail("cannot write the configuration file");
    }
    ClaudeDesktopState state;
    state.checkConfig();
    bool lists = false;
    if (bytes.size() <= ClaudeDesktopState::maxConfigBytes) {
        const Json document = Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
        const auto servers = document.is_object() ? document.find("mcpServers") : document.end();
        lists = document.is_object() && servers != document.end() && servers->is_object() && servers->contains("melko");
    }
    fuzz::check(state.configured() == lists, "Melko is listed exactly when the file lists it, within the bound");
    fuzz::check(readWholeFile(path, 8 * 1024 * 1024) == bytes, "the file is only read");
    return 0;
}
