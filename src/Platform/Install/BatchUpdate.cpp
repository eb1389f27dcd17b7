// Every stale component in one pass: direct copies where the folder is writable,
// one privileged script for the rest.

#include <unistd.h>

#include <QDir>
#include <QtGlobal>

#include "Platform/Install/InstallerFiles.h"
#include "Platform/Install/MelkoInstallerCore.h"
#include "Platform/PlatformPaths.h"
#include "Platform/PrivilegedRunner.h"
#include "Support/Log.h"

namespace melko {

using namespace installer;

namespace {

// Where the components Melko installs travel: its app bundle on macOS, the
// Melko.app folder of the same layout here.
#ifdef Q_OS_MACOS
constexpr const char* kNoVST3 = "Melko.vst3 not found in app bundle";
constexpr const char* kNoScript = "__init__.py not found in app bundle";
#else
constexpr const char* kNoVST3 = "Melko.vst3 not found in Melko.app";
constexpr const char* kNoScript = "__init__.py not found in Melko.app";
#endif

// Keeps the order of the expected paths, so the error text lists them in the order of the
// installations.
std::vector<std::string> missingFiles(const std::vector<std::string>& expected) {
    std::vector<std::string> missing;
    for (const auto& file : expected)
        if (!exists(file)) missing.push_back(file);
    return missing;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += ", ";
        out += p;
    }
    return out;
}

}  // namespace

// Direct copies are made at once inside the loop, while privileged work is only collected as shell
// lines and run together at the end. Problems it foresees go into result.errors and don't stop the
// other component: a missing VST3 bundle still lets the script be installed. The arguments are
// taken by value because the coroutine needs them after it suspends.
QCoro::Task<DeployResult> MelkoInstallerCore::installAllStaleComponents(std::string bundlePath,
                                                                        std::vector<AbletonInstallation> installations,
                                                                        bool vst3Needed, bool scriptNeeded) const {
    DeployResult result;
    if (!vst3Needed && !scriptNeeded) co_return result;
    const auto& Q = PrivilegedRunner::quote;
    std::vector<std::string> lines;
    std::vector<std::string> expected;
    bool vst3Scheduled = false, scriptToVerify = false, updatedDirectly = false;
    const std::string destination = vst3InstallPath();

    if (vst3Needed) {
        const auto vst3 = findVST3Bundle(bundlePath);
        if (!vst3) {
            result.errors.push_back(kNoVST3);
        } else {
            lines.push_back("mkdir -p " + Q(PlatformPaths::current().systemVST3));
            // Clears extended attributes from a bundle already there. On a first install there is
            // none and xattr fails, so its message is dropped and "|| true" turns the failure into
            // success.
            lines.push_back("xattr -rc " + Q(destination) + " 2>/dev/null || true");
            for (auto& line : stagedReplaceLines(*vst3, destination, "Contents/Info.plist", ::geteuid()))
                lines.push_back(line);
            // The VST3 always goes through the privileged script, so once this is set, lines is
            // not empty.
            vst3Scheduled = true;
        }
    }

    if (scriptNeeded) {
        const auto source = findSourceFile(bundlePath);
        if (!source) {
            result.errors.push_back(kNoScript);
        } else if (installations.empty()) {
            result.errors.push_back("No installation target found for Remote Script");
        } else {
            scriptToVerify = true;
            for (const auto& installation : installations) {
                const std::string root = installation.remoteScriptInstallPath();
                const std::string folder = root + "/Melko";
                const auto& legacy = installation.userRemoteScriptsPath;
                // Noted for both ways of installing, so verifyScript later checks direct and
                // privileged copies alike.
                expected.push_back(folder + "/__init__.py");
                if (canInstallWithoutElevatedPermissions(root)) {
                    try {
                        installRemoteScript(root, source, false);
                    } catch (const std::exception& e) {
                        result.errors.push_back(std::string("Remote Script install failed: ") + e.what());
                        // One failed direct copy turns the file check off for the whole run, and
                        // verifyScript then gives false without adding a second error. The loop
                        // still goes on with the other installations.
                        scriptToVerify = false;
                        continue;
                    }
                    updatedDirectly = true;
                    // The copy in the user's folder goes only after the new one was installed, so
                    // a failed install leaves it in place. If that folder is not writable it is
                    // left alone here, since removing it is not worth a privileged run.
                    if (legacy && exists(*legacy + "/Melko/__init__.py") &&
                        canInstallWithoutElevatedPermissions(*legacy))
                        QDir(q(*legacy + "/Melko")).removeRecursively();
                } else {
                    const std::string staged = folder + "/__init__.py.melko-new";
                    lines.push_back("mkdir -p " + Q(folder));
                    lines.push_back("xattr -rc " + Q(folder) + " 2>/dev/null || true");
                    // Drops Python's cached bytecode, so that none made from the replaced script
                    // stays behind.
                    lines.push_back("rm -rf " + Q(folder + "/__pycache__"));
                    // The file is first written under a temporary name in the same folder and then
                    // renamed over the old one. Live therefore never finds a half-written script,
                    // and "&&" keeps the old file if the copy fails.
                    lines.push_back("/usr/bin/install -m 0644 " + Q(*source) + " " + Q(staged) + " && mv -f " +
                                    Q(staged) + " " + Q(folder + "/__init__.py"));
                    if (legacy && exists(*legacy + "/Melko/__init__.py"))
                        lines.push_back("rm -rf " + Q(*legacy + "/Melko"));
                }
            }
        }
    }

    // False has two meanings: no check was due, or files are missing. Only the second adds an
    // error, which names every missing path.
    auto verifyScript = [&] {
        if (!scriptToVerify) return false;
        const auto missing = missingFiles(expected);
        if (missing.empty()) return true;
        result.errors.push_back("Remote Script install appeared to succeed but files were missing at: " +
                                joined(missing));
        return false;
    };

    // Nothing needs privileges, so the user is not asked for them. No VST3 can have been scheduled
    // in this case, and the script counts as updated only if a direct copy was made and all
    // expected files exist.
    if (lines.empty()) {
        result.vst3Updated = false;
        const bool verified = verifyScript();
        result.scriptUpdated = verified && updatedDirectly;
        co_return result;
    }

    // Joined into a single script, so that one authorisation covers all the installations.
    std::string script;
    for (const auto& line : lines) {
        if (!script.empty()) script += "\n";
        script += line;
    }
    std::exception_ptr failure;
    try {
        co_await runPrivilegedShellScript(std::move(script));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        std::string description = "unknown error";
        // Rethrown only to read its text. Something that is not a std::exception keeps "unknown
        // error", so the result still carries an error.
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            description = e.what();
        } catch (...) {
        }
        qCCritical(lcInstaller, "Privileged component install failed: %s", description.c_str());
        result.errors.push_back(description);
        result.vst3Updated = false;
        // Direct copies were finished before the script ran and its failure doesn't undo them, so
        // they are still reported.
        result.scriptUpdated = updatedDirectly;
        co_return result;
    }
    if (vst3Scheduled) {
        // A script that ended without an exception is not proof enough: the bundle's Info.plist
        // must also be found at the destination.
        result.vst3Updated = exists(destination + "/Contents/Info.plist");
        if (!result.vst3Updated)
            result.errors.push_back("VST3 install appeared to succeed but " + destination + " was not created.");
    }
    result.scriptUpdated = verifyScript();
    co_return result;
}

}  // namespace melko
