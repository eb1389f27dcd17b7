#include "Models/Chat/ChatHistoryStore.h"

#include <algorithm>
#include <unordered_set>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "Support/Clock.h"
#include "Support/CodingError.h"
#include "Support/Files.h"
#include "Support/Log.h"
#include "Support/UuidText.h"

namespace melko {

namespace {

std::optional<Json> readJsonFile(const QString& path, qint64 maxBytes, bool* exists) {
    *exists = QFileInfo::exists(path);
    if (!*exists) return std::nullopt;
    const auto bytes = readWholeFile(path, maxBytes);
    if (!bytes) return std::nullopt;
    JsonLimits limits;
    limits.maxBytes = static_cast<std::size_t>(maxBytes);
    limits.maxDepth = 512;
    return parseJson(std::string_view(bytes->constData(), static_cast<std::size_t>(bytes->size())), nullptr, limits);
}

QByteArray fileBytes(const Json& json) {
    const std::string text = jsonPrettyWireText(json);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

struct QUuidHash {
    std::size_t operator()(const QUuid& id) const { return qHash(id); }
};

}  // namespace

ChatHistoryStore::ChatHistoryStore(QString baseDirectory) : m_baseDirectory(std::move(baseDirectory)) {
    ensurePrivateDirectory(m_baseDirectory);
}

ChatHistoryStore::ChatHistoryStore() : ChatHistoryStore(configDirectory() + QStringLiteral("/chats")) {}

QString ChatHistoryStore::indexPath() const {
    return m_baseDirectory + QStringLiteral("/index.json");
}

QString ChatHistoryStore::conversationPath(const QUuid& id) const {
    return m_baseDirectory + QLatin1Char('/') + QString::fromStdString(uuidText(id)) + QStringLiteral(".json");
}

ChatHistoryStore::IndexRead ChatHistoryStore::readIndex() const {
    IndexRead read;
    bool exists = false;
    const auto json = readJsonFile(indexPath(), maxIndexBytes, &exists);
    if (!exists) return read;
    read.state = FileState::damaged;
    if (!json || !json->is_array()) return read;
    const WallClockTime now = Clock::current().wallNow();
    try {
        read.entries.reserve(json->size());
        for (const Json& entry : *json) read.entries.push_back(ConversationSummary::fromJson(entry, now));
    } catch (const DecodingError&) {
        read.entries.clear();
        return read;
    }
    read.state = FileState::readable;
    return read;
}

std::vector<ConversationSummary> ChatHistoryStore::listAll() const {
    IndexRead read = readIndex();
    std::vector<ConversationSummary> list;
    list.reserve(read.entries.size());
    // An id listed twice shows once, as its first entry.
    std::unordered_set<QUuid, QUuidHash> seen;
    seen.reserve(read.entries.size());
    for (ConversationSummary& entry : read.entries)
        if (seen.insert(entry.id).second) list.push_back(std::move(entry));
    std::stable_sort(list.begin(), list.end(), [](const ConversationSummary& a, const ConversationSummary& b) {
        return a.updatedAt > b.updatedAt;
    });
    return list;
}

std::optional<SavedConversation> ChatHistoryStore::loadFile(const QUuid& id, FileState* state) const {
    bool exists = false;
    const auto json = readJsonFile(conversationPath(id), maxConversationBytes, &exists);
    *state = exists ? FileState::damaged : FileState::missing;
    if (!json) return std::nullopt;
    try {
        SavedConversation conversation = SavedConversation::fromJson(*json, Clock::current().wallNow());
        // A file named by one id that holds another is not this conversation.
        if (conversation.id != id) return std::nullopt;
        *state = FileState::readable;
        return conversation;
    } catch (const DecodingError&) {
        return std::nullopt;
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

std::optional<SavedConversation> ChatHistoryStore::load(const QUuid& id) const {
    FileState state = FileState::missing;
    return loadFile(id, &state);
}

bool ChatHistoryStore::moveAside(const QString& path) const {
    QString aside = path + QStringLiteral(".damaged");
    for (int n = 2; QFileInfo::exists(aside); ++n) aside = path + QStringLiteral(".damaged-%1").arg(n);
    if (!QFile::rename(path, aside)) return false;
    qCWarning(lcChatHistory, "Kept an unreadable file as %s", qPrintable(QFileInfo(aside).fileName()));
    return true;
}

bool ChatHistoryStore::save(const SavedConversation& conversation) {
    const QString path = conversationPath(conversation.id);
    FileState state = FileState::missing;
    if (QFileInfo::exists(path)) loadFile(conversation.id, &state);
    if (state == FileState::damaged && !moveAside(path)) {
        qCCritical(lcChatHistory, "Failed to save conversation: %s",
                   "the unreadable file in its place could not be moved aside");
        return false;
    }
    QString error;
    if (!writeFileAtomically(path, fileBytes(conversation.toJson()), &error, FileAccess::ownerOnly)) {
        qCCritical(lcChatHistory, "Failed to save conversation: %s", qPrintable(error));
        return false;
    }
    auto entries = indexForUpdate();
    if (!entries) return true;
    const ConversationSummary summary = conversation.summary();
    const auto same = std::find_if(entries->begin(), entries->end(),
                                   [&](const ConversationSummary& entry) { return entry.id == summary.id; });
    if (same != entries->end()) *same = summary;
    else entries->push_back(summary);
    writeIndex(*entries);
    return true;
}

std::optional<std::vector<ConversationSummary>> ChatHistoryStore::indexForUpdate() {
    IndexRead read = readIndex();
    if (read.state != FileState::damaged) return std::move(read.entries);
    if (!moveAside(indexPath())) {
        qCCritical(lcChatHistory, "Failed to save conversation index: %s",
                   "the unreadable index could not be moved aside");
        return std::nullopt;
    }
    return rebuildIndexFromFiles();
}

std::vector<ConversationSummary> ChatHistoryStore::rebuildIndexFromFiles() const {
    std::vector<ConversationSummary> entries;
    const QStringList names = QDir(m_baseDirectory).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    for (const QString& name : names) {
        const QString stem = name.chopped(5);
        const auto id = parseUuid(stem.toStdString());
        if (!id || QString::fromStdString(uuidText(*id)) != stem) continue;  // stray files
        if (auto conversation = load(*id)) entries.push_back(conversation->summary());
    }
    std::stable_sort(entries.begin(), entries.end(), [](const ConversationSummary& a, const ConversationSummary& b) {
        return a.updatedAt < b.updatedAt;
    });
    return entries;
}

void ChatHistoryStore::writeIndex(const std::vector<ConversationSummary>& entries) {
    Json list = Json::array();
    for (const ConversationSummary& entry : entries) list.push_back(entry.toJson());
    QString error;
    if (!writeFileAtomically(indexPath(), fileBytes(list), &error, FileAccess::ownerOnly))
        qCCritical(lcChatHistory, "Failed to save conversation index: %s", qPrintable(error));
}

void ChatHistoryStore::rename(const QUuid& id, const std::string& newTitle) {
    auto conversation = load(id);
    if (!conversation) return;
    conversation->title = newTitle;
    save(*conversation);
}

void ChatHistoryStore::remove(const QUuid& id) {
    QFile::remove(conversationPath(id));
    auto entries = indexForUpdate();
    if (!entries) return;
    std::erase_if(*entries, [&](const ConversationSummary& entry) { return entry.id == id; });
    writeIndex(*entries);
}

bool ChatHistoryStore::switchConversation(const QUuid& id,
                                          const std::function<void(const SavedConversation&)>& restore) {
    const auto conversation = load(id);
    if (!conversation) return false;
    restore(*conversation);
    return true;
}

std::int64_t ChatHistoryStore::migrateLegacyWindowsFormatIfNeeded() {
    bool exists = false;
    const auto index = readJsonFile(indexPath(), maxIndexBytes, &exists);
    if (!index || !index->is_array()) return 0;
    if (!std::all_of(index->begin(), index->end(), [](const Json& entry) { return entry.is_object(); })) return 0;
    if (std::none_of(index->begin(), index->end(), [](const Json& entry) { return entry.contains("updated_at"); }))
        return 0;

    std::int64_t converted = 0;
    for (const Json& entry : *index) {
        const auto idValue = entry.find("id");
        if (idValue == entry.end() || !idValue->is_string()) continue;
        const auto id = parseUuid(idValue->get_ref<const std::string&>());
        if (!id) continue;
        bool fileExists = false;
        const auto file = readJsonFile(conversationPath(*id), maxConversationBytes, &fileExists);
        if (!file || !file->is_object() || file->contains("chatMessages") || !file->contains("messages")) continue;
        const Json& oldMessages = (*file)["messages"];
        if (!oldMessages.is_array()) continue;
        std::vector<ChatMessage> messages;
        try {
            for (const Json& message : oldMessages) messages.push_back(ChatMessage::fromJson(message));
        } catch (const DecodingError&) {
            continue;
        }
        const WallClockTime now = Clock::current().wallNow();
        std::optional<WallClockTime> updated;
        if (const auto it = file->find("updated_at"); it != file->end() && it->is_string())
            updated = parseIsoDate(it->get_ref<const std::string&>());
        const auto title = file->find("title");
        const SavedConversation conversation(
            *id, title != file->end() && title->is_string() ? title->get<std::string>() : std::string("Untitled"),
            std::nullopt, updated.value_or(now), updated.value_or(now), std::move(messages), std::vector<AnyJSON>{}, 0,
            0, DAW::ableton);
        if (save(conversation)) ++converted;
    }
    qCInfo(lcChatHistory, "Migrated %lld legacy Windows chat file(s) to the unified format",
           static_cast<long long>(converted));
    return converted;
}

}  // namespace melko
