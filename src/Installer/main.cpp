// "Install Melko": copies the carried Melko.app into the Applications folder and starts it.

#include <QApplication>
#include <QScreen>

#include "Installer/InstallerWindow.h"
#include "Platform/Workspace.h"
#include "icon/MelkoIcon.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setWindowIcon(melko::melkoAppIcon());
    melko::SystemWorkspace::noteActivated();
    melko::InstallerWindow window(melko::Installer(QApplication::arguments()));
    QObject::connect(&window, &melko::InstallerWindow::finished, &app, &QApplication::quit);
    if (const QScreen* screen = app.primaryScreen())
        window.move(screen->availableGeometry().center() - window.rect().center());
    window.show();
    window.raise();
    window.activateWindow();
    window.runInstall();
    return app.exec();
}
