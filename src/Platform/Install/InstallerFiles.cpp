#include "Platform/Install/InstallerFiles.h"

#include <cerrno>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QUuid>

#include "Support/Clock.h"
#include "Support/Files.h"
#include "Support/Utf8.h"

namespace melko::installer {

bool exists(const std::string& path) {
    return !path.empty() && QFileInfo::exists(q(path));
}

bool isDirectory(const std::string& path) {
    return !path.empty() && QFileInfo(q(path)).isDir();
}

std::string canonicalPath(const std::string& path) {
    const QFileInfo info(q(path));
    const QString canonical = info.canonicalFilePath();
    if (!canonical.isEmpty()) return canonical.toStdString();
    return QDir::cleanPath(info.absoluteFilePath()).toStdString();
}

std::string parentFolder(const std::string& path) {
    QString p = q(path);
    while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
    const int slash = p.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) return ".";
    if (slash == 0) return "/";
    return p.left(slash).toStdString();
}

std::string lastComponent(const std::string& path) {
    QString p = q(path);
    while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
    return p.mid(p.lastIndexOf(QLatin1Char('/')) + 1).toStdString();
}

std::optional<std::string> readText(const std::string& path) {
    auto bytes = readWholeFile(q(path), 16 * 1024 * 1024);
    if (!bytes || !isValidUtf8(std::string_view(bytes->constData(), bytes->size()))) return std::nullopt;
    return bytes->toStdString();
}

std::optional<std::vector<std::string>> listFolder(const std::string& path) {
    const QDir dir(q(path));
    if (!QFileInfo(q(path)).isDir() || !dir.isReadable()) return std::nullopt;
    std::vector<std::string> names;
    for (const QString& name :
         dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted))
        names.push_back(name.toStdString());
    return names;
}

namespace {

namespace fs = std::filesystem;

// The link's own target text, as it was written; none when it cannot be read.
std::optional<std::string> linkText(const QString& path) {
    std::error_code error;
    const fs::path target = fs::read_symlink(path.toStdString(), error);
    if (error) return std::nullopt;
    return target.string();
}

QString inside(const QString& root, const QStringList& steps) {
    return steps.isEmpty() ? root : root + QLatin1Char('/') + steps.join(QLatin1Char('/'));
}

enum class LinkEnd { inside, outside, loop };

// Where the link `relative` (a path inside `root`) ends when followed there. Its
// target is resolved step by step in the tree, through the links it meets on the
// way: an absolute target or a ".." above the root leaves; links that keep
// leading to links make a loop.
LinkEnd followLink(const QString& root, const QString& relative) {
    QStringList at = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QStringList pending;
    for (int hops = 0; hops < 40; ++hops) {
        // `at` names a link: it gives way to its target.
        const auto target = linkText(inside(root, at));
        if (!target || target->empty() || target->front() == '/') return LinkEnd::outside;
        at.removeLast();
        pending = QString::fromStdString(*target).split(QLatin1Char('/'), Qt::SkipEmptyParts) + pending;
        bool atLink = false;
        while (!pending.isEmpty() && !atLink) {
            const QString step = pending.takeFirst();
            if (step == QLatin1String(".")) continue;
            if (step == QLatin1String("..")) {
                if (at.isEmpty()) return LinkEnd::outside;
                at.removeLast();
                continue;
            }
            at.append(step);
            atLink = QFileInfo(inside(root, at)).isSymLink();
        }
        if (!atLink) return LinkEnd::inside;
    }
    return LinkEnd::loop;
}

QString linkMessage(const QString& root, const QString& relative, LinkEnd end) {
    const QString target = QString::fromStdString(linkText(root + QLatin1Char('/') + relative).value_or(""));
    const QString where = relative + QStringLiteral(" in ") + QFileInfo(root).fileName();
    if (end == LinkEnd::loop)
        return where + QStringLiteral(" is part of a loop of links (") + target + QStringLiteral(").");
    return where + QStringLiteral(" points outside it (") + target + QStringLiteral(").");
}

constexpr QFile::Permissions ownerAll = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
// Nobody but the owner writes in an installed copy: its programs run as the user.
constexpr QFile::Permissions othersWrite = QFile::WriteGroup | QFile::WriteOther;

bool copyEntry(const QString& root, const QString& relative, const QString& destination, QString* error) {
    const QString source = relative.isEmpty() ? root : root + QLatin1Char('/') + relative;
    const QFileInfo info(source);
    if (info.isSymLink()) {
        // The link as it is, so that a relative one keeps pointing into the copy.
        const auto target = linkText(source);
        if (!target) {
            if (error) *error = QStringLiteral("Could not read the link ") + source;
            return false;
        }
        if (const LinkEnd end = followLink(root, relative); end != LinkEnd::inside) {
            if (error) *error = linkMessage(root, relative, end);
            return false;
        }
        std::error_code failure;
        fs::create_symlink(*target, destination.toStdString(), failure);
        if (!failure) return true;
        if (error) *error = QStringLiteral("Could not copy ") + source;
        return false;
    }
    if (!info.isDir()) {
        QFile file(source);
        if (file.copy(destination)) {
            QFile::setPermissions(destination,
                                  (info.permissions() | QFile::ReadOwner | QFile::WriteOwner) & ~othersWrite);
            return true;
        }
        if (error) *error = file.errorString() + QStringLiteral(": ") + source;
        return false;
    }
    // Closed to everyone else until it is whole.
    if (!QDir().mkdir(destination, ownerAll)) {
        if (error) *error = QStringLiteral("Could not create ") + destination;
        return false;
    }
    const QDir dir(source);
    for (const QString& name : dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        const QString child = relative.isEmpty() ? name : relative + QLatin1Char('/') + name;
        if (!copyEntry(root, child, destination + QLatin1Char('/') + name, error)) return false;
    }
    // The folder's own mode last, opened to its owner: a read-only one (as install
    // media keep them) would refuse its contents, and the copy is its owner's to
    // replace and remove.
    QFile::setPermissions(destination, (info.permissions() | ownerAll) & ~othersWrite);
    return true;
}

}  // namespace

bool copyTree(const QString& source, const QString& destination, QString* error) {
    // A link handed over as the source stands for what it points at.
    const QFileInfo info(source);
    const QString root = info.isSymLink() ? info.canonicalFilePath() : source;
    if (root.isEmpty()) {
        if (error) *error = QStringLiteral("Could not copy ") + source;
        return false;
    }
    return copyEntry(root, {}, destination, error);
}

std::optional<std::string> linkLeaving(const std::string& tree) {
    const QString root = QDir::cleanPath(q(tree));
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!it.fileInfo().isSymLink()) continue;
        const QString relative = path.mid(root.size() + 1);
        if (const LinkEnd end = followLink(root, relative); end != LinkEnd::inside)
            return linkMessage(root, relative, end).toStdString();
    }
    return std::nullopt;
}

namespace {

// Removes a staged or set-aside copy. Its own folders made read-only (a copy of a
// read-only disk keeps that mode) are ours to open up: it is being deleted. Links
// are removed, never followed. The system's words when something stays.
std::optional<std::string> removeTree(const QString& path) {
    const fs::path root = QFile::encodeName(path).toStdString();
    std::error_code failure;
    fs::remove_all(root, failure);
    if (!failure) return std::nullopt;
    const auto openUp = [](const fs::path& folder) {
        std::error_code ignored;
        if (fs::symlink_status(folder, ignored).type() == fs::file_type::directory)
            fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ignored);
    };
    openUp(root);
    std::error_code walking;
    for (fs::recursive_directory_iterator it(root, walking), end; !walking && it != end; it.increment(walking))
        openUp(it->path());  // before the walk steps into it
    failure.clear();
    fs::remove_all(root, failure);
    if (!failure) return std::nullopt;
    return failure.message();
}

const QLatin1String kStagedMark(".melko-new-");
const QLatin1String kAsideMark(".melko-old-");

QString runTag() {
    return QUuid::createUuid().toString(QUuid::Id128).left(8);
}

// The entries beside `destination` that a replacement of it names with `mark`:
// its own name, the mark and a run's tag (eight lowercase hex digits).
QStringList namedBeside(const QString& destination, QLatin1String mark) {
    static const QRegularExpression tag(QStringLiteral("^[0-9a-f]{8}$"));
    const QFileInfo info(destination);
    const QDir folder = info.dir();
    const QString prefix = info.fileName() + mark;
    QStringList found;
    for (const QString& name :
         folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name)) {
        if (!name.startsWith(prefix) || !tag.match(QStringView(name).mid(prefix.size())).hasMatch()) continue;
        // In a folder others write in, one of these names may be another user's: not ours to remove.
        struct stat entry {};
        if (::lstat(QFile::encodeName(folder.filePath(name)).constData(), &entry) != 0 || entry.st_uid != ::geteuid())
            continue;
        found << folder.filePath(name);
    }
    return found;
}

}  // namespace

void removeStagedLeftovers(const std::string& destination) {
    for (const QString& path : namedBeside(QDir::cleanPath(q(destination)), kStagedMark)) removeTree(path);
}

bool replaceWithCopy(const std::string& source, const std::string& destination, const std::string& mustContain,
                     std::string* error, std::vector<Leftover>* leftovers) {
    const QString dest = QDir::cleanPath(q(destination));
    // Nothing can be made there, nor by anyone: the disk is named, not the staged copy.
    const QByteArray folder = QFile::encodeName(QFileInfo(dest).absolutePath());
    if (::access(folder.constData(), W_OK) != 0 && errno == EROFS) {
        if (error) *error = QFileInfo(dest).absolutePath().toStdString() + " is on a read-only disk.";
        return false;
    }
    // A run that was ended midway left its staged copy: it is never finished, so it goes first.
    removeStagedLeftovers(destination);
    const QString tag = runTag();
    const QString staged = dest + kStagedMark + tag;
    const QString old = dest + kAsideMark + tag;
    auto fail = [&](const QString& why) {
        removeTree(staged);
        if (error) *error = why.toStdString();
        return false;
    };
    QString copyError;
    if (!copyTree(q(source), staged, &copyError)) return fail(copyError);
    if (!mustContain.empty() && !QFileInfo::exists(staged + QLatin1Char('/') + q(mustContain)))
        return fail(QStringLiteral("The copy is incomplete: ") + q(mustContain) + QStringLiteral(" is missing."));
    struct stat oldEntry {};
    const bool hadOld = ::lstat(QFile::encodeName(dest).constData(), &oldEntry) == 0;
    if (hadOld && !QFile::rename(dest, old)) {
        // In a sticky folder another user's entry is theirs alone to move.
        if (oldEntry.st_uid != ::geteuid())
            return fail(dest + QStringLiteral(" is another user's (uid %1), and only they can move it: ask them to "
                                              "remove it, or install into another folder.")
                                   .arg(oldEntry.st_uid));
        return fail(QStringLiteral("Could not move aside ") + dest);
    }
    if (!QFile::rename(staged, dest)) {
        if (hadOld) QFile::rename(old, dest);
        return fail(QStringLiteral("Could not put the new copy in place at ") + dest);
    }
    // Someone else's entry in the application's place (a shared folder) is theirs to
    // remove: it stays beside the copy, and the user is told.
    if (hadOld && oldEntry.st_uid != ::geteuid() && leftovers)
        leftovers->push_back({old.toStdString(), "another user's, uid " + std::to_string(oldEntry.st_uid), true});
    // This run's old copy goes, and older ones set aside by runs ended between the two
    // renames or left by a removal that failed, once a complete one is in place.
    for (const QString& aside : namedBeside(dest, kAsideMark)) {
        if (auto reason = removeTree(aside); reason && leftovers) leftovers->push_back({aside.toStdString(), *reason});
    }
    return true;
}

BlockingResult runBlocking(const QString& program, const QStringList& arguments, std::chrono::nanoseconds timeout) {
    BlockingResult result;
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.start();
    if (!process.waitForStarted(30000)) {
        result.errorText = process.errorString();
        process.kill();
        process.waitForFinished(5000);
        return result;
    }
    result.started = true;
    Clock& clock = Clock::current();
    const auto deadline = clock.now() + timeout;
    while (process.state() != QProcess::NotRunning) {
        const auto left = deadline - clock.now();
        if (left <= std::chrono::nanoseconds::zero()) break;
        const auto slice = std::min<qint64>(100, std::max<qint64>(1, clock.realInterval(left).count()));
        process.waitForFinished(static_cast<int>(slice));
        result.standardOutput += process.readAllStandardOutput();
        result.standardError += process.readAllStandardError();
    }
    if (process.state() != QProcess::NotRunning) {
        result.timedOut = true;
        process.terminate();
        if (!process.waitForFinished(static_cast<int>(clock.realInterval(std::chrono::seconds(1)).count()))) {
            process.kill();
            process.waitForFinished(5000);
        }
        return result;
    }
    result.standardOutput += process.readAllStandardOutput();
    result.standardError += process.readAllStandardError();
    result.crashed = process.exitStatus() == QProcess::CrashExit;
    result.exitCode = process.exitCode();
    return result;
}

}  // namespace melko::installer

#include "Platform/PrivilegedRunner.h"

namespace melko::installer {

std::vector<std::string> stagedReplaceLines(const std::string& source, const std::string& destination,
                                            const std::string& mustContain, unsigned leftoverOwner, bool makeFolder) {
    const auto& Q = PrivilegedRunner::quote;
#ifdef Q_OS_MACOS
    const std::string copy = "/usr/bin/ditto --rsrc ";
    const std::string rename = "mv ";
#else
    const std::string copy = "/bin/cp -a ";
    // Onto the name itself: a folder planted there is never entered.
    const std::string rename = "mv -T -- ";
#endif
    const std::string dest = Q(destination);
    const std::string folder = Q(parentFolder(destination));
    const std::string name = lastComponent(destination);
    // What ended runs left: the user's own staged copies (before staging) and set-aside
    // ones (once the new copy is in), and the hold folders of administrator runs.
    // Another user's entries of those names stay where they are.
    const std::string tag = "[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]";
    const auto leftovers = [&](const std::string& pattern, const std::string& owner) {
        return "find " + folder + " -mindepth 1 -maxdepth 1 -name " + Q(pattern) + " -user " + owner +
               " -exec rm -rf -- {} +";
    };
    const std::string failed = "Could not copy " + source + " to " + destination;
    std::string check;
    if (!mustContain.empty()) check = " && [ -e \"$hold\"/copy/" + Q(mustContain) + " ]";
    // Every step is checked and the first failure ends the script, after removing
    // what it made: the hold folder (with the old copy, once that is put back) and a
    // folder it made for the destination.
    std::vector<std::string> lines{
        "hold=",
        "made=",
        "melko_fail() { if [ -n \"$hold\" ]; then rm -rf -- \"$hold\"; fi; if [ -n \"$made\" ]; then rmdir -- " +
            folder + " 2>/dev/null; fi; echo \"$1\" >&2; exit 1; }",
    };
    if (makeFolder)
        lines.push_back("if [ ! -d " + folder + " ]; then mkdir -m 755 -- " + folder + " || melko_fail " +
                        Q(parentFolder(destination) + " could not be made") + "; made=1; fi");
    lines.push_back(leftovers(name + ".melko-new-" + tag, std::to_string(leftoverOwner)) + " || true");
    lines.push_back(leftovers(name + ".melko-hold-*", "0") + " || true");
    // The copy is built in a folder only its owner enters, under a name nobody can
    // guess, so nobody can write into it or put anything in its place; it leaves that
    // folder only by the rename onto the destination's name.
    lines.push_back("hold=$(mktemp -d " + Q(destination + ".melko-hold-XXXXXXXXXX") + ") || melko_fail " + Q(failed));
    lines.push_back(copy + Q(source) + " \"$hold\"/copy" + check + " || melko_fail " + Q(failed));
    // Its owner's to replace and remove, and nobody else's to write, as a copy made
    // with the user's rights is; and nothing in it runs as another user than the one
    // who starts it (the administrator's copy keeps modes, set-id bits too).
    lines.push_back("chmod -R u+rwX,go-w,ug-s \"$hold\"/copy || melko_fail " + Q(failed));
    lines.push_back("if [ -e " + dest + " ] || [ -L " + dest + " ]; then " + rename + dest +
                    " \"$hold\"/old || melko_fail " + Q("Could not move aside " + destination) + "; fi");
    lines.push_back(rename + "\"$hold\"/copy " + dest + " || { if [ -e \"$hold\"/old ]; then " + rename +
                    "\"$hold\"/old " + dest + "; fi; melko_fail " + Q("Could not put " + destination + " in place") +
                    "; }");
    lines.push_back("made=");
    lines.push_back("rm -rf -- \"$hold\"; hold=");
    lines.push_back(leftovers(name + ".melko-old-" + tag, std::to_string(leftoverOwner)) + " || true");
    return lines;
}

}  // namespace melko::installer
