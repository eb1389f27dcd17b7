#pragma once
// The real Melko on a private Xvfb display: the display, and the program started
// on it with its standard error collected.

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include "common/TestSupport.h"

namespace melko::test {

using namespace std::chrono_literals;

// A display of its own. Xvfb picks the free number itself and writes it out
// (-displayfd), so tests starting displays at once never share one.
class PrivateDisplay {
public:
    PrivateDisplay() {
        m_server.start(
            QStringLiteral("Xvfb"),
            {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
             QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!m_server.waitForStarted(5000)) return;
        QByteArray said;
        test::waitUntil(
            [&] {
                said += m_server.readAllStandardOutput();
                return said.contains('\n') || m_server.state() == QProcess::NotRunning;
            },
            10s);
        bool number = false;
        const int n = said.trimmed().toInt(&number);
        if (number && n >= 0) m_number = n;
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

// What the windowed program is started with: the display, the temporary HOME,
// ports of its own and a service address where nothing answers. Tests change
// the entries their peers need.
inline QProcessEnvironment windowedEnvironment(const PrivateDisplay& display) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display.name());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("HOME"), test::home());
    environment.insert(QStringLiteral("MELKO_API_BASE_URL"), QStringLiteral("http://127.0.0.1:9"));
    environment.insert(QStringLiteral("MELKO_ANALYZER_PORTS"),
                       QStringLiteral("%1,%2").arg(test::freeUdpPort()).arg(test::freeTcpPort()));
    environment.insert(QStringLiteral("MELKO_ABLETON_PORTS"), QString::number(test::freeTcpPort()));
    return environment;
}

struct Melko {
    QProcess process;
    QByteArray errors;
    // `bundled`: the copy inside Melko.app, which carries the plug-ins and script it installs.
    explicit Melko(const QProcessEnvironment& environment, const QStringList& arguments, bool bundled = false) {
        process.setProcessEnvironment(environment);
        QObject::connect(&process, &QProcess::readyReadStandardError,
                         [this] { errors += process.readAllStandardError(); });
        process.start(
            test::binary(bundled ? QStringLiteral("Melko.app/Contents/MacOS/Melko") : QStringLiteral("Melko")),
            arguments);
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
