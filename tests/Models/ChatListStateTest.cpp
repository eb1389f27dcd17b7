#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>

#include "Models/Chat/ChatListState.h"
#include "Support/Clock.h"
#include "Support/Files.h"
#include "Support/UuidText.h"
#include "DamagedConversationFiles.h"
#include "common/SmallDisk.h"
#include "common/TestSupport.h"

using namespace melko;
using Role = ChatMessage::Role;

namespace {

// Stands in for the agent loop: the members the list reads and drives.
class FakeLoop : public ChatLoop {
public:
    QUuid id = QUuid::createUuid();
    ChatMessages messages;
    std::vector<APIMessage> history;
    std::optional<std::string> project;
    std::int64_t inputTokens = 0, outputTokens = 0;
    DAW pinned = DAW::ableton;
    int resets = 0;
    std::optional<QUuid> restored;
    // Runs as a reset begins: the agent loop saves a turn it stops there.
    std::function<void()> beforeReset;

    QUuid conversationId() const override { return id; }
    const ChatMessages& chatMessages() const override { return messages; }
    const std::vector<APIMessage>& providerHistory() const override { return history; }
    std::optional<std::string> projectPath() const override { return project; }
    std::int64_t totalInputTokens() const override { return inputTokens; }
    std::int64_t totalOutputTokens() const override { return outputTokens; }
    DAW daw() const override { return pinned; }
    void resetConversation() override {
        if (beforeReset) beforeReset();
        ++resets;
        id = QUuid::createUuid();
        messages.clear();
        history.clear();
    }
    void restoreFrom(LoopConversation saved) override {
        restored = saved.id;
        id = saved.id;
        messages = std::move(saved.chatMessages);
        history = std::move(saved.history);
        project = saved.projectPath;
        inputTokens = saved.totalInputTokens;
        outputTokens = saved.totalOutputTokens;
        pinned = saved.daw;
    }

    void turn(const std::string& question, const std::string& answer) {
        messages.emplace_back(Role::user, question);
        messages.emplace_back(Role::toolUse, "get_session_info()",
                              ChatMessage::Extras{.toolName = "get_session_info",
                                                  .toolCallID = "tu_1",
                                                  .toolCallStatus = ChatMessage::ToolCallStatus::running});
        messages.emplace_back(Role::toolResult, "{}",
                              ChatMessage::Extras{.toolName = "get_session_info",
                                                  .toolCallID = "tu_1",
                                                  .toolCallStatus = ChatMessage::ToolCallStatus::succeeded});
        messages.emplace_back(Role::assistant, answer);
        history.push_back({"user", {ContentBlock::text(question)}});
        history.push_back({"assistant", {ContentBlock::text(answer)}});
        inputTokens += 100;
        outputTokens += 10;
    }
};

class FakeAppState : public QObject, public ChatListHost {
public:
    std::unique_ptr<FakeLoop> loop;
    bool setUpAtOnce = true;
    int initializations = 0;
    int chatTabSelections = 0;

    ChatLoop* agentLoop() override { return loop.get(); }
    void initializeEmbeddedChat() override {
        ++initializations;
        if (setUpAtOnce) loop = std::make_unique<FakeLoop>();
    }
    void selectChatTab() override { ++chatTabSelections; }
};

// Every reading of the wall clock is one second after the last, so each save is newer.
class SteppingClock : public Clock {
public:
    std::chrono::system_clock::time_point wallNow() const override {
        m_now += std::chrono::seconds(1);
        return m_now;
    }

private:
    mutable std::chrono::system_clock::time_point m_now = std::chrono::system_clock::now();
};

class ChatListStateTest : public ::testing::Test {
protected:
    ScopedClock clock{std::make_shared<SteppingClock>()};
    ChatHistoryStore store;
    ChatListState list{store};
    FakeAppState app;
    int changes = 0;

    void SetUp() override {
        list.setAppState(&app);
        app.loop = std::make_unique<FakeLoop>();
        QObject::connect(&list, &ChatListState::changed, [this] { ++changes; });
    }
    FakeLoop& loop() { return *app.loop; }
    // A turn in the open conversation, saved and written: its id.
    QUuid savedTurn(const std::string& question, const std::string& answer = "ok") {
        loop().turn(question, answer);
        list.saveConversation(loop());
        list.flush();
        return loop().id;
    }
};

// A stored conversation whose file is a named pipe: opening it holds the list's
// worker in its read, and so every operation asked after it, until the test
// writes the file's bytes into the pipe.
class GatedConversation {
public:
    // A stored conversation whose file becomes the pipe.
    GatedConversation(ChatHistoryStore& store, const QUuid& stored)
        : id(stored), m_pipePath(QFile::encodeName(store.conversationPath(id))) {
        QFile file(store.conversationPath(id));
        if (file.open(QIODevice::ReadOnly)) m_bytes = file.readAll();
        file.close();
        m_made = QFile::remove(store.conversationPath(id)) && ::mkfifo(m_pipePath.constData(), 0600) == 0;
    }
    explicit GatedConversation(ChatHistoryStore& store) : m_pipePath(QFile::encodeName(store.conversationPath(id))) {
        FakeLoop gated;
        gated.turn("Gated", "behind a pipe");
        messageCount = gated.messages.size();
        QTemporaryDir elsewhere;
        ChatHistoryStore other(elsewhere.path());
        other.save(SavedConversation(id, "Gated", std::nullopt, wallClockTime(Clock::current().wallNow()),
                                     wallClockTime(Clock::current().wallNow()), gated.messages, gated.history, 0, 0,
                                     DAW::ableton));
        QFile source(other.conversationPath(id));
        if (source.open(QIODevice::ReadOnly)) m_bytes = source.readAll();
        m_made = ::mkfifo(m_pipePath.constData(), 0600) == 0;
    }
    // A read still waiting is let go (it reads nothing) before the list ends.
    ~GatedConversation() {
        if (m_writer.joinable()) m_writer.join();
        const int fd = ::open(m_pipePath.constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    }
    bool made() const { return m_made && !m_bytes.isEmpty(); }
    // Writes the file's bytes from a thread of its own: the pipe opens only once the
    // worker reads it. Once only, from whichever thread asks first.
    void release() {
        std::call_once(m_released, [this] {
            m_writer = std::thread([this] {
                QFile pipe(QFile::decodeName(m_pipePath));
                if (pipe.open(QIODevice::WriteOnly)) pipe.write(m_bytes);
            });
        });
    }
    void join() {
        if (m_writer.joinable()) m_writer.join();
    }

    const QUuid id = QUuid::createUuid();
    std::size_t messageCount = 0;

private:
    QByteArray m_pipePath;
    QByteArray m_bytes;
    bool m_made = false;
    std::once_flag m_released;
    std::thread m_writer;
};

}  // namespace

TEST_F(ChatListStateTest, StartsEmptyAndReadsNothing) {
    ChatListState fresh(store);
    EXPECT_TRUE(fresh.conversations().empty());
    EXPECT_FALSE(fresh.activeConversationId());
}

TEST_F(ChatListStateTest, TurnsAreStoredWithTheFirstTitleKept) {
    loop().project = "/Users/me/Song.als";
    savedTurn("Fix the low end please, it is muddy", "Cut 200 Hz");
    ASSERT_EQ(list.conversations().size(), 1u);
    EXPECT_EQ(list.conversations()[0].title, "Fix the low end please, it");
    EXPECT_EQ(list.conversations()[0].messageCount, 4);
    EXPECT_EQ(list.activeConversationId(), loop().id);

    const auto first = store.load(loop().id);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->projectPath, "/Users/me/Song.als");
    EXPECT_EQ(first->apiMessages.size(), 2u);
    EXPECT_EQ(first->totalInputTokens, 100);
    ASSERT_EQ(first->chatMessages.size(), 4u);
    EXPECT_EQ(first->chatMessages[1].role, Role::toolUse);
    EXPECT_EQ(first->chatMessages[2].toolCallStatus, ChatMessage::ToolCallStatus::succeeded);

    savedTurn("Something else entirely now", "Sure");
    ASSERT_EQ(list.conversations().size(), 1u);
    EXPECT_EQ(list.conversations()[0].title, "Fix the low end please, it");
    EXPECT_EQ(list.conversations()[0].messageCount, 8);
    EXPECT_EQ(store.load(loop().id)->createdAt, first->createdAt);
}

TEST_F(ChatListStateTest, EmptyConversationIsStoredAtQuit) {
    list.saveCurrentConversation();
    ASSERT_EQ(list.conversations().size(), 1u);
    EXPECT_EQ(list.conversations()[0].title, "New Chat");
    EXPECT_EQ(list.conversations()[0].messageCount, 0);
}

// A quit with little time left (a signal's end) waits for the save no longer than
// that: what is still being written then is said not saved, so that the quit logs
// it, and once written it no longer is.
TEST_F(ChatListStateTest, ASaveAtQuitWaitsNoLongerThanItsBoundAndSaysWhatIsNotWritten) {
    GatedConversation gated(store);
    ASSERT_TRUE(gated.made());
    list.switchConversation(gated.id);  // holds the worker in its read of the pipe
    loop().turn("Kick against bass", "cut 60 Hz on the bass");
    const QUuid open = loop().id;
    const std::string title = ChatMessage::deriveConversationTitle(loop().messages);
    // Should the save wait for the worker after all, the pipe is let go in the end,
    // and the test says so instead of hanging.
    std::atomic<bool> waitedPastTheBound = false;
    std::promise<void> returned;
    std::thread watching([&, done = returned.get_future()] {
        if (done.wait_for(std::chrono::seconds(30)) == std::future_status::ready) return;
        waitedPastTheBound = true;
        gated.release();
    });
    list.saveCurrentConversation(std::chrono::milliseconds(50));
    returned.set_value();
    watching.join();
    EXPECT_FALSE(waitedPastTheBound) << "the save waited for the worker past its bound";
    const std::vector<ChatListState::NotSaved> notSaved = list.notSaved();
    ASSERT_EQ(notSaved.size(), 1u);
    EXPECT_EQ(notSaved[0].id, open);
    EXPECT_EQ(notSaved[0].title, title);
    EXPECT_EQ(notSaved[0].reason, QStringLiteral("it was still being written when Melko had to end"));
    EXPECT_FALSE(QFileInfo::exists(store.conversationPath(open)));

    gated.release();
    list.saveCurrentConversation(std::chrono::seconds(60));
    gated.join();
    EXPECT_TRUE(list.notSaved().empty());
    EXPECT_TRUE(QFileInfo::exists(store.conversationPath(open)));
}

TEST_F(ChatListStateTest, RenameTrimsKeepsOrderAndSurvivesLaterTurns) {
    FakeLoop other;
    other.turn("Older chat", "ok");
    list.saveConversation(other);
    list.flush();
    savedTurn("Open chat");
    ASSERT_EQ(list.conversations()[0].id, loop().id);

    list.renameConversation(other.id, "  Drums \n");
    EXPECT_EQ(list.conversations()[1].title, "Drums");
    EXPECT_EQ(list.conversations()[0].id, loop().id) << "renaming does not reorder";

    const int before = changes;
    list.renameConversation(other.id, "   ");
    EXPECT_EQ(changes, before) << "a blank title changes nothing, not even a reload";

    list.renameConversation(loop().id, "My mix");
    savedTurn("more");
    EXPECT_EQ(list.conversations()[0].title, "My mix");
}

TEST_F(ChatListStateTest, DeletingTheOpenConversationStartsANewChat) {
    const QUuid kept = savedTurn("Keep me");
    loop().resetConversation();
    const QUuid doomed = savedTurn("Delete me");

    list.deleteConversation(doomed);
    EXPECT_NE(loop().id, doomed);
    EXPECT_TRUE(loop().messages.empty());
    EXPECT_EQ(list.activeConversationId(), loop().id);
    ASSERT_EQ(list.conversations().size(), 1u);
    EXPECT_EQ(list.conversations()[0].id, kept);
    EXPECT_FALSE(store.load(loop().id)) << "the new chat has no file until its first turn";

    const QUuid active = loop().id;
    const int resets = loop().resets;
    list.deleteConversation(kept);
    EXPECT_EQ(list.activeConversationId(), active);
    EXPECT_EQ(loop().resets, resets);
    EXPECT_TRUE(list.conversations().empty());
}

TEST_F(ChatListStateTest, OpeningAConversationRestoresItAndShowsTheChat) {
    const QUuid stored = savedTurn("Stored");
    list.createNewChat();
    EXPECT_NE(list.activeConversationId(), stored);

    list.switchConversation(stored);
    list.flush();
    EXPECT_EQ(loop().restored, stored);
    EXPECT_EQ(list.activeConversationId(), stored);
    EXPECT_EQ(app.chatTabSelections, 1);

    QFile::remove(store.conversationPath(stored));
    loop().restored.reset();
    list.switchConversation(stored);
    list.flush();
    EXPECT_FALSE(loop().restored);
    EXPECT_EQ(app.chatTabSelections, 1);
    EXPECT_EQ(list.conversations().size(), 1u) << "the stale entry stays until the next reload";
}

TEST_F(ChatListStateTest, WithoutALoopOrAppState) {
    const QUuid stored = savedTurn("Stored");

    app.loop.reset();
    app.setUpAtOnce = false;  // set up in the background
    list.createNewChat();
    EXPECT_EQ(app.initializations, 1);
    EXPECT_FALSE(list.activeConversationId());
    list.switchConversation(stored);
    list.flush();
    EXPECT_EQ(list.activeConversationId(), stored);
    EXPECT_EQ(app.chatTabSelections, 1);

    app.setUpAtOnce = true;
    list.createNewChat();
    ASSERT_TRUE(app.loop);
    EXPECT_EQ(list.activeConversationId(), app.loop->id);

    ChatListState orphan(store);
    orphan.saveCurrentConversation();
    orphan.createNewChat();
    EXPECT_FALSE(orphan.activeConversationId());
    EXPECT_EQ(orphan.conversations().size(), 1u);
    {
        FakeAppState gone;
        orphan.setAppState(&gone);
    }
    orphan.switchConversation(stored);
    orphan.flush();
    EXPECT_EQ(orphan.activeConversationId(), stored);
}

TEST_F(ChatListStateTest, ADamagedIndexComesBackWhole) {
    FakeLoop a, b;
    a.turn("First", "ok");
    b.turn("Second", "ok");
    list.saveConversation(a);
    list.flush();
    list.saveConversation(b);
    list.flush();
    QFile index(store.indexPath());
    ASSERT_TRUE(index.open(QIODevice::WriteOnly | QIODevice::Truncate));
    index.write("[{\"id\": 3}");
    index.close();
    list.reloadConversations();
    EXPECT_TRUE(list.conversations().empty());

    savedTurn("Third");
    EXPECT_EQ(list.conversations().size(), 3u);
    EXPECT_TRUE(QFileInfo::exists(store.indexPath() + ".damaged"));
}

TEST_F(ChatListStateTest, EveryAssignmentNotifies) {
    list.reloadConversations();
    list.reloadConversations();
    EXPECT_EQ(changes, 2);
    list.setActiveConversationId(std::nullopt);
    EXPECT_EQ(changes, 3);
}

// A conversation of several megabytes: its file is read and written on the list's
// worker while the main thread's event loop goes on. The file of the conversation
// opened first is a pipe that the test writes only from a timer on the main
// thread, so the read cannot end, nor the save queued behind it begin, unless the
// event loop turns meanwhile.
TEST_F(ChatListStateTest, ALargeConversationIsReadAndWrittenWhileTheEventLoopTurns) {
    using namespace std::chrono_literals;
    FakeLoop large;
    for (int i = 0; i < 200; ++i)
        large.turn("Question " + std::to_string(i) + " about the low end \u00e9",
                   std::string(20000, char('a' + i % 26)) + " \u2014 answer " + std::to_string(i));

    GatedConversation gated(store);
    ASSERT_TRUE(gated.made());
    list.switchConversation(gated.id);
    list.saveConversation(large);
    EXPECT_FALSE(loop().restored) << "opening returned before the file was read";
    EXPECT_FALSE(QFileInfo::exists(store.conversationPath(large.id))) << "saving returned before writing";

    bool fired = false;
    QTimer::singleShot(0, [&] {
        fired = true;
        gated.release();
    });
    const bool opened = test::waitUntil([&] { return loop().restored == gated.id; }, 60s);
    gated.join();
    ASSERT_TRUE(opened) << "waited for the gated conversation to open";
    EXPECT_TRUE(fired);
    EXPECT_EQ(loop().messages.size(), gated.messageCount);
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return std::any_of(list.conversations().begin(), list.conversations().end(),
                               [&](const ConversationSummary& c) { return c.id == large.id; });
        },
        60s))
        << "waited for the large conversation to be listed";

    // What was saved reads back identical.
    const auto saved = store.load(large.id);
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->chatMessages.size(), large.messages.size());
    for (std::size_t i = 0; i < large.messages.size(); ++i) {
        EXPECT_EQ(saved->chatMessages[i].id, large.messages[i].id);
        EXPECT_EQ(saved->chatMessages[i].content, large.messages[i].content);
        EXPECT_EQ(saved->chatMessages[i].toolCallStatus, large.messages[i].toolCallStatus);
    }
    ASSERT_EQ(saved->apiMessages.size(), large.history.size());
    for (std::size_t i = 0; i < large.history.size(); ++i)
        EXPECT_EQ(APIMessage::fromJson(saved->apiMessages[i]), large.history[i]);
    EXPECT_EQ(saved->totalInputTokens, large.inputTokens);
}

// A save of what is on disk already writes nothing, after a save and after an
// open alike; a change is written, and the save at quit waits for it.
TEST_F(ChatListStateTest, AnUnchangedConversationIsNotWrittenAgain) {
    savedTurn("Keep this", "kept");
    const auto written = store.fileStamp(loop().id);
    ASSERT_TRUE(written);

    list.saveConversation(loop());
    list.flush();
    EXPECT_EQ(store.fileStamp(loop().id), written) << "saved again without a change";

    const QUuid id = loop().id;
    list.createNewChat();
    list.switchConversation(id);
    list.flush();
    ASSERT_EQ(loop().restored, id);
    list.saveCurrentConversation();
    EXPECT_EQ(store.fileStamp(id), written) << "saved again after opening, without a change";

    loop().turn("And this", "too");
    list.saveCurrentConversation();
    EXPECT_NE(store.fileStamp(id), written);
    const auto saved = store.load(id);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->chatMessages.size(), 8u);
    EXPECT_EQ(saved->title, "Keep this");

    // A file changed behind the list's back is written over, not trusted.
    QFile::remove(store.conversationPath(id));
    list.saveCurrentConversation();
    EXPECT_TRUE(store.load(id));
}

// A file that does not read is not opened: the chat keeps what it shows, and the
// tab stays where it is.
TEST_F(ChatListStateTest, ADamagedFileIsNotOpened) {
    loop().turn("Open chat", "ok");
    const QUuid open = loop().id;
    list.setActiveConversationId(open);
    for (const test::DamagedConversationFile& c : test::damagedConversationFiles()) {
        const QUuid id = QUuid::createUuid();
        QFile file(store.conversationPath(id));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.bytes(id));
        file.close();
        list.switchConversation(id);
        list.flush();
        EXPECT_FALSE(loop().restored) << c.name;
        EXPECT_EQ(loop().id, open) << c.name;
        EXPECT_EQ(list.activeConversationId(), open) << c.name;
        EXPECT_EQ(app.chatTabSelections, 0) << c.name;
        ASSERT_TRUE(list.openFailure()) << c.name;
        EXPECT_EQ(list.openFailure()->id, id) << c.name;
        EXPECT_TRUE(list.openFailure()->text.starts_with("Not opened: its file is damaged")) << c.name;
    }
}

namespace {

// What a file is now, to the byte for a small one, by its version for a large one.
struct FileState {
    std::optional<ChatHistoryStore::FileStamp> stamp;
    QByteArray head;
    bool operator==(const FileState&) const = default;
};

FileState fileState(const ChatHistoryStore& store, const QUuid& id) {
    QFile file(store.conversationPath(id));
    FileState state{store.fileStamp(id), {}};
    if (file.open(QIODevice::ReadOnly)) state.head = file.read(4096);
    return state;
}

}  // namespace

// A conversation whose file does not load is not opened, and the list says why and
// what the user can do, for the row they clicked, until they choose again. The file
// stays as it was, also when a tool's result for it comes late, and a save of
// another conversation leaves it alone.
TEST_F(ChatListStateTest, AConversationThatDoesNotOpenSaysWhyAndItsFileStaysAsItIs) {
    loop().turn("Open chat", "ok");
    const QUuid open = loop().id;
    list.setActiveConversationId(open);
    const QString folder = QStringLiteral("~/.config/melko/chats");
    const auto shown = [&](const QUuid& id) {
        return (folder + QLatin1Char('/') + QString::fromStdString(uuidText(id)) + QStringLiteral(".json"))
            .toStdString();
    };
    const struct {
        const char* name;
        std::function<void(const QString& path)> make;
        std::function<std::string(const QUuid& id)> said;
    } cases[] = {
        {"over the read limit",
         [](const QString& path) {
             QFile huge(path);
             ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
             huge.write(R"({"id":")");
             // Sparse: 202 MB on disk in name only.
             ASSERT_TRUE(huge.resize(202 * 1000 * 1000));
         },
         [&](const QUuid& id) {
             return "Not opened: its file is 202 MB, more than the 134 MB Melko opens. The file is kept as it is: " +
                    shown(id);
         }},
        {"damaged", [](const QString& path) { ASSERT_TRUE(writeFileAtomically(path, "hello")); },
         [&](const QUuid& id) {
             return "Not opened: its file is damaged and does not read as a conversation. The file is kept as it is: " +
                    shown(id);
         }},
        {"unreadable", [](const QString& path) { ASSERT_TRUE(QDir().mkpath(path)); },  // a folder in its place
         [&](const QUuid& id) {
             return "Not opened: its file could not be read (file to open is a directory). Check that you may read " +
                    shown(id);
         }},
        {"missing", [](const QString&) {},
         [&](const QUuid&) {
             return "Not opened: its file is no longer in " + folder.toStdString() +
                    ". Delete this entry to take it off the list.";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QUuid id = QUuid::createUuid();
        c.make(store.conversationPath(id));
        const FileState before = fileState(store, id);
        list.switchConversation(id);
        list.flush();
        EXPECT_FALSE(loop().restored);
        EXPECT_EQ(list.activeConversationId(), open) << "the chat keeps the conversation it showed";
        ASSERT_TRUE(list.openFailure());
        EXPECT_EQ(list.openFailure()->id, id);
        EXPECT_EQ(list.openFailure()->text, c.said(id));

        // A late result for it, and a save of the open conversation, write nothing there.
        ReplyToolResults late;
        late.conversationId = id;
        late.callIds = {"tu_1"};
        late.chatResults.push_back(
            {QUuid::createUuid(),
             ChatMessage(Role::toolResult, "{}",
                         ChatMessage::Extras{.toolName = "t",
                                             .toolCallID = "tu_1",
                                             .toolCallStatus = ChatMessage::ToolCallStatus::succeeded})});
        late.answers.push_back(ContentBlock::toolResult("tu_1", "{}"));
        list.takeLateToolResults(late);
        list.saveConversation(loop());
        list.flush();
        EXPECT_EQ(fileState(store, id), before) << "the file is as it was";

        // Another choice: the note goes.
        list.createNewChat();
        EXPECT_FALSE(list.openFailure());
        list.switchConversation(open);
        list.flush();
        EXPECT_EQ(loop().id, open);
        loop().restored.reset();
    }
}

// Operations run in the order asked, whatever waits before them: a save asked
// after an open runs after that open, so the open shows what was stored before
// it; a save asked while an older one of the same conversation still waits
// replaces that one only when nothing was asked in between.
TEST_F(ChatListStateTest, SavesRunInTheOrderAsked) {
    GatedConversation gate(store);
    ASSERT_TRUE(gate.made());
    FakeLoop other;
    other.turn("First version", "one");
    list.switchConversation(gate.id);  // holds the worker until released
    list.saveConversation(other);
    list.switchConversation(other.id);
    other.turn("Second version", "two");
    list.saveConversation(other);
    other.turn("Third version", "three");
    list.saveConversation(other);  // takes the place of the second, still waiting
    gate.release();
    list.flush();
    gate.join();

    EXPECT_EQ(loop().restored, other.id);
    EXPECT_EQ(loop().messages.size(), 4u) << "the open ran before the saves asked after it";
    const auto stored = store.load(other.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->chatMessages.size(), 12u) << "the last save asked is the last written";
}

// Each field the file keeps, changed alone, is written: a save is skipped only
// when nothing it would store differs from what was last written.
TEST_F(ChatListStateTest, AChangeOfAnyStoredFieldAloneIsWritten) {
    struct Change {
        const char* field;
        std::function<void(FakeLoop&)> apply;
        std::function<bool(const SavedConversation&)> stored;
    };
    const auto last = [](FakeLoop& l) -> ChatMessage& { return l.messages.edit(l.messages.size() - 1); };
    const std::vector<Change> changes = {
        {"daw", [](FakeLoop& l) { l.pinned = DAW::logic; },
         [](const SavedConversation& c) { return c.daw == DAW::logic; }},
        {"project path", [](FakeLoop& l) { l.project = "/Users/me/Other.als"; },
         [](const SavedConversation& c) { return c.projectPath == "/Users/me/Other.als"; }},
        {"input tokens", [](FakeLoop& l) { l.inputTokens += 1; },
         [](const SavedConversation& c) { return c.totalInputTokens == 101; }},
        {"output tokens", [](FakeLoop& l) { l.outputTokens += 1; },
         [](const SavedConversation& c) { return c.totalOutputTokens == 11; }},
        {"provider history",
         [](FakeLoop& l) {
             l.history.back() = {"assistant", {ContentBlock::text("edited")}};
         },
         [](const SavedConversation& c) { return c.apiMessages.back()["content"][0]["text"] == "edited"; }},
        {"message text", [&](FakeLoop& l) { last(l).content = "edited"; },
         [](const SavedConversation& c) { return c.chatMessages.back().content == "edited"; }},
        {"message time", [&](FakeLoop& l) { last(l).timestamp += std::chrono::seconds(5); },
         [](const SavedConversation& c) {
             return c.chatMessages.back().timestamp - c.chatMessages.front().timestamp >= std::chrono::seconds(5);
         }},
        {"suggested actions", [&](FakeLoop& l) { last(l).suggestedActions = {{"Add reverb"}}; },
         [](const SavedConversation& c) { return c.chatMessages.back().suggestedActions.has_value(); }},
        {"tool status", [](FakeLoop& l) { l.messages.edit(1).toolCallStatus = ChatMessage::ToolCallStatus::failed; },
         [](const SavedConversation& c) {
             return c.chatMessages[1].toolCallStatus == ChatMessage::ToolCallStatus::failed;
         }},
        {"tool name", [](FakeLoop& l) { l.messages.edit(1).toolName = "get_track_info"; },
         [](const SavedConversation& c) { return c.chatMessages[1].toolName == "get_track_info"; }},
        {"tool call id", [](FakeLoop& l) { l.messages.edit(1).toolCallID = "tu_2"; },
         [](const SavedConversation& c) { return c.chatMessages[1].toolCallID == "tu_2"; }},
        {"message id", [&](FakeLoop& l) { last(l).id = QUuid::createUuid(); },
         [&](const SavedConversation& c) { return c.chatMessages.back().id == app.loop->messages.back().id; }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.field);
        app.loop = std::make_unique<FakeLoop>();
        savedTurn("A question", "An answer");
        const auto written = store.fileStamp(loop().id);
        ASSERT_TRUE(written);
        change.apply(loop());
        list.saveConversation(loop());
        list.flush();
        EXPECT_NE(store.fileStamp(loop().id), written) << "not written";
        const auto stored = store.load(loop().id);
        ASSERT_TRUE(stored);
        EXPECT_TRUE(change.stored(*stored));
    }
}

// A file another program changed after this list wrote it is never written over
// unread: one that no longer reads is moved aside whole before the next save,
// even when it kept its size and its modification time.
TEST_F(ChatListStateTest, AFileDamagedAfterItWasWrittenIsMovedAsideBeforeTheNextSave) {
    struct Damage {
        const char* name;
        bool keepSizeAndTime;
    };
    for (const Damage& damage : {Damage{"rewritten shorter", false}, Damage{"same size, time set back", true}}) {
        SCOPED_TRACE(damage.name);
        app.loop = std::make_unique<FakeLoop>();
        savedTurn("Keep me", "safe");
        const QString path = store.conversationPath(loop().id);
        const QByteArray localPath = QFile::encodeName(path);
        struct stat before {};
        ASSERT_EQ(::stat(localPath.constData(), &before), 0);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        QByteArray damaged = file.readAll();
        if (damage.keepSizeAndTime) damaged.fill('x');
        else damaged = damaged.left(damaged.size() / 2);
        ASSERT_TRUE(file.resize(0));
        ASSERT_TRUE(file.seek(0));
        ASSERT_EQ(file.write(damaged), damaged.size());
        file.close();
        if (damage.keepSizeAndTime) {
            const timespec times[2] = {before.st_atim, before.st_mtim};
            ASSERT_EQ(::utimensat(AT_FDCWD, localPath.constData(), times, 0), 0);
            struct stat after {};
            ASSERT_EQ(::stat(localPath.constData(), &after), 0);
            ASSERT_EQ(after.st_ino, before.st_ino);
            ASSERT_EQ(after.st_size, before.st_size);
            ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
            ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        }

        savedTurn("And more", "still safe");
        QFile aside(path + ".damaged");
        ASSERT_TRUE(aside.open(QIODevice::ReadOnly)) << "the damaged file was not kept";
        EXPECT_EQ(aside.readAll(), damaged);
        aside.remove();
        const auto stored = store.load(loop().id);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->chatMessages.size(), 8u);
    }
}

// Renaming reads and writes the file on the worker, after what was asked before
// it and before what is asked after it; the list shows the new title at once.
TEST_F(ChatListStateTest, ARenameRunsOnTheWorkerInTheOrderAsked) {
    const QUuid id = savedTurn("Old title here");

    GatedConversation gate(store);
    ASSERT_TRUE(gate.made());
    list.switchConversation(gate.id);  // holds the worker until released
    loop().turn("One more", "ok");
    list.saveConversation(loop());
    // Were renaming to wait for the worker, the worker would wait for the gate: a
    // watchdog lets it go after a while, so that the test fails by name, not by hanging.
    std::promise<void> returned;
    std::thread watchdog([&, done = returned.get_future()] {
        if (done.wait_for(std::chrono::seconds(20)) == std::future_status::timeout) gate.release();
    });
    list.renameConversation(id, "  Renamed  ");
    returned.set_value();
    watchdog.join();
    loop().turn("And one after", "ok");
    list.saveConversation(loop());
    const auto shown = std::find_if(list.conversations().begin(), list.conversations().end(),
                                    [&](const ConversationSummary& c) { return c.id == id; });
    ASSERT_NE(shown, list.conversations().end());
    EXPECT_EQ(shown->title, "Renamed") << "shown at once";
    EXPECT_EQ(store.load(id)->title, "Old title here") << "renamed before the worker got to it";

    gate.release();
    list.flush();
    gate.join();
    // The gate's open restored the gate's conversation into the loop: what was saved is the loop's copy as asked.
    const auto stored = store.load(id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->title, "Renamed");
    EXPECT_EQ(stored->chatMessages.size(), 12u) << "the save asked after the rename kept its title";
    const auto listed = std::find_if(list.conversations().begin(), list.conversations().end(),
                                     [&](const ConversationSummary& c) { return c.id == id; });
    ASSERT_NE(listed, list.conversations().end());
    EXPECT_EQ(listed->title, "Renamed");
    EXPECT_EQ(listed->messageCount, 12);
}

// The sidebar deletes a conversation while its file is still being read for the
// chat (nothing waits in between): the open is dropped, the chat starts a new
// conversation, and neither a save asked before the delete, nor one of the deleted
// id asked after it, nor the quit brings it back to the list or the disk.
TEST_F(ChatListStateTest, AConversationDeletedWhileItOpensStaysDeleted) {
    const QUuid doomed = savedTurn("Delete me while I open");
    loop().resetConversation();
    const QUuid open = savedTurn("The open chat");

    GatedConversation gate(store, doomed);  // its open holds the worker until released
    ASSERT_TRUE(gate.made());
    bool shownAfterDelete = false;
    bool deleted = false;
    QObject::connect(&list, &ChatListState::changed, [&] {
        for (const ConversationSummary& entry : list.conversations())
            if (deleted && entry.id == doomed) shownAfterDelete = true;
    });
    list.switchConversation(doomed);
    loop().turn("A turn ends meanwhile", "ok");
    list.saveConversation(loop());  // lists the index while it still holds the doomed entry
    deleted = true;
    list.deleteConversation(doomed);
    const QUuid fresh = loop().id;
    EXPECT_NE(fresh, open) << "the chat starts a new conversation";
    EXPECT_EQ(list.activeConversationId(), fresh);

    FakeLoop stale;  // a loop that still holds the deleted conversation
    stale.id = doomed;
    stale.turn("Delete me while I open", "ok");
    list.saveConversation(stale);

    gate.release();
    list.flush();
    gate.join();
    EXPECT_FALSE(loop().restored) << "the open under way was dropped";
    EXPECT_EQ(loop().id, fresh);
    EXPECT_EQ(list.activeConversationId(), fresh);

    loop().turn("A question in the new chat", "ok");
    list.saveConversation(loop());
    list.saveCurrentConversation();  // the quit
    EXPECT_FALSE(shownAfterDelete);
    EXPECT_FALSE(QFileInfo::exists(store.conversationPath(doomed)));
    for (const ConversationSummary& entry : store.listAll()) EXPECT_NE(entry.id, doomed);
    EXPECT_TRUE(store.load(open)) << "the conversation open before keeps its file";
    EXPECT_TRUE(store.load(fresh));
}

// A delete whose file goes but whose index cannot be written: the row goes, and the
// index lets the entry go at the next file operation, here another conversation's save.
TEST_F(ChatListStateTest, ADeleteTheIndexDidNotTakeIsWrittenToItWithTheNextChange) {
    const QUuid doomed = savedTurn("Delete me");
    loop().resetConversation();
    const QString index = store.indexPath();
    const auto restore = qScopeGuard([] { setAtomicWriteFault({}); });
    setAtomicWriteFault([index](AtomicWriteStep step, const QString& at) {
        return step == AtomicWriteStep::write && at == index ? ENOSPC : 0;
    });
    list.deleteConversation(doomed);
    list.flush();
    setAtomicWriteFault({});
    EXPECT_FALSE(QFileInfo::exists(store.conversationPath(doomed)));
    ASSERT_TRUE(readWholeFile(index)->contains(QByteArray::fromStdString(uuidText(doomed))))
        << "the index could not be written";
    ASSERT_TRUE(list.saveFailure(doomed)) << "the row says the delete is not saved while the index lists it";

    const QUuid next = savedTurn("Another take");
    const std::vector<ConversationSummary> listed = store.listAll();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].id, next);
    EXPECT_FALSE(readWholeFile(index)->contains(QByteArray::fromStdString(uuidText(doomed))));
    EXPECT_FALSE(list.saveFailure(doomed));
    for (const ConversationSummary& entry : list.conversations()) EXPECT_NE(entry.id, doomed);
}

// The user's last choice of what the chat shows wins, whatever order the files are
// read in: an open overtaken by another open, a new chat or a delete does not apply.
TEST_F(ChatListStateTest, AnOpenOvertakenByALaterChoiceDoesNotApply) {
    QUuid first, second, third;
    for (QUuid* id : {&first, &second, &third}) {
        loop().resetConversation();
        *id = savedTurn("A conversation to open");
    }
    const struct {
        const char* name;
        std::function<void()> after;  // what the user does before either open is read
        bool endsInANewChat;
    } cases[] = {
        {"the other opened, then deleted", [&] { list.switchConversation(second), list.deleteConversation(second); },
         true},
        {"a new chat", [&] { list.createNewChat(); }, true},
        {"another opened", [&] { list.switchConversation(third); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        loop().resetConversation();
        loop().restored.reset();
        list.switchConversation(first);
        c.after();
        const QUuid shown = loop().id;
        list.flush();
        if (c.endsInANewChat) {
            EXPECT_FALSE(loop().restored) << "an open was applied after the new chat began";
            EXPECT_EQ(loop().id, shown);
        } else {
            EXPECT_EQ(loop().restored, third);
        }
        EXPECT_EQ(list.activeConversationId(), loop().id);
    }
}

// Deleting the open conversation while its turn runs: the loop's reset saves what
// the turn showed, and that save is not written either.
TEST_F(ChatListStateTest, TheOpenConversationDeletedDuringATurnIsNotSavedByItsReset) {
    const QUuid doomed = savedTurn("Delete me mid-turn");
    loop().beforeReset = [this] { list.saveConversation(loop()); };
    list.deleteConversation(doomed);
    loop().beforeReset = nullptr;
    list.saveCurrentConversation();
    EXPECT_FALSE(QFileInfo::exists(store.conversationPath(doomed)));
    for (const ConversationSummary& entry : list.conversations()) EXPECT_NE(entry.id, doomed);
    EXPECT_EQ(list.activeConversationId(), loop().id);
}

// A save asked before a rename lists the index as it was before the rename; the
// sidebar still shows the new title: a title only ever changes to the newest one.
TEST_F(ChatListStateTest, ASaveQueuedBeforeARenameNeverShowsTheOldTitleAgain) {
    const QUuid id = savedTurn("Old title here");

    GatedConversation gate(store);
    ASSERT_TRUE(gate.made());
    std::vector<std::string> titles;  // of the conversation, each time the list changed
    QObject::connect(&list, &ChatListState::changed, [&] {
        for (const ConversationSummary& entry : list.conversations())
            if (entry.id == id && (titles.empty() || titles.back() != entry.title)) titles.push_back(entry.title);
    });
    list.switchConversation(gate.id);  // holds the worker until released
    loop().turn("One more", "ok");
    list.saveConversation(loop());
    list.renameConversation(id, "Renamed");
    gate.release();
    list.flush();
    gate.join();
    EXPECT_EQ(titles, (std::vector<std::string>{"Old title here", "Renamed"}));
    EXPECT_EQ(store.load(id)->title, "Renamed");
}

// Each rename ends on its own: one that finishes first leaves the other's new title
// shown, never the old one read back with the first.
TEST_F(ChatListStateTest, AFinishedRenameLeavesTheOthersPendingRenamesShown) {
    const QUuid first = savedTurn("First old title");
    list.createNewChat();
    const QUuid second = savedTurn("Second old title");
    list.renameConversation(first, "First renamed");
    list.renameConversation(second, "Second renamed");
    std::vector<std::string> titles;  // of the second, each time the list changed since
    QObject::connect(&list, &ChatListState::changed, [&] {
        for (const ConversationSummary& entry : list.conversations())
            if (entry.id == second && (titles.empty() || titles.back() != entry.title)) titles.push_back(entry.title);
    });
    list.flush();
    EXPECT_EQ(titles, std::vector<std::string>{"Second renamed"});
    EXPECT_EQ(store.load(first)->title, "First renamed");
    EXPECT_EQ(store.load(second)->title, "Second renamed");
}

// A rename writes the file with its new title; the quit after it finds the
// conversation unchanged and writes nothing more.
// A rename, a delete and an open given an id read from the list itself: each acts
// on that conversation, though the list the id came from is replaced as it runs.
TEST_F(ChatListStateTest, AnIdReadFromTheListNamesItsConversationThroughTheChange) {
    const QUuid first = savedTurn("First question");
    list.createNewChat();
    const QUuid second = savedTurn("Second question");
    list.createNewChat();
    list.reloadConversations();
    ASSERT_EQ(list.conversations().size(), 2u);
    ASSERT_EQ(list.conversations().front().id, second);

    list.renameConversation(list.conversations().front().id, "Renamed");
    list.flush();
    EXPECT_EQ(store.load(second)->title, "Renamed");
    list.switchConversation(list.conversations().back().id);
    list.flush();
    EXPECT_EQ(loop().id, first);
    list.deleteConversation(list.conversations().front().id);
    list.flush();
    EXPECT_FALSE(store.load(second));
    EXPECT_TRUE(store.load(first));
    ASSERT_EQ(list.conversations().size(), 1u);
    EXPECT_EQ(list.conversations().front().id, first);
}

TEST_F(ChatListStateTest, AQuitAfterARenameDoesNotWriteTheConversationAgain) {
    const QUuid id = savedTurn("Before the rename", std::string(64 * 1024, 'a'));
    const auto written = store.fileStamp(id);
    ASSERT_TRUE(written);
    list.renameConversation(id, "After the rename");
    list.flush();
    const auto renamed = store.fileStamp(id);
    ASSERT_TRUE(renamed);
    EXPECT_NE(renamed, written);
    list.saveCurrentConversation();  // as the quit does
    EXPECT_EQ(store.fileStamp(id), renamed) << "written again at the quit though nothing changed";
    const auto stored = store.load(id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->title, "After the rename");
    EXPECT_EQ(stored->chatMessages.size(), loop().messages.size());

    // The next change is written, with the new title.
    loop().turn("After the rename too", "ok");
    list.saveCurrentConversation();
    EXPECT_NE(store.fileStamp(id), renamed);
    EXPECT_EQ(store.load(id)->title, "After the rename");
}

namespace {

// The list over a store in the test's HOME as it is now (on the small disk).
struct ListOnDisk {
    ScopedClock clock{std::make_shared<SteppingClock>()};
    ChatHistoryStore store;
    ChatListState list{store};
    FakeAppState app;

    ListOnDisk() {
        list.setAppState(&app);
        app.loop = std::make_unique<FakeLoop>();
    }
    FakeLoop& loop() { return *app.loop; }
    std::optional<QByteArray> bytes(const QUuid& id) const { return readWholeFile(store.conversationPath(id)); }
    std::optional<std::string> titleShown(const QUuid& id) const {
        for (const auto& entry : list.conversations())
            if (entry.id == id) return entry.title;
        return std::nullopt;
    }
    // A conversation saved once, then, with the disk full, a turn of it not saved: its id.
    QUuid turnNotSaved(test::SmallDisk& disk) {
        loop().turn("Fix the low end", "Cut 200 Hz");
        list.saveConversation(loop());
        list.flush();
        disk.fill();
        loop().turn("Now the snare", "Boost 5 kHz");
        list.saveConversation(loop());
        list.flush();
        EXPECT_TRUE(list.saveFailure(loop().id));
        return loop().id;
    }
};

}  // namespace

// On a full disk a turn's save, a rename of a conversation not open and a new
// chat's first save leave every file byte for byte; each row says the change was
// not saved and why, and shows the change; once there is room the next change
// writes them all, and what is left at quit is written then.
TEST(ChatListStateOnAFullDisk, NothingIsEmptiedAndWhatWasNotSavedIsSaidAndWrittenLater) {
    test::SmallDisk disk;
    if (!disk.ready()) return;
    ListOnDisk d;
    d.loop().turn("Another conversation", "stored");
    d.list.saveConversation(d.loop());
    d.list.flush();
    const QUuid other = d.loop().id;
    d.list.createNewChat();
    d.loop().turn("Fix the low end", "Cut 200 Hz");
    d.list.saveConversation(d.loop());
    d.list.flush();
    const QUuid open = d.loop().id;
    const auto openBefore = d.bytes(open);
    const auto otherBefore = d.bytes(other);
    const auto indexBefore = readWholeFile(d.store.indexPath());
    ASSERT_TRUE(openBefore && otherBefore && indexBefore);

    disk.fill();
    d.loop().turn("Now the snare", "Boost 5 kHz");
    d.list.saveConversation(d.loop());
    d.list.renameConversation(other, "Drums");
    d.list.flush();
    EXPECT_EQ(d.bytes(open), openBefore);
    EXPECT_EQ(d.bytes(other), otherBefore);
    EXPECT_EQ(readWholeFile(d.store.indexPath()), indexBefore);
    for (const QUuid& id : {open, other}) {
        const auto said = d.list.saveFailure(id);
        ASSERT_TRUE(said);
        if (disk.isFilesystem()) {
            EXPECT_EQ(*said, ChatListState::saveFailureText(disk.reason()));
        }
        EXPECT_TRUE(said->starts_with("Not saved: ")) << *said;
    }
    EXPECT_EQ(d.titleShown(other), "Drums") << "the row shows the new title";

    // A new chat's first save: it has no entry in the index, yet a row says so.
    d.list.createNewChat();
    d.loop().turn("A new idea", "Try it");
    d.list.saveConversation(d.loop());
    d.list.flush();
    const QUuid fresh = d.loop().id;
    EXPECT_FALSE(d.bytes(fresh));
    EXPECT_TRUE(d.titleShown(fresh));
    EXPECT_TRUE(d.list.saveFailure(fresh));
    // Opening one that was not saved shows what the user last saw.
    d.list.switchConversation(open);
    d.list.flush();
    EXPECT_EQ(d.loop().messages.size(), 8u);

    // Room again: the next change writes everything not saved.
    disk.free();
    d.list.renameConversation(fresh, "New idea");
    d.list.flush();
    for (const QUuid& id : {open, other, fresh}) EXPECT_FALSE(d.list.saveFailure(id));
    ASSERT_TRUE(d.store.load(open));
    EXPECT_EQ(d.store.load(open)->chatMessages.size(), 8u);
    EXPECT_EQ(d.store.load(other)->title, "Drums");
    EXPECT_EQ(d.store.load(fresh)->title, "New idea");
    EXPECT_EQ(d.store.listAll().size(), 3u);

    // Full again, a rename; room before the quit: the quit writes it.
    disk.fill();
    d.list.renameConversation(other, "Percussion");
    d.list.flush();
    EXPECT_EQ(d.store.load(other)->title, "Drums");
    EXPECT_TRUE(d.list.saveFailure(other));
    disk.free();
    d.app.loop.reset();  // the quit finds no chat: what is not saved is written all the same
    d.list.saveCurrentConversation();
    EXPECT_EQ(d.store.load(other)->title, "Percussion");
    EXPECT_FALSE(d.list.saveFailure(other));
}

// A turn that could not be saved, then a new chat; room again, and the conversation
// opened: what it opens is the turn the user saw last, and the open writes it.
TEST(ChatListStateOnAFullDisk, AConversationNotSavedOpensWhatWasLastShownOnceThereIsRoom) {
    test::SmallDisk disk;
    if (!disk.ready()) return;
    ListOnDisk d;
    const QUuid id = d.turnNotSaved(disk);
    const ChatMessages shown = d.loop().messages;
    d.list.createNewChat();
    d.list.flush();
    disk.free();

    d.list.switchConversation(id);
    d.list.flush();
    ASSERT_EQ(d.loop().id, id);
    ASSERT_EQ(d.loop().messages.size(), shown.size());
    for (std::size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(d.loop().messages[i].content, shown[i].content) << i;
    EXPECT_FALSE(d.list.saveFailure(id));
    const auto stored = d.store.load(id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->chatMessages.size(), shown.size()) << "the open wrote what was not saved";
}

// A conversation whose turn could not be saved, deleted on the full disk: once there
// is room, the next save of another conversation writes none of it back, and the
// index lets it go.
TEST(ChatListStateOnAFullDisk, ADeletedConversationThatWasNotSavedIsNotWrittenBack) {
    test::SmallDisk disk;
    if (!disk.ready()) return;
    ListOnDisk d;
    const QUuid deleted = d.turnNotSaved(disk);
    d.list.deleteConversation(deleted);
    d.list.flush();
    EXPECT_FALSE(d.list.saveFailure(deleted));
    EXPECT_FALSE(d.titleShown(deleted));
    disk.free();

    d.loop().turn("Another idea", "Try it");
    d.list.saveConversation(d.loop());
    d.list.flush();
    EXPECT_FALSE(QFileInfo::exists(d.store.conversationPath(deleted))) << "not written back";
    const auto listed = d.store.listAll();
    EXPECT_TRUE(std::none_of(listed.begin(), listed.end(),
                             [&](const ConversationSummary& entry) { return entry.id == deleted; }));
    EXPECT_EQ(listed.size(), 1u);
}

// A delete on a full disk whose file goes but whose index cannot be written without
// it (the index is larger than the room the file gave back): its row stays and says
// so, it counts as not saved, and nothing else is lost. Once there is room the next
// save writes the index without it, and a list made anew (the next start) never
// shows it again.
TEST(ChatListStateOnAFullDisk, ADeleteTheIndexCouldNotTakeIsSaidAndWrittenLater) {
    test::SmallDisk disk;
    if (!disk.ready()) return;
    std::optional<QUuid> doomed;
    {
        ListOnDisk d;
        const auto now = wallClockTime(std::chrono::system_clock::now());
        for (int i = 0; i < 80; ++i) {
            const SavedConversation saved(QUuid::createUuid(), "Take " + std::to_string(i) + std::string(60, 'x'),
                                          std::nullopt, now - std::chrono::minutes(i + 1),
                                          now - std::chrono::minutes(i + 1), {}, std::vector<AnyJSON>{}, 0, 0,
                                          DAW::ableton);
            ASSERT_TRUE(d.store.save(saved));
            if (i == 3) doomed = saved.id;
        }
        d.list.reloadConversations();
        const std::string title = *d.titleShown(*doomed);
        disk.fill();
        d.list.deleteConversation(*doomed);
        EXPECT_FALSE(d.titleShown(*doomed)) << "the row goes at once";
        d.list.flush();
        ASSERT_FALSE(QFileInfo::exists(d.store.conversationPath(*doomed))) << "its file went";
        const auto said = d.list.saveFailure(*doomed);
        ASSERT_TRUE(said) << "the row says the delete is not saved";
        EXPECT_TRUE(said->starts_with("Deleted, but the list still holds it: ")) << *said;
        if (disk.isFilesystem()) {
            EXPECT_EQ(*said, ChatListState::deleteNotSavedText(disk.reason()));
        }
        EXPECT_EQ(d.titleShown(*doomed), title) << "its row stays while the index lists it";
        const auto notSaved = d.list.notSaved();
        ASSERT_EQ(notSaved.size(), 1u) << "counted as not saved";
        EXPECT_EQ(notSaved[0].id, *doomed);
        EXPECT_EQ(notSaved[0].title, title);
        EXPECT_TRUE(notSaved[0].deletion);
        // Opening its row opens nothing: it is deleted.
        d.list.switchConversation(*doomed);
        d.list.flush();
        EXPECT_NE(d.loop().id, *doomed);
        EXPECT_FALSE(d.list.openFailure());

        disk.free();
        d.loop().turn("Fix the low end", "Cut 200 Hz");
        d.list.saveConversation(d.loop());
        d.list.flush();
        EXPECT_FALSE(d.list.saveFailure(*doomed));
        EXPECT_TRUE(d.list.notSaved().empty());
        EXPECT_FALSE(d.titleShown(*doomed)) << "written: the row goes";
        EXPECT_EQ(d.store.listAll().size(), 80u);
    }
    ListOnDisk restarted;
    restarted.list.reloadConversations();
    EXPECT_EQ(restarted.list.conversations().size(), 80u);
    EXPECT_FALSE(restarted.titleShown(*doomed)) << "the next start does not list it";
}

// A turn that could not be saved, then a delete that cannot remove the file either
// (the folder became one others may write in, so nothing is listed from it): the
// turn is still said to be not saved, and once the folder is the user's alone the
// quit writes it.
TEST(ChatListStateOnAFullDisk, ADeleteThatKeepsTheFileKeepsWhatWasNotSaved) {
    test::SmallDisk disk;
    if (!disk.ready()) return;
    ListOnDisk d;
    const QUuid id = d.turnNotSaved(disk);
    const std::size_t shown = d.loop().messages.size();
    d.list.createNewChat();
    d.list.flush();
    disk.free();
    const QByteArray folder = QFile::encodeName(configDirectory());
    ASSERT_EQ(::chmod(folder.constData(), 0777), 0);
    const auto closed = qScopeGuard([&] { ::chmod(folder.constData(), 0700); });

    d.list.deleteConversation(id);
    d.list.flush();
    EXPECT_TRUE(d.list.saveFailure(id)) << "the turn is still not saved";

    ASSERT_EQ(::chmod(folder.constData(), 0700), 0);
    d.app.loop.reset();
    d.list.saveCurrentConversation();
    const auto stored = d.store.load(id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->chatMessages.size(), shown) << "the turn not saved before the delete was written";
    EXPECT_FALSE(d.list.saveFailure(id));
}

namespace {

using Status = ChatMessage::ToolCallStatus;

ChatMessage callMessage(const std::string& id, const std::string& tool, Status status) {
    return ChatMessage(Role::toolUse, "Calling " + tool + "...",
                       ChatMessage::Extras{.toolName = tool, .toolCallID = id, .toolCallStatus = status});
}

ChatMessage resultMessage(const std::string& id, const std::string& tool, const std::string& text) {
    return ChatMessage(Role::toolResult, text,
                       ChatMessage::Extras{.toolName = tool, .toolCallID = id, .toolCallStatus = Status::succeeded});
}

// A conversation whose reply `replyId` has its call `callId` out, left by the chat:
// held in the list's ledger until back() brings `result`.
struct CallLeft {
    std::unique_ptr<ToolCallLedger::Reply> reply;
    QUuid callMessage;
    std::string callId;

    CallLeft(ChatListState& list, const QUuid& conversation, const std::string& replyId, const ChatMessage& call)
        : callMessage(call.id), callId(*call.toolCallID) {
        reply = list.toolCallLedger()->begin(conversation, replyId, {callId}, {*call.toolName});
        reply->callOut(0, call.id);
        reply->leave("Not run.");
    }
    void back(const std::string& result) {
        EXPECT_FALSE(reply->answered({callMessage, resultMessage(callId, "held_tool", result), std::nullopt},
                                     ContentBlock::toolResult(callId, result)))
            << "the conversation was left";
    }
};

// The chat and provider texts of a conversation: "<role>:<text or result>".
std::vector<std::string> chatTexts(const ChatMessages& messages) {
    std::vector<std::string> out;
    for (const auto& m : messages) out.push_back(ChatMessage::rawValue(m.role) + ":" + m.content);
    return out;
}

std::vector<std::string> historyTexts(const std::vector<APIMessage>& history) {
    std::vector<std::string> out;
    for (const auto& message : history)
        for (const auto& block : message.content) {
            if (const auto* t = block.as<ContentBlock::Text>()) out.push_back(message.role + ":" + t->text);
            else if (const auto* u = block.as<ContentBlock::ToolUse>()) out.push_back("use:" + u->id + ":" + u->name);
            else if (const auto* r = block.as<ContentBlock::ToolResult>())
                out.push_back("result:" + r->toolUseId + ":" + r->content);
        }
    return out;
}

}  // namespace

// Local servers give calls of different replies one id ("call_0"). A reply's call
// left out while a later reply used the same id: its result, when it comes, lands
// beside its own call and answers its own reply, once; the later reply keeps its
// own result and status through the saves and opens that follow.
TEST_F(ChatListStateTest, ALateResultLandsBesideItsOwnCallWhenALaterReplySharesItsId) {
    const ChatMessage first = callMessage("call_0", "held_tool", Status::running);
    const ChatMessage later = callMessage("call_0", "get_x", Status::succeeded);
    loop().messages = {ChatMessage(Role::user, "first"),
                       first,
                       ChatMessage(Role::user, "second"),
                       later,
                       resultMessage("call_0", "get_x", R"({"x":1})"),
                       ChatMessage(Role::assistant, "Done")};
    loop().history = {{"user", {ContentBlock::text("first")}},
                      {"assistant", {ContentBlock::toolUse("call_0", "held_tool", Json::object())}, "reply-1"},
                      {"user", {ContentBlock::text("second")}},
                      {"assistant", {ContentBlock::toolUse("call_0", "get_x", Json::object())}, "reply-2"},
                      {"user", {ContentBlock::toolResult("call_0", R"({"x":1})")}},
                      {"assistant", {ContentBlock::text("Done")}}};
    list.saveConversation(loop());
    list.flush();
    const QUuid id = loop().id;
    CallLeft left(list, id, "reply-1", first);
    list.createNewChat();
    left.back(R"({"captured":true})");
    list.flush();

    const std::vector<std::string> chat = {
        "user:first",     "toolUse:Calling held_tool...", R"(toolResult:{"captured":true})",
        "user:second",    "toolUse:Calling get_x...",     R"(toolResult:{"x":1})",
        "assistant:Done",
    };
    const std::vector<std::string> history = {
        "user:first",     "use:call_0:held_tool", R"(result:call_0:{"captured":true})",
        "user:second",    "use:call_0:get_x",     R"(result:call_0:{"x":1})",
        "assistant:Done",
    };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const auto stored = store.load(id);
        ASSERT_TRUE(stored);
        EXPECT_EQ(chatTexts(stored->chatMessages), chat);
        EXPECT_EQ(stored->chatMessages[1].toolCallStatus, Status::succeeded);
        EXPECT_EQ(stored->chatMessages[4].toolCallStatus, Status::succeeded);
        // Opened, saved as it is, and opened again: nothing is added twice.
        list.switchConversation(id);
        list.flush();
        EXPECT_EQ(chatTexts(loop().messages), chat);
        EXPECT_EQ(historyTexts(loop().history), history);
        list.saveConversation(loop());
        list.createNewChat();
        list.flush();
    }
}

// An open asked before a late result came read the file without it: the chat it
// opens still shows the result, so the saves that follow keep it.
TEST_F(ChatListStateTest, AnOpenReadBeforeALateResultCameStillTakesItIn) {
    const ChatMessage call = callMessage("tu_9", "held_tool", Status::running);
    loop().messages = {ChatMessage(Role::user, "first"), call};
    loop().history = {{"user", {ContentBlock::text("first")}},
                      {"assistant", {ContentBlock::toolUse("tu_9", "held_tool", Json::object())}, "reply-1"}};
    list.saveConversation(loop());
    list.flush();
    const QUuid id = loop().id;
    CallLeft left(list, id, "reply-1", call);
    list.createNewChat();

    GatedConversation gate(store);  // holds the worker until released
    ASSERT_TRUE(gate.made());
    list.switchConversation(gate.id);
    list.switchConversation(id);  // reads the file once the gate is released
    left.back("done");
    gate.release();
    list.flush();
    ASSERT_EQ(loop().id, id);
    EXPECT_EQ(chatTexts(loop().messages),
              (std::vector<std::string>{"user:first", "toolUse:Calling held_tool...", "toolResult:done"}));
    EXPECT_EQ(loop().messages[1].toolCallStatus, Status::succeeded);
    EXPECT_EQ(historyTexts(loop().history),
              (std::vector<std::string>{"user:first", "use:tu_9:held_tool", "result:tu_9:done"}));

    loop().turn("go on", "ok");
    list.saveConversation(loop());
    list.flush();
    const auto stored = store.load(id);
    ASSERT_TRUE(stored);
    ASSERT_GE(stored->chatMessages.size(), 3u);
    EXPECT_EQ(stored->chatMessages[2].content, "done");
    EXPECT_EQ(stored->chatMessages[1].toolCallStatus, Status::succeeded);
}
