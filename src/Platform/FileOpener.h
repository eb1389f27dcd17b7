#pragma once
// Opens a file in the application the system associates with its type (a Live Set
// in Ableton Live): /usr/bin/open on macOS, xdg-open elsewhere. The opener is
// started and not waited for. A scripted opener stands in for tests.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QString>

namespace melko {

class FileOpener {
public:
    virtual ~FileOpener() = default;
    // Starts the opener; false with `error` when it could not be started.
    virtual bool open(const std::string& path, std::string* error) = 0;
};

class SystemFileOpener : public FileOpener {
public:
    explicit SystemFileOpener(QString program = defaultProgram());
    bool open(const std::string& path, std::string* error) override;
    static QString defaultProgram();

private:
    QString m_program;
};

// Tests: records the paths; fails with `failure` when it is not empty.
class ScriptedFileOpener : public FileOpener {
public:
    explicit ScriptedFileOpener(std::string failure = {}) : m_failure(std::move(failure)) {}
    bool open(const std::string& path, std::string* error) override;
    std::vector<std::string> opened() const;

private:
    std::string m_failure;
    mutable std::mutex m_lock;
    std::vector<std::string> m_opened;
};

std::shared_ptr<FileOpener> makePlatformFileOpener();

}  // namespace melko
