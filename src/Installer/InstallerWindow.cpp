/*
 * Shows a small fixed window while an Installer does its work, then reports how it went. The
 * constructor only builds the widgets and connects the future watcher; runInstall() starts the
 * blocking procedure on a pool thread, and its Outcome comes back through the watcher to the
 * window's own thread. From there control goes either to installDidSucceed(), which may start the
 * installed application, or to fail(). Both paths stop the progress bar and end in the finished
 * signal, sent after a short delay or once an alert is closed.
 */
#include "Installer/InstallerWindow.h"

#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QtConcurrent>

#include "Installer/InstallError.h"
#include "icon/MelkoIcon.h"
#include "Support/Log.h"

namespace melko {

namespace {

// Frames in AppKit's terms (origin bottom left), turned into Qt's.
QRect flipped(int x, int y, int w, int h) {
    // Qt measures y down from the top, so the top edge is the height less the AppKit y and the
    // frame's own height. The title (y 96, height 26) ends at 122 from the bottom, 10 below the
    // icon that starts at 132.
    return QRect(x, InstallerWindow::height - y - h, w, h);
}

QPixmap iconImage(int size) {
    return melkoAppIcon().pixmap(size, size);
}

}  // namespace

InstallerWindow::InstallerWindow(Installer installer, QWidget* parent)
    : QWidget(parent), m_installer(std::move(installer)) {
    setWindowTitle(QStringLiteral("Install Melko"));
    setFixedSize(width, height);
    // CustomizeWindowHint turns off the default title bar set, leaving just the title and the
    // close button.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);

    m_icon = new QLabel(this);
    // Each frame is centred by hand for a width of 460: here 198 + 64 + 198, below 20 + 420 + 20.
    // A change of width means new x values.
    m_icon->setGeometry(flipped(198, 132, 64, 64));
    m_icon->setPixmap(iconImage(64));
    m_icon->setScaledContents(true);

    m_title = new QLabel(QStringLiteral("Installing Melko"), this);
    QFont titleFont = m_title->font();
    titleFont.setPointSize(18);
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setGeometry(flipped(20, 96, 420, 26));

    const std::optional<std::string> named = m_installer.namedDestination();
    m_status = new QLabel(named ? QStringLiteral("Copying Melko to %1\u2026").arg(QString::fromStdString(*named))
                                : QStringLiteral("Copying Melko to your Applications folder\u2026"),
                          this);
    QFont statusFont = m_status->font();
    statusFont.setPointSize(12);
    m_status->setFont(statusFont);
    QPalette secondary = m_status->palette();
    secondary.setColor(QPalette::WindowText, palette().color(QPalette::PlaceholderText));
    m_status->setPalette(secondary);
    m_status->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_status->setWordWrap(true);
    m_status->setGeometry(flipped(24, 44, 412, 44));

    m_progress = new QProgressBar(this);
    m_progress->setTextVisible(false);
    m_progress->setRange(0, 0);  // indeterminate
    m_progress->setGeometry(flipped(60, 20, 340, 20));

    // Connected before runInstall() sets the future, so even a very quick result is not missed.
    // Having this window as context makes the handler run on its thread, where widgets may be
    // touched.
    connect(&m_watcher, &QFutureWatcher<Outcome>::finished, this, [this] {
        const Outcome outcome = m_watcher.result();
        // Tested with isNull(), not isEmpty(): success carries a default QString, while an
        // exception with an empty message still gives a non-null one and counts as a failure.
        if (outcome.error.isNull()) installDidSucceed(outcome.note);
        else fail(outcome.error);
    });
}

QString InstallerWindow::statusText() const {
    return m_status->text();
}

bool InstallerWindow::progressRunning() const {
    // A maximum of 0 is the indeterminate state set by the constructor; stopProgress() raises it
    // to 1.
    return m_progress->maximum() == 0;
}

void InstallerWindow::runInstall() {
    // The worker gets its own copy, so it never reads the window's member from another thread.
    const Installer installer = m_installer;
    m_watcher.setFuture(QtConcurrent::run([installer]() -> Outcome {
        try {
            const std::optional<std::string> note = installer.install();
            return {QString(), note ? QString::fromStdString(*note) : QString()};
        } catch (const std::exception& e) {
            return {QString::fromStdString(e.what()), QString()};
        }
    }));
}

void InstallerWindow::stopProgress() {
    m_progress->setRange(0, 1);
    m_progress->setValue(1);
}

void InstallerWindow::installDidSucceed(const QString& note) {
    if (!m_installer.launchAfterInstall()) {
        m_status->setText(QStringLiteral("Installed to %1 (launch skipped).")
                              .arg(QString::fromStdString(m_installer.destinationPath())));
        stopProgress();
        finishAfter(1500, note);
        return;
    }
    // The disk is named only where it will go: run from a folder, or where nothing
    // can eject it, there is nothing to promise.
    m_status->setText(m_installer.ejectsInstallerVolume()
                          ? QStringLiteral("Launching Melko\u2026 It will eject this installer disk for you.")
                          : QStringLiteral("Launching Melko\u2026"));
    // A failed start is reported through fail() although the copy is already in place.
    if (auto error = m_installer.launchInstalledApp()) {
        fail(QString::fromStdString(InstallError::launchFailed(*error, m_installer.namedDestination()).what()));
        return;
    }
    stopProgress();
    finishAfter(1000, note);
}

void InstallerWindow::finishAfter(int delayMs, const QString& note) {
    // With a note the delay is not used: closing the alert sends finished instead of the timer.
    if (note.isEmpty()) {
        QTimer::singleShot(delayMs, this, &InstallerWindow::finished);
        return;
    }
    // Installed all the same: said once, and the program ends when it has been read.
    qCWarning(lcInstaller, "%s", qUtf8Printable(note));
    m_alert = new QMessageBox(QMessageBox::Information, QStringLiteral("Melko Is Installed"),
                              QStringLiteral("Melko Is Installed"), QMessageBox::NoButton, this);
    m_alert->setInformativeText(note);
    m_alert->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    connect(m_alert, &QMessageBox::finished, this, &InstallerWindow::finished);
    // open() returns at once, unlike exec(), so the event loop carries on and the connection above
    // does the rest.
    m_alert->open();
}

void InstallerWindow::fail(const QString& description) {
    qCWarning(lcInstaller, "Installation failed: %s", qUtf8Printable(description));
    stopProgress();
    // The text also stays in the window behind the alert, replacing the copying or launching
    // message.
    m_status->setText(description);
    m_alert = new QMessageBox(QMessageBox::Warning, QStringLiteral("Installation Problem"),
                              QStringLiteral("Installation Problem"), QMessageBox::NoButton, this);
    m_alert->setInformativeText(description);
    m_alert->addButton(QStringLiteral("Quit"), QMessageBox::AcceptRole);
    connect(m_alert, &QMessageBox::finished, this, &InstallerWindow::finished);
    m_alert->open();
}

}  // namespace melko
