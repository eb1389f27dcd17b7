// fake-live-ui: plays Ableton Live's windows for Melko's setup automation and
// serves them to System Events over the UI bridge.

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include <QApplication>
#include <QByteArray>
#include <QCommandLineParser>
#include <QFont>
#include <QImage>
#include <QSocketNotifier>

#include "FakeLiveUi.h"
#include "Platform/Automation/UiBridgeSystemEvents.h"
#include "Support/GuiStartGuard.h"

using namespace melko;

namespace {

// Entry 1 is the end the signal handler writes to, entry 0 the end the event loop watches. Both
// stay -1 until main has made the socket pair, and the handlers are installed only after that
// succeeds.
int g_signalPipe[2] = {-1, -1};

// The offscreen platform says so each time it cannot raise or grab: noise here.
void quietHandler(QtMsgType type, const QMessageLogContext&, const QString& message) {
    // Matched by prefix and whatever the severity, so a warning that starts this way is dropped
    // too.
    if (message.startsWith(QLatin1String("This plugin does not support")) ||
        message.startsWith(QLatin1String("QStandardPaths:")))
        return;
    // Debug output is dropped; info, warnings and worse still reach stderr under the program's
    // name.
    if (type == QtDebugMsg) return;
    std::fprintf(stderr, "fake-live-ui: %s\n", qPrintable(message));
}

// Runs in signal context, where Qt calls are not allowed, so it does nothing but write one byte.
// The quit itself happens later in the event loop, when the notifier sees that byte. A failed
// write is ignored because nothing could be done about it here.
void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
}

// The command line: the same for --help (read before any window platform is
// asked for) and for a run.
struct CommandLine {
    QCommandLineParser parser;
    // Kept as a member so main can ask the parser about this same option object after parsing,
    // instead of repeating its name.
    QCommandLineOption snapshot{
        QStringLiteral("snapshot"),
        QStringLiteral("Write a picture of the settings window to <file.png> and exit: the Plug-Ins page with the "
                       "VST3 switch on (--page plugins) or the MIDI page with Melko in slot 1 (--page midi)."),
        QStringLiteral("file.png")};
    QCommandLineOption page{QStringLiteral("page"), QStringLiteral("plugins or midi, for --snapshot."),
                            QStringLiteral("page"), QStringLiteral("plugins")};

    CommandLine() {
        parser.setApplicationDescription(QStringLiteral(
            "A synthetic Ableton Live for Melko's setup automation. Copy it to \"Ableton Live 12 Suite.app/Contents/"
            "MacOS/Live\" (Info.plist: CFBundleIdentifier com.ableton.live, CFBundleExecutable Live) in "
            "~/Applications; a bundle named \"Live 11\" plays Live 11 (a \"Preferences\" window hidden from "
            "Accessibility). It serves the UI bridge on <runtime folder>/live-ui-<pid>. It needs a display: X11 "
            "(DISPLAY), or QT_QPA_PLATFORM=offscreen.\n\nEnvironment:\n"
            "  FAKE_LIVE_UI_START_DELAY=<s>    the main window appears this late\n"
            "  FAKE_LIVE_UI_AUDIO_WARNING=1    show the audio-output warning at start\n"
            "  FAKE_LIVE_UI_MELKO_MISSING=1    no \"Melko\" control surface until relaunched\n"
            "  FAKE_LIVE_UI_SLOTS_TAKEN=1      all six Control Surface slots hold other surfaces\n"
            "  FAKE_LIVE_UI_STUCK_SWITCH=1     the VST3 switch ignores clicks\n"
            "  FAKE_LIVE_UI_BLANK_SETTINGS=1   the settings window draws no text (nothing to read on screen)\n"
            "  FAKE_LIVE_UI_LIVE11=1           play Live 11 whatever the bundle's name\n"
            "  FAKE_LIVE_UI_LOG=<file>         append every state change to this file\n"
            "  FAKE_LIVE_UI_STATE=<file>       the preferences kept across launches (default ~/.fake-live-ui.json)"));
        parser.addHelpOption();
        parser.addOption(snapshot);
        parser.addOption(page);
    }
};

// Looks at the raw arguments because the answer decides which application class main creates, and
// the parser can process them only once an application exists. The match is exact and position
// does not matter.
bool asksForHelp(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument == "-h" || argument == "-?" || argument == "--help" || argument == "--help-all") return true;
    }
    return false;
}

constexpr const char* needsDisplayMessage =
    "fake-live-ui needs a display for its windows: run it under X11 (DISPLAY) or with QT_QPA_PLATFORM=offscreen.";

}  // namespace

int main(int argc, char** argv) {
    // Help needs no window: answered without asking for a display.
    if (asksForHelp(argc, argv)) {
        // A QCoreApplication loads no window platform, so the help text also prints on a machine
        // without a display.
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("fake-live-ui"));
        CommandLine commandLine;
        commandLine.parser.process(app);  // prints the usage and exits 0
        return 0;
    }
    // Installed ahead of QApplication so that messages from the platform's own start-up pass
    // through the filter as well.
    qInstallMessageHandler(quietHandler);
    // Without a display Qt would abort: one line and status 1 instead.
    GuiStartGuard guard("fake-live-ui", needsDisplayMessage);
    QApplication app(argc, argv);
    // The guard spans just the QApplication constructor, the step that fails without a display.
    guard.release();
    QApplication::setApplicationName(QStringLiteral("fake-live-ui"));
    CommandLine commandLine;
    QCommandLineParser& parser = commandLine.parser;
    const QCommandLineOption& snapshot = commandLine.snapshot;
    const QCommandLineOption& page = commandLine.page;
    // Exits the process by itself on an unknown option, so the code below sees only a command line
    // that parsed.
    parser.process(app);

    // Set before any window is built, so the widgets are laid out with it. The size is in pixels,
    // which keeps the text height the same whatever DPI the display reports.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(15);
    QApplication::setFont(font);

    // SIGTERM (the workspace's quit request) ends the event loop, so the socket goes away.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) == 0) {
        // Turns the handler's byte into an ordinary event. The byte is left unread: the first
        // activation already asks the loop to quit, and a repeated quit changes nothing.
        auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
        ::signal(SIGTERM, onSignal);
        ::signal(SIGINT, onSignal);
    }

    if (parser.isSet(snapshot)) {
        auto options = fakeliveui::Options::fromEnvironment();
        options.statePath.clear();  // a picture never touches the kept preferences
        options.logPath.clear();
        fakeliveui::FakeLiveUi live(options);
        // Anything other than exactly "midi" gives the Plug-Ins page, which is also the default.
        const auto which = parser.value(page) == QLatin1String("midi") ? fakeliveui::FakeLiveUi::SnapshotPage::midi
                                                                       : fakeliveui::FakeLiveUi::SnapshotPage::plugins;
        // With no format given, Qt picks it from the file name's suffix, so a name without a known
        // image suffix ends here with status 1 just as an unwritable path does.
        if (!live.snapshot(which).save(parser.value(snapshot))) {
            std::fprintf(stderr, "fake-live-ui: cannot write %s\n", qPrintable(parser.value(snapshot)));
            return 1;
        }
        return 0;
    }

    // Declared after the application object and so destroyed before it, as Qt requires of widgets.
    fakeliveui::FakeLiveUi live(fakeliveui::Options::fromEnvironment());
    // The process id is part of the path, so several instances can run side by side without
    // sharing a socket.
    const QString socket = QString::fromStdString(UiBridgeSystemEvents::socketPath(QCoreApplication::applicationPid()));
    if (!live.start(socket)) {
        std::fprintf(stderr, "fake-live-ui: cannot serve the UI bridge on %s\n", qPrintable(socket));
        return 1;
    }
    return app.exec();
}
