#include "Platform/FileOpener.h"

#include <QProcess>

namespace melko {

SystemFileOpener::SystemFileOpener(QString program) : m_program(std::move(program)) {}

QString SystemFileOpener::defaultProgram() {
#ifdef Q_OS_MACOS
    return QStringLiteral("/usr/bin/open");
#else
    return QStringLiteral("xdg-open");
#endif
}

bool SystemFileOpener::open(const std::string& path, std::string* error) {
    QProcess process;
    process.setProgram(m_program);
    process.setArguments({QString::fromStdString(path)});
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (process.startDetached()) return true;
    if (error) *error = process.errorString().toStdString();
    if (error && error->empty()) *error = "could not start " + m_program.toStdString();
    return false;
}

bool ScriptedFileOpener::open(const std::string& path, std::string* error) {
    std::lock_guard lock(m_lock);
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
