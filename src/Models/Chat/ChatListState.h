#pragma once
// The list of stored conversations the sidebar shows, and where the chat's live
// conversation meets its files: stores it after each finished turn and at quit,
// and carries out the sidebar's new, open, rename and delete. Main thread only;
// changed() fires on every assignment to the list or the active id.

#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QUuid>

#include "Models/Chat/ChatHistoryStore.h"
#include "Models/Chat/ChatLoop.h"

namespace melko {

class ChatListState : public QObject {
    Q_OBJECT
public:
    // The store must outlive the list.
    explicit ChatListState(ChatHistoryStore& store, QObject* parent = nullptr);

    const std::vector<ConversationSummary>& conversations() const { return m_conversations; }
    const std::optional<QUuid>& activeConversationId() const { return m_activeConversationId; }
    void setActiveConversationId(std::optional<QUuid> id);
    ChatHistoryStore& chatHistoryStore() const { return m_store; }

    // Held weakly: an object that implements ChatListHost; steps that need it are
    // skipped once it is gone.
    void setAppState(QObject* appState);

    void reloadConversations();
    void saveConversation(const ChatLoop& loop);
    void saveCurrentConversation();
    void createNewChat();
    void switchConversation(const QUuid& id);
    void renameConversation(const QUuid& id, const std::string& newTitle);
    void deleteConversation(const QUuid& id);
    std::string conversationTitle(const ChatLoop& loop) const;

Q_SIGNALS:
    void changed();

private:
    ChatListHost* host() const;
    void setConversations(std::vector<ConversationSummary> list);

    ChatHistoryStore& m_store;
    QPointer<QObject> m_appState;
    std::vector<ConversationSummary> m_conversations;
    std::optional<QUuid> m_activeConversationId;
};

}  // namespace melko
