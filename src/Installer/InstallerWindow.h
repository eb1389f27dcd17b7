#pragma once
// The installer's one window: icon, title, status line and a progress bar; runs
// the procedure in the background and ends the program by itself.

#include <memory>

#include <QFutureWatcher>
#include <QWidget>

#include "Installer/Installer.h"

class QLabel;
class QMessageBox;
class QProgressBar;

namespace melko {

class InstallerWindow : public QWidget {
    Q_OBJECT

public:
    static constexpr int width = 460;
    static constexpr int height = 220;

    explicit InstallerWindow(Installer installer, QWidget* parent = nullptr);

    // Starts the procedure on a background thread.
    void runInstall();

    QString statusText() const;
    bool progressRunning() const;
    // The failure alert, or the note about what the install left behind, while it is shown.
    QMessageBox* alert() const { return m_alert; }

Q_SIGNALS:
    // The program should end now.
    void finished();

private:
    struct Outcome {
        QString error;  // null on success
        QString note;   // what a successful install left behind
    };

    void installDidSucceed(const QString& note);
    void fail(const QString& description);
    void stopProgress();
    // Ends the program `delayMs` later, or once the note about the install has been read.
    void finishAfter(int delayMs, const QString& note);

    Installer m_installer;
    QLabel* m_icon;
    QLabel* m_title;
    QLabel* m_status;
    QProgressBar* m_progress;
    QMessageBox* m_alert = nullptr;
    QFutureWatcher<Outcome> m_watcher;
};

}  // namespace melko
