/*
 * Exercises the store that keeps each conversation in a JSON file of its own beside one index file
 * of summaries. Listing goes by the index and loading by the conversation's file, so the tests
 * damage, fill or block one and look at what becomes of the other. A fixture gives the usual store
 * in the configuration folder; tests plant raw bytes there before calling it, or read them back
 * afterwards. Saving and removing touch both files, and their results and error texts have to tell
 * what failed. The last cases cover size and nesting limits and a folder that other users may
 * write in.
 */
#include <cstring>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>

#include "Models/Chat/ChatHistoryStore.h"
#include "Support/Files.h"
#include "Support/UuidText.h"
#include "common/LogCapture.h"
#include "DamagedConversationFiles.h"
#include "common/SmallDisk.h"
#include "common/TestSupport.h"

using namespace melko;
using Role = ChatMessage::Role;

namespace {

// The text has to be a valid date, as the parsed optional is dereferenced unchecked.
WallClockTime at(const char* iso) {
    return *parseIsoDate(iso);
}

// Several tests lean on these values: the slash in the answer shows the escaping, the two messages
// make the summary's count, and 12 input tokens and logic differ from the reader's defaults of 0
// and ableton, so that loading them proves they were read.
SavedConversation conversation(QUuid id, std::string title, const char* updated,
                               std::optional<std::string> project = std::nullopt) {
    ChatMessage question(Role::user, "Fix the low end");
    question.timestamp = at("2025-03-01T12:00:00Z");
    ChatMessage answer(Role::assistant, "Cut 200 Hz / boost 60 Hz",
                       {.suggestedActions = std::vector<SuggestedAction>{{"Add reverb"}}});
    answer.timestamp = at("2025-03-01T12:00:05Z");
    return SavedConversation(id, std::move(title), std::move(project), at("2025-03-01T12:00:00Z"), at(updated),
                             {question, answer}, std::vector<AnyJSON>{Json{{"role", "user"}, {"content", "x"}}}, 12, 34,
                             DAW::logic);
}

// EXPECT and not ASSERT, which gtest allows only in functions returning void. A file that does not
// open is reported and read as empty.
QByteArray read(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

// Replaces what is there. QFile makes no folders, so a test that writes before the first save
// needs the folder to exist already. A failed ASSERT leaves only this helper; the test goes on.
void write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

std::vector<std::string> titles(const std::vector<ConversationSummary>& list) {
    std::vector<std::string> out;
    for (const auto& entry : list) out.push_back(entry.title);
    return out;
}

class ChatHistoryStoreTest : public ::testing::Test {
protected:
    // Declared ahead of the store, which is built from it: members are initialised in this order.
    QString folder = configDirectory() + "/chats";
    ChatHistoryStore store{folder};
    // Spells the path out instead of asking the store, so a change in how the store names its
    // files fails the tests.
    QString file(const QUuid& id) { return folder + "/" + QString::fromStdString(uuidText(id)) + ".json"; }
};

}  // namespace

TEST_F(ChatHistoryStoreTest, SavesPrivatePrettyFilesNamedByUpperCaseId) {
    const QUuid id = QUuid::createUuid();
    store.save(conversation(id, "Low end", "2025-03-01T12:00:10Z", "/Users/me/Music/Song.als"));

    // Owner, group and other bits (the user bits mirror the owner's for our own files).
    constexpr int modeBits = 0x7077;
    // Only the owner gets in; the folder needs the execute bit as well to be entered, which the
    // files must not have.
    EXPECT_EQ(QFileInfo(folder).permissions() & modeBits, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    for (const QString& path : {file(id), store.indexPath()}) {
        ASSERT_TRUE(QFileInfo::exists(path)) << path.toStdString();
        EXPECT_EQ(QFileInfo(path).permissions() & modeBits, QFile::ReadOwner | QFile::WriteOwner) << path.toStdString();
    }
    const QByteArray bytes = read(file(id));
    // On disk each slash is written as a backslash and a slash, in paths and in message text
    // alike.
    EXPECT_TRUE(bytes.contains("\\/Users\\/me\\/Music\\/Song.als"));
    EXPECT_TRUE(bytes.contains("Cut 200 Hz \\/ boost 60 Hz"));
    EXPECT_TRUE(bytes.contains("\n  \"chatMessages\": ["));
    EXPECT_TRUE(bytes.contains("\"timestamp\": \"2025-03-01T12:00:05Z\""));
    EXPECT_LT(bytes.indexOf("\"apiMessages\""), bytes.indexOf("\"updatedAt\""));
    EXPECT_TRUE(bytes.contains(QByteArray::fromStdString(uuidText(id))));

    const auto loaded = store.load(id);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->title, "Low end");
    EXPECT_EQ(loaded->projectPath, "/Users/me/Music/Song.als");
    EXPECT_EQ(loaded->daw, DAW::logic);
    EXPECT_EQ(loaded->totalInputTokens, 12);
    EXPECT_EQ(loaded->totalOutputTokens, 34);
    ASSERT_EQ(loaded->chatMessages.size(), 2u);
    EXPECT_EQ(loaded->chatMessages[1].suggestedActions->front().label, "Add reverb");
    EXPECT_EQ(loaded->apiMessages, (std::vector<AnyJSON>{Json{{"role", "user"}, {"content", "x"}}}));

    const auto list = store.listAll();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].projectName(), "Song");
    EXPECT_EQ(list[0].messageCount, 2);
}

TEST_F(ChatHistoryStoreTest, TolerantReaderDefaults) {
    const QUuid id = QUuid::createUuid();
    const std::string idText = uuidText(id);
    // The id is put in lower case, unlike the file's name, and the file still has to load. Nothing
    // else is given, so the fields below all come from defaults.
    write(file(id),
          QByteArray::fromStdString(R"({"id":")" + QString::fromStdString(idText).toLower().toStdString() + R"("})"));
    const auto loaded = store.load(id);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->title, "Untitled");
    EXPECT_FALSE(loaded->projectPath);
    EXPECT_EQ(loaded->createdAt, loaded->updatedAt);
    EXPECT_TRUE(loaded->chatMessages.empty());
    EXPECT_TRUE(loaded->apiMessages.empty());
    EXPECT_EQ(loaded->totalInputTokens, 0);
    EXPECT_EQ(loaded->daw, DAW::ableton);

    // A null title counts as missing, but an empty one is a title and stays as it is.
    write(file(id), QByteArray::fromStdString(R"({"id":")" + idText + R"(","title":null})"));
    EXPECT_EQ(store.load(id)->title, "Untitled");
    write(file(id), QByteArray::fromStdString(R"({"id":")" + idText + R"(","title":""})"));
    EXPECT_EQ(store.load(id)->title, "");

    SavedConversation none = conversation(id, "x", "2025-03-01T12:00:10Z");
    store.save(none);
    EXPECT_FALSE(read(file(id)).contains("projectPath"));
}

// Dates before 1678 and after 2262 (past the nanosecond clock) in a conversation, its
// messages and the index are shown and written again as they were.
TEST_F(ChatHistoryStoreTest, DatesOfAnyFourDigitYearAreKeptAsWritten) {
    const QUuid id = QUuid::createUuid();
    const std::string idText = uuidText(id);
    write(file(id), QByteArray::fromStdString(R"({"id": ")" + idText + R"(", "createdAt": "0001-01-01T00:00:00Z",
        "updatedAt": "2263-01-01T00:00:00Z", "chatMessages": [
        {"id": "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D", "role": "user", "content": "hi",
         "timestamp": "0001-01-01T00:00:00Z"}]})"));
    auto loaded = store.load(id);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(isoDateText(loaded->createdAt), "0001-01-01T00:00:00Z");
    EXPECT_EQ(isoDateText(loaded->updatedAt), "2263-01-01T00:00:00Z");
    EXPECT_EQ(isoDateText(loaded->chatMessages.at(0).timestamp), "0001-01-01T00:00:00Z");
    loaded->title = "Old";
    store.save(*loaded);
    const Json saved = Json::parse(read(file(id)).toStdString());
    EXPECT_EQ(saved["createdAt"], "0001-01-01T00:00:00Z");
    EXPECT_EQ(saved["updatedAt"], "2263-01-01T00:00:00Z");
    EXPECT_EQ(saved["chatMessages"][0]["timestamp"], "0001-01-01T00:00:00Z");
    const auto list = store.listAll();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(isoDateText(list[0].createdAt), "0001-01-01T00:00:00Z");
    EXPECT_EQ(isoDateText(list[0].updatedAt), "2263-01-01T00:00:00Z");
}

TEST_F(ChatHistoryStoreTest, DamagedFilesDoNotLoadAndTouchNothingElse) {
    const QUuid good = QUuid::createUuid();
    store.save(conversation(good, "Good", "2025-03-01T12:00:10Z"));
    const QByteArray goodBytes = read(file(good));

    // Opening them is ChatListStateTest's: the list opens through the store's load.
    for (const test::DamagedConversationFile& c : test::damagedConversationFiles()) {
        const QUuid id = QUuid::createUuid();
        const QByteArray bytes = c.bytes(id);
        write(file(id), bytes);
        EXPECT_FALSE(store.load(id)) << c.name;
        // A rename has to load the file first; when that fails it stops, so it cannot replace
        // bytes it did not understand.
        store.rename(id, "renamed");
        EXPECT_EQ(read(file(id)), bytes) << c.name << ": a file that does not load is never rewritten by rename";
    }
    EXPECT_EQ(read(file(good)), goodBytes);
    // The damaged files were written behind the store's back, and a failed rename adds no index
    // entry for them.
    EXPECT_EQ(titles(store.listAll()), std::vector<std::string>{"Good"});
}

TEST_F(ChatHistoryStoreTest, OversizedFileIsNotRead) {
    const QUuid id = QUuid::createUuid();
    QFile huge(file(id));
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    ASSERT_TRUE(huge.resize(ChatHistoryStore::maxConversationBytes + 1));  // sparse
    huge.close();
    EXPECT_FALSE(store.load(id));
}

TEST_F(ChatHistoryStoreTest, IndexOrderPlacesAndListing) {
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid(), c = QUuid::createUuid();
    store.save(conversation(a, "A", "2025-03-01T12:00:10Z"));
    store.save(conversation(b, "B", "2025-03-01T12:00:10Z"));  // same second: file order
    EXPECT_EQ(titles(store.listAll()), (std::vector<std::string>{"A", "B"}));

    store.save(conversation(c, "C", "2025-03-02T00:00:00Z"));
    store.save(conversation(a, "A", "2025-03-03T00:00:00Z"));  // again: keeps its place in the file
    // Read raw, because listAll sorts by date: the file keeps A, B, C while the list runs A, C, B
    // by their days 3, 2 and 1.
    const Json index = Json::parse(read(store.indexPath()).toStdString());
    ASSERT_EQ(index.size(), 3u);
    EXPECT_EQ(index[0]["title"], "A");
    EXPECT_EQ(index[0]["updatedAt"], "2025-03-03T00:00:00Z");
    EXPECT_EQ(index[2]["title"], "C");
    EXPECT_EQ(titles(store.listAll()), (std::vector<std::string>{"A", "C", "B"}));

    // A rename leaves the update date alone, so B stays last in the list and does not jump to the
    // front.
    store.rename(b, "Renamed B");
    EXPECT_EQ(titles(store.listAll()), (std::vector<std::string>{"A", "C", "Renamed B"}));
    EXPECT_EQ(store.load(b)->updatedAt, at("2025-03-01T12:00:10Z"));

    store.remove(c);
    EXPECT_FALSE(QFileInfo::exists(file(c)));
    EXPECT_EQ(titles(store.listAll()), (std::vector<std::string>{"A", "Renamed B"}));
    const QUuid ghost = QUuid::createUuid();
    store.remove(ghost);  // no file: the index is still written
    EXPECT_EQ(titles(store.listAll()), (std::vector<std::string>{"A", "Renamed B"}));
}

// What a removal did, as the list is told it: a file already gone is no failure (its
// entry goes from the index all the same), and an index that cannot be written
// keeps the entry and says why, the file gone.
TEST_F(ChatHistoryStoreTest, ARemovalSaysWhatItDid) {
    const struct {
        const char* name;
        bool fileThere;
        bool indexFails;
        ChatHistoryStore::Removal removal;
        const char* reason;  // null: none
    } cases[] = {
        {"file and entry", true, false, ChatHistoryStore::Removal::done, nullptr},
        {"the file already gone", false, false, ChatHistoryStore::Removal::done, nullptr},
        {"an index that cannot be written", true, true, ChatHistoryStore::Removal::indexKept, "the disk is full"},
    };
    // An ASSERT that fails leaves the test at once; the guard still clears the fault, so it cannot
    // reach later tests.
    const auto restore = qScopeGuard([] { setAtomicWriteFault({}); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QUuid id = QUuid::createUuid();
        ASSERT_TRUE(store.save(conversation(id, "Doomed", "2025-03-01T12:00:10Z")));
        if (!c.fileThere) {
            ASSERT_TRUE(QFile::remove(file(id)));
        }
        const QString index = store.indexPath();
        // The hook answers with an errno value to make a step fail, or 0 to let it go on. Picking
        // out the index's write alone leaves the deletion of the conversation's file to succeed.
        if (c.indexFails)
            setAtomicWriteFault([index](AtomicWriteStep step, const QString& at) {
                return step == AtomicWriteStep::write && at == index ? ENOSPC : 0;
            });
        QString error;
        EXPECT_EQ(store.remove(id, &error), c.removal);
        setAtomicWriteFault({});
        // For a null reason this asks for an empty text; QString compares null and empty as equal.
        EXPECT_EQ(error, c.reason ? QString::fromLatin1(c.reason) : QString());
        EXPECT_FALSE(QFileInfo::exists(file(id)));
        EXPECT_EQ(read(index).contains(QByteArray::fromStdString(uuidText(id))), c.indexFails)
            << "the index lists it only while it could not be written";
    }
}

TEST_F(ChatHistoryStoreTest, IndexEntriesAreReadTolerantlyAndDuplicatesListOnce) {
    const QUuid a = QUuid::createUuid();
    // No conversation file exists, so the listing must do with the index. Both entries share one
    // id: the first wins, although the second has a title and a later date.
    write(store.indexPath(),
          QByteArray::fromStdString(R"([{"id":")" + uuidText(a) +
                                    R"(","updatedAt":"2025-03-01T12:00:00Z","extra":1},)" + R"({"id":")" + uuidText(a) +
                                    R"(","title":"dup","updatedAt":"2025-03-05T12:00:00Z"}])"));
    const auto list = store.listAll();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].title, "Untitled");
    EXPECT_EQ(list[0].createdAt, at("2025-03-01T12:00:00Z"));
    EXPECT_EQ(list[0].messageCount, 0);
}

TEST_F(ChatHistoryStoreTest, DamagedIndexListsEmptyThenIsRebuiltAndKeptAside) {
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid(), c = QUuid::createUuid();
    store.save(conversation(a, "A", "2025-03-01T12:00:00Z"));
    store.save(conversation(b, "B", "2025-03-02T12:00:00Z"));
    // Well-formed JSON whose one entry has an unreadable id: that is enough to make the index
    // damaged.
    const QByteArray damaged = R"([{"id":"not a uuid"}])";
    write(store.indexPath(), damaged);
    write(folder + "/notes.json", "{}");  // stray files are not conversations
    // A proper conversation name with contents that do not load, which the rebuild must pass over.
    write(folder + "/" + QString::fromStdString(uuidText(QUuid::createUuid())) + ".json", "garbage");

    EXPECT_TRUE(store.listAll().empty());
    EXPECT_EQ(read(store.indexPath()), damaged) << "listing never writes";

    // The first write after the damage rebuilds the index: A and B are found again through their
    // files, C is the one being saved, and the old bytes are kept under a new name.
    store.save(conversation(c, "C", "2025-03-03T12:00:00Z"));
    EXPECT_EQ(titles(store.listAll()), (std::vector<std::string>{"C", "B", "A"}));
    EXPECT_EQ(read(store.indexPath() + ".damaged"), damaged);

    // The same again, now through delete, with the first copy already aside.
    write(store.indexPath(), "{");
    // The rebuild must not bring B back from its file, so only C and A are listed.
    store.remove(b);
    EXPECT_EQ(titles(store.listAll()), (std::vector<std::string>{"C", "A"}));
    // The name .damaged is taken, so the next copy gets -2, and the loop below goes on from 3.
    EXPECT_EQ(read(store.indexPath() + ".damaged-2"), "{");

    // Valid JSON that is not a list of entries is damaged too: a save rebuilds
    // from the files instead of starting a list of one.
    int aside = 3;
    for (const char* notAList : {"{}", "null"}) {
        SCOPED_TRACE(notAList);
        write(store.indexPath(), notAList);
        EXPECT_TRUE(store.listAll().empty());
        store.save(conversation(a, "A", "2025-03-01T12:00:00Z"));
        EXPECT_EQ(titles(store.listAll()), (std::vector<std::string>{"C", "A"}));
        EXPECT_EQ(read(store.indexPath() + ".damaged-" + QString::number(aside++)), QByteArray(notAList));
    }
}

TEST_F(ChatHistoryStoreTest, DamagedConversationFileIsMovedAsideBeforeSaving) {
    const QUuid id = QUuid::createUuid();
    // Cut-off JSON under the very name the save is about to write. The bytes are moved aside
    // first, so the save does not destroy them.
    write(file(id), "{\"id\": \"truncated");
    store.save(conversation(id, "Live", "2025-03-01T12:00:00Z"));
    EXPECT_EQ(read(file(id) + ".damaged"), "{\"id\": \"truncated");
    ASSERT_TRUE(store.load(id));
    EXPECT_EQ(store.load(id)->title, "Live");
}

TEST_F(ChatHistoryStoreTest, FailedWritesAreLoggedAndChangeNothing) {
    // A plain file stands where a parent folder is needed, so the store's folder cannot be made,
    // whatever the user's rights.
    write(test::home() + "/blocker", "a file where a folder should be");
    ChatHistoryStore blocked(test::home() + "/blocker/chats");
    test::LogCapture logs;
    EXPECT_FALSE(blocked.save(conversation(QUuid::createUuid(), "X", "2025-03-01T12:00:00Z")));
    EXPECT_TRUE(logs.containsAt(QtCriticalMsg, "Failed to save conversation: "));
    EXPECT_TRUE(blocked.listAll().empty());
}

// Room for the conversation's file but not for the index: the save says it failed,
// and why, and the index is byte for byte what it was.
TEST(ChatHistoryStoreOnAFullDisk, ASaveWhoseIndexDoesNotFitFailsAndLeavesTheIndexAsItWas) {
    test::SmallDisk disk;
    // Without a small disk to use, the test ends here and checks nothing.
    if (!disk.ready()) return;
    ChatHistoryStore store(configDirectory() + "/chats");
    // An index many times larger than one conversation's file.
    for (int i = 0; i < 150; ++i)
        ASSERT_TRUE(store.save(conversation(QUuid::createUuid(), "Take " + std::to_string(i), "2025-03-01T12:00:00Z")));
    const QByteArray index = read(store.indexPath());
    const SavedConversation next = conversation(QUuid::createUuid(), "Next", "2025-03-02T12:00:00Z");
    // Checks the set-up: the new file with 4096 bytes to spare is less than half the index's size,
    // so there is a range of free space that holds the one and not the other.
    ASSERT_LT(jsonPrettyWireText(next.toJson()).size() + 4096, std::size_t(index.size()) / 2);
    disk.fill(8 * 1024);
    QString error;
    EXPECT_FALSE(store.save(next, &error));
    EXPECT_FALSE(error.isEmpty());
    if (disk.isFilesystem()) {
        EXPECT_EQ(error, disk.reason());
    }
    EXPECT_EQ(read(store.indexPath()), index);
    disk.free();
    EXPECT_TRUE(store.save(next));
    EXPECT_EQ(store.listAll().size(), 151u);
}

TEST_F(ChatHistoryStoreTest, ProviderHistoryConstructorUsesTheWireWriter) {
    const APIMessage message{"assistant",
                             {ContentBlock::text("hi"), ContentBlock::toolUse("tu_1", "get_session_info")}};
    // This constructor takes typed provider messages and stores what their toJson gives, which has
    // to read back to an equal message.
    const SavedConversation saved(QUuid::createUuid(), "t", std::nullopt, at("2025-03-01T12:00:00Z"),
                                  at("2025-03-01T12:00:00Z"), {}, std::vector<APIMessage>{message}, 0, 0, DAW::ableton);
    ASSERT_EQ(saved.apiMessages.size(), 1u);
    EXPECT_EQ(saved.apiMessages[0], message.toJson());
    EXPECT_EQ(APIMessage::fromJson(saved.apiMessages[0]), message);

    // A reply named for its calls keeps its id in the file, never on the wire.
    APIMessage named = message;
    named.id = "reply-1";
    const SavedConversation withId(QUuid::createUuid(), "t", std::nullopt, at("2025-03-01T12:00:00Z"),
                                   at("2025-03-01T12:00:00Z"), {}, std::vector<APIMessage>{named}, 0, 0, DAW::ableton);
    ASSERT_EQ(withId.apiMessages.size(), 1u);
    // toJson leaves the id out, so the constructor has to add it for the file; the request, built
    // through its own toJson, must stay without.
    EXPECT_EQ(withId.apiMessages[0].value("id", ""), "reply-1");
    EXPECT_EQ(APIMessage::fromJson(withId.apiMessages[0]), named);
    EXPECT_FALSE(named.toJson().contains("id"));
    MessageRequest request;
    request.messages = {named};
    EXPECT_FALSE(request.toJson().at("messages").at(0).contains("id"));
}

TEST_F(ChatHistoryStoreTest, LegacyConversion) {
    // Four files for the conversion to tell apart: messages alone is the old form; a current file,
    // one with both lists and one whose messages is no list must keep their bytes.
    const QUuid old = QUuid::createUuid(), current = QUuid::createUuid(), both = QUuid::createUuid(),
                stringy = QUuid::createUuid();
    const std::string message =
        R"({"id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","role":"user","content":"hey","timestamp":"2025-01-02T03:04:05Z"})";
    write(file(old),
          QByteArray::fromStdString(
              R"({"title":"Old chat","updated_at":"2025-01-02T03:04:05Z","extra":1,"messages":[)" + message + "]}"));
    store.save(conversation(current, "Current", "2025-03-01T12:00:00Z"));
    const QByteArray currentBytes = read(file(current));
    const QByteArray bothBytes =
        QByteArray::fromStdString(R"({"messages":[],"chatMessages":[],"id":")" + uuidText(both) + "\"}");
    write(file(both), bothBytes);
    const QByteArray stringyBytes = R"({"messages":"not a list"})";
    write(file(stringy), stringyBytes);

    // updated_at in the entries marks the index as the old kind. It replaces the index the save
    // above wrote, and its unreadable last id must not stop the rest.
    Json index = Json::array();
    for (const QUuid& id : {old, current, both, stringy})
        index.push_back(Json{{"id", uuidText(id)}, {"updated_at", "2025-01-02T03:04:05Z"}});
    index.push_back(Json{{"id", "nope"}, {"updated_at", "x"}});
    write(store.indexPath(), QByteArray::fromStdString(index.dump()));

    test::LogCapture logs;
    EXPECT_EQ(store.migrateLegacyWindowsFormatIfNeeded(), 1);
    EXPECT_TRUE(logs.contains("Migrated 1 legacy Windows chat file(s) to the unified format"));
    const auto converted = store.load(old);
    ASSERT_TRUE(converted);
    EXPECT_EQ(converted->title, "Old chat");
    EXPECT_EQ(converted->daw, DAW::ableton);
    EXPECT_TRUE(converted->apiMessages.empty());
    EXPECT_EQ(converted->totalInputTokens, 0);
    // The old file has no creation date, so its updated_at serves for both.
    EXPECT_EQ(converted->createdAt, at("2025-01-02T03:04:05Z"));
    EXPECT_EQ(converted->updatedAt, at("2025-01-02T03:04:05Z"));
    ASSERT_EQ(converted->chatMessages.size(), 1u);
    // The file is written anew in the current form, so members the store does not know are lost.
    EXPECT_FALSE(read(file(old)).contains("extra"));
    EXPECT_EQ(read(file(current)), currentBytes);
    EXPECT_EQ(read(file(both)), bothBytes);
    EXPECT_EQ(read(file(stringy)), stringyBytes);
}

TEST_F(ChatHistoryStoreTest, LegacyConversionRunsOnlyForTheOldIndex) {
    test::LogCapture logs;
    EXPECT_EQ(store.migrateLegacyWindowsFormatIfNeeded(), 0);  // no index
    write(store.indexPath(), R"([{"id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","updatedAt":"2025-01-02T03:04:05Z"}])");
    EXPECT_EQ(store.migrateLegacyWindowsFormatIfNeeded(), 0);
    EXPECT_FALSE(logs.contains("Migrated"));
    // All three calls return 0; only the log tells a pass that ran and found no file to convert
    // from one that never started.
    write(store.indexPath(), R"([{"id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","updated_at":"2025-01-02T03:04:05Z"}])");
    EXPECT_EQ(store.migrateLegacyWindowsFormatIfNeeded(), 0);
    EXPECT_TRUE(logs.contains("Migrated 0 legacy Windows chat file(s)"));
}

// What is saved opens again: a conversation whose file would pass the read limit
// is written with its longest texts cut, each ending in a note, and one just
// within the limit is written whole.
TEST_F(ChatHistoryStoreTest, AConversationOverTheReadLimitIsCutWithANoteAndOpensAgain) {
    const QUuid id = QUuid::createUuid();
    SavedConversation big = conversation(id, "Long", "2025-03-01T12:00:10Z");
    std::string reply;
    for (int line = 0; reply.size() < 200000; ++line)
        reply += "The bass sits under the kick at 80 Hz, line " + std::to_string(line) + ".\n";
    // The reply goes in twice, in the shown message and in the provider's history, and these two
    // copies make up nearly all of the file.
    big.chatMessages.edit(big.chatMessages.size() - 1).content = reply;
    big.apiMessages.push_back(
        Json{{"role", "assistant"}, {"content", Json::array({Json{{"type", "text"}, {"text", reply}}})}});
    // A store with the default limit writes the conversation whole, only to measure its exact size
    // for the limits below.
    ChatHistoryStore whole(folder + "/whole");
    ASSERT_TRUE(whole.save(big));
    const qint64 size = QFileInfo(whole.conversationPath(id)).size();

    struct Case {
        const char* name;
        qint64 limit;
        std::size_t textsCut;  // of the two copies of the reply
    };
    // At size - 1 shortening one copy is enough. At size / 3 it is not: with one copy gone
    // entirely, the other still takes about half the whole size, so both are cut.
    for (const Case& c : {Case{"just within the limit", size, 0}, Case{"one byte over", size - 1, 1},
                          Case{"three times the limit", size / 3, 2}}) {
        SCOPED_TRACE(c.name);
        const QString limitedFolder = folder + "/limited";
        // Each row starts from an empty folder, so no file from an earlier limit is read or moved
        // aside.
        QDir(limitedFolder).removeRecursively();
        ChatHistoryStore limited(limitedFolder, c.limit);
        ASSERT_TRUE(limited.save(big));
        EXPECT_LE(QFileInfo(limited.conversationPath(id)).size(), c.limit);
        const auto reopened = limited.load(id);
        ASSERT_TRUE(reopened) << "the saved conversation does not open";
        ASSERT_EQ(reopened->chatMessages.size(), 2u);
        EXPECT_EQ(reopened->chatMessages.front().content, "Fix the low end");
        EXPECT_EQ(titles(limited.listAll()), std::vector<std::string>{"Long"});
        std::size_t cut = 0;
        for (const std::string& text : {reopened->chatMessages.back().content,
                                        reopened->apiMessages.back()["content"][0]["text"].get<std::string>()}) {
            const std::size_t note = text.find(ChatHistoryStore::cutNote);
            if (note == std::string::npos) {
                EXPECT_EQ(text, reply);
                continue;
            }
            ++cut;
            // The beginning as it was, a blank line, the note and how much was left out.
            ASSERT_GE(note, 2u);
            // The blank line before the note takes two characters. If the note is found at 150002,
            // then 150000 bytes were kept, and for a reply of 200010 the text must end in 50010].
            const std::size_t keptLength = note - 2;
            EXPECT_EQ(text.substr(0, note), reply.substr(0, keptLength) + "\n\n");
            EXPECT_EQ(text.substr(note + std::strlen(ChatHistoryStore::cutNote)),
                      std::to_string(reply.size() - keptLength) + "]");
        }
        EXPECT_EQ(cut, c.textsCut);
        // Saved again, as at quit: the file reads, so nothing is moved aside.
        ASSERT_TRUE(limited.save(big));
        EXPECT_TRUE(QDir(limitedFolder).entryList({QStringLiteral("*.damaged*")}).isEmpty());
        EXPECT_TRUE(limited.load(id));
    }
}

// Values nested deeper than the reader follows are kept as their JSON text.
TEST_F(ChatHistoryStoreTest, ValuesNestedPastTheReadersReachAreKeptAsText) {
    const QUuid id = QUuid::createUuid();
    SavedConversation deep = conversation(id, "Deep", "2025-03-01T12:00:10Z");
    Json nested = "bottom";
    // Each turn wraps the value in one more list, 20 deeper than the limit before the enclosing
    // object and history are counted.
    for (int level = 0; level < ChatHistoryStore::maxConversationDepth + 20; ++level) nested = Json::array({nested});
    deep.apiMessages.push_back(Json{{"role", "user"}, {"content", nested}});
    ASSERT_TRUE(store.save(deep));
    const auto reopened = store.load(id);
    ASSERT_TRUE(reopened) << "the saved conversation does not open";
    ASSERT_EQ(reopened->apiMessages.size(), 2u);
    EXPECT_EQ(reopened->apiMessages.back()["role"], "user");
    EXPECT_NE(jsonWireText(reopened->apiMessages.back()).find("bottom"), std::string::npos);
    EXPECT_EQ(reopened->apiMessages.front(), deep.apiMessages.front());
}

// The conversations folder reached through a link to a folder everyone may write
// in, where another user left an index and a conversation: neither is read, a save
// or a removal fails with the reason, and nothing there changes.
TEST(ChatHistoryStoreRefusal, AFolderOthersMayWriteInIsNeitherReadNorWritten) {
    // Temporary folders are made private to their owner, so the rights are opened by hand; the
    // mode returns in the expected reason.
    QTemporaryDir open;
    ::chmod(QFile::encodeName(open.path()).constData(), 0777);
    // The link needs an existing parent, and configDirectory() itself must not exist yet, or the
    // link could not take its name.
    QDir().mkpath(test::home() + "/.config");
    ASSERT_TRUE(QFile::link(open.path(), configDirectory()));
    const QUuid theirs = QUuid::createUuid();
    {
        // Written by a store on the direct path, so the planted index and conversation are
        // well-formed, and only where they lie can be the ground for refusing them.
        ChatHistoryStore elsewhere(open.path() + "/made-by-them");
        ASSERT_TRUE(elsewhere.save(conversation(theirs, "Planted", "2025-03-01T12:00:10Z")));
    }
    ASSERT_TRUE(QFile::rename(open.path() + "/made-by-them", open.path() + "/chats"));
    ::chmod(QFile::encodeName(open.path() + "/chats").constData(), 0777);
    // Path and size of everything below the folder, hidden files included, sorted because the
    // iterator promises no order. A file made, moved or removed shows as a difference.
    const auto entries = [&] {
        QStringList found;
        QDirIterator it(open.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) found << it.next() + " " + QString::number(QFileInfo(it.filePath()).size());
        found.sort();
        return found;
    };
    const QStringList before = entries();

    // Made after the first listing, so that anything the constructor itself created would show
    // too. It uses the default folder, reached through the link.
    ChatHistoryStore store;
    EXPECT_TRUE(store.listAll().empty());
    EXPECT_FALSE(store.load(theirs));
    const QString why =
        configDirectory() + " (a link to " + open.path() + ") may be written by other users (mode 0777)";
    QString error;
    EXPECT_FALSE(store.save(conversation(QUuid::createUuid(), "Mine", "2025-03-02T12:00:10Z"), &error));
    EXPECT_EQ(error, why);
    // Cleared so the next call has to fill in the reason itself.
    error.clear();
    // Over the planted file, which does not read from here: it is not moved aside either.
    EXPECT_FALSE(store.save(conversation(theirs, "Mine", "2025-03-02T12:00:10Z"), &error));
    EXPECT_EQ(error, why);
    error.clear();
    // fileKept as against indexKept: the removal stopped before the deletion, so the file and its
    // entry both remain.
    EXPECT_EQ(store.remove(theirs, &error), ChatHistoryStore::Removal::fileKept);
    EXPECT_EQ(error, why);
    EXPECT_EQ(entries(), before) << "something was made, moved or removed there";
}
