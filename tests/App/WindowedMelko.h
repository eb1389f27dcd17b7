#pragma once
// The real Melko on a private Xvfb display: the display, and the program started
// on it with its standard error collected.

#include <algorithm>
#include <string>
#include <vector>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include "Config/MelkoConfigStore.h"
#include "FakeProvider.h"
#include "Platform/Automation/Live11Screen.h"
#include "Config/UserDefaults.h"
#include "Models/ModelSettings.h"
#include "Support/Json.h"
#include "common/TestSupport.h"

namespace melko::test {

using namespace std::chrono_literals;

// What a started server writes first on its standard output (its address or display
// number): up to the first line break, or all it wrote before it ended or `within` passed.
inline QByteArray firstLineOf(QProcess& server, std::chrono::milliseconds within) {
    QByteArray said;
    test::waitUntil(
        [&] {
            said += server.readAllStandardOutput();
            return said.contains('\n') || server.state() == QProcess::NotRunning;
        },
        within);
    return said;
}

// Asks a server the test started to end, and ends it when it does not.
inline void endProcess(QProcess& server) {
    if (server.state() == QProcess::NotRunning) return;
    server.terminate();
    if (!server.waitForFinished(5000)) server.kill();
    server.waitForFinished(2000);
}

// A D-Bus session of the test's own with an unlocked gnome-keyring on it, whose files
// live in the test's HOME: the keychain the program reads holds only what the test put
// there, never what the person running the tests keeps in theirs.
class PrivateSessionBus {
public:
    PrivateSessionBus() {
        m_bus.start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                     QStringLiteral("--print-address=1"), QStringLiteral("--address=unix:tmpdir=") + QDir::tempPath()});
        if (!m_bus.waitForStarted(10000)) {
            m_problem = "dbus-daemon did not start";
            return;
        }
        m_address = QString::fromUtf8(firstLineOf(m_bus, 30s)).trimmed();
        if (m_address.isEmpty()) {
            m_problem = "dbus-daemon gave no address within 30 s";
            return;
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        m_keyring.setProcessEnvironment(environment);
        m_keyring.setStandardOutputFile(QProcess::nullDevice());
        m_keyring.setStandardErrorFile(QProcess::nullDevice());
        m_keyring.start(
            QStringLiteral("gnome-keyring-daemon"),
            {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
        if (!m_keyring.waitForStarted(10000)) {
            m_problem = "gnome-keyring-daemon did not start";
            return;
        }
        m_keyring.write("melko-test\n");
        m_keyring.closeWriteChannel();
        if (!test::waitUntil([this] { return serves("org.freedesktop.secrets"); }, 30s))
            m_problem = "gnome-keyring did not take the Secret Service name within 30 s";
    }
    ~PrivateSessionBus() {
        endProcess(m_keyring);
        endProcess(m_bus);
    }
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    bool ok() const { return m_problem.empty(); }
    const std::string& problem() const { return m_problem; }
    const QString& address() const { return m_address; }

    // Whether a program on the bus owns `name`, as dbus-send asks the bus.
    bool serves(const char* name) const {
        QProcess ask;
        ask.start(
            QStringLiteral("dbus-send"),
            {QStringLiteral("--bus=") + m_address, QStringLiteral("--print-reply"),
             QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
             QStringLiteral("org.freedesktop.DBus.NameHasOwner"), QStringLiteral("string:") + QLatin1String(name)});
        return ask.waitForFinished(10000) && ask.readAllStandardOutput().contains("boolean true");
    }

private:
    QProcess m_bus;
    QProcess m_keyring;
    QString m_address;
    std::string m_problem;
};

// A display of its own, and the desktop session on it (a session bus and a keyring).
// Xvfb picks the free number itself and writes it out (-displayfd), so tests starting
// displays at once never share one.
class PrivateDisplay {
public:
    // `screen`: the screen's width x height x depth in pixels.
    explicit PrivateDisplay(const QString& screen = QStringLiteral("1280x800x24")) {
        m_server.start(QStringLiteral("Xvfb"),
                       {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                        QStringLiteral("0"), screen, QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!m_server.waitForStarted(5000)) return;
        bool number = false;
        const int n = firstLineOf(m_server, 10s).trimmed().toInt(&number);
        if (number && n >= 0) m_number = n;
    }
    ~PrivateDisplay() { endProcess(m_server); }
    // Ends the X server at once, as a desktop session's end does; its session stays.
    void endServer() {
        m_server.kill();
        m_server.waitForFinished(5000);
    }
    bool ok() const { return m_number >= 0 && m_session.ok(); }
    QString name() const { return QStringLiteral(":%1").arg(m_number); }
    const PrivateSessionBus& session() const { return m_session; }
    std::string problem() const { return m_number < 0 ? "no Xvfb display could be started" : m_session.problem(); }

private:
    int m_number = -1;
    QProcess m_server;
    PrivateSessionBus m_session;
};

// A user past the first run whose chat runs on LM Studio, by default at an address
// where nothing answers: the main window opens with its chat, and no credential is
// needed. Tests that talk to the model give fake-provider's address and a model.
inline void completeFirstRunOnLMStudio(const std::string& baseUrl = "http://127.0.0.1:9",
                                       const std::string& model = {}) {
    UserDefaults().setValue("wizardCompleted", true);
    UserDefaults().setValue(ModelSettings::advancedModeDefaultsKey, true);
    MelkoConfigStore::update([&](Json& config) {
        config["model_provider"] = "lmStudio";
        config["lm_studio_base_url"] = baseUrl;
        if (!model.empty()) config["selected_model_id"] = model;
    });
}

// A user who has signed in: `token` stored as the account credential in the display's
// keyring. A probe run of this test program stores it over that session bus (a process
// keeps the first session bus it talks to, so the test itself cannot move to this one);
// the probe is AccountTokenProbe in WindowedAppIntegrationTest.cpp.
inline bool storeAccountToken(const PrivateDisplay& display, const QString& token) {
    const QByteArray saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", display.session().address().toUtf8());
    const Probe probe = runProbe(QStringLiteral("AccountTokenProbe.*"), "MELKO_TEST_ACCOUNT_TOKEN", token, false, 60s);
    if (saved.isEmpty()) qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    else qputenv("DBUS_SESSION_BUS_ADDRESS", saved);
    return probe.passed();
}

// What the windowed program is started with: the display, the temporary HOME,
// ports of its own and a service address where nothing answers. Tests change
// the entries their peers need.
inline QProcessEnvironment windowedEnvironment(const PrivateDisplay& display) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display.name());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), display.session().address());
    environment.insert(QStringLiteral("HOME"), test::home());
    environment.insert(QStringLiteral("MELKO_API_BASE_URL"), QStringLiteral("http://127.0.0.1:9"));
    environment.insert(QStringLiteral("MELKO_ANALYZER_PORTS"),
                       QStringLiteral("%1,%2").arg(test::freeUdpPort()).arg(test::freeTcpPort()));
    environment.insert(QStringLiteral("MELKO_ABLETON_PORTS"), QString::number(test::freeTcpPort()));
    return environment;
}

// Past the first run, chatting on LM Studio with fake-provider's conversation "s" as
// qwen3-8b, and with fake-live at `livePort` as Live: what the windowed program is
// then started with.
inline QProcessEnvironment chatEnvironment(const PrivateDisplay& display, const fake::FakeProvider& provider,
                                           quint16 livePort) {
    completeFirstRunOnLMStudio(provider.baseUrl("s"), "qwen3-8b");
    QProcessEnvironment environment = windowedEnvironment(display);
    environment.insert(QStringLiteral("MELKO_ABLETON_PORTS"), QString::number(livePort));
    return environment;
}

// Whether one saved conversation file holds every one of `texts`.
inline bool savedConversationHolds(const std::vector<std::string>& texts) {
    const QString chats = test::home() + QStringLiteral("/.config/melko/chats");
    for (const QString& name : QDir(chats).entryList({QStringLiteral("*.json")}, QDir::Files)) {
        if (name == QLatin1String("index.json")) continue;
        QFile file(chats + QLatin1Char('/') + name);
        if (!file.open(QIODevice::ReadOnly)) continue;
        const QByteArray body = file.readAll();
        if (std::all_of(texts.begin(), texts.end(),
                        [&](const std::string& text) { return body.contains(QByteArray::fromStdString(text)); }))
            return true;
    }
    return false;
}

// The bodies of the requests a service received on paths ending with `endpoint`.
inline std::vector<std::string> requestBodies(const fake::FakeProvider& service, const std::string& endpoint) {
    std::vector<std::string> bodies;
    for (const fake::ReceivedRequest& request : service.requests())
        if (request.path.ends_with(endpoint)) bodies.push_back(request.body);
    return bodies;
}

// Types `text` and sends it with Return, as a user does. Keys go to the window under
// the pointer (no window manager). With `at`, the pointer clicks there first: the
// chat pane's header, by default, while the pane has focused its input; the input
// itself once something else has taken the keys. Letters only: the typing hand has
// no key for a space or a mark.
inline void typeIntoChat(const PrivateDisplay& display, const std::string& text, Live11Point at = {400, 40}) {
    const QByteArray previous = qgetenv("DISPLAY");
    qputenv("DISPLAY", display.name().toUtf8());
    auto keys = makeX11Live11Screen(nullptr);
    keys->click(at);
    keys->typeText(text);
    keys->pressKey(36);  // Return
    if (previous.isEmpty()) qunsetenv("DISPLAY");
    else qputenv("DISPLAY", previous);
}

// The program scripts/run starts: the build names it in build/<preset>/melko-program,
// which both read.
inline QString melkoProgram() {
    QFile named(test::binary(QStringLiteral("../melko-program")));
    if (!named.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(named.readAll()).trimmed();
}

// Whether a top-level window titled `title` on the display carries an icon
// (_NET_WM_ICON), as xprop reads it.
inline bool windowHasIcon(const PrivateDisplay& display, const QString& title) {
    QProcess tree;
    tree.start(QStringLiteral("xwininfo"),
               {QStringLiteral("-display"), display.name(), QStringLiteral("-root"), QStringLiteral("-tree")});
    if (!tree.waitForFinished(10000)) return false;
    const QString quoted = QLatin1Char('"') + title + QLatin1Char('"');
    for (const QString& line : QString::fromUtf8(tree.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        if (!line.contains(quoted)) continue;
        const QString id = line.trimmed().section(QLatin1Char(' '), 0, 0);
        QProcess property;
        property.start(QStringLiteral("xprop"), {QStringLiteral("-display"), display.name(), QStringLiteral("-id"), id,
                                                 QStringLiteral("_NET_WM_ICON")});
        if (property.waitForFinished(10000) && property.readAllStandardOutput().contains("Icon (")) return true;
    }
    return false;
}

struct Melko {
    QProcess process;
    QByteArray errors;
    // `program`: another copy (an installed one); by default the one scripts/run starts.
    explicit Melko(const QProcessEnvironment& environment, const QStringList& arguments, QString program = {},
                   const QString& workingDirectory = {}) {
        process.setProcessEnvironment(environment);
        if (!workingDirectory.isEmpty()) process.setWorkingDirectory(workingDirectory);
        QObject::connect(&process, &QProcess::readyReadStandardError,
                         [this] { errors += process.readAllStandardError(); });
        process.start(program.isEmpty() ? melkoProgram() : program, arguments);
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
