#pragma once
// The real Melko on a private Xvfb display: the display, and the program started
// on it with its standard error collected.

#include <QFile>
#include <QProcess>

#include "common/TestSupport.h"

namespace melko::test {

using namespace std::chrono_literals;

// A display of its own: the first free number from 140.
class PrivateDisplay {
public:
    PrivateDisplay() {
        for (int n = 140; n < 200; ++n) {
            if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) ||
                QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
                continue;
            m_number = n;
            m_server.start(QStringLiteral("Xvfb"),
                           {name(), QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1280x800x24"),
                            QStringLiteral("-nolisten"), QStringLiteral("tcp")});
            if (!m_server.waitForStarted(5000)) continue;
            if (test::waitUntil([&] { return QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)); }, 10s))
                return;
            m_server.kill();
            m_server.waitForFinished(2000);
        }
        m_number = -1;
    }
    ~PrivateDisplay() {
        m_server.terminate();
        if (!m_server.waitForFinished(5000)) m_server.kill();
        m_server.waitForFinished(2000);
    }
    bool ok() const { return m_number >= 0; }
    QString name() const { return QStringLiteral(":%1").arg(m_number); }

private:
    int m_number = -1;
    QProcess m_server;
};

struct Melko {
    QProcess process;
    QByteArray errors;
    explicit Melko(const QProcessEnvironment& environment, const QStringList& arguments) {
        process.setProcessEnvironment(environment);
        QObject::connect(&process, &QProcess::readyReadStandardError,
                         [this] { errors += process.readAllStandardError(); });
        process.start(test::binary(QStringLiteral("Melko")), arguments);
    }
    ~Melko() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    bool said(const char* text) const { return errors.contains(text); }
};

}  // namespace melko::test
