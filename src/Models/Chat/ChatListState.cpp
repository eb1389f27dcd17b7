#include "Models/Chat/ChatListState.h"

#include "Models/Chat/ReplyTextClasses.h"
#include "Support/Clock.h"

namespace melko {

ChatListState::ChatListState(ChatHistoryStore& store, QObject* parent) : QObject(parent), m_store(store) {}

void ChatListState::setAppState(QObject* appState) {
    m_appState = appState;
}

ChatListHost* ChatListState::host() const {
    return m_appState ? dynamic_cast<ChatListHost*>(m_appState.data()) : nullptr;
}

void ChatListState::setActiveConversationId(std::optional<QUuid> id) {
    m_activeConversationId = id;
    Q_EMIT changed();
}

void ChatListState::setConversations(std::vector<ConversationSummary> list) {
    m_conversations = std::move(list);
    Q_EMIT changed();
}

void ChatListState::reloadConversations() {
    setConversations(m_store.listAll());
}

std::string ChatListState::conversationTitle(const ChatLoop& loop) const {
    const auto stored = m_store.load(loop.conversationId());
    if (stored && !stored->title.empty()) return stored->title;
    return ChatMessage::deriveConversationTitle(loop.chatMessages());
}

void ChatListState::saveConversation(const ChatLoop& loop) {
    // One read of the stored file serves both the title and the creation date.
    const auto stored = m_store.load(loop.conversationId());
    const std::string title =
        stored && !stored->title.empty() ? stored->title : ChatMessage::deriveConversationTitle(loop.chatMessages());
    const WallClockTime now = Clock::current().wallNow();
    const WallClockTime createdAt = stored ? stored->createdAt : now;
    const SavedConversation conversation(loop.conversationId(), title, loop.projectPath(), createdAt, now,
                                         loop.chatMessages(), loop.providerHistory(), loop.totalInputTokens(),
                                         loop.totalOutputTokens(), loop.daw());
    m_store.save(conversation);
    setActiveConversationId(loop.conversationId());
    reloadConversations();
}

void ChatListState::saveCurrentConversation() {
    ChatListHost* state = host();
    if (!state) return;
    if (ChatLoop* loop = state->agentLoop()) saveConversation(*loop);
}

void ChatListState::createNewChat() {
    if (ChatListHost* state = host(); state && !state->agentLoop()) state->initializeEmbeddedChat();
    ChatListHost* state = host();
    ChatLoop* loop = state ? state->agentLoop() : nullptr;
    if (loop) loop->resetConversation();
    setActiveConversationId(loop ? std::optional<QUuid>(loop->conversationId()) : std::nullopt);
    reloadConversations();
}

void ChatListState::switchConversation(const QUuid& id) {
    m_store.switchConversation(id, [this](const SavedConversation& saved) {
        if (ChatListHost* state = host(); state && !state->agentLoop()) state->initializeEmbeddedChat();
        if (ChatListHost* state = host()) {
            if (ChatLoop* loop = state->agentLoop()) loop->restoreFrom(saved);
        }
        setActiveConversationId(saved.id);
        if (ChatListHost* state = host()) state->selectChatTab();
    });
}

void ChatListState::renameConversation(const QUuid& id, const std::string& newTitle) {
    const std::string_view title = replytext::trim(newTitle, replytext::whitespaceAndNewlines);
    if (title.empty()) return;
    m_store.rename(id, std::string(title));
    reloadConversations();
}

void ChatListState::deleteConversation(const QUuid& id) {
    m_store.remove(id);
    if (m_activeConversationId == id) createNewChat();
    else reloadConversations();
}

}  // namespace melko
