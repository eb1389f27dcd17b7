#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include <gtest/gtest.h>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>

#include "Models/Chat/ChatListState.h"
#include "Support/Clock.h"
#include "Support/Files.h"
#include "Support/UuidText.h"
#include "common/TestSupport.h"

using namespace melko;
using Role = ChatMessage::Role;

namespace {

// Stands in for the agent loop: the members the list reads and drives.
class FakeLoop : public ChatLoop {
public:
    QUuid id = QUuid::createUuid();
    std::vector<ChatMessage> messages;
    std::vector<APIMessage> history;
    std::optional<std::string> project;
    std::int64_t inputTokens = 0, outputTokens = 0;
    DAW pinned = DAW::ableton;
    int resets = 0;
    std::optional<QUuid> restored;

    QUuid conversationId() const override { return id; }
    const std::vector<ChatMessage>& chatMessages() const override { return messages; }
    const std::vector<APIMessage>& providerHistory() const override { return history; }
    std::optional<std::string> projectPath() const override { return project; }
    std::int64_t totalInputTokens() const override { return inputTokens; }
    std::int64_t totalOutputTokens() const override { return outputTokens; }
    DAW daw() const override { return pinned; }
    void resetConversation() override {
        ++resets;
        id = QUuid::createUuid();
        messages.clear();
        history.clear();
    }
    void restoreFrom(const SavedConversation& saved) override {
        restored = saved.id;
        id = saved.id;
        messages = saved.chatMessages;
        history.clear();
        for (const AnyJSON& message : saved.apiMessages) history.push_back(APIMessage::fromJson(message));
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
};

}  // namespace

TEST_F(ChatListStateTest, StartsEmptyAndReadsNothing) {
    ChatListState fresh(store);
    EXPECT_TRUE(fresh.conversations().empty());
    EXPECT_FALSE(fresh.activeConversationId());
}

TEST_F(ChatListStateTest, TurnsAreStoredWithTheFirstTitleKept) {
    loop().project = "/Users/me/Song.als";
    loop().turn("Fix the low end please, it is muddy", "Cut 200 Hz");
    list.saveConversation(loop());
    list.flush();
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

    loop().turn("Something else entirely now", "Sure");
    list.saveConversation(loop());
    list.flush();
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

TEST_F(ChatListStateTest, RenameTrimsKeepsOrderAndSurvivesLaterTurns) {
    FakeLoop other;
    other.turn("Older chat", "ok");
    list.saveConversation(other);
    list.flush();
    loop().turn("Open chat", "ok");
    list.saveConversation(loop());
    list.flush();
    ASSERT_EQ(list.conversations()[0].id, loop().id);

    list.renameConversation(other.id, "  Drums \n");
    EXPECT_EQ(list.conversations()[1].title, "Drums");
    EXPECT_EQ(list.conversations()[0].id, loop().id) << "renaming does not reorder";

    const int before = changes;
    list.renameConversation(other.id, "   ");
    EXPECT_EQ(changes, before) << "a blank title changes nothing, not even a reload";

    list.renameConversation(loop().id, "My mix");
    loop().turn("more", "ok");
    list.saveConversation(loop());
    list.flush();
    EXPECT_EQ(list.conversations()[0].title, "My mix");
}

TEST_F(ChatListStateTest, DeletingTheOpenConversationStartsANewChat) {
    loop().turn("Keep me", "ok");
    list.saveConversation(loop());
    list.flush();
    const QUuid kept = loop().id;
    loop().resetConversation();
    loop().turn("Delete me", "ok");
    list.saveConversation(loop());
    list.flush();
    const QUuid doomed = loop().id;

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
    loop().turn("Stored", "ok");
    list.saveConversation(loop());
    list.flush();
    const QUuid stored = loop().id;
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
    loop().turn("Stored", "ok");
    list.saveConversation(loop());
    list.flush();
    const QUuid stored = loop().id;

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

    loop().turn("Third", "ok");
    list.saveConversation(loop());
    list.flush();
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

    QTemporaryDir elsewhere;
    ChatHistoryStore other(elsewhere.path());
    FakeLoop gated;
    gated.turn("Gated", "behind a pipe");
    ASSERT_TRUE(
        other.save(SavedConversation(gated.id, "Gated", std::nullopt, Clock::current().wallNow(),
                                     Clock::current().wallNow(), gated.messages, gated.history, 0, 0, DAW::ableton)));
    QFile source(other.conversationPath(gated.id));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray gatedBytes = source.readAll();
    const QByteArray pipePath = QFile::encodeName(store.conversationPath(gated.id));
    ASSERT_EQ(::mkfifo(pipePath.constData(), 0600), 0);
    // Whatever fails below, a read still waiting on the pipe is let go before the list ends.
    const auto letGo = qScopeGuard([&] {
        const int fd = ::open(pipePath.constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    });

    list.switchConversation(gated.id);
    list.saveConversation(large);
    EXPECT_FALSE(loop().restored) << "opening returned before the file was read";
    EXPECT_FALSE(QFileInfo::exists(store.conversationPath(large.id))) << "saving returned before writing";

    std::thread writer;
    bool fired = false;
    QTimer::singleShot(0, [&] {
        fired = true;
        writer = std::thread([&] {
            QFile pipe(store.conversationPath(gated.id));
            if (pipe.open(QIODevice::WriteOnly)) pipe.write(gatedBytes);
        });
    });
    const bool opened = test::waitUntil([&] { return loop().restored == gated.id; }, 60s);
    if (writer.joinable()) writer.join();
    ASSERT_TRUE(opened) << "waited for the gated conversation to open";
    EXPECT_TRUE(fired);
    EXPECT_EQ(loop().messages.size(), gated.messages.size());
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
    loop().turn("Keep this", "kept");
    list.saveConversation(loop());
    list.flush();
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
