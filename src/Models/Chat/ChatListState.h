#pragma once
// The list of stored conversations the sidebar shows, and where the chat's live
// conversation meets its files: stores it after each finished turn and at quit,
// and carries out the sidebar's new, open, rename and delete. Main thread only;
// changed() fires on every assignment to the list or the active id.
//
// A conversation may be large (up to the store's limit), so its files are read and
// written on a worker thread of the list's own: saves, opening, renaming and
// deleting, one operation at a time in the order asked; what an operation brings
// back (the list, an opened conversation) is applied on the main thread in the
// same order. A save takes a copy of the loop's conversation at once, so later
// changes to the loop go with the next save; a save still waiting takes a newer
// one of its conversation in its place, unless another operation was asked in
// between. A save of what was last written or read for that conversation,
// unchanged on disk since, writes nothing. Renaming and deleting show in the list
// at once, and every list read back is shown with the renames not yet written over
// it, so a title only ever changes to the newest one.
//
// A deleted conversation stays deleted: an open of it still under way is dropped
// (the chat starts a new conversation, as for the open one), and no later save of
// its id is written. One whose file cannot be removed is not deleted: its row
// comes back and says why (deleteFailure). One whose file went but whose index
// entry could not be written away keeps its row, saying so (saveFailure), counts
// as not saved (notSaved), and goes from the index at the next file operation.
//
// A conversation whose file does not load is not opened, and the list says why
// (openFailure) until the user chooses again. A save that fails (a full disk) leaves
// the file as it was; the list keeps what was not saved, says so on the
// conversation's row (saveFailure) with the reason, and writes it again at the next
// file operation and at quit; an open of it meanwhile opens what was not saved.
//
// The chat's tool calls are kept in the list's ledger (toolCallLedger), which every
// loop of the chat shares. What came of a call still out when the user left its
// conversation goes once into that conversation wherever it is: the loop when it
// holds it again, else its file, read as it is then with only the results added;
// an open of it asked before they came takes them in too.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QUuid>

#include "Models/Chat/ChatHistoryStore.h"
#include "Models/Chat/ChatLoop.h"
#include "Models/Chat/ToolCallLedger.h"

namespace melko {

class ChatListState : public QObject {
    Q_OBJECT
public:
    // The store must outlive the list.
    explicit ChatListState(ChatHistoryStore& store, QObject* parent = nullptr);
    // Waits for the file operations under way; what they bring back is dropped.
    ~ChatListState() override;

    const std::vector<ConversationSummary>& conversations() const { return m_conversations; }
    const std::optional<QUuid>& activeConversationId() const { return m_activeConversationId; }
    void setActiveConversationId(std::optional<QUuid> id);
    ChatHistoryStore& chatHistoryStore() const { return m_store; }

    // Held weakly: an object that implements ChatListHost; steps that need it are
    // skipped once it is gone.
    void setAppState(QObject* appState);

    void reloadConversations();
    void saveConversation(const ChatLoop& loop);
    // At quit: saves the live conversation and returns once it is on disk, or once
    // `bound` has passed (without one: what a signal that ends the program left, if
    // one came); then what is still being written is among notSaved().
    void saveCurrentConversation(std::optional<std::chrono::milliseconds> bound = std::nullopt);
    void createNewChat();
    // The id is taken by value: one read from conversations() goes with the list
    // these replace.
    void switchConversation(QUuid id);
    void renameConversation(QUuid id, const std::string& newTitle);
    void deleteConversation(QUuid id);

    // Why the conversation the user last chose to open did not open; none once the
    // user chooses again (another open, a new chat).
    struct OpenFailure {
        QUuid id;
        std::string text;
        bool operator==(const OpenFailure&) const = default;
    };
    const std::optional<OpenFailure>& openFailure() const { return m_openFailure; }
    // What the user is told when the file `path` of a conversation does not load:
    // why, and what they can do.
    static std::string openFailureText(const ChatHistoryStore::LoadProblem& problem, const QString& path,
                                       qint64 byteLimit);

    // Why the conversation's last change was not saved, and that it is tried again;
    // none once it is saved.
    std::optional<std::string> saveFailure(const QUuid& id) const;
    // What the user is told of a change not saved for `reason` ("the disk is full").
    static std::string saveFailureText(const QString& reason);
    // What the row of a deleted conversation says while the index still lists it.
    static std::string deleteNotSavedText(const QString& reason);
    // The conversations whose last change is not saved now, and why, as the user is
    // told it ("the disk is full"); a delete the index did not take is one of them.
    struct NotSaved {
        QUuid id;
        std::string title;
        QString reason;
        bool deletion = false;
    };
    std::vector<NotSaved> notSaved() const;

    // Why the conversation's file could not be deleted (it is kept, with its row);
    // none once the user opens it or deletes it again.
    std::optional<std::string> deleteFailure(const QUuid& id) const;
    static std::string deleteFailureText(const QString& reason);

    // The calls still out in conversations the user left, for every loop of the chat.
    const std::shared_ptr<ToolCallLedger>& toolCallLedger() const { return m_ledger; }
    // What came of a reply's calls after the user had left its conversation (the
    // ledger hands them here). Dropped for a conversation deleted meanwhile.
    void takeLateToolResults(const ReplyToolResults& results);

    // Waits until every file operation asked for so far has ended, and applies
    // what they brought back; with a bound, at most that long (whether they ended).
    void flush();
    bool flush(std::chrono::milliseconds bound);

Q_SIGNALS:
    void changed();

private:
    struct Written;
    struct QueuedSave;
    struct Unsaved;
    // Shown on a row whose conversation was not saved.
    struct SaveFailure {
        std::string text;
        ConversationSummary summary;  // for a conversation the index does not list yet
        QString reason;
        bool deletion = false;  // deleted, and the index still lists it
    };
    using SaveFailures = std::map<QUuid, SaveFailure>;
    struct Rename {
        std::uint64_t number = 0;
        QUuid id;
        std::string title;
    };
    using Outcome = std::function<void()>;

    ChatListHost* host() const;
    void setConversations(std::vector<ConversationSummary> list);
    // Runs `work` on the worker; the outcome it returns runs on the main thread.
    void inBackground(std::function<Outcome()> work);
    // The same for an operation no later save may be merged ahead of.
    void inOrder(std::function<Outcome()> work);
    // On the worker: the index read now and what is not saved, to be shown on the main thread.
    Outcome listed();
    // On the worker: what is not saved, for the rows.
    SaveFailures saveFailuresNow() const;
    void setSaveFailures(SaveFailures failures);
    // On the worker: writes `conversation`; what is not saved is kept to be written again.
    bool write(std::shared_ptr<const SavedConversation> conversation);
    // On the worker: writes again what was not saved, but the conversation `except`.
    void retryUnsaved(const std::optional<QUuid>& except = std::nullopt);
    // On the worker: the newest copy of the conversation, from what is not saved, from
    // what was last written or read while its file is still that version, or from
    // its file; none when none reads.
    std::optional<SavedConversation> newestCopy(const QUuid& id, ChatHistoryStore::LoadProblem* problem = nullptr);
    // A new chat's first steps: the loop emptied and its new id active.
    void startNewChat();
    void applyFinished();
    Outcome save(const std::shared_ptr<QueuedSave>& queued);
    // On the worker: the conversation's file with its new title.
    void renameFile(const QUuid& id, const std::string& title);
    // On the worker: the conversation's file with late results added.
    void addToFile(const ReplyToolResults& results);
    void setOpenFailure(std::optional<OpenFailure> failure);

    ChatHistoryStore& m_store;
    QPointer<QObject> m_appState;
    std::vector<ConversationSummary> m_conversations;
    std::optional<QUuid> m_activeConversationId;
    // Main thread: renames asked whose files are not written yet, in the order asked;
    // ids deleted in this run; conversations being opened, in the order asked.
    std::list<Rename> m_pendingRenames;
    std::uint64_t m_renamesAsked = 0;
    std::set<QUuid> m_deleted;
    std::deque<QUuid> m_opening;
    SaveFailures m_saveFailures;
    std::map<QUuid, std::string> m_deleteFailures;
    // Counts the user's choices of what the chat shows (an open, a new chat): an
    // open whose file is read after a later choice does not apply.
    std::uint64_t m_chatChoice = 0;

    std::optional<OpenFailure> m_openFailure;

    std::mutex m_mutex;
    std::deque<Outcome> m_finished;            // outcomes waiting for the main thread, in order
    std::shared_ptr<QueuedSave> m_queuedSave;  // a save not begun yet: a newer one of its conversation replaces it
    // What the worker last wrote or read, and that file's version: the worker's,
    // and the main thread's only while the worker is idle.
    std::unique_ptr<Written> m_written;
    // The worker's: what was not saved, by conversation, to be written again.
    std::map<QUuid, Unsaved> m_unsaved;
    // Saves handed to the worker and not back yet (main thread): how many of each
    // conversation, and its title; said not saved once a bounded wait gave up on them.
    struct SavesOut {
        int count = 0;
        std::string title;
    };
    std::map<QUuid, SavesOut> m_savesOut;
    bool m_savesCutShort = false;
    std::shared_ptr<ToolCallLedger> m_ledger;
    QThreadPool m_worker;  // last: it waits for its work before the members go
};

}  // namespace melko
