#pragma once
// A process that has exited and that its parent never collects (a zombie), under
// the name of `program` (for example a copy of sleep named as the test needs), for
// as long as this object lives: its parent is a sleep that never waits for it.

#include <QFile>
#include <QProcess>
#include <QString>

#include "common/TestSupport.h"

namespace melko::test {

class ZombieProcess {
public:
    explicit ZombieProcess(const QString& program) {
        m_parent.start(QStringLiteral("/bin/sh"),
                       {QStringLiteral("-c"), QStringLiteral("\"$0\" 0 & echo $!; exec sleep 120"), program});
        if (!m_parent.waitForStarted(30000)) return;
        if (!waitUntil([&] { return m_parent.canReadLine(); })) return;
        bool number = false;
        m_pid = m_parent.readLine().trimmed().toLongLong(&number);
        if (!number) m_pid = 0;
        m_ok = m_pid > 0 && waitUntil([&] { return isZombie(m_pid); });
    }
    ~ZombieProcess() {
        m_parent.kill();
        m_parent.waitForFinished(30000);
    }
    ZombieProcess(const ZombieProcess&) = delete;
    ZombieProcess& operator=(const ZombieProcess&) = delete;

    // The parent started, and its child has exited and stays uncollected.
    bool ok() const { return m_ok; }
    qint64 pid() const { return m_pid; }

    // State Z in the process table, read here on its own.
    static bool isZombie(qint64 pid) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) return false;
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        return close >= 0 && line.mid(close, 3) == ") Z";
    }

private:
    QProcess m_parent;
    qint64 m_pid = 0;
    bool m_ok = false;
};

}  // namespace melko::test
