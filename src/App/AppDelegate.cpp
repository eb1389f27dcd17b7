/*
 * Filters the paths the application is asked to open and routes what remains: straight to
 * onFilesReceived when it is set, else into a list for later.
 */
#include "App/AppDelegate.h"

#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include "Platform/LaunchRegistration.h"

namespace melko {

AppDelegate::AppDelegate(QObject* parent) : QObject(parent) {}

AppDelegate::~AppDelegate() {
    // Destroying a QFuture does not wait for its work; without this the worker could outlive the
    // application's teardown.
    m_registration.waitForFinished();
}

QStringList AppDelegate::takePendingALSFiles() {
    return std::exchange(m_pendingALSFiles, {});
}

void AppDelegate::applicationDidFinishLaunching(std::shared_ptr<LaunchRegistration> registration) {
    m_registration =
        QtConcurrent::run([registration = std::move(registration)] { registration->registerRunningApplication(); });
}

void AppDelegate::applicationWillTerminate() {
    if (onAppWillTerminate) onAppWillTerminate();
}

void AppDelegate::openFiles(const QStringList& paths) {
    const QStringList liveSets = liveSetsAmong(paths);
    if (liveSets.isEmpty()) return;
    // Setting the handler does not deliver sets already queued; they stay until
    // takePendingALSFiles() is called.
    if (onFilesReceived) {
        onFilesReceived(liveSets);
        return;
    }
    m_pendingALSFiles += liveSets;
}

QStringList AppDelegate::liveSetsAmong(const QStringList& paths) {
    QStringList kept;
    for (const QString& path : paths) {
        // U+FFFD stands where the bytes were not valid UTF-8.
        if (path.contains(QLatin1Char('\n')) || path.contains(QLatin1Char('\r')) || path.contains(QChar(0xFFFD)))
            continue;
        const QFileInfo info(path);
        // Only the part after the last dot counts: "Song.ALS" passes, "Song.als.bak" does not.
        if (info.suffix().toLower() != QLatin1String("als")) continue;
        if (!info.isFile()) continue;
        kept << info.absoluteFilePath();
    }
    return kept;
}

}  // namespace melko
