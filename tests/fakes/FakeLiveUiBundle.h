#pragma once
// fake-live-ui as Ableton Live: a bundle "<name>.app" (CFBundleIdentifier
// com.ableton.live, CFBundleExecutable Live) with a copy of the built peer as
// Contents/MacOS/Live, started and stopped by the test, its state-change log read
// back. The peer serves the UI bridge once it has started.

#include <signal.h>

#include <string>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include "Platform/Automation/UiBridgeSystemEvents.h"
#include "common/TestSupport.h"
#include "fakes/InstallerTree.h"

namespace melko::test {

// Makes the bundle in `folder` (default ~/Applications); returns its path.
inline QString makeFakeLiveUiBundle(const QString& name = QStringLiteral("Ableton Live 12 Suite"),
                                    QString folder = {}) {
    if (folder.isEmpty()) folder = home() + QStringLiteral("/Applications");
    const QString bundle = folder + QLatin1Char('/') + name + QStringLiteral(".app");
    QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS"));
    makeBundle(bundle.toStdString(),
               plistEntry("CFBundleIdentifier", "com.ableton.live") + plistEntry("CFBundleExecutable", "Live"));
    const QString exe = bundle + QStringLiteral("/Contents/MacOS/Live");
    QFile::remove(exe);
    QFile::copy(binary(QStringLiteral("fake-live-ui")), exe);
    QFile::setPermissions(exe, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return bundle;
}

// The peer's log of state changes (FAKE_LIVE_UI_LOG).
inline QString fakeLiveUiLog() {
    return home() + QStringLiteral("/fake-live-ui.log");
}

inline QStringList fakeLiveUiLogLines() {
    QFile file(fakeLiveUiLog());
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The environment the peer reads: offscreen unless `platform` says otherwise.
inline QProcessEnvironment fakeLiveUiEnvironment(const QStringList& faults = {},
                                                 const QString& platform = QStringLiteral("offscreen")) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    env.insert(QStringLiteral("FAKE_LIVE_UI_LOG"), fakeLiveUiLog());
    for (const QString& fault : faults) env.insert(fault, QStringLiteral("1"));
    return env;
}

// The pids the log says were started, newest last.
inline std::vector<qint64> fakeLiveUiPids() {
    std::vector<qint64> pids;
    for (const QString& line : fakeLiveUiLogLines())
        if (line.startsWith(QStringLiteral("started pid "))) pids.push_back(line.mid(12).toLongLong());
    return pids;
}

// Ends every copy the log knows of (also those another program started) and
// waits until they are gone from the process table: a copy not yet reaped still
// counts as a running Live for the next test.
inline void stopFakeLiveUis() {
    const auto pids = fakeLiveUiPids();
    for (qint64 pid : pids)
        if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
    waitUntil(
        [&] {
            for (qint64 pid : pids)
                if (pid > 0 && QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid))) return false;
            return true;
        },
        std::chrono::seconds(10));
}

// One running peer, started by the test, its bridge up.
class FakeLiveUiProcess {
public:
    explicit FakeLiveUiProcess(const QString& bundle, const QProcessEnvironment& env = fakeLiveUiEnvironment()) {
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(bundle + QStringLiteral("/Contents/MacOS/Live"), {});
        m_process.waitForStarted();
        const std::string socket = UiBridgeSystemEvents::socketPath(m_process.processId());
        waitUntil([&] { return QFileInfo::exists(QString::fromStdString(socket)); }, std::chrono::seconds(20));
    }
    ~FakeLiveUiProcess() {
        m_process.kill();
        m_process.waitForFinished();
    }
    qint64 pid() const { return m_process.processId(); }
    QProcess& process() { return m_process; }

private:
    QProcess m_process;
};

}  // namespace melko::test
