#include "Views/Shell/MelkoApplication.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include <QApplication>
#include <QFileOpenEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QScreen>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <QCoroTask>

#include "Agent/Analytics.h"
#include "Analyzer/AnalyzerState.h"
#include "App/AppDelegate.h"
#include "Config/GitVersion.h"
#include "Models/Chat/ChatListState.h"
#include "Platform/LaunchRegistration.h"
#include "Support/Log.h"
#include "Support/TerminationSignals.h"
#include "Views/Components/MelkoAlert.h"
#include "Views/Shell/MainView.h"

namespace melko {

namespace {

// How far the quit sequence got, for an end that cannot wait for it.
enum QuitStage { running, saved, finished };
std::atomic<int> g_quitStage{running};
std::atomic<MelkoApplication*> g_application{nullptr};
std::atomic<bool> g_ending{false};
QtMessageHandler g_nextHandler = nullptr;
// What the last save before the end did, for the line written when the display goes
// (from whatever thread Qt's display layer says so on).
std::mutex g_savedMutex;
std::string g_saved = "the conversation was not saved yet";

std::string savedText() {
    const std::lock_guard lock(g_savedMutex);
    return g_saved;
}

// The display has gone (the desktop session ends, the X server with it). Qt's X11
// layer says so in one warning and then calls exit() from whatever event loop runs,
// the quit sequence's wait among them; exit()'s handlers would tear down the network
// library under the thread still sending. The process ends itself here instead,
// after saving the conversation when the quit has not yet: status 0 when the quit
// sequence had finished, 1 when it was cut short.
void displayLost() {
    if (g_ending.exchange(true)) return;
    QCoreApplication* application = QCoreApplication::instance();
    const bool mainThread = application && QThread::currentThread() == application->thread();
    if (g_quitStage.load() == running && mainThread)
        if (MelkoApplication* melko = g_application.load()) melko->saveBeforeTheEnd();
    const int stage = g_quitStage.load();
    const std::string save = savedText();
    std::fprintf(stderr, "[app.melko.App] warning: the display is gone; Melko ends %s (%s%s)\n",
                 stage == finished ? "after its quit sequence"
                 : stage == saved  ? "before its quit sequence finished"
                                   : "before any quit",
                 save.c_str(), stage == saved ? "; the usage events were not sent" : "");
    std::fflush(nullptr);
    flushLog(TerminationSignals::flushBound);
    ::_exit(stage == finished ? 0 : 1);
}

void watchForDisplayLoss(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (g_nextHandler) g_nextHandler(type, context, message);
    if (type == QtWarningMsg && message.startsWith(QLatin1String("The X11 connection broke"))) displayLost();
}

}  // namespace

MelkoApplication::MelkoApplication(Options options, QObject* parent) : QObject(parent), m_options(std::move(options)) {
    static std::once_flag watching;
    std::call_once(watching, [] { g_nextHandler = qInstallMessageHandler(watchForDisplayLoss); });
    g_quitStage = running;
    g_application = this;
    if (!m_options.panes) m_options.panes = &PaneTable::standard();
    if (!m_options.registration)
        m_options.registration = std::make_shared<SystemLaunchRegistration>(QCoreApplication::applicationFilePath());
    m_delegate = std::make_unique<AppDelegate>();
    m_appState = std::make_unique<AppState>(m_options.services);

    m_window = std::make_unique<QMainWindow>();
    m_window->setWindowTitle(QStringLiteral("Melko"));
    // The default size, or as much of it as the screen has room for (a small screen, a large scale).
    QSize size(1180, 760);
    if (const QScreen* screen = m_window->screen()) size = size.boundedTo(screen->availableGeometry().size());
    m_window->resize(size);
    m_mainView = new MainView(*m_appState, *m_options.panes, m_window.get());
    m_window->setCentralWidget(m_mainView);
    connect(m_mainView, &MainView::quitRequested, this, &MelkoApplication::endSession, Qt::QueuedConnection);

    QMenu* menu = m_window->menuBar()->addMenu(QStringLiteral("Melko"));
    m_aboutAction = menu->addAction(QStringLiteral("About Melko"));
    m_aboutAction->setMenuRole(QAction::AboutRole);
    menu->addSeparator();
    m_updatesAction = menu->addAction(QStringLiteral("Check for Updates..."));
    m_updatesAction->setMenuRole(QAction::ApplicationSpecificRole);
    auto showAbout = [this] {
        if (m_options.panes->showAboutWindow) {
            m_options.panes->showAboutWindow(*m_appState);
            return;
        }
        QMessageBox::about(m_window.get(), QStringLiteral("About Melko"),
                           QStringLiteral("Melko %1").arg(QString::fromLatin1(GitVersion::version)));
    };
    connect(m_aboutAction, &QAction::triggered, this, showAbout);
    connect(m_updatesAction, &QAction::triggered, this, [this, showAbout] {
        m_appState->checkForUpdate();
        showAbout();
    });

    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { m_delegate->applicationWillTerminate(); });
    qApp->installEventFilter(this);
}

MelkoApplication::~MelkoApplication() {
    MelkoApplication* self = this;
    g_application.compare_exchange_strong(self, nullptr);
    qApp->removeEventFilter(this);
    m_window.reset();
}

void MelkoApplication::show() {
    m_delegate->applicationDidFinishLaunching(m_options.registration);
    viewAppeared();
    m_window->show();
    qCInfo(lcApp, "main window shown");
}

void MelkoApplication::endSession() {
    m_closeAnswered = true;
    if (m_quitDone) return;  // the quit sequence runs already
    // An open question would refuse to close, and Qt drops a quit that a window
    // refuses: the session ends without its answer.
    if (QMessageBox* question = m_notSavedQuestion) {
        m_notSavedQuestion = nullptr;
        disconnect(question, nullptr, this, nullptr);
        question->hide();
        question->deleteLater();
        qCWarning(lcApp, "the session ends with the question of what is not saved unanswered");
    }
    // Every loop ends, whatever a window says; the quit sequence (aboutToQuit) then
    // logs each conversation not written. Outside any loop there is nothing to end,
    // and exit() would end the next loop at once.
    if (QThread::currentThread()->loopLevel() > 0) QCoreApplication::exit(0);
}

void MelkoApplication::viewAppeared() {
    QPointer<AppState> state(m_appState.get());
    m_delegate->onFilesReceived = [state](const QStringList& paths) {
        if (state) state->handleALSFiles(paths);
    };
    m_delegate->onAppWillTerminate = [this] { quitSequence(); };
    const QStringList pending = m_delegate->takePendingALSFiles();
    if (!pending.isEmpty()) m_appState->handleALSFiles(pending);
}

void MelkoApplication::openFiles(const QStringList& paths) {
    m_delegate->openFiles(paths);
}

void MelkoApplication::startedAgain(const QStringList& missingLiveSets) {
    if (m_window->isMinimized()) m_window->showNormal();
    else m_window->show();
    m_window->raise();
    m_window->activateWindow();
    qCInfo(lcApp, "main window brought forward for another start");
    if (!missingLiveSets.isEmpty()) reportMissingLiveSets(missingLiveSets);
}

void MelkoApplication::reportMissingLiveSets(const QStringList& paths) {
    if (paths.isEmpty()) return;
    const bool one = paths.size() == 1;
    auto* note = new QMessageBox(
        QMessageBox::Warning, one ? QStringLiteral("Live Set Not Found") : QStringLiteral("Live Sets Not Found"),
        one ? QStringLiteral("Melko could not open this: there is no Live Set at its path.")
            : QStringLiteral("Melko could not open these: there is no Live Set at their paths."),
        QMessageBox::NoButton, m_window.get());
    note->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    note->setInformativeText(paths.join(QLatin1Char('\n')));
    note->setAttribute(Qt::WA_DeleteOnClose);
    note->open();
    qCInfo(lcApp, "reported Live Sets not found: %s", qUtf8Printable(paths.join(QStringLiteral(", "))));
}

void MelkoApplication::reportUnreachable(const QString& problem) {
    auto* note = new QMessageBox(QMessageBox::Warning, QStringLiteral("Melko Cannot Be Reached"),
                                 QStringLiteral("Starting Melko again will not reach this window."),
                                 QMessageBox::NoButton, m_window.get());
    note->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    note->setInformativeText(QStringLiteral("While it is open, starting Melko again opens nothing (") + problem +
                             QStringLiteral("). Open Live Sets from this window instead."));
    note->setAttribute(Qt::WA_DeleteOnClose);
    note->open();
    qCInfo(lcApp, "reported that later starts cannot reach this window: %s", qUtf8Printable(problem));
}

QMessageBox* MelkoApplication::refusedFoldersNote(const QStringList& refusals, QWidget* parent) {
    QMessageBox* note = makeMelkoAlert(
        parent, QStringLiteral("Settings and Conversations Are Not Kept"),
        QStringLiteral("Melko neither reads nor saves its settings and conversations in a folder that another user "
                       "could have changed, and reads no file there that another user made:\n\n") +
            refusals.join(QLatin1Char('\n')) +
            QStringLiteral("\n\nMake the folder your own and closed to other users (or remove it), remove what "
                           "another user made in it, then start Melko again."),
        {{QStringLiteral("OK"), QMessageBox::AcceptRole}});
    note->setAttribute(Qt::WA_DeleteOnClose);
    return note;
}

void MelkoApplication::reportRefusedFolders(const QStringList& refusals) {
    refusedFoldersNote(refusals, m_window.get())->open();
    qCInfo(lcApp, "reported refused configuration folders: %s", qUtf8Printable(refusals.join(QStringLiteral("; "))));
}

std::vector<ChatListState::NotSaved> MelkoApplication::saveBeforeTheEnd() {
    if (!m_appState) return {};
    ChatListState& list = m_appState->chatList();
    list.saveCurrentConversation();
    std::vector<ChatListState::NotSaved> notSaved = list.notSaved();
    const std::lock_guard lock(g_savedMutex);
    g_saved = notSaved.empty() ? "the conversation was saved" : notSavedText(notSaved).toStdString();
    return notSaved;
}

QString MelkoApplication::notSavedText(const std::vector<ChatListState::NotSaved>& notSaved) {
    QStringList titles, reasons;
    for (const auto& conversation : notSaved) {
        titles << QStringLiteral("\u201c%1\u201d").arg(QString::fromStdString(conversation.title));
        if (!reasons.contains(conversation.reason)) reasons << conversation.reason;
    }
    const bool one = notSaved.size() == 1;
    const QString what = one && notSaved.front().deletion
                             ? QStringLiteral("The delete of ") + titles.front() + QStringLiteral(" is")
                         : one ? titles.front() + QStringLiteral(" is")
                               : QStringLiteral("%1 conversations are").arg(notSaved.size());
    return what + QStringLiteral(" not saved: ") + reasons.join(QStringLiteral("; "));
}

void MelkoApplication::logNotSaved(const std::vector<ChatListState::NotSaved>& notSaved) {
    for (const auto& conversation : notSaved)
        qCWarning(lcApp, "%sconversation %s \"%s\" was not written: %s", conversation.deletion ? "the delete of " : "",
                  qPrintable(conversation.id.toString(QUuid::WithoutBraces)), conversation.title.c_str(),
                  qPrintable(conversation.reason));
}

void MelkoApplication::quitSequence() {
    if (m_quitDone) return;
    m_quitDone = true;
    // What must not be lost comes first: the display may go at any moment of the wait below.
    logNotSaved(saveBeforeTheEnd());
    if (m_appState) m_appState->analyzer().stopAnalyzer();
    g_quitStage = saved;
    // Waits for the send, briefly: the process ends right after, and the last batch
    // with it. Ending by a signal, no longer than the signal leaves.
    const Clock::Duration flushLimit =
        std::min<Clock::Duration>(quitFlushLimit, TerminationSignals::timeLeft().value_or(quitFlushLimit));
    QCoro::waitFor(Analytics::shared().flushAndWait(flushLimit));
    g_quitStage = finished;
    qCInfo(lcApp, "quit sequence finished");
}

bool MelkoApplication::eventFilter(QObject* watched, QEvent* event) {
    // The macOS form of an open-document request.
    if (event->type() == QEvent::FileOpen && watched == qApp) {
        openFiles({static_cast<QFileOpenEvent*>(event)->file()});
        return true;
    }
    // The session manager's quit (its "die") is sent, not spontaneous; the program's
    // own quit (and the platform's, a choice of the user) asks first.
    if (event->type() == QEvent::Quit && watched == qApp && !event->spontaneous()) endSession();
    // The window closed while a conversation cannot be saved: the user says whether
    // to try again or to quit without it.
    if (event->type() == QEvent::Close && watched == m_window.get() && !m_closeAnswered) {
        if (m_notSavedQuestion) {
            event->ignore();
            return true;
        }
        const std::vector<ChatListState::NotSaved> notSaved = saveBeforeTheEnd();
        if (!notSaved.empty()) {
            event->ignore();
            askBeforeClosing(notSaved);
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void MelkoApplication::askBeforeClosing(const std::vector<ChatListState::NotSaved>& notSaved) {
    const bool one = notSaved.size() == 1;
    const QString remedy =
        !one ? QStringLiteral(". Make room and try again, or quit and lose what changed in them since they were last "
                              "saved.")
        : notSaved.front().deletion
            ? QStringLiteral(". Make room and try again, or quit and find it listed again at the next start.")
            : QStringLiteral(". Make room and try again, or quit and lose what changed in it since it was last saved.");
    QMessageBox* question = makeMelkoAlert(
        m_window.get(), one ? QStringLiteral("Conversation Not Saved") : QStringLiteral("Conversations Not Saved"),
        notSavedText(notSaved) + remedy,
        {{QStringLiteral("Try Again"), QMessageBox::AcceptRole},
         {QStringLiteral("Quit Without Saving"), QMessageBox::DestructiveRole}});
    question->setObjectName(QStringLiteral("NotSavedQuestion"));
    QPushButton* quit = melkoAlertButton(*question, QStringLiteral("Quit Without Saving"));
    question->setAttribute(Qt::WA_DeleteOnClose);
    m_notSavedQuestion = question;
    connect(question, &QMessageBox::finished, this, [this, question, quit] {
        const bool quitting = question->clickedButton() == quit;
        m_notSavedQuestion = nullptr;
        if (quitting) {
            qCWarning(lcApp, "quit without saving, as the user chose");
            m_closeAnswered = true;
        } else if (const auto still = saveBeforeTheEnd(); !still.empty()) {
            askBeforeClosing(still);
            return;
        } else {
            m_closeAnswered = true;
        }
        // Closed from the loop, after the question's own close has ended.
        QTimer::singleShot(0, m_window.get(), [this] { m_window->close(); });
    });
    question->open();
    qCWarning(lcApp, "closing asked first: %s", qPrintable(notSavedText(notSaved)));
}

}  // namespace melko
