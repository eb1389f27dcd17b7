// The files under ~/.config/melko/ that people and other programs edit, each
// written with the same bytes: config.json (read by the model settings, which
// write their keys back and keep every other member), preferences.json and
// track_roles.json (read, and changed for another project). A file that does not
// read is never written over unread: config.json stays as it was, the roles file
// is moved aside whole, and so is a file past the bound its reader reads (16 MiB
// for config.json and the roles, 4 MiB for the preferences). Every value read
// writes back as the same value, and a date as the text it was when that text was
// in the file's own form. When the first byte's two top bits are set, the bytes are
// padded with spaces after their text and given to one file (the second byte says
// which and where), so that a short run reaches its bound: to within two bytes of
// the preferences' either way, one or two bytes past the others' (this build's JSON
// reader takes about a second a MiB, and a file of 16 MiB within its bound is read
// several times, past the twenty seconds an input may take).
// max_len: 65536 (files of many members; the padding passes 16 MiB)

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include <QDir>
#include <QFile>

#include "Config/MelkoConfigStore.h"
#include "Config/TrackRoleStore.h"
#include "Config/UserPreferences.h"
#include "MCP/MCPServer.h"
#include "Models/ModelSettings.h"
#include "Support/Files.h"
#include "Support/IsoDate.h"
#include "common/FuzzSupport.h"

namespace {

using namespace melko;

QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void put(const QString& path, const QByteArray& bytes) {
    if (!ensurePrivateDirectory(configDirectory()) || !writeFileAtomically(path, bytes)) fuzz::fail("cannot write");
}

constexpr std::size_t configBytes = 16 * 1024 * 1024;  // config.json's and the roles'
constexpr std::size_t preferencesBytes = 4 * 1024 * 1024;

// The bytes of a file, and its text without the blanks padded after it (which
// read as the same JSON, and cost seconds a parse at a bound of megabytes).
struct File {
    QByteArray bytes;
    QByteArray text;
};

// The JSON text of a file no longer than its reader's bound.
std::optional<Json> withinBound(const File& file, std::size_t bound) {
    if (std::size_t(file.bytes.size()) > bound) return std::nullopt;
    return parseJson(std::string_view(file.text.constData(), std::size_t(file.text.size())), nullptr,
                     {.maxBytes = bound});
}

const std::set<std::string> settingsKeys = {"cache_ttl_minutes",  "model_provider",    "selected_model_id",
                                            "lm_studio_base_url", "lm_studio_timeout", "logic_support_enabled",
                                            "default_daw"};

void configFile(const File& file) {
    const QByteArray& bytes = file.bytes;
    const QString path = MelkoConfigStore::path();
    put(path, bytes);
    (void)MCPServer::logicSupportEnabled(file.text.toStdString());
    const Json before = MelkoConfigStore::load();
    const auto parsed = withinBound(file, configBytes);
    const bool object = parsed && parsed->is_object();
    fuzz::check(before == (object ? *parsed : Json::object()), "config.json reads as its object, or as none");

    ModelSettings settings;
    settings.loadServerConfig();
    const bool saved = !settings.saveServerConfig().has_value();
    if (!object) {
        fuzz::check(!saved && bytesOf(path) == bytes, "a damaged config.json is left as it was");
        return;
    }
    fuzz::check(saved, "the settings are saved into a config.json that reads");
    const Json after = MelkoConfigStore::load();
    for (const auto& [key, value] : before.items())
        if (!settingsKeys.count(key))
            fuzz::check(after.contains(key) && after[key] == value, "another component's member survives");

    ModelSettings again;
    again.loadServerConfig();
    fuzz::check(again.cacheTTLMinutes() == settings.cacheTTLMinutes() &&
                    again.modelProvider() == settings.modelProvider() &&
                    again.selectedModelId() == settings.selectedModelId() &&
                    again.lmStudioBaseURL() == settings.lmStudioBaseURL() &&
                    again.lmStudioTimeout() == settings.lmStudioTimeout() &&
                    again.logicSupportEnabled() == settings.logicSupportEnabled() &&
                    again.defaultDAW() == settings.defaultDAW(),
                "the saved settings read back as they were");
    const QByteArray written = bytesOf(path);
    fuzz::check(!again.saveServerConfig().has_value() && bytesOf(path) == written,
                "saving what was read again writes the same bytes");
}

void preferencesFile(const File& file) {
    const QString path = UserPreferences::storagePath();
    put(path, file.bytes);
    const UserPreferences read = UserPreferences::load();
    const auto parsed = withinBound(file, preferencesBytes);
    const auto expected = parsed ? UserPreferences::fromJson(*parsed) : std::nullopt;
    fuzz::check(read == expected.value_or(UserPreferences::empty()), "the preferences read as their file says");
    fuzz::check(UserPreferences::fromJson(read.toJson()) == read, "preferences write back as they were");
}

bool inFileForm(const std::string& date) {
    return date.size() == 20 && date[10] == 'T' && date[19] == 'Z';
}

void trackRolesFile(const File& file) {
    const QByteArray& bytes = file.bytes;
    const QString path = TrackRoleStore::storagePath();
    put(path, bytes);
    const auto parsed = withinBound(file, configBytes);
    const auto read = parsed ? TrackRoleStore::fromJson(*parsed) : std::nullopt;
    fuzz::check(TrackRoleStore::load() == read.value_or(TrackRoleStore{}), "the roles file reads as its roles");
    if (read) {
        const Json written = read->toJson();
        fuzz::check(TrackRoleStore::fromJson(written) == read, "roles write back as they were");
        for (const auto& [project, roles] : read->projects)
            for (const auto& [role, assignment] : roles.roles) {
                if (!assignment) continue;
                const std::string was = parsed->at("projects").at(project).at("roles").at(role).at("confirmedAt");
                const std::string is = written.at("projects").at(project).at("roles").at(role).at("confirmedAt");
                fuzz::check(parseIsoDate(is) == parseIsoDate(was), "a date writes back as the same date");
                if (inFileForm(was)) fuzz::check(is == was, "a date in the file's form writes back as it was");
            }
    }

    // Another project's roles are changed: these stay as they were, or a file that
    // did not read is first moved aside whole.
    TrackRoleStore::modify(std::nullopt, [](TrackRoleStore& store) {
        store.projects["/fuzz/other.als"].roles["kick"] = TrackRoleAssignment{"Kick", 1, WallClockTime()};
        return true;
    });
    const TrackRoleStore now = TrackRoleStore::load();
    TrackRoleStore expected = read.value_or(TrackRoleStore{});
    expected.projects["/fuzz/other.als"].roles["kick"] = TrackRoleAssignment{"Kick", 1, WallClockTime()};
    fuzz::check(now == expected, "a change to one project keeps every other project's roles");
    if (!read) {
        const QStringList aside =
            QDir(configDirectory()).entryList({QStringLiteral("track_roles.json.unreadable-*")}, QDir::Files);
        fuzz::check(aside.size() == 1 && bytesOf(configDirectory() + "/" + aside.front()) == bytes,
                    "a roles file that did not read is kept aside whole");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::application();
    QDir(configDirectory()).removeRecursively();
    File file;
    file.bytes = QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
    if (size < 2 || (data[0] & 0xC0) != 0xC0) {
        file.text = file.bytes;
        configFile(file);
        preferencesFile(file);
        trackRolesFile(file);
        return 0;
    }
    // Padded: one file, its bound and where as the second byte says.
    const bool preferences = data[1] & 0x80;
    const bool roles = !preferences && (data[1] & 0x40);
    const qsizetype wanted = preferences ? qsizetype(preferencesBytes) - 2 + (data[1] & 0x3F) % 5
                                         : qsizetype(configBytes) + 1 + (data[1] & 0x3F) % 2;
    file.bytes.remove(0, 2);
    file.text = file.bytes;
    file.bytes.append(QByteArray(std::max<qsizetype>(0, wanted - file.bytes.size()), ' '));
    if (preferences) preferencesFile(file);
    else if (roles) trackRolesFile(file);
    else configFile(file);
    return 0;
}
