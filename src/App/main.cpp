// Melko's entry point: one look at the command line picks exactly one run mode.

#include <cstdio>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QStringList>
#include <QTimer>
#ifdef MELKO_HAVE_UI
#include <QApplication>
#endif

#include "App/AbletonAutomationCLI.h"
#include "App/OpenDocumentEvents.h"
#include "App/RunMode.h"
#include "App/SessionBusProbe.h"
#include "App/SingleInstance.h"
#include "MCP/McpProcessMode.h"
#include "Platform/Automation/AutomationAppleScriptWorker.h"
#include "Platform/InstallerVolumeEjector.h"
#include "Platform/Workspace.h"
#include "Support/ConfigFolders.h"
#include "Support/Descriptor.h"
#include "Support/GuiStartGuard.h"
#include "Support/Log.h"
#include "Support/TerminationSignals.h"
#include "Tools/ALS/PendingRestores.h"
#ifdef MELKO_HAVE_UI
#include "Views/Design/MelkoStyle.h"
#include "icon/MelkoIcon.h"
#include "Views/Shell/MelkoApplication.h"
#endif

namespace {

QStringList processArguments(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

#ifdef MELKO_HAVE_UI
// Says on standard error which named paths are not Live Sets.
void reportMissing(const QStringList& missing) {
    for (const QString& path : missing) std::fprintf(stderr, "Melko: no Live Set at %s\n", qPrintable(path));
}

// Says on standard error why the running copy was handed nothing; false when it took the request.
bool reportNotHandedOver(melko::SingleInstance::Outcome outcome, const melko::SingleInstance& instance) {
    using Outcome = melko::SingleInstance::Outcome;
    if (outcome == Outcome::unanswered) {
        std::fprintf(stderr,
                     "Melko: a copy of Melko runs for this home folder (%s) but did not answer within %lld s, so "
                     "nothing was handed to it; quit it, or end it, and start Melko again\n",
                     qPrintable(QDir::homePath()), static_cast<long long>(melko::SingleInstance::answerBound.count()));
        return true;
    }
    if (outcome == Outcome::foreignLock) {
        std::fprintf(stderr,
                     "Melko: %s, so whether Melko already runs for this home folder (%s) cannot be told, and nothing "
                     "was started or handed over; remove that file (or have its owner remove it) and start Melko "
                     "again\n",
                     qPrintable(instance.problem()), qPrintable(QDir::homePath()));
        return true;
    }
    if (outcome == Outcome::unreachable) {
        std::fprintf(stderr,
                     "Melko: a copy of Melko runs for this home folder (%s) but cannot be reached, so nothing was "
                     "handed to it: %s\n",
                     qPrintable(QDir::homePath()), qPrintable(instance.problem()));
        return true;
    }
    return false;
}

// The windowed application, one per home folder. Started while another copy runs
// for the same home, it hands that copy its Live Sets (or only brings its window
// forward) and ends; paths it names that are not Live Sets are reported, and when
// they were all it was asked for, it ends with status 1, having started nothing.
// SIGTERM, SIGINT and SIGHUP end it through its quit sequence. `operands`: what follows
// the "--" that ends the options, that "--" first.
int runWindowed(int argc, char** argv, const QStringList& operands) {
    // Room for many sockets and pipes: one that cannot be made fails one step, and
    // the desktop's usual limit of 1024 is soon reached by a program that serves.
    melko::raiseDescriptorLimit();
    // A peer that leaves (the JACK server, a reader of its output) fails a write, not the program.
    melko::keepBrokenPipesFromEnding();
    melko::GuiStartGuard guard("Melko", melko::windowedNeedsDisplayMessage);
    QApplication app(argc, argv);
    guard.release();
    melko::installStderrLogHandler();
    // Before the lock, the conversations and the settings are touched.
    const QStringList refusedFolders = melko::ConfigFolders::closeAtStart();
    QApplication::setWindowIcon(melko::melkoAppIcon());
    melko::MelkoStyle::install(app);  // the product's look, not the platform's plain controls
    const QStringList arguments = QCoreApplication::arguments() + operands;
    const QString workingDirectory = QDir::currentPath();
    using Events = melko::LocalOpenDocumentEvents;
    const QStringList documents = Events::documentArguments(arguments, workingDirectory);
    const QStringList missing = Events::notLiveSetsAmong(documents);
    reportMissing(missing);
    QStringList present = documents;
    for (const QString& path : missing) present.removeOne(path);
    // Nothing else asked: only paths, none of them a Live Set (an installer's disk to
    // eject is something else).
    const bool nothingToDo = !missing.isEmpty() && present.isEmpty() &&
                             !arguments.contains(QLatin1String(melko::InstallerVolumeEjector::flag));

    const QString lockPath = melko::SingleInstance::defaultLockPath();
    Events openEvents(Events::channelFolderBeside(lockPath));
    melko::SingleInstance instance(openEvents, lockPath);
    if (nothingToDo) {
        // The running copy, if there is one, shows the report too; nothing is started.
        reportNotHandedOver(instance.handOverOnly({{}, missing}), instance);
        return 1;
    }
    const melko::SingleInstance::Outcome outcome = instance.claim({present, missing});
    if (outcome == melko::SingleInstance::Outcome::handedOver) return 0;
    if (reportNotHandedOver(outcome, instance)) return 1;

    // A start from now on finds no copy here once the quit has begun: it waits for
    // this one to end instead of handing its request to one that is going.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &openEvents, &Events::close);
    QObject::connect(&app, &QGuiApplication::lastWindowClosed, &openEvents, &Events::close);
    // Before the first widget: building the window waits on the session bus.
    melko::goWithoutASilentSessionBus();
    melko::MelkoApplication melko;
    QObject::connect(&openEvents, &melko::OpenDocumentEvents::filesOpened, &melko,
                     [&melko](const QStringList& paths) { melko.openFiles(paths); });
    QObject::connect(&openEvents, &melko::OpenDocumentEvents::startedAgain, &melko,
                     [&melko](const QStringList& notFound) { melko.startedAgain(notFound); });
    // Through the quit sequence (the conversation saved, what was not logged), in
    // the time TerminationSignals gives it; past it, the Live Sets a tool holds aside
    // still go back before the end.
    melko::TerminationSignals terminations([&melko](int) { melko.endSession(); },
                                           [] { melko::PendingRestores::process().restoreAll(); });
    melko.show();
    openEvents.deliverCommandLine(arguments, workingDirectory);
    if (!missing.isEmpty()) melko.reportMissingLiveSets(missing);
    if (!instance.problem().isEmpty()) melko.reportUnreachable(instance.problem());
    if (!refusedFolders.isEmpty()) melko.reportRefusedFolders(refusedFolders);
    return app.exec();
}
#else
int runWindowed(int, char**, const QStringList&) {
    std::fprintf(stderr, "%s is not available in this build\n", melko::runModeName(melko::RunMode::windowed));
    return 1;
}
#endif

QCoro::Task<void> runAutomation(melko::AutomationMode mode, int* status) {
    *status = co_await melko::AbletonAutomationCLI::run(mode);
    QCoreApplication::exit(*status);
}

// The setup automation without screens, on an event loop of its own.
int runHeadlessAutomation(int argc, char** argv, melko::AutomationMode mode) {
    QCoreApplication app(argc, argv);
    melko::installStderrLogHandler();
    melko::ConfigFolders::closeAtStart();
    melko::SystemWorkspace::noteActivated();
    int status = 1;
    QTimer::singleShot(0, &app, [mode, &status] { runAutomation(mode, &status); });
    app.exec();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything opens a descriptor: a closed standard stream would be the first one.
    melko::openClosedStandardStreams();
    const QStringList arguments = processArguments(argc, argv);
    const melko::RunMode mode = melko::pickRunMode(arguments);
    // The worker's input is Melko's own; every other mode answers --help, and an
    // option it does not know, before it starts anything.
    if (mode != melko::RunMode::appleScriptWorker) {
        if (auto status = melko::answerCommandLine(arguments, melko::commandLineOptions(), "Melko", melko::usageText()))
            return *status;
    }
    // Qt reads its own options only up to the end of the options: a Live Set after
    // "--" named like one of them ("-display") stays a Live Set.
    const qsizetype end = melko::endOfOptions(arguments, melko::commandLineOptions());
    std::vector<char*> options(argv, argv + end);
    options.push_back(nullptr);
    int optionCount = int(end);
    char** optionValues = options.data();
    switch (mode) {
    case melko::RunMode::appleScriptWorker: return melko::AutomationAppleScriptWorker::runFromStandardInput();
    case melko::RunMode::automationVst3:
        return runHeadlessAutomation(optionCount, optionValues, melko::AutomationMode::vst3);
    case melko::RunMode::automationAll:
        return runHeadlessAutomation(optionCount, optionValues, melko::AutomationMode::all);
    case melko::RunMode::windowed: return runWindowed(optionCount, optionValues, arguments.mid(end));
    case melko::RunMode::mcpServer:
        // Either serving mode may run the analyzer's fan-out.
        melko::raiseDescriptorLimit();
        return melko::runMcpProcessMode(optionCount, optionValues);
    }
    return 1;
}
