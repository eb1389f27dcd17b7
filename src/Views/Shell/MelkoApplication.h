#pragma once
// The windowed application: the root state, made once; the main window titled
// "Melko" holding the main view; the "Melko" menu with "About Melko", a separator
// and "Check for Updates..."; and the delegate's wiring (launch registration, Live
// Sets opened with the application, the quit sequence on the application's
// aboutToQuit). Closing the window while a conversation cannot be saved asks first,
// naming why, whether to try again or to quit without it; a quit that cannot save
// (SIGTERM) logs which conversations were not written.

#include <chrono>
#include <memory>

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include "App/AppState.h"
#include "Models/Chat/ChatListState.h"
#include "Views/Shell/PaneTable.h"

class QAction;
class QMainWindow;
class QMessageBox;
class QWidget;

namespace melko {

class AppDelegate;
class LaunchRegistration;
class MainView;

struct MelkoApplicationOptions {
    AppStateServices services;
    const PaneTable* panes = nullptr;  // the standard table when null
    std::shared_ptr<LaunchRegistration> registration;
};

class MelkoApplication : public QObject {
    Q_OBJECT
public:
    using Options = MelkoApplicationOptions;

    explicit MelkoApplication(Options options = {}, QObject* parent = nullptr);
    ~MelkoApplication() override;

    AppState& appState() const { return *m_appState; }
    AppDelegate& delegate() const { return *m_delegate; }
    QMainWindow& window() const { return *m_window; }
    MainView& mainView() const { return *m_mainView; }
    QAction* aboutAction() const { return m_aboutAction; }
    QAction* checkForUpdatesAction() const { return m_updatesAction; }

    // Shows the window; the launch work follows from its appearance.
    void show();
    // The session ends (SIGTERM, SIGINT, the session manager's quit, or a quit the
    // program asks for): an open question closes unanswered, the window closes
    // without asking, and the quit sequence logs what it could not save.
    void endSession();
    // Files the system or another program asks the application to open.
    void openFiles(const QStringList& paths);
    // Another start of the application reached this one: the window comes forward
    // (shown again when it was minimised) and reports the paths that start named
    // that are not Live Sets.
    void startedAgain(const QStringList& missingLiveSets);
    // A note over the window naming paths that were asked to open but are not Live Sets.
    void reportMissingLiveSets(const QStringList& paths);
    // A note over the window: later starts cannot reach it, for `problem`.
    void reportUnreachable(const QString& problem);
    // A note over the window: the configuration folders named in `refusals` (each
    // with its reason) are not used, so nothing of this run is kept.
    void reportRefusedFolders(const QStringList& refusals);
    // That note, not yet shown.
    static QMessageBox* refusedFoldersNote(const QStringList& refusals, QWidget* parent);
    // The quit sequence: the conversation saved (what could not be is logged), the
    // analyzer stopped, the usage events flushed (waiting at most quitFlushLimit for
    // the send). Should the display go meanwhile (a desktop session that ends), the
    // process ends at once, never through exit(): status 0 when the sequence had
    // finished, else 1, its last line saying what the save did.
    void quitSequence();
    // Saves the current conversation and writes what an earlier save could not (the
    // quit's first step; also what a display lost before any quit saves, and what
    // closing the window does first); what is still not saved.
    std::vector<ChatListState::NotSaved> saveBeforeTheEnd();
    // "“Drums” is not saved: the disk is full", as the user is told it.
    static QString notSavedText(const std::vector<ChatListState::NotSaved>& notSaved);
    // The question asked when the window closes while a conversation is not saved.
    QMessageBox* notSavedQuestion() const { return m_notSavedQuestion; }
    static constexpr std::chrono::seconds quitFlushLimit{2};

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void viewAppeared();
    // The window closes: try to save again, or quit without what is not saved.
    void askBeforeClosing(const std::vector<ChatListState::NotSaved>& notSaved);
    static void logNotSaved(const std::vector<ChatListState::NotSaved>& notSaved);

    Options m_options;
    std::unique_ptr<AppState> m_appState;
    std::unique_ptr<AppDelegate> m_delegate;
    std::unique_ptr<QMainWindow> m_window;
    MainView* m_mainView = nullptr;
    QAction* m_aboutAction = nullptr;
    QAction* m_updatesAction = nullptr;
    bool m_quitDone = false;
    // The user let the window close although something is not saved.
    bool m_closeAnswered = false;
    QPointer<QMessageBox> m_notSavedQuestion;
};

}  // namespace melko
