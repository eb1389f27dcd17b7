#include "Models/Chat/ChatListState.h"

#include <algorithm>
#include <exception>

#include <QDir>
#include <QFileInfo>

#include "Models/Chat/ReplyTextClasses.h"
#include "Support/Clock.h"
#include "Support/Log.h"

namespace melko {

namespace {

// Equal in every field the conversation file keeps.
bool sameStoredMessage(const ChatMessage& a, const ChatMessage& b) {
    return a.id == b.id && a.role == b.role && a.content == b.content && a.timestamp == b.timestamp &&
           a.toolName == b.toolName && a.toolCallID == b.toolCallID && a.toolCallStatus == b.toolCallStatus &&
           a.suggestedActions == b.suggestedActions;
}

bool sameStoredContent(const SavedConversation& a, const SavedConversation& b) {
    return a.id == b.id && a.title == b.title && a.projectPath == b.projectPath && a.createdAt == b.createdAt &&
           a.totalInputTokens == b.totalInputTokens && a.totalOutputTokens == b.totalOutputTokens && a.daw == b.daw &&
           a.apiMessages == b.apiMessages &&
           std::equal(a.chatMessages.begin(), a.chatMessages.end(), b.chatMessages.begin(), b.chatMessages.end(),
                      sameStoredMessage);
}

}  // namespace

// What the worker last wrote or read whole, and the version of the file that holds it.
struct ChatListState::Written {
    std::shared_ptr<const SavedConversation> conversation;
    ChatHistoryStore::FileStamp stamp;
};

// The loop's conversation as it was when a save was asked for.
struct ChatListState::QueuedSave : LoopConversation {
    WallClockTime now;
};

ChatListState::ChatListState(ChatHistoryStore& store, QObject* parent) : QObject(parent), m_store(store) {
    m_worker.setMaxThreadCount(1);
    m_worker.setObjectName(QStringLiteral("ChatHistory"));
}

ChatListState::~ChatListState() {
    m_worker.waitForDone();
}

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

// Every list shown passes here: a list read before a delete or a rename was written
// still holds what the sidebar has already let go of.
void ChatListState::setConversations(std::vector<ConversationSummary> list) {
    std::erase_if(list, [this](const ConversationSummary& entry) { return m_deleted.contains(entry.id); });
    for (const Rename& rename : m_pendingRenames)
        for (ConversationSummary& entry : list)
            if (entry.id == rename.id) entry.title = rename.title;
    m_conversations = std::move(list);
    Q_EMIT changed();
}

void ChatListState::inBackground(std::function<Outcome()> work) {
    m_worker.start([this, work = std::move(work)] {
        Outcome outcome;
        try {
            outcome = work();
        } catch (const std::exception& e) {
            qCCritical(lcChatHistory, "Conversation file operation failed: %s", e.what());
        }
        {
            const std::lock_guard lock(m_mutex);
            m_finished.push_back(std::move(outcome));
        }
        QMetaObject::invokeMethod(
            this, [this] { applyFinished(); }, Qt::QueuedConnection);
    });
}

void ChatListState::inOrder(std::function<Outcome()> work) {
    {
        const std::lock_guard lock(m_mutex);
        m_queuedSave.reset();  // a save asked later goes after this, not before it
    }
    inBackground(std::move(work));
}

ChatListState::Outcome ChatListState::listed() {
    return [this, list = m_store.listAll()]() mutable { setConversations(std::move(list)); };
}

void ChatListState::applyFinished() {
    for (;;) {
        Outcome next;
        {
            const std::lock_guard lock(m_mutex);
            if (m_finished.empty()) return;
            next = std::move(m_finished.front());
            m_finished.pop_front();
        }
        if (next) next();
    }
}

void ChatListState::flush() {
    m_worker.waitForDone();
    applyFinished();
}

void ChatListState::reloadConversations() {
    setConversations(m_store.listAll());
}

void ChatListState::saveConversation(const ChatLoop& loop) {
    // A loop may still hold a deleted conversation for a moment (its reset saves what
    // it showed); its file is not written again.
    if (m_deleted.contains(loop.conversationId())) return;
    auto queued =
        std::make_shared<QueuedSave>(QueuedSave{loop.keptConversation(), wallClockTime(Clock::current().wallNow())});
    setActiveConversationId(loop.conversationId());
    {
        const std::lock_guard lock(m_mutex);
        // A save of the same conversation still waiting takes this newer copy instead.
        if (m_queuedSave && m_queuedSave->id == queued->id) {
            *m_queuedSave = std::move(*queued);
            return;
        }
        m_queuedSave = queued;
    }
    inBackground([this, queued] { return save(queued); });
}

ChatListState::Outcome ChatListState::save(const std::shared_ptr<QueuedSave>& queued) {
    QueuedSave taken;
    {
        const std::lock_guard lock(m_mutex);
        taken = std::move(*queued);
        if (m_queuedSave == queued) m_queuedSave.reset();
    }
    // A copy taken before a late result came (another loop's, or one restored from an
    // older read) still holds the result when it is written.
    for (const auto& late : lateResultsOf(taken.id)) late->applyTo(taken.chatMessages, taken.history);
    const std::optional<ChatHistoryStore::FileStamp> stamp = m_store.fileStamp(taken.id);
    const bool known = m_written && m_written->conversation->id == taken.id && stamp && m_written->stamp == *stamp;
    // The stored title and creation date: from what was last written when the file
    // is still that version, else from its index entry, else from the file itself.
    std::string title;
    WallClockTime createdAt = taken.now;
    if (known) {
        title = m_written->conversation->title;
        createdAt = m_written->conversation->createdAt;
    } else if (stamp) {
        const std::vector<ConversationSummary> entries = m_store.listAll();
        const auto entry = std::find_if(entries.begin(), entries.end(),
                                        [&](const ConversationSummary& e) { return e.id == taken.id; });
        if (entry != entries.end()) {
            title = entry->title;
            createdAt = entry->createdAt;
        } else if (const auto stored = m_store.load(taken.id)) {
            title = stored->title;
            createdAt = stored->createdAt;
        }
    }
    if (title.empty()) title = ChatMessage::deriveConversationTitle(taken.chatMessages);
    auto conversation = std::make_shared<const SavedConversation>(
        taken.id, std::move(title), std::move(taken.projectPath), createdAt, taken.now, std::move(taken.chatMessages),
        taken.history, taken.totalInputTokens, taken.totalOutputTokens, taken.daw);
    if (!(known && sameStoredContent(*m_written->conversation, *conversation)) && m_store.save(*conversation)) {
        if (const auto written = m_store.fileStamp(taken.id)) m_written.reset(new Written{conversation, *written});
        else m_written.reset();
    }
    return listed();
}

void ChatListState::saveCurrentConversation() {
    ChatListHost* state = host();
    if (!state) return;
    if (ChatLoop* loop = state->agentLoop()) {
        saveConversation(*loop);
        flush();
    }
}

void ChatListState::createNewChat() {
    startNewChat();
    reloadConversations();
}

void ChatListState::startNewChat() {
    ++m_chatChoice;
    setOpenFailure(std::nullopt);
    if (ChatListHost* state = host(); state && !state->agentLoop()) state->initializeEmbeddedChat();
    ChatListHost* state = host();
    ChatLoop* loop = state ? state->agentLoop() : nullptr;
    if (loop) loop->resetConversation();
    setActiveConversationId(loop ? std::optional<QUuid>(loop->conversationId()) : std::nullopt);
}

void ChatListState::switchConversation(const QUuid& id) {
    m_opening.push_back(id);
    const std::uint64_t choice = ++m_chatChoice;
    setOpenFailure(std::nullopt);
    inOrder([this, id, choice]() -> Outcome {
        const std::optional<ChatHistoryStore::FileStamp> stamp = m_store.fileStamp(id);
        ChatHistoryStore::LoadProblem problem;
        std::optional<SavedConversation> loaded = m_store.load(id, &problem);
        std::shared_ptr<LoopConversation> restored;
        std::string failure;
        if (loaded) {
            auto saved = std::make_shared<const SavedConversation>(std::move(*loaded));
            if (stamp && m_store.fileStamp(id) == stamp) m_written.reset(new Written{saved, *stamp});
            restored = std::make_shared<LoopConversation>(LoopConversation::read(*saved));
        } else {
            failure = openFailureText(problem, m_store.conversationPath(id), m_store.conversationByteLimit());
            qCWarning(lcChatHistory, "Conversation %s not opened: %s", qPrintable(id.toString(QUuid::WithoutBraces)),
                      failure.c_str());
        }
        return [this, id, restored, choice, failure] {
            if (const auto at = std::find(m_opening.begin(), m_opening.end(), id); at != m_opening.end())
                m_opening.erase(at);
            // Deleted while its file was read, or another chat chosen since: the chat has
            // already moved on.
            if (m_deleted.contains(id) || choice != m_chatChoice) return;
            if (!restored) {
                setOpenFailure(OpenFailure{id, failure});
                return;
            }
            for (const auto& late : lateResultsOf(id)) late->applyTo(restored->chatMessages, restored->history);
            if (ChatListHost* state = host(); state && !state->agentLoop()) state->initializeEmbeddedChat();
            if (ChatListHost* state = host()) {
                if (ChatLoop* loop = state->agentLoop()) loop->restoreFrom(std::move(*restored));
            }
            setActiveConversationId(id);
            if (ChatListHost* state = host()) state->selectChatTab();
        };
    });
}

// The sidebar shows a new title and a deleted entry gone at once; the files change
// on the worker in their turn, and the list read back after them replaces the one shown.
void ChatListState::renameConversation(const QUuid& id, const std::string& newTitle) {
    const std::string title(replytext::trim(newTitle, replytext::whitespaceAndNewlines));
    if (title.empty()) return;
    const std::uint64_t number = ++m_renamesAsked;
    m_pendingRenames.push_back({number, id, title});
    setConversations(m_conversations);
    inOrder([this, id, title, number] {
        renameFile(id, title);
        return Outcome([this, number, shown = listed()] {
            std::erase_if(m_pendingRenames, [number](const Rename& rename) { return rename.number == number; });
            shown();
        });
    });
}

void ChatListState::renameFile(const QUuid& id, const std::string& title) {
    // What was last written is this file still: renamed from memory, and remembered as
    // written, so a later save of the unchanged conversation (the quit's) writes nothing.
    const std::optional<ChatHistoryStore::FileStamp> stamp = m_store.fileStamp(id);
    const bool known = m_written && m_written->conversation->id == id && stamp && m_written->stamp == *stamp;
    if (!known) {
        m_store.rename(id, title);
        return;
    }
    auto renamed = std::make_shared<SavedConversation>(*m_written->conversation);
    renamed->title = title;
    if (!m_store.save(*renamed)) return;
    if (const auto written = m_store.fileStamp(id)) m_written.reset(new Written{std::move(renamed), *written});
    else m_written.reset();
}

void ChatListState::deleteConversation(const QUuid& id) {
    m_deleted.insert(id);
    {
        const std::lock_guard lock(m_mutex);
        m_lateResults.erase(id);
    }
    if (m_openFailure && m_openFailure->id == id) setOpenFailure(std::nullopt);
    inOrder([this, id] {
        m_store.remove(id);
        if (m_written && m_written->conversation->id == id) m_written.reset();
        return listed();
    });
    setConversations(m_conversations);
    const bool opening = std::find(m_opening.begin(), m_opening.end(), id) != m_opening.end();
    if (m_activeConversationId == id || opening) startNewChat();
}

void ChatListState::setOpenFailure(std::optional<OpenFailure> failure) {
    if (m_openFailure == failure) return;
    m_openFailure = std::move(failure);
    Q_EMIT changed();
}

std::string ChatListState::openFailureText(const ChatHistoryStore::LoadProblem& problem, const QString& path,
                                           qint64 byteLimit) {
    using Kind = ChatHistoryStore::LoadProblem::Kind;
    // As the user finds it: under ~ when it is in their home folder.
    QString shown = QDir::cleanPath(path);
    const QString home = QDir::cleanPath(QDir::homePath());
    if (shown.startsWith(home + QLatin1Char('/'))) shown = QStringLiteral("~") + shown.mid(home.size());
    const std::string file = shown.toStdString();
    const std::string folder = QFileInfo(shown).path().toStdString();
    const auto megabytes = [](qint64 bytes) { return std::to_string((bytes + 500000) / 1000000) + " MB"; };
    switch (problem.kind) {
    case Kind::missing:
        return "Not opened: its file is no longer in " + folder + ". Delete this entry to take it off the list.";
    case Kind::tooLarge:
        return "Not opened: its file is " + megabytes(problem.bytes) + ", more than the " + megabytes(byteLimit) +
               " Melko opens. The file is kept as it is: " + file;
    case Kind::unreadable:
        return "Not opened: its file could not be read (" + problem.detail.toStdString() +
               "). Check that you may read " + file;
    case Kind::damaged: break;
    }
    return "Not opened: its file is damaged and does not read as a conversation. The file is kept as it is: " + file;
}

std::vector<std::shared_ptr<const LateToolResults>> ChatListState::lateResultsOf(const QUuid& id) {
    const std::lock_guard lock(m_mutex);
    const auto found = m_lateResults.find(id);
    return found == m_lateResults.end() ? std::vector<std::shared_ptr<const LateToolResults>>{} : found->second;
}

void ChatListState::takeLateToolResults(const LateToolResults& results) {
    const QUuid id = results.conversationId;
    if (m_deleted.contains(id)) return;
    {
        const std::lock_guard lock(m_mutex);
        m_lateResults[id].push_back(std::make_shared<const LateToolResults>(results));
    }
    // The chat holds the conversation again: it shows them and saves them itself.
    ChatListHost* state = host();
    if (ChatLoop* loop = state ? state->agentLoop() : nullptr; loop && loop->conversationId() == id) {
        loop->takeLateToolResults(results);
        return;
    }
    inOrder([this, results] {
        addToFile(results);
        return listed();
    });
}

void ChatListState::addToFile(const LateToolResults& results) {
    const QUuid& id = results.conversationId;
    const std::optional<ChatHistoryStore::FileStamp> stamp = m_store.fileStamp(id);
    if (!stamp) return;  // deleted, or never written: there is nothing to add them to
    const bool known = m_written && m_written->conversation->id == id && m_written->stamp == *stamp;
    ChatHistoryStore::LoadProblem problem;
    std::optional<SavedConversation> stored =
        known ? std::optional<SavedConversation>(*m_written->conversation) : m_store.load(id, &problem);
    if (!stored) {
        // Never written over: a file that does not read is kept as it is.
        qCWarning(lcChatHistory, "A tool's result for conversation %s was not written into its file: %s",
                  qPrintable(id.toString(QUuid::WithoutBraces)),
                  openFailureText(problem, m_store.conversationPath(id), m_store.conversationByteLimit()).c_str());
        return;
    }
    if (!results.applyTo(*stored)) return;
    auto written = std::make_shared<const SavedConversation>(std::move(*stored));
    if (!m_store.save(*written)) return;
    if (const auto now = m_store.fileStamp(id)) m_written.reset(new Written{std::move(written), *now});
    else m_written.reset();
}

}  // namespace melko
