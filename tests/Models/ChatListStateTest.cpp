#include <memory>

#include <gtest/gtest.h>
#include <QFile>
#include <QFileInfo>

#include "Models/Chat/ChatListState.h"
#include "Support/Clock.h"
#include "Support/Files.h"
#include "Support/UuidText.h"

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
    loop().turn("Open chat", "ok");
    list.saveConversation(loop());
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
    EXPECT_EQ(list.conversations()[0].title, "My mix");
}

TEST_F(ChatListStateTest, DeletingTheOpenConversationStartsANewChat) {
    loop().turn("Keep me", "ok");
    list.saveConversation(loop());
    const QUuid kept = loop().id;
    loop().resetConversation();
    loop().turn("Delete me", "ok");
    list.saveConversation(loop());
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
    const QUuid stored = loop().id;
    list.createNewChat();
    EXPECT_NE(list.activeConversationId(), stored);

    list.switchConversation(stored);
    EXPECT_EQ(loop().restored, stored);
    EXPECT_EQ(list.activeConversationId(), stored);
    EXPECT_EQ(app.chatTabSelections, 1);

    QFile::remove(store.conversationPath(stored));
    loop().restored.reset();
    list.switchConversation(stored);
    EXPECT_FALSE(loop().restored);
    EXPECT_EQ(app.chatTabSelections, 1);
    EXPECT_EQ(list.conversations().size(), 1u) << "the stale entry stays until the next reload";
}

TEST_F(ChatListStateTest, WithoutALoopOrAppState) {
    loop().turn("Stored", "ok");
    list.saveConversation(loop());
    const QUuid stored = loop().id;

    app.loop.reset();
    app.setUpAtOnce = false;  // set up in the background
    list.createNewChat();
    EXPECT_EQ(app.initializations, 1);
    EXPECT_FALSE(list.activeConversationId());
    list.switchConversation(stored);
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
    EXPECT_EQ(orphan.activeConversationId(), stored);
}

TEST_F(ChatListStateTest, ADamagedIndexComesBackWhole) {
    FakeLoop a, b;
    a.turn("First", "ok");
    b.turn("Second", "ok");
    list.saveConversation(a);
    list.saveConversation(b);
    QFile index(store.indexPath());
    ASSERT_TRUE(index.open(QIODevice::WriteOnly | QIODevice::Truncate));
    index.write("[{\"id\": 3}");
    index.close();
    list.reloadConversations();
    EXPECT_TRUE(list.conversations().empty());

    loop().turn("Third", "ok");
    list.saveConversation(loop());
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
