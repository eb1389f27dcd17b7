// The conversation folder's index.json from disk and the older layout it may be
// in: the bytes up to the first NUL are the index, the rest (when there is a NUL)
// the file of the conversation 0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D. The index
// is listed, the older layout converted, and a new conversation saved, as the
// chat list does. The list names each conversation once, newest first; a
// conversion converts that one file at most, what it converted loads with the
// messages it had, and a second conversion finds nothing to do; a save keeps
// every listed conversation listed; an index reads exactly when it is no longer
// than the 64 MiB the store reads and is a list of entries, and one that does not
// read is kept aside whole, never written over. When the first byte's two top bits
// are set, the index is padded with spaces after its text to one or two bytes past
// the bound (the second byte says which), so that a short run reaches it. (Not to
// within it: this build's JSON reader takes about a second a MiB, and the store
// reads an index several times, past the twenty seconds an input may take.)
// max_len: 65536 (index files with many entries; the padding passes 64 MiB)

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "Models/Chat/ChatHistoryStore.h"
#include "Support/Clock.h"
#include "Support/IsoDate.h"
#include "Support/Json.h"
#include "common/FuzzSupport.h"

namespace {

using namespace melko;

void put(const QString& path, std::string_view bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()))
        fuzz::fail("cannot write a file of the folder");
}

QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::set<QUuid> listedIds(const ChatHistoryStore& store) {
    const std::vector<ConversationSummary> list = store.listAll();
    std::set<QUuid> ids;
    for (const ConversationSummary& entry : list) fuzz::check(ids.insert(entry.id).second, "listed once");
    fuzz::check(std::is_sorted(list.begin(), list.end(),
                               [](const ConversationSummary& a, const ConversationSummary& b) {
                                   return a.updatedAt > b.updatedAt;
                               }),
                "newest first");
    return ids;
}

// The messages of a file in the older layout that converts: its "messages" list.
std::optional<std::size_t> legacyMessages(std::string_view file) {
    const auto json = parseJson(file);
    if (!json || !json->is_object() || json->contains("chatMessages")) return std::nullopt;
    const auto messages = json->find("messages");
    if (messages == json->end() || !messages->is_array()) return std::nullopt;
    return messages->size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::application();
    static const QString folder = QDir::home().filePath("chats-index");
    QDir(folder).removeRecursively();
    ChatHistoryStore store(folder);
    std::string input(reinterpret_cast<const char*>(data), size);
    if (size >= 2 && (data[0] & 0xC0) == 0xC0) {
        input.erase(0, 2);
        const std::size_t end = std::min(input.find('\0'), input.size());
        const std::size_t wanted = std::size_t(ChatHistoryStore::maxIndexBytes) + 1 + data[1] % 2;
        if (end < wanted) input.insert(end, wanted - end, ' ');
    }
    const std::string_view bytes(input);
    const std::size_t nul = bytes.find('\0');
    const std::string_view index = bytes.substr(0, nul);
    const QUuid old = QUuid::fromString(QStringLiteral("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"));
    put(store.indexPath(), index);
    if (nul != std::string_view::npos) put(store.conversationPath(old), bytes.substr(nul + 1));

    const std::set<QUuid> listed = listedIds(store);
    const auto parsedIndex = index.size() <= std::size_t(ChatHistoryStore::maxIndexBytes)
                                 ? parseJson(index, nullptr,
                                             {.maxBytes = std::size_t(ChatHistoryStore::maxIndexBytes),
                                              .maxDepth = ChatHistoryStore::maxConversationDepth})
                                 : std::nullopt;
    if (parsedIndex && parsedIndex->is_array())
        fuzz::check(listed.size() <= parsedIndex->size(), "no more conversations than the index lists");

    const std::int64_t converted = store.migrateLegacyWindowsFormatIfNeeded();
    fuzz::check(converted == 0 || converted == 1, "one file converts at most");
    if (converted == 1) {
        const auto messages = nul == std::string_view::npos ? std::nullopt : legacyMessages(bytes.substr(nul + 1));
        const auto conversation = store.load(old);
        fuzz::check(messages && conversation && conversation->chatMessages.size() == *messages,
                    "what was converted loads with the messages it had");
        fuzz::check(listedIds(store).count(old) == 1, "what was converted is listed");
    }
    fuzz::check(store.migrateLegacyWindowsFormatIfNeeded() == 0, "a second conversion finds nothing to do");

    // The chat list saves a new conversation: everything listed stays listed.
    const std::set<QUuid> before = listedIds(store);
    const QUuid fresh = QUuid::fromString(QStringLiteral("5A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4E"));
    const WallClockTime now = wallClockTime(Clock::current().wallNow());
    fuzz::check(store.save(SavedConversation(fresh, "New", std::nullopt, now, now, {}, std::vector<AnyJSON>{}, 0, 0,
                                             DAW::ableton)),
                "a new conversation is saved");
    std::set<QUuid> after = listedIds(store);
    fuzz::check(after.count(fresh) == 1, "the saved conversation is listed");
    after.erase(fresh);
    fuzz::check(std::includes(after.begin(), after.end(), before.begin(), before.end()),
                "a save keeps every listed conversation listed");

    // An index that did not read (it then lists nothing, though it is no empty
    // list) is kept aside as it was; one that read is written over in place.
    const bool indexRead = !listed.empty() || (parsedIndex && parsedIndex->is_array() && parsedIndex->empty());
    const QString aside = store.indexPath() + QStringLiteral(".damaged");
    fuzz::check(QFileInfo::exists(aside) == !indexRead, "an index is kept aside exactly when it did not read");
    if (!indexRead)
        fuzz::check(bytesOf(aside) == QByteArray(index.data(), qsizetype(index.size())),
                    "an index that does not read is kept aside whole");
    return 0;
}
