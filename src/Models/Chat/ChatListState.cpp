#include "Models/Chat/ChatListState.h"

#include <algorithm>
#include <exception>
#include <limits>

#include <QFileInfo>

#include "Models/Chat/ReplyTextClasses.h"
#include "Support/Clock.h"
#include "Support/Files.h"
#include "Support/Log.h"
#include "Support/TerminationSignals.h"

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

// A conversation whose last change did not reach its file, and why; no conversation
// for a deletion whose index did not take it, with the entry that index still holds.
struct ChatListState::Unsaved {
    std::shared_ptr<const SavedConversation> conversation;
    QString reason;
    ConversationSummary deleted;
};

ChatListState::ChatListState(ChatHistoryStore& store, QObject* parent)
    : QObject(parent), m_store(store), m_ledger(std::make_shared<ToolCallLedger>()) {
    m_worker.setMaxThreadCount(1);
    m_worker.setObjectName(QStringLiteral("ChatHistory"));
    // The ledger may outlive the list: a retired loop's call still out holds it.
    m_ledger->onResults = [self = QPointer<ChatListState>(this)](const ReplyToolResults& results) {
        if (self) self->takeLateToolResults(results);
    };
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
// still holds what the sidebar has already let go of, and one read while a change
// was not saved shows the change (a conversation never saved yet on its own row).
// A delete the index did not take keeps its row, which says so, until it is written.
void ChatListState::setConversations(std::vector<ConversationSummary> list) {
    std::erase_if(list, [this](const ConversationSummary& entry) {
        if (!m_deleted.contains(entry.id)) return false;
        const auto unsaved = m_saveFailures.find(entry.id);
        return unsaved == m_saveFailures.end() || !unsaved->second.deletion;
    });
    for (const auto& unsaved : m_saveFailures) {
        const QUuid& id = unsaved.first;
        if (m_deleted.contains(id) != unsaved.second.deletion) continue;
        const auto listed =
            std::find_if(list.begin(), list.end(), [&](const ConversationSummary& e) { return e.id == id; });
        if (listed == list.end()) list.insert(list.begin(), unsaved.second.summary);
        else listed->title = unsaved.second.summary.title;
    }
    for (const Rename& rename : m_pendingRenames)
        for (ConversationSummary& entry : list)
            if (entry.id == rename.id) entry.title = rename.title;
    m_conversations = std::move(list);
    Q_EMIT changed();
}

void ChatListState::setSaveFailures(SaveFailures failures) {
    m_saveFailures = std::move(failures);
}

std::optional<std::string> ChatListState::saveFailure(const QUuid& id) const {
    const auto found = m_saveFailures.find(id);
    if (found == m_saveFailures.end()) return std::nullopt;
    return found->second.text;
}

std::vector<ChatListState::NotSaved> ChatListState::notSaved() const {
    std::vector<NotSaved> out;
    for (const auto& [id, failure] : m_saveFailures)
        out.push_back({id, failure.summary.title, failure.reason, failure.deletion});
    if (m_savesCutShort) {
        for (const auto& [id, out_] : m_savesOut)
            if (!m_saveFailures.contains(id))
                out.push_back(
                    {id, out_.title, QStringLiteral("it was still being written when Melko had to end"), false});
    }
    return out;
}

std::optional<std::string> ChatListState::deleteFailure(const QUuid& id) const {
    const auto found = m_deleteFailures.find(id);
    if (found == m_deleteFailures.end()) return std::nullopt;
    return found->second;
}

std::string ChatListState::deleteFailureText(const QString& reason) {
    return "Not deleted: " + reason.toStdString() + ". The conversation is kept as it was.";
}

std::string ChatListState::saveFailureText(const QString& reason) {
    return "Not saved: " + reason.toStdString() + ". Melko tries again with your next change, and when it quits.";
}

std::string ChatListState::deleteNotSavedText(const QString& reason) {
    return "Deleted, but the list still holds it: " + reason.toStdString() +
           ". Melko tries again with your next change, and when it quits.";
}

ChatListState::SaveFailures ChatListState::saveFailuresNow() const {
    SaveFailures failures;
    for (const auto& [id, unsaved] : m_unsaved) {
        if (unsaved.conversation)
            failures.emplace(id, SaveFailure{saveFailureText(unsaved.reason), unsaved.conversation->summary(),
                                             unsaved.reason, false});
        else
            failures.emplace(id,
                             SaveFailure{deleteNotSavedText(unsaved.reason), unsaved.deleted, unsaved.reason, true});
    }
    return failures;
}

bool ChatListState::write(std::shared_ptr<const SavedConversation> conversation) {
    const QUuid id = conversation->id;
    QString reason;
    if (!m_store.save(*conversation, &reason)) {
        m_unsaved[id] = Unsaved{std::move(conversation), reason, {}};
        return false;
    }
    m_unsaved.erase(id);
    if (const auto written = m_store.fileStamp(id)) m_written.reset(new Written{std::move(conversation), *written});
    else m_written.reset();
    return true;
}

void ChatListState::retryUnsaved(const std::optional<QUuid>& except) {
    std::vector<QUuid> ids;
    for (const auto& [id, unsaved] : m_unsaved)
        if (id != except) ids.push_back(id);
    for (const QUuid& id : ids) {
        auto unsaved = m_unsaved.find(id);
        if (unsaved->second.conversation) {
            write(unsaved->second.conversation);
            continue;
        }
        QString reason;
        if (m_store.remove(id, &reason) == ChatHistoryStore::Removal::done) m_unsaved.erase(unsaved);
        else unsaved->second.reason = reason;
    }
}

std::optional<SavedConversation> ChatListState::newestCopy(const QUuid& id, ChatHistoryStore::LoadProblem* problem) {
    if (const auto unsaved = m_unsaved.find(id); unsaved != m_unsaved.end() && unsaved->second.conversation)
        return *unsaved->second.conversation;
    const std::optional<ChatHistoryStore::FileStamp> stamp = m_store.fileStamp(id);
    if (m_written && m_written->conversation->id == id && stamp && m_written->stamp == *stamp)
        return *m_written->conversation;
    return m_store.load(id, problem);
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
    return [this, list = m_store.listAll(), failures = saveFailuresNow()]() mutable {
        setSaveFailures(std::move(failures));
        setConversations(std::move(list));
    };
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
    m_savesCutShort = false;
}

bool ChatListState::flush(std::chrono::milliseconds bound) {
    const bool done = m_worker.waitForDone(int(std::min<long long>(bound.count(), std::numeric_limits<int>::max())));
    applyFinished();
    m_savesCutShort = !done;
    return done;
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
    const QUuid id = queued->id;
    SavesOut& out = m_savesOut[id];
    ++out.count;
    const auto listedTitle = std::find_if(m_conversations.begin(), m_conversations.end(),
                                          [&](const ConversationSummary& c) { return c.id == id; });
    out.title = listedTitle != m_conversations.end() ? listedTitle->title
                                                     : ChatMessage::deriveConversationTitle(queued->chatMessages);
    inBackground([this, queued, id] {
        Outcome listing = save(queued);
        return Outcome([this, id, listing = std::move(listing)] {
            if (auto out = m_savesOut.find(id); out != m_savesOut.end() && --out->second.count <= 0)
                m_savesOut.erase(out);
            if (listing) listing();
        });
    });
}

ChatListState::Outcome ChatListState::save(const std::shared_ptr<QueuedSave>& queued) {
    QueuedSave taken;
    {
        const std::lock_guard lock(m_mutex);
        taken = std::move(*queued);
        if (m_queuedSave == queued) m_queuedSave.reset();
    }
    retryUnsaved(taken.id);
    const std::optional<ChatHistoryStore::FileStamp> stamp = m_store.fileStamp(taken.id);
    const bool known = m_written && m_written->conversation->id == taken.id && stamp && m_written->stamp == *stamp;
    const auto unsaved = m_unsaved.find(taken.id);
    const SavedConversation* notSaved =
        unsaved != m_unsaved.end() && unsaved->second.conversation ? unsaved->second.conversation.get() : nullptr;
    // The stored title and creation date: from what was not saved, from what was last
    // written when the file is still that version, else from its index entry, else
    // from the file itself.
    std::string title;
    WallClockTime createdAt = taken.now;
    if (notSaved) {
        title = notSaved->title;
        createdAt = notSaved->createdAt;
    } else if (known) {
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
    if (notSaved || !(known && sameStoredContent(*m_written->conversation, *conversation))) write(conversation);
    return listed();
}

void ChatListState::saveCurrentConversation(std::optional<std::chrono::milliseconds> bound) {
    if (!bound) bound = TerminationSignals::timeLeft();
    ChatListHost* state = host();
    ChatLoop* loop = state ? state->agentLoop() : nullptr;
    // What an earlier save could not write is written now, with the live conversation or on its own.
    if (loop) saveConversation(*loop);
    else
        inBackground([this] {
            retryUnsaved();
            return listed();
        });
    if (bound) flush(*bound);
    else flush();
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

void ChatListState::switchConversation(QUuid id) {
    m_deleteFailures.erase(id);
    m_opening.push_back(id);
    // Results that come while the file is read are not in what it reads.
    std::shared_ptr<const ToolCallLedger::Watch> arriving = m_ledger->watch(id);
    const std::uint64_t choice = ++m_chatChoice;
    setOpenFailure(std::nullopt);
    inOrder([this, id, choice, arriving]() -> Outcome {
        retryUnsaved(id);
        std::shared_ptr<LoopConversation> restored;
        std::string failure;
        // What an earlier save could not write is what the user saw last: it opens.
        if (const auto unsaved = m_unsaved.find(id); unsaved != m_unsaved.end() && unsaved->second.conversation) {
            // Held here: a write that takes erases the entry it came from.
            const std::shared_ptr<const SavedConversation> shown = unsaved->second.conversation;
            write(shown);
            restored = std::make_shared<LoopConversation>(LoopConversation::read(*shown));
        } else {
            const std::optional<ChatHistoryStore::FileStamp> stamp = m_store.fileStamp(id);
            ChatHistoryStore::LoadProblem problem;
            std::optional<SavedConversation> loaded = m_store.load(id, &problem);
            if (loaded) {
                auto saved = std::make_shared<const SavedConversation>(std::move(*loaded));
                if (stamp && m_store.fileStamp(id) == stamp) m_written.reset(new Written{saved, *stamp});
                restored = std::make_shared<LoopConversation>(LoopConversation::read(*saved));
            } else {
                failure = openFailureText(problem, m_store.conversationPath(id), m_store.conversationByteLimit());
                qCWarning(lcChatHistory, "Conversation %s not opened: %s",
                          qPrintable(id.toString(QUuid::WithoutBraces)), failure.c_str());
            }
        }
        return [this, id, restored, choice, failure, arriving, failures = saveFailuresNow()]() mutable {
            setSaveFailures(std::move(failures));
            if (const auto at = std::find(m_opening.begin(), m_opening.end(), id); at != m_opening.end())
                m_opening.erase(at);
            // Deleted while its file was read, or another chat chosen since: the chat has
            // already moved on.
            if (m_deleted.contains(id) || choice != m_chatChoice) return;
            if (!restored) {
                setOpenFailure(OpenFailure{id, failure});
                return;
            }
            for (const auto& results : arriving->results()) results->applyTo(restored->chatMessages, restored->history);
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
void ChatListState::renameConversation(QUuid id, const std::string& newTitle) {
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
    retryUnsaved(id);
    // What was last written is this file still: renamed from memory, and remembered as
    // written, so a later save of the unchanged conversation (the quit's) writes nothing.
    auto renamed = newestCopy(id);
    if (!renamed) return;  // a conversation without a file that reads is left alone
    renamed->title = title;
    write(std::make_shared<const SavedConversation>(std::move(*renamed)));
}

void ChatListState::deleteConversation(QUuid id) {
    // The entry as the list shows it: named wherever the delete is said not to be saved.
    ConversationSummary shown;
    shown.id = id;
    if (const auto row = std::find_if(m_conversations.begin(), m_conversations.end(),
                                      [&](const ConversationSummary& entry) { return entry.id == id; });
        row != m_conversations.end())
        shown = *row;
    m_deleted.insert(id);
    m_deleteFailures.erase(id);
    m_saveFailures.erase(id);
    if (m_openFailure && m_openFailure->id == id) setOpenFailure(std::nullopt);
    inOrder([this, id, shown] {
        // Set aside, not dropped: should its file stay, so does what it has not saved.
        std::optional<Unsaved> notSaved;
        if (const auto it = m_unsaved.find(id); it != m_unsaved.end()) {
            notSaved = std::move(it->second);
            m_unsaved.erase(it);
        }
        retryUnsaved();
        QString reason;
        const ChatHistoryStore::Removal removal = m_store.remove(id, &reason);
        if (m_written && m_written->conversation->id == id) m_written.reset();
        // The index still lists it: it goes from the index at the next file operation.
        if (removal == ChatHistoryStore::Removal::indexKept) m_unsaved[id] = Unsaved{nullptr, reason, shown};
        if (removal != ChatHistoryStore::Removal::fileKept) return listed();
        if (notSaved) m_unsaved.insert_or_assign(id, std::move(*notSaved));
        // Its file is still there, so it is not deleted: its row comes back and says why.
        return Outcome([this, id, reason, shown = listed()] {
            m_deleted.erase(id);
            m_deleteFailures[id] = deleteFailureText(reason);
            shown();
        });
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
    const QString shown = shownPath(path);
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

void ChatListState::takeLateToolResults(const ReplyToolResults& results) {
    const QUuid id = results.conversationId;
    if (m_deleted.contains(id)) return;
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

void ChatListState::addToFile(const ReplyToolResults& results) {
    const QUuid& id = results.conversationId;
    retryUnsaved(id);
    const auto notSaved = m_unsaved.find(id);
    const bool unsaved = notSaved != m_unsaved.end() && notSaved->second.conversation;
    if (!unsaved && !m_store.fileStamp(id)) return;  // deleted, or never written: there is nothing to add them to
    ChatHistoryStore::LoadProblem problem;
    std::optional<SavedConversation> stored = newestCopy(id, &problem);
    if (!stored) {
        // Never written over: a file that does not read is kept as it is.
        qCWarning(lcChatHistory, "A tool's result for conversation %s was not written into its file: %s",
                  qPrintable(id.toString(QUuid::WithoutBraces)),
                  openFailureText(problem, m_store.conversationPath(id), m_store.conversationByteLimit()).c_str());
        return;
    }
    if (!results.applyTo(*stored) && !unsaved) return;
    write(std::make_shared<const SavedConversation>(std::move(*stored)));
}

}  // namespace melko
