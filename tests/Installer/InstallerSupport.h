#pragma once
// A carried Melko.app inside an installer bundle, fake pgrep tools, and a
// workspace whose listed copies are real child processes.

#include <signal.h>

#include <memory>
#include <string>

#include <QFile>
#include <QProcess>
#include <QtConcurrent>

#include "Installer/Installer.h"
#include "Platform/PlatformPaths.h"
#include "common/TestSupport.h"
#include "fakes/FakeWorkspace.h"
#include "fakes/InstallerTree.h"

namespace melko::test {

// Lists only the copies that still exist.
class LiveWorkspace : public FakeWorkspace {
public:
    std::vector<RunningApplication> runningApplications() const override {
        std::vector<RunningApplication> alive;
        for (const auto& app : running)
            if (::kill(static_cast<pid_t>(app.processIdentifier), 0) == 0) alive.push_back(app);
        return alive;
    }
};

inline void writeExecutable(const std::string& path, const std::string& text) {
    writeFile(path, text);
    QFile::setPermissions(QString::fromStdString(path), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// An installer bundle carrying Melko.app of `version` (none: an incomplete app).
inline std::string makeInstallerBundle(const std::string& folder, const std::optional<std::string>& version) {
    const std::string bundle = folder + "/Install Melko.app";
    const std::string app = bundle + "/Contents/Resources/Melko.app";
    if (version)
        makeBundle(app,
                   plistEntry("CFBundleIdentifier", "app.melko") + plistEntry("CFBundleShortVersionString", *version));
    writeExecutable(app + "/Contents/MacOS/Melko", "#!/bin/sh\necho \"$@\" > \"$HOME/launched\"\n");
    return bundle;
}

// Runs the procedure on another thread while this one keeps its event loop
// turning (so that finished child processes are reaped); rethrows its error.
inline void installOffThread(const Installer& installer) {
    auto future = QtConcurrent::run([installer]() -> std::exception_ptr {
        try {
            installer.install();
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    });
    waitUntil([&] { return future.isFinished(); }, std::chrono::seconds(60));
    future.waitForFinished();
    if (auto error = future.result()) std::rethrow_exception(error);
}

struct InstallerHarness {
    std::shared_ptr<LiveWorkspace> workspace = std::make_shared<LiveWorkspace>();
    std::string pgrep = home().toStdString() + "/bin/pgrep";
    int privilegedRuns = 0;
    std::optional<std::string> privilegedAnswer;  // none: run the script with bash
    bool ejectable = true;                        // whether a disk can be ejected here

    InstallerHarness() { writeExecutable(pgrep, "#!/bin/sh\nexit 1\n"); }

    Installer::Environment environment(std::optional<std::string> bundle) {
        Installer::Environment env;
        env.bundlePath = std::move(bundle);
        env.workspace = workspace;
        env.pgrep = pgrep;
        env.ownProcessIdentifier = 4242424;
        env.effectiveUserId = 1000;
        env.runPrivileged = [this](const std::string& script) -> std::optional<std::string> {
            ++privilegedRuns;
            if (privilegedAnswer) return privilegedAnswer;
            QProcess bash;
            bash.start(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), QString::fromStdString(script)});
            if (!bash.waitForFinished(60000)) {
                bash.kill();
                bash.waitForFinished();
                return std::string("the privileged script did not finish within 60 s");
            }
            if (bash.exitCode() == 0) return std::nullopt;
            return QString::fromUtf8(bash.readAllStandardError()).trimmed().toStdString();
        };
        env.sleep = Installer::Environment::system().sleep;
        env.canEjectVolumes = [this] { return ejectable; };
        return env;
    }
};

}  // namespace melko::test
