/*
 * Starts the system's opener for one path. The platform opener first checks that its program can
 * be found, then hands the path to DetachedLaunch; either stage can fail with its own error text.
 * The scripted opener starts nothing and keeps accepted paths under its lock.
 */
#include "Platform/FileOpener.h"

#include <QFileInfo>
#include <QStandardPaths>

#include "Platform/DetachedLaunch.h"

namespace melko {

namespace {

#ifdef Q_OS_MACOS
constexpr const char* missingOpenerHint = "";
#else
constexpr const char* missingOpenerHint = " (it comes with xdg-utils)";
#endif

}  // namespace

SystemFileOpener::SystemFileOpener(QString program) : m_program(std::move(program)) {}

QString SystemFileOpener::defaultProgram() {
#ifdef Q_OS_MACOS
    return QStringLiteral("/usr/bin/open");
#else
    return QStringLiteral("xdg-open");
#endif
}

bool SystemFileOpener::open(const std::string& path, std::string* error) {
    // A program with a slash is checked as that very file; a bare name such as xdg-open is
    // searched for in PATH. Checking before the launch lets the error name the missing program.
    const bool found = m_program.contains(QLatin1Char('/')) ? QFileInfo(m_program).isExecutable()
                                                            : !QStandardPaths::findExecutable(m_program).isEmpty();
    if (!found) {
        if (error) *error = m_program.toStdString() + " was not found" + missingOpenerHint;
        return false;
    }
    QString why;
    if (DetachedLaunch::start(m_program, {QString::fromStdString(path)}, nullptr, &why)) return true;
    if (error) *error = why.toStdString();
    return false;
}

bool ScriptedFileOpener::open(const std::string& path, std::string* error) {
    std::lock_guard lock(m_lock);
    // A set failure wins over recording, so a refused path does not show up in opened().
    if (!m_failure.empty()) {
        if (error) *error = m_failure;
        return false;
    }
    m_opened.push_back(path);
    return true;
}

std::vector<std::string> ScriptedFileOpener::opened() const {
    std::lock_guard lock(m_lock);
    return m_opened;
}

std::shared_ptr<FileOpener> makePlatformFileOpener() {
    return std::make_shared<SystemFileOpener>();
}

}  // namespace melko
