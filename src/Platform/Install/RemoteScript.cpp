// The control-surface remote script: finding it, reading its version, telling
// whether an installed copy is stale, and installing it into one root.

#include <algorithm>
#include <cstdio>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include "Platform/Bundles.h"
#include "Platform/Install/InstallerFiles.h"
#include "Platform/Install/MelkoInstallerCore.h"
#include "Platform/PlatformPaths.h"
#include "Platform/PrivilegedRunner.h"

namespace melko {

using namespace installer;

namespace {

// Lines split at each of U+000A-U+000D, U+0085, U+2028 and U+2029, one separator each.
std::vector<std::string> splitLines(const std::string& text) {
    // Bytes are compared directly, so the multi-byte separators are matched by their UTF-8 forms.
    // CR LF counts as two separators: "a\r\nb" gives "a", "", "b". Empty text gives one empty
    // line, and text ending in a separator gives a last empty line.
    std::vector<std::string> lines;
    std::string current;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Zero means an ordinary byte. The length checks in the branches keep a truncated sequence
        // at the end of the text from being read past its end.
        std::size_t width = 0;
        if (c >= 0x0A && c <= 0x0D) width = 1;
        else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) width = 2;
        else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                 (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9))
            width = 3;
        if (width) {
            lines.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is cleared before the next line
            // is collected.
            current.clear();
            // The loop's own ++i steps over one byte of the separator, so only the rest is added
            // here: 2 for a three-byte one.
            i += width - 1;
        } else {
            current += text[i];
        }
    }
    lines.push_back(std::move(current));
    return lines;
}

// Trims blanks, tabs and other horizontal white space (not line breaks).
std::string trimHorizontal(const std::string& line) {
    // Works on QString because white space such as U+00A0 takes several bytes in UTF-8 and could
    // not be recognised byte by byte.
    const QString text = QString::fromStdString(line);
    int first = 0, last = text.size();
    auto horizontal = [](QChar ch) {
        return ch.isSpace() && ch != QChar(0x85) && ch.category() != QChar::Separator_Line &&
               ch.category() != QChar::Separator_Paragraph && !(ch.unicode() >= 0x0A && ch.unicode() <= 0x0D);
    };
    while (first < last && horizontal(text[first])) ++first;
    while (last > first && horizontal(text[last - 1])) --last;
    return text.mid(first, last - first).toStdString();
}

// Lists the roots where a copy may sit, with the current install path first. That order decides
// which copy installedRemoteScriptFilePath reports. Roots that coincide are kept once, and a root
// without a value is skipped.
std::vector<std::string> remoteScriptRootCandidates(const AbletonInstallation& installation) {
    std::vector<std::string> roots;
    auto add = [&](const std::optional<std::string>& root) {
        if (root && std::find(roots.begin(), roots.end(), *root) == roots.end()) roots.push_back(*root);
    };
    add(installation.remoteScriptInstallPath());
    add(installation.remoteScriptsPath);
    add(installation.userRemoteScriptsPath);
    return roots;
}

// The candidates other than the install path. A script found only in one of these makes
// installedScriptNeedsUpdate report true.
std::vector<std::string> legacyRemoteScriptRoots(const AbletonInstallation& installation) {
    std::vector<std::string> roots;
    for (auto& root : remoteScriptRootCandidates(installation))
        if (root != installation.remoteScriptInstallPath()) roots.push_back(root);
    return roots;
}

// Returns the first copy that exists, so one in the install path hides copies in the other roots.
std::optional<std::string> installedRemoteScriptFilePath(const AbletonInstallation& installation) {
    for (const auto& root : remoteScriptRootCandidates(installation)) {
        const std::string file = root + "/Melko/__init__.py";
        if (exists(file)) return file;
    }
    return std::nullopt;
}

}  // namespace

// Reads the version out of the script's text without running it. For the line MELKO_VERSION =
// "1.4.2" the quotes are at 16 and 22, so substr(17, 5) yields 1.4.2.
std::optional<std::string> MelkoInstallerCore::scriptVersion(const std::string& text) {
    for (const auto& raw : splitLines(text)) {
        const std::string line = trimHorizontal(raw);
        if (!line.starts_with("MELKO_VERSION")) continue;
        const auto open = line.find('"');
        // A matching line without a complete pair of double quotes does not end the search; a
        // later line may still supply the version.
        if (open == std::string::npos) continue;
        const auto close = line.find('"', open + 1);
        if (close == std::string::npos) continue;
        return line.substr(open + 1, close - open - 1);
    }
    return std::nullopt;
}

// Produces the form in which two scripts are compared. Version lines become one fixed text and the
// separators become '\n', so copies that differ only in version come out equal. A CR LF file still
// differs from an LF one, because each CR LF yields an extra empty line.
std::string MelkoInstallerCore::normalizedRemoteScriptContent(const std::string& text) {
    std::string out;
    bool first = true;
    for (const auto& line : splitLines(text)) {
        if (!first) out += '\n';
        first = false;
        // Trimming serves only to recognise the version line. Other lines are copied untouched,
        // since indentation is meaningful in Python and a change in it has to count as a
        // difference.
        if (trimHorizontal(line).starts_with("MELKO_VERSION")) out += "MELKO_VERSION = \"<component-version>\"";
        else out += line;
    }
    return out;
}

// The working folder and the shared temporary folder are left out of the search:
// anyone can plant a file there, and it would be installed into Live.
std::optional<std::string> MelkoInstallerCore::findSourceFile(const std::optional<std::string>& bundlePath) const {
    // The first existing path wins, so the copy carried inside the bundle comes before those
    // beside it, and both before the ones under home. Without a bundle path only the two home
    // folders are searched.
    std::vector<std::string> candidates;
    if (bundlePath) {
        const std::string container = parentFolder(*bundlePath);
        candidates.push_back(*bundlePath + "/Contents/Resources/__init__.py");
        candidates.push_back(container + "/__init__.py");
        candidates.push_back(parentFolder(container) + "/__init__.py");
    }
    const std::string home = PlatformPaths::current().home;
    candidates.push_back(home + "/Melko/__init__.py");
    candidates.push_back(home + "/src/Melko/__init__.py");
    for (const auto& c : candidates)
        if (exists(c)) return c;
    return std::nullopt;
}

std::optional<std::string> MelkoInstallerCore::bundledScriptVersion(
    const std::optional<std::string>& bundlePath) const {
    // Falls back to the running application's own bundle, which findSourceFile does not do. The
    // version is read from inside the bundle only, never from a neighbouring or home copy.
    const auto bundle = bundlePath ? bundlePath : Bundles::ownBundlePath();
    if (!bundle) return std::nullopt;
    auto text = readText(*bundle + "/Contents/Resources/__init__.py");
    if (!text) return std::nullopt;
    return scriptVersion(*text);
}

std::optional<std::string> MelkoInstallerCore::installedScriptVersion(
    const std::vector<AbletonInstallation>& installations) const {
    // Installations are tried in the given order and the first version found is returned. A script
    // that is missing, unreadable or without a version passes the turn to the next installation.
    for (const auto& installation : installations) {
        const auto file = installedRemoteScriptFilePath(installation);
        if (!file) continue;
        auto text = readText(*file);
        if (!text) continue;
        if (auto version = scriptVersion(*text)) return version;
    }
    return std::nullopt;
}

// Compares content, not version numbers: a script edited under an unchanged version is stale,
// while one whose version line alone differs is not. Without a readable source there is nothing to
// compare with, and the answer is false.
bool MelkoInstallerCore::installedScriptNeedsUpdate(const std::vector<AbletonInstallation>& installations,
                                                    const std::optional<std::string>& bundlePath) const {
    const auto source = findSourceFile(bundlePath);
    if (!source) return false;
    const auto sourceText = readText(*source);
    if (!sourceText) return false;
    const std::string reference = normalizedRemoteScriptContent(*sourceText);
    for (const auto& installation : installations) {
        const std::string installed = installation.remoteScriptInstallPath() + "/Melko/__init__.py";
        // No script at the install path has two meanings. A copy in another root is an
        // installation still to be brought over, so it counts as stale. No copy at all means not
        // installed, which is not stale.
        if (!exists(installed)) {
            for (const auto& root : legacyRemoteScriptRoots(installation))
                if (exists(root + "/Melko/__init__.py")) return true;
            continue;
        }
        const auto text = readText(installed);
        // An installed script that cannot be read says nothing about its content, so it is passed
        // over and the other installations still get checked.
        if (!text) continue;
        if (normalizedRemoteScriptContent(*text) != reference) return true;
    }
    return false;
}

void MelkoInstallerCore::installRemoteScript(const std::string& root, const std::optional<std::string>& sourceFile,
                                             bool useElevatedPermissions) const {
    const std::string folder = root + "/Melko";
    const std::string destination = folder + "/__init__.py";
    // Without an explicit source only the home folders are searched, because no bundle path is
    // handed on. A caller that wants the bundled script has to pass its path.
    const auto source = sourceFile ? sourceFile : findSourceFile(std::nullopt);
    if (!source) throw InstallerError::sourceNotFound();
    // Elevation is used when requested, and also when the root, or its nearest existing ancestor,
    // is not writable. The sudo route does the whole job, including creating the folder and
    // clearing the cache.
    if (useElevatedPermissions || !canInstallWithoutElevatedPermissions(root)) {
        installWithSudo(*source, folder);
        return;
    }
    if (!QDir().mkpath(q(root))) throw InstallerError::installFailed("Could not create the folder " + root);
    if (!QDir().mkpath(q(folder))) throw InstallerError::installFailed("Could not create the folder " + folder);
    // Compiled files of the previous script are cleared before the new one arrives. If that fails
    // the method throws here, with the installed script still untouched.
    const QString cache = q(folder + "/__pycache__");
    if (QFileInfo::exists(cache) && !QDir(cache).removeRecursively())
        throw InstallerError::installFailed("Could not remove " + folder + "/__pycache__");
    // The new file is written beside the old one and renamed over it: a failed copy leaves the old script.
    removeStagedLeftovers(destination);
    // QFile::copy refuses to overwrite, so the staged name gets eight random hex digits to keep it
    // from colliding with an existing file. It stays in the destination's folder because rename
    // works only within one file system.
    const QString staged =
        q(destination) + QStringLiteral(".melko-new-") + QUuid::createUuid().toString(QUuid::Id128).left(8);
    QFile input(q(*source));
    if (!QFile::copy(q(*source), staged)) {
        // A copy that broke off may have left part of the file behind.
        QFile::remove(staged);
        throw InstallerError::installFailed("Could not copy " + *source + " to " + destination + ": " +
                                            input.errorString().toStdString());
    }
    // Sets mode 0644 whatever the source's mode was, since QFile::copy carries permissions over.
    // It is done before the rename, so the script appears under its final name already readable by
    // everyone.
    QFile::setPermissions(
        staged, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    // rename replaces an existing script in one step: a reader opening the path gets either the
    // old file or the new one, never a partial one.
    if (std::rename(staged.toLocal8Bit().constData(), destination.c_str()) != 0) {
        QFile::remove(staged);
        throw InstallerError::installFailed("Could not put the script in place at " + destination);
    }
}

std::vector<std::string> MelkoInstallerCore::findExistingQuorvix(
    const std::vector<AbletonInstallation>& installations) const {
    std::vector<std::string> paths;
    for (const auto& installation : installations) {
        const std::string folder = installation.remoteScriptsPath + "/Quorvix";
        if (exists(folder)) paths.push_back(folder);
    }
    const std::string ableton = PlatformPaths::current().abletonPreferences;
    auto entries = listFolder(ableton);
    // A preferences folder that cannot be listed does not discard what the installations already
    // yielded.
    if (!entries) return paths;
    for (const auto& entry : *entries) {
        // Each Live version keeps its own folder here, so an entry such as "Live 12.0" leads to
        // "Live 12.0/User Remote Scripts/Quorvix". The check against paths keeps a folder found
        // above from being counted twice, which would inflate the number in quorvixAdvice.
        if (!entry.starts_with("Live")) continue;
        const std::string folder = ableton + "/" + entry + "/User Remote Scripts/Quorvix";
        if (exists(folder) && std::find(paths.begin(), paths.end(), folder) == paths.end()) paths.push_back(folder);
    }
    return paths;
}

std::optional<std::string> MelkoInstallerCore::quorvixAdvice(const std::vector<std::string>& paths) {
    // The shared ending starts with a space, as it is appended directly to a finished sentence.
    // Three paths give "Quorvix is installed in 3 locations." followed by it.
    static const std::string tail =
        " It won't conflict with Melko (they use different ports), but you may want to disable it in Ableton's "
        "Preferences > Link, Tempo & MIDI to avoid confusion.";
    if (paths.empty()) return std::nullopt;
    if (paths.size() == 1) return "Quorvix is also installed." + tail;
    return "Quorvix is installed in " + std::to_string(paths.size()) + " locations." + tail;
}

}  // namespace melko
