// "Install Melko": copies the carried Melko.app into the Applications folder (or the one it is given) and starts it.

#include <cstdio>
#include <vector>

#include <QApplication>
#include <QScreen>

#include "Installer/HeadlessInstall.h"
#include "Installer/InstallerWindow.h"
#include "Platform/Workspace.h"
#include "Support/CommandLine.h"
#include "Support/GuiStartGuard.h"
#include "icon/MelkoIcon.h"

int main(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    // Asked for help, or given an option it does not know: it says how to use it and
    // ends, before it has looked at any process or file.
    if (auto status = melko::answerCommandLine(arguments, melko::Installer::commandLineOptions(), "Install Melko",
                                               melko::Installer::usageText()))
        return *status;
    if (auto problem = melko::Installer::commandLineProblem(arguments)) {
        std::fprintf(stderr, "Install Melko: %s\n\n%s", problem->c_str(),
                     melko::Installer::usageText().toLocal8Bit().constData());
        return 2;
    }
    // The options end at "--": neither the program nor Qt reads what follows it.
    const qsizetype end = melko::endOfOptions(arguments, melko::Installer::commandLineOptions());
    const QStringList options = arguments.first(end);
    std::vector<char*> optionValues(argv, argv + end);
    optionValues.push_back(nullptr);
    int optionCount = int(end);
    // Without a display a window cannot show, and with --no-launch nothing else needs one.
    if (options.contains(QStringLiteral("--no-launch")) && !melko::HeadlessInstall::windowPlatformAvailable(options)) {
        QCoreApplication app(optionCount, optionValues.data());
        return melko::HeadlessInstall::run(melko::Installer(QCoreApplication::arguments()));
    }
    melko::GuiStartGuard guard("Install Melko", melko::HeadlessInstall::needsDisplayMessage);
    QApplication app(optionCount, optionValues.data());
    guard.release();
    QApplication::setWindowIcon(melko::melkoAppIcon());
    melko::SystemWorkspace::noteActivated();
    melko::InstallerWindow window{melko::Installer(QApplication::arguments())};
    QObject::connect(&window, &melko::InstallerWindow::finished, &app, &QApplication::quit);
    if (const QScreen* screen = app.primaryScreen())
        window.move(screen->availableGeometry().center() - window.rect().center());
    window.show();
    window.raise();
    window.activateWindow();
    window.runInstall();
    return app.exec();
}
