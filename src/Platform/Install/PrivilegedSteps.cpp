// Writability, privileged scripts and the command-line (sudo) path.

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "Platform/Install/InstallerFiles.h"
#include "Platform/Install/MelkoInstallerCore.h"
#include "Platform/PlatformPaths.h"
#include "Platform/PrivilegedRunner.h"
#include "Support/Utf8.h"

namespace melko {

using namespace installer;

namespace {

// The timeout message in runSudo spells out "10 seconds", so the two have to change together.
constexpr auto kSudoTimeout = std::chrono::seconds(10);

// A regular file gives false even when it can be written. Write access is asked for the real user
// id, which is what access() tests.
bool writableFolder(const std::string& path) {
    return isDirectory(path) && ::access(path.c_str(), W_OK) == 0;
}

// sudo -n never prompts: without a cached credential it fails at once.
void runSudo(const std::string& command) {
    // The whole command travels as a single argument to sh -c and is parsed there by the shell, so
    // each caller has to quote the paths it puts in. The call blocks until sudo ends or the
    // timeout passes.
    const BlockingResult result =
        runBlocking(QStringLiteral("/usr/bin/sudo"),
                    {QStringLiteral("-n"), QStringLiteral("/bin/sh"), QStringLiteral("-c"), q(command)}, kSudoTimeout);
    // The order matters: an exit code only means something for a process that started and finished
    // in time.
    if (!result.started) throw InstallerError::installFailed(result.errorText.toStdString());
    if (result.timedOut) throw InstallerError::installFailed("sudo did not finish within 10 seconds");
    if (result.exitCode == 0) return;
    // The view points into the buffer held by result, so it is copied into a string before it
    // leaves. Output that is not valid UTF-8 is replaced by a fixed text, because the error
    // carries text meant for display.
    const std::string_view err(result.standardError.constData(), result.standardError.size());
    throw InstallerError::installFailed(isValidUtf8(err) ? std::string(err) : std::string("Unknown error"));
}

}  // namespace

// Answers for a path that may not exist yet: an existing path is judged itself, otherwise the
// nearest existing ancestor is, since that is where the missing folders would be created. With
// /a/b/c wanted and only /a present, the walk tries /a/b, then /a, and returns whether /a is
// writable.
bool MelkoInstallerCore::canInstallWithoutElevatedPermissions(const std::string& path) const {
    if (exists(path)) return writableFolder(path);
    // The path is made absolute and cleaned first, so that taking parents climbs one real level
    // each time and ends at "/".
    std::string current = parentFolder(QDir::cleanPath(QFileInfo(q(path)).absoluteFilePath()).toStdString());
    while (current != "/" && current != ".") {
        if (exists(current)) return writableFolder(current);
        current = parentFolder(current);
    }
    return writableFolder(PlatformPaths::current().home);
}

QCoro::Task<void> MelkoInstallerCore::runPrivilegedShellScript(std::string script) const {
    // The script is taken by value and the runner copied into a local, so both live in the
    // coroutine frame while it is suspended. A reference to a caller's temporary could dangle
    // there.
    auto runner = m_services.privileged;
    co_await runner->runShellScript(std::move(script));
}

// Here destination is the script's folder, not the file. installRemoteScript passes root +
// "/Melko" and this method appends the file names.
void MelkoInstallerCore::installWithSudo(const std::string& source, const std::string& destination) const {
    const auto& Q = PrivilegedRunner::quote;
    const std::string staged = destination + "/__init__.py.melko-new";
    // The && chain stops at the first failure, so a failed cp never reaches mv and the old
    // __init__.py stays. Only xattr may fail, which is why it sits in braces with "|| true".
    // Without the braces, that "|| true" would also swallow a failed mkdir.
    runSudo("mkdir -p " + Q(destination) + " && { xattr -rc " + Q(destination) + " 2>/dev/null || true; } && rm -rf " +
            Q(destination + "/__pycache__") + " && cp " + Q(source) + " " + Q(staged) + " && mv -f " + Q(staged) + " " +
            Q(destination + "/__init__.py"));
}

void MelkoInstallerCore::installBinary(const std::string& source, const std::string& root, const std::string& name,
                                       bool useElevatedPermissions) const {
    const std::string folder = root + "/Melko";
    const std::string target = folder + "/" + name;
    // The direct route needs both a caller who did not ask for elevation and a writable root.
    // Either condition failing leads to the sudo route below.
    if (!useElevatedPermissions && writableFolder(root)) {
        if (!QDir().mkpath(q(folder))) throw InstallerError::installFailed("Could not create the folder " + folder);
        std::string error;
        if (!replaceWithCopy(source, target, {}, &error)) throw InstallerError::installFailed(error);
        // Mode 0755: everyone may run the binary, only its owner may change it.
        QFile::setPermissions(q(target), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                             QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                             QFileDevice::ExeOther);
        return;
    }
    const auto& Q = PrivilegedRunner::quote;
    const std::string staged = target + ".melko-new";
    // chmod acts on the staged copy before the rename, so the target name never refers to a new
    // binary that cannot be run yet.
    runSudo("mkdir -p " + Q(folder) + " && cp " + Q(source) + " " + Q(staged) + " && chmod +x " + Q(staged) +
            " && mv -f " + Q(staged) + " " + Q(target));
}

// The working folder is left out of the search: anyone can plant a file there.
std::optional<std::string> MelkoInstallerCore::findBinary(const std::string& name,
                                                          const std::optional<std::string>& bundlePath,
                                                          const std::string& buildPath) const {
    // Order is priority, as the first existing path wins. For a bundle at /a/b/Melko.app the
    // search tries its Resources folder, then /a/b/name, then /a/buildPath, and after those the
    // folders under home. Only existence is tested, not whether the file can be executed.
    std::vector<std::string> candidates;
    if (bundlePath) {
        const std::string container = parentFolder(*bundlePath);
        candidates.push_back(*bundlePath + "/Contents/Resources/" + name);
        candidates.push_back(container + "/" + name);
        candidates.push_back(parentFolder(container) + "/" + buildPath);
    }
    const std::string home = PlatformPaths::current().home;
    candidates.push_back(home + "/Melko/" + buildPath);
    candidates.push_back(home + "/src/Melko/" + buildPath);
    candidates.push_back(home + "/Quorvix/" + buildPath);
    for (const auto& c : candidates)
        if (exists(c)) return c;
    return std::nullopt;
}

std::optional<std::string> MelkoInstallerCore::findAnalyzerBinary(const std::optional<std::string>& bundlePath) const {
    return findBinary("analyzer", bundlePath, "analyzer/bin/analyzer");
}

}  // namespace melko
