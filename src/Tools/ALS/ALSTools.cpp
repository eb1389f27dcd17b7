// The Live Set file tools: get_song_file_path, inspect_als, inject_melko_als and
// save_project_copy, and the setwright runner, open-set path and project save they
// stand on.

#include "Tools/ALS/ALSTools.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <map>

#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextBoundaryFinder>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoroFuture>

#include "Networking/AbletonError.h"
#include "Platform/AbletonTransport.h"
#include "Platform/ScriptRunner.h"
#include "Support/Async.h"
#include "Support/Files.h"
#include "Support/ProcessRunner.h"
#include "Support/Trigger.h"
#include "Support/Utf8.h"
#include "Tools/ALS/PendingRestores.h"
#include "Tools/ALS/SetFileCopies.h"
#include "Tools/ALS/SetwrightLocator.h"
#include "Tools/ALS/SetwrightText.h"
#include "Tools/AnalyzerChecks/AnalyzerChecks.h"
#include "Tools/ControlSurface/ControlSurfaceTools.h"
#include "Tools/ToolFamilies.h"
#include "Tools/ToolRegistry.h"

namespace melko {

// saveViaAppleScriptKeystroke compares the returned words NOT_RUNNING and OK literally, so a
// change here needs one there. The keystroke goes to the frontmost application, which is why Live
// is brought forward and given a moment first.
const char* const ALSTools::saveScript = "tell application \"System Events\"\n"
                                         "    if not (exists process \"Live\") then\n"
                                         "        return \"NOT_RUNNING\"\n"
                                         "    end if\n"
                                         "    tell process \"Live\"\n"
                                         "        set frontmost to true\n"
                                         "        delay 0.3\n"
                                         "        keystroke \"s\" using command down\n"
                                         "    end tell\n"
                                         "end tell\n"
                                         "return \"OK\"";

namespace {

// Sixteen checks 500 ms apart make up the 8 seconds that the failure text of waitForProjectWrite
// names; the three have to change together.
constexpr int writeChecks = 16;
constexpr auto writeCheckInterval = std::chrono::milliseconds(500);

// The keys that save in Live, as the model passes them on: Command on macOS, Control here.
#ifdef Q_OS_MACOS
const char* const saveKeys = "Cmd+S";
const char* const accessibilityText =
    "this Ableton Live version cannot save via its API, and the Cmd+S fallback needs the macOS Accessibility "
    "permission. A system prompt was just shown; ask the user to enable Melko under System Settings > Privacy & "
    "Security > Accessibility, then retry. Alternatively, ask the user to save manually (Cmd+S) and retry with "
    "als_path from get_song_file_path to skip the auto-save.";
#else
const char* const saveKeys = "Ctrl+S";
// This desktop has no permission to grant: only a check that stands in for one refuses.
const char* const accessibilityText =
    "this Ableton Live version cannot save via its API, and Melko is not allowed to press Ctrl+S in Live. Ask the "
    "user to save manually (Ctrl+S) and retry with als_path from get_song_file_path to skip the auto-save.";
#endif
// Where no script can press the keys in Live's window.
std::string noKeystrokeText() {
    return std::string("this Ableton Live version cannot save via its API, and Melko does not press keys in Live's "
                       "window on this platform. Ask the user to save manually (") +
           saveKeys + ") and retry with als_path from get_song_file_path to skip the auto-save.";
}

std::string trimmedText(const std::string& text) {
    return QString::fromStdString(text).trimmed().toStdString();
}

// ----- the set's file on disk -----

struct FileStamp {
    bool exists = false;
    std::int64_t modifiedNs = 0;
    std::uint64_t inode = 0;
    std::uint64_t device = 0;
};

// stat() follows symbolic links, so a linked set is stamped by its target. A failure of any kind
// gives the default stamp, which reads as no file.
FileStamp stampOf(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return {};
#ifdef Q_OS_MACOS
    const auto& time = st.st_mtimespec;
#else
    const auto& time = st.st_mtim;
#endif
    // Seconds and nanoseconds are joined into one number so that two saves within the same second
    // still compare as different where the file system records that finely.
    return {true, static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec,
            static_cast<std::uint64_t>(st.st_ino), static_cast<std::uint64_t>(st.st_dev)};
}

// A later modification time, or another file put in its place, is a write.
bool written(const FileStamp& before, const FileStamp& now) {
    // A file that is absent now is not a save, even if it was there before; a caller that polls
    // simply looks again.
    if (!now.exists) return false;
    if (!before.exists) return true;
    // A save can replace the file by a new one whose time is not later, which the inode or the
    // device gives away.
    return now.modifiedNs > before.modifiedNs || now.inode != before.inode || now.device != before.device;
}

// Polls until the file's stamp differs from `before`, and throws after the last check. `before`
// has to be taken ahead of the save request: taken later, it could already include the save, which
// would then go unnoticed. checkAtOnce is for a save that may be finished on entry and spares it
// the first half second.
QCoro::Task<void> waitForProjectWrite(std::string alsPath, FileStamp before, std::string shortcut, bool checkAtOnce) {
    if (checkAtOnce && written(before, stampOf(alsPath))) co_return;
    for (int check = 0; check < writeChecks; ++check) {
        co_await sleepFor(writeCheckInterval);
        if (written(before, stampOf(alsPath))) co_return;
    }
    throw ToolError::saveFailed("sent " + shortcut + " to Ableton but " +
                                QFileInfo(QString::fromStdString(alsPath)).fileName().toStdString() +
                                " did not change on disk within 8 seconds. A dialog may be open in Live, or the "
                                "project may already be saved. Confirm the project is saved, then retry with "
                                "als_path from get_song_file_path to skip the auto-save.");
}

QCoro::Task<void> saveViaAppleScriptKeystroke(std::shared_ptr<const ToolContext> context, std::string alsPath) {
    // The request does not wait for the user's answer, so this call fails at once and a retry
    // finds the permission granted or not.
    if (!context->accessibility->isTrusted()) {
        context->accessibility->requestWithPrompt();
        throw ToolError::saveFailed(accessibilityText);
    }
    const std::shared_ptr<ScriptRunner> runner =
        context->scriptRunner ? context->scriptRunner : makePlatformScriptRunner();
    if (!runner->available()) throw ToolError::saveFailed(noKeystrokeText());
    // Taken after the checks that can refuse and before the keys are sent, so that the wait below
    // compares with the file as it was before the save.
    const FileStamp before = stampOf(alsPath);
    const std::string output = co_await ControlSurfaceTools::runAppleScript(runner, ALSTools::saveScript);
    if (output == "NOT_RUNNING") throw ToolError::abletonNotRunning();
    if (output != "OK")
        throw ToolError::saveFailed(std::string("the ") + saveKeys + " fallback failed (" + output +
                                    "). Ask the user to save manually (" + saveKeys +
                                    ") in Ableton, then retry with als_path from get_song_file_path to skip the "
                                    "auto-save.");
    // OK means that the keys were sent, not that Live saved; the change on disk is the proof. The
    // first look comes after one interval, since the save has just been asked for.
    co_await waitForProjectWrite(alsPath, before, saveKeys, false);
}

// ----- arguments -----

std::optional<std::string> stringArgument(const Json& args, std::string_view name) {
    // A value of another type counts as absent, not as an error.
    const Json* value = ToolRegistry::arg(args, name);
    if (value && value->is_string()) return value->get<std::string>();
    return std::nullopt;
}

// An empty string counts as left out, so an als_path of "" leads to the set Live has open.
std::optional<std::string> nonEmptyString(const Json& args, std::string_view name) {
    auto value = stringArgument(args, name);
    if (value && value->empty()) return std::nullopt;
    return value;
}

// Paths reach setwright only when absolute, so none can read as an option.
void requireAbsolute(const std::string& parameter, const std::string& path) {
    if (!QDir::isAbsolutePath(QString::fromStdString(path)))
        throw ToolError::invalidParameter(parameter, "must be an absolute path, not " + path);
}

// The given set, or the one Live has open; whether it was given.
QCoro::Task<std::pair<std::string, bool>> setPath(std::shared_ptr<const ToolContext> context, Json args) {
    if (auto given = nonEmptyString(args, "als_path")) {
        requireAbsolute("als_path", *given);
        std::pair<std::string, bool> result(*given, true);
        co_return result;
    }
    // The false that goes with this path makes injectMelkoALS save first, because the file of the
    // open set can lag behind what Live shows.
    const std::string found = co_await ALSTools::currentALSPath(context->client);
    requireAbsolute("als_path", found);
    std::pair<std::string, bool> result(found, false);
    co_return result;
}

// An output the model chose may only name a new file of the set's kind beside it.
void checkOutput(const std::string& output, const std::string& set) {
    requireAbsolute("output", output);
    const QFileInfo target(QString::fromStdString(output));
    const QFileInfo source(QString::fromStdString(set));
    // The comparison ignores case, so "Mix 2.ALS" may stand beside "Mix.als". A leading dot is
    // refused because it would make a hidden file.
    if (target.suffix().compare(source.suffix(), Qt::CaseInsensitive) != 0 || target.fileName().startsWith('.'))
        throw ToolError::invalidParameter("output", "must be a ." + source.suffix().toStdString() + " file name");
    // cleanPath works on the text alone: "/sets/a/../a" equals "/sets/a", but a folder reached
    // through a symbolic link does not equal its target.
    if (QDir::cleanPath(target.absolutePath()) != QDir::cleanPath(source.absolutePath()))
        throw ToolError::invalidParameter("output",
                                          "must be in the set's folder " + source.absolutePath().toStdString());
    // exists() follows links and says no for one whose target is gone, so links are asked about
    // separately; writing to such a name would land wherever the link points.
    if (target.exists() || target.isSymLink())
        throw ToolError::invalidParameter("output", "names an existing file: " + output);
}

// ----- file names -----

QString filename(const QString& stem, const QString& extension) {
    // Without an extension the dot is left out too, so the name does not end in one.
    return extension.isEmpty() ? stem : stem + QLatin1Char('.') + extension;
}

QString projectCopyTimestamp() {
    const auto now =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::current().wallNow().time_since_epoch());
    // The time is written without colons, which sanitizedFilenameComponent would turn into
    // hyphens.
    return QDateTime::fromMSecsSinceEpoch(now.count()).toString(QStringLiteral("yyyy-MM-dd HHmmss"));
}

QString newUuid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// One save_project_copy at a time on a set's file: a run that copied the set
// while another's save was in it would put that save back as the original.
class SetTurn {
public:
    // Gives the turn on `file` at once when nobody holds it, else suspends in arrival order until
    // the holder's destructor fires this run's trigger. The turn lasts as long as the returned
    // pointer, so the caller must keep it for the whole job.
    static QCoro::Task<std::shared_ptr<SetTurn>> take(QString file) {
        Queue& queue = queues()[file];
        if (queue.held) {
            auto turn = std::make_shared<Trigger>();
            queue.waiting.push_back(turn);
            // `held` stays true while the turn changes hands, so a run that arrives between fire()
            // and this resumption queues up instead of slipping in.
            co_await *turn;  // handed over held
        } else {
            queue.held = true;
        }
        auto taken = std::shared_ptr<SetTurn>(new SetTurn(std::move(file)));
        co_return taken;
    }
    ~SetTurn() {
        const auto it = queues().find(m_file);
        if (it == queues().end()) return;
        // Erasing the entry is what frees the file: the next take() makes a new one with held
        // false. It also keeps the map from growing with the files worked on.
        if (it->second.waiting.empty()) {
            queues().erase(it);
            return;
        }
        const std::shared_ptr<Trigger> next = it->second.waiting.front();
        it->second.waiting.pop_front();
        // fire() queues the resumption on the event loop, so the next run does not start inside
        // this destructor.
        next->fire();
    }
    SetTurn(const SetTurn&) = delete;
    SetTurn& operator=(const SetTurn&) = delete;

private:
    struct Queue {
        bool held = false;
        std::deque<std::shared_ptr<Trigger>> waiting;
    };
    explicit SetTurn(QString file) : m_file(std::move(file)) {}
    // Tool handlers run on the main thread: no lock.
    static std::map<QString, Queue>& queues() {
        static std::map<QString, Queue> all;
        return all;
    }
    QString m_file;
};

// Blocking file work, off the main thread; none, or the failure's text.
using FileWork = std::function<std::optional<std::string>()>;

// The work runs on a thread of Qt's global pool and on a copy of `work`. Whatever it fills in has
// to be reached through a shared pointer, as `backup`, `temporary` and `copy` are below, and read
// after the future has been awaited.
QFuture<std::optional<std::string>> startFileWork(const FileWork& work) {
    return QtConcurrent::run(work);
}

// ----- the tools -----

QCoro::Task<std::string> getSongFilePath(std::shared_ptr<const ToolContext> context, Json) {
    std::string text = co_await ToolRegistry::sendAndFormat(context->client, "get_song_file_path");
    co_return text;
}

QCoro::Task<std::string> inspectALS(std::shared_ptr<const ToolContext> context, Json args) {
    // Nothing is saved first: the report is on the file as it stands on disk, without changes
    // still unsaved in Live.
    const std::pair<std::string, bool> set = co_await setPath(context, args);
    std::vector<std::string> arguments = {"inspect", set.first};
    std::string output = co_await ALSTools::runSetwright(context, std::move(arguments));
    co_return output;
}

// Runs its steps so that the cheap refusals come first: arguments, then the end of a dry run, then
// whether Live can load the plug-in, then the save, then the injection and last the optional
// opening. Moving the save up would change the user's file in runs that end without injecting.
QCoro::Task<std::string> injectMelkoALS(std::shared_ptr<const ToolContext> context, Json args) {
    const std::pair<std::string, bool> set = co_await setPath(context, args);
    const std::string path = set.first;
    const bool given = set.second;
    const bool dryRun = ToolRegistry::optionalBool(args, "dry_run").value_or(false);
    const bool load = ToolRegistry::optionalBool(args, "load").value_or(false);
    const auto output = nonEmptyString(args, "output");
    if (output) checkOutput(*output, path);

    std::vector<std::string> arguments = {"inject"};
    if (output) {
        arguments.push_back("--output");
        arguments.push_back(*output);
    }
    // A preview reads the file as it is on disk; it neither saves the project nor asks Live about
    // the plug-in.
    if (dryRun) {
        arguments.push_back("--dry-run");
        arguments.push_back(path);
        std::string preview = co_await ALSTools::runSetwright(context, std::move(arguments));
        co_return preview;
    }
    arguments.push_back(path);

    const auto availability = co_await AnalyzerChecks::melkoVST3AvailabilityInAbleton(context->client);
    // Just a definite `unavailable` stops the run; other outcomes go on. It is answered as a
    // normal result with injected set to false, not thrown.
    if (availability == AnalyzerChecks::MelkoVST3Availability::unavailable) {
        Json blocked = AnalyzerChecks::melkoVST3UnavailableResult();
        blocked["injected"] = false;
        co_return ToolRegistry::toJSON(blocked);
    }
    // With a given path the save is skipped, since Live would save the set it has open, which may
    // be a different one.
    if (!given) co_await ALSTools::saveCurrentProject(context, path);

    std::string text = co_await ALSTools::runSetwright(context, std::move(arguments));
    if (!load) co_return text;
    // setwright reports where it wrote, and that path is what gets opened. If none is found in its
    // text, or no file is there, the text is returned without the "Opened" line and without an
    // error.
    const auto writtenPath = ALSTools::parseOutputPath(text);
    if (!writtenPath || !QFileInfo::exists(QString::fromStdString(*writtenPath))) co_return text;
    std::string error;
    // The injected file is already written at this point, so an error from here does not mean that
    // the injection failed.
    if (!context->fileOpener->open(*writtenPath, &error)) throw std::runtime_error(error);
    co_return text + "\n\nOpened in Ableton: " + *writtenPath;
}

// Why the set's file, as a save left it, is not a whole Live Set (empty, cut
// short, not one at all), as setwright found it; none when setwright read it.
QCoro::Task<std::optional<std::string>> unreadableSet(std::shared_ptr<const ToolContext> context, QString file) {
    // Must match the start of the message that runSetwright builds for a failed exit. If the two
    // drift apart, an unreadable set is rethrown as a setwright error and saveProjectCopy no
    // longer explains it.
    static const std::string failed = "setwright failed (exit ";
    static const std::string reader = "\nsetwright inspect: ";
    std::optional<std::string> problem;
    try {
        std::vector<std::string> arguments = {"inspect", file.toStdString()};
        (void)co_await ALSTools::runSetwright(context, std::move(arguments));
    } catch (const ToolError& e) {
        // Only a read that failed says so; a missing or stuck setwright is its own error.
        const std::string text = e.text();
        if (text.find(failed) == std::string::npos) throw;
        // Keeps what follows the reader's own prefix: a text ending in "setwright failed (exit
        // 1)\nsetwright inspect: bad data" gives "bad data". The line break in `reader` is the one
        // runSetwright puts before the program's output.
        const auto at = text.find(reader);
        problem =
            at == std::string::npos ? std::string("setwright could not read it") : text.substr(at + reader.size());
    }
    if (problem)
        problem = fileFailureReason(0, QFileInfo(file).absolutePath(), QString::fromStdString(*problem)).toStdString();
    co_return problem;
}

// Live can save just into the set's own file, so the copy is made by a detour: back the file up,
// make a second, temporary copy, let Live save, copy the result to the new name and put the old
// content back from the temporary copy. The backup stays for the user, while the temporary copy
// serves the restore. Each step is awaited before the next, because a save that overtook a copy
// would leave no original to put back.
QCoro::Task<std::string> saveProjectCopy(std::shared_ptr<const ToolContext> context, Json args) {
    // An absent, blank or wholly unusable suffix gives "melko copy".
    const std::string label = ALSTools::sanitizedFilenameComponent(stringArgument(args, "suffix"), "melko copy");
    const std::string path = co_await ALSTools::currentALSPath(context->client);
    requireAbsolute("als_path", path);
    const QString set = QString::fromStdString(path);
    const QFileInfo info(set);
    const QString folder = info.absolutePath();
    const QString stem = info.completeBaseName();
    const QString extension = info.suffix();
    // A linked set is worked on through the file it links to: the link stays a link,
    // and its target is what is saved, copied and put back.
    const QString file = SetFileCopies::realFile(set);
    // A set with other names is put back into its own file after the save: one that
    // cannot be written into could only be put back under a new file, which its
    // other names would not see.
    if (SetFileCopies::linkCount(file) > 1 && ::access(QFile::encodeName(file).constData(), W_OK) != 0)
        throw ToolError::saveFailed(info.fileName().toStdString() + " has other names (hard links) and cannot be " +
                                    "written into, so it could not be put back as it was after the save (" +
                                    std::strerror(errno) + "); nothing was changed. Ask the user to make it " +
                                    "writable, or to save a copy in Ableton.");
    // Keyed by the real file, so runs that reach one set through different links wait for each
    // other. The variable is not read again but must live until the coroutine ends, which is when
    // the next run may start.
    const std::shared_ptr<SetTurn> turn = co_await SetTurn::take(file);
    PendingRestores& pending = PendingRestores::process();

    const std::string backupLabel =
        ALSTools::sanitizedFilenameComponent("pre-melko " + projectCopyTimestamp().toStdString(), "melko copy");
    // Folder and stem come from the path Live gave, not from the link's target, so the new files
    // appear beside the set the user knows.
    const QString wantedBackup = ALSTools::uniqueFilePath(
        QDir(folder).filePath(filename(stem + " - " + QString::fromStdString(backupLabel), extension)));
    // Receives the path of the backup from the worker thread; the messages below use it rather
    // than the name wished for.
    auto backup = std::make_shared<QString>();
    const FileWork copyBackup = [set, file, wantedBackup, backup] {
        // Done while the turn is held and before this run makes its own temporary copy, so that
        // copy cannot be among what is cleared.
        SetFileCopies::removeLeftovers(file);
        // With a link into another folder, the link's own folder is cleared as well.
        if (QFileInfo(file).absolutePath() != QFileInfo(set).absolutePath()) SetFileCopies::removeLeftovers(set);
        return SetFileCopies::copyToNewFile(file, wantedBackup, backup.get());
    };
    QFuture<std::optional<std::string>> backupRun = startFileWork(copyBackup);
    const std::optional<std::string> backupError = co_await backupRun;
    if (backupError) throw std::runtime_error(*backupError + "; the set is as it was, and nothing was saved");

    auto temporary = std::make_shared<SetFileCopies::Temporary>();
    const FileWork copyTemporary = [file, temporary] {
        return SetFileCopies::makeTemporaryCopy(file, temporary.get());
    };
    QFuture<std::optional<std::string>> temporaryRun = startFileWork(copyTemporary);
    const std::optional<std::string> temporaryError = co_await temporaryRun;
    // The backup exists by now and is not removed, so the message has to name it.
    if (temporaryError)
        throw std::runtime_error(*temporaryError +
                                 "; the set is as it was, and nothing was saved (its pre-melko backup is " +
                                 backup->toStdString() + ")");
    // Both ways on from here, the failure branch and copyAndRestore, restore this id and then
    // forget it. A new way out after the save has to do the same, or the set keeps Live's save.
    const PendingRestores::Id restoreId = temporary->id;

    const std::string copyLabel = ALSTools::sanitizedFilenameComponent(label, "melko copy");
    // With the stem "Mix" and the default label this is "Mix - melko copy.als", or "Mix - melko
    // copy 2.als" when that name is taken.
    const QString wantedCopy = ALSTools::uniqueFilePath(
        QDir(folder).filePath(filename(stem + " - " + QString::fromStdString(copyLabel), extension)));

    // Whatever the save did to the set's file is undone before the tool answers.
    std::exception_ptr saveError;
    std::optional<std::string> unreadable;
    try {
        co_await ALSTools::saveCurrentProject(context, path);
        // A save that changed the file is not yet a good one: the disk may have filled up midway.
        // Reading it through setwright first keeps a broken file from being handed out as the
        // copy.
        unreadable = co_await unreadableSet(context, file);
    } catch (...) {
        // Kept for later so that a failed save and an unreadable file share the restore below. The
        // restore is needed after an error too, since a save that was given up on may still have
        // reached the file.
        saveError = std::current_exception();
    }
    if (saveError || unreadable) {
        const std::optional<std::string> restoreError = pending.restore(restoreId);
        pending.forget(restoreId);
        // Should the set not go back, the user learns where its content from before is:
        // the backup, which stays; the hidden copy, no longer held, goes with the next run.
        const std::string notBack = restoreError
                                        ? "could not be put back as it was (" + *restoreError +
                                              "); its content from before the save is in " + backup->toStdString()
                                        : std::string();
        // With the set back in place the save's own error goes on unchanged, type included; extra
        // text is needed just when the restore failed as well.
        if (saveError && !restoreError) std::rethrow_exception(saveError);
        if (saveError) throw std::runtime_error(errorText(saveError) + "\nThe set's file " + notBack);
        std::string text = "Live's save left " + info.fileName().toStdString() + " unreadable (" + *unreadable + "). ";
        text += restoreError ? "It " + notBack + ". " : std::string("It is back as it was, and no copy was made. ");
        text += std::string("Ask the user to make room on the disk if it is full, then to save in Ableton (") +
                saveKeys + ") and retry.";
        throw ToolError::saveFailed(text);
    }

    auto copy = std::make_shared<QString>();
    // Copying comes first because the restore overwrites what Live saved. Both are one piece of
    // work, so nothing on the main thread comes between them, and the restore runs whether or not
    // the copy was made.
    const FileWork copyAndRestore = [file, wantedCopy, copy, restoreId, backup]() -> std::optional<std::string> {
        PendingRestores& restores = PendingRestores::process();
        auto first = SetFileCopies::copyToNewFile(file, wantedCopy, copy.get());
        auto restored = restores.restore(restoreId);
        if (restored) restored = restores.restore(restoreId);  // one more try
        restores.forget(restoreId);
        // Whatever failed, the user learns what the set's file now holds.
        const std::string before = "its content from before the save is in " + backup->toStdString();
        // Three failures are told apart: no copy but the set is back, no copy and the set is not
        // back, and a copy made but the set not back. The last two say that the file holds Live's
        // save.
        if (first && !restored) return *first + "; the set is back as it was (" + before + ")";
        if (first)
            return *first + "; and the set's file could not be put back as it was (" + *restored +
                   "): it holds Live's save, and " + before;
        if (restored)
            return "could not put the set's file back as it was: " + *restored + "; it holds Live's save, and " +
                   before;
        return std::nullopt;
    };
    QFuture<std::optional<std::string>> finishRun = startFileWork(copyAndRestore);
    const std::optional<std::string> failure = co_await finishRun;
    if (failure) throw std::runtime_error(*failure);

    // Reached when the copy was made and the restore succeeded, which is what lets the message
    // call the original unchanged.
    Json result = Json::object();
    result["status"] = "ok";
    result["original_path"] = path;
    result["copy_path"] = copy->toStdString();
    result["pre_melko_backup"] = backup->toStdString();
    result["message"] = "Fixes saved to: " + QFileInfo(*copy).fileName().toStdString() +
                        "\nPre-melko backup: " + QFileInfo(*backup).fileName().toStdString() +
                        "\nOriginal project unchanged.";
    co_return ToolRegistry::toJSON(result);
}

}  // namespace

// ----- the services -----

QString ALSTools::findSetwright(const ToolContext& context) {
    std::optional<QString> found;
    // A locator in the context replaces the search altogether: when it finds nothing, that is the
    // answer, and SetwrightLocator is not asked.
    if (context.locateSetwright) found = context.locateSetwright();
    else found = SetwrightLocator::find();
    if (!found) throw ToolError::invalidParameter("setwright", SetwrightLocator::missingMessage);
    return *found;
}

// Gives the trimmed output of a run that ended with exit code 0 and throws otherwise. A program
// that did not start, one that ran out of time and one that failed have different messages, and
// unreadableSet relies on telling the last from the others.
QCoro::Task<std::string> ALSTools::runSetwright(std::shared_ptr<const ToolContext> context,
                                                std::vector<std::string> arguments) {
    const QString program = findSetwright(*context);
    QStringList list;
    for (const auto& argument : arguments) list.append(QString::fromStdString(argument));
    ProcessOptions options;
    options.timeout = setwrightTimeout;
    // Puts what setwright prints as errors into standardOutput, from where it reaches the failure
    // message and unreadableSet.
    options.mergeChannels = true;
    const ProcessResult result = co_await runProcess(program, list, options);
    // Start and timeout are looked at before the exit code, which says nothing about a program
    // that did not run to its own end.
    if (!result.started) throw std::runtime_error(result.errorText.toStdString());
    if (result.timedOut)
        throw ToolError::invalidParameter(
            "setwright", "setwright timed out after " + std::to_string(setwrightTimeout.count()) + " seconds");
    const std::string bytes = result.standardOutput.toStdString();
    // Output that is not valid UTF-8 is dropped whole: a success then returns an empty text, and a
    // failure reports just its exit code.
    const std::string text = isValidUtf8(bytes) ? trimmedText(bytes) : std::string();
    // Both tests are needed, because Qt gives the exit code no meaning after a crash.
    if (result.exitCode == 0 && !result.crashed) co_return text;
    std::string message = "setwright failed (exit " + std::to_string(result.exitCode) + ")";
    if (!text.empty()) message += "\n" + text;
    throw ToolError::invalidParameter("setwright", message);
}

QCoro::Task<std::string> ALSTools::currentALSPath(std::shared_ptr<AbletonTransport> client) {
    const Json reply = co_await client->sendCommand("get_song_file_path");
    const auto file = reply.find("file_path");
    // An empty file_path is treated like an absent one, so callers get a non-empty path or an
    // exception.
    if (file != reply.end() && file->is_string() && !file->get<std::string>().empty()) {
        std::string path = file->get<std::string>();
        co_return path;
    }
    std::string reason = "Unknown error";
    // The reply's own reason is used if it is a string; anything else leaves "Unknown error".
    if (const auto error = reply.find("error"); error != reply.end() && error->is_string())
        reason = error->get<std::string>();
    throw ToolError::invalidParameter("als_path", "Could not auto-detect ALS path: " + reason);
}

QCoro::Task<void> ALSTools::saveCurrentProject(std::shared_ptr<const ToolContext> context, std::string alsPath) {
    // Taken before the command is sent, because Live may have written the file by the time it
    // replies.
    const FileStamp before = stampOf(alsPath);
    bool unsupported = false;
    try {
        co_await context->client->sendCommand("save_song");
    } catch (const AbletonError& error) {
        if (error.code() != "SAVE_UNSUPPORTED") throw;
        // A co_await is not allowed inside a catch handler, so the fallback is noted here and run
        // after it. Other error codes are rethrown, so keys are pressed just when Live cannot save
        // by command.
        unsupported = true;
    }
    if (unsupported) {
        co_await saveViaAppleScriptKeystroke(context, alsPath);
        co_return;
    }
    // Live said it saved; a set not yet on disk would give a copy without the changes.
    co_await waitForProjectWrite(alsPath, before, "save_song", true);
}

// Looks for the first line that starts with "Written:" and names a path. A line with nothing after
// the colon is passed over and the search goes on.
std::optional<std::string> ALSTools::parseOutputPath(const std::string& output) {
    auto trimTabsAndSpaces = [](std::string_view text) {
        const auto first = text.find_first_not_of(" \t");
        if (first == std::string_view::npos) return std::string_view();
        // The last index counts too, hence the + 1: in "  a b " the first is 2 and the last is 4,
        // which gives the 3 characters "a b".
        return text.substr(first, text.find_last_not_of(" \t") - first + 1);
    };
    std::string_view rest(output);
    while (!rest.empty()) {
        const auto newline = rest.find('\n');
        // On the last line `newline` is npos, and substr then takes all that is left.
        const std::string_view line = trimTabsAndSpaces(rest.substr(0, newline));
        rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
        if (!line.starts_with("Written:")) continue;
        // 8 is the length of "Written:".
        const std::string_view path = trimTabsAndSpaces(line.substr(8));
        if (!path.empty()) return SetwrightText::decoded(path);
    }
    return std::nullopt;
}

// Turns free text into one part of a file name: trims it, puts a hyphen for what file names cannot
// hold, collapses white space, strips dots and spaces at the ends and shortens it. " mix: v2. "
// becomes "mix- v2". The fallback is returned as it is, so it has to be usable already.
std::string ALSTools::sanitizedFilenameComponent(const std::optional<std::string>& text, const std::string& fallback) {
    QString value = text ? QString::fromStdString(*text).trimmed() : QString();
    if (value.isEmpty()) return fallback;
    QString replaced;
    // Walks whole code points, so a character outside the basic plane is classified and copied as
    // one and not as two surrogate halves.
    for (const char32_t c : value.toUcs4()) {
        const auto category = QChar::category(c);
        // The test against 0x80 comes before the cast, which would otherwise fold a larger code
        // point onto an ASCII character. strchr also finds the terminating zero of its string,
        // hence the test for 0, which the control category has caught by then.
        const bool forbidden = category == QChar::Other_Control || category == QChar::Other_Format ||
                               (c < 0x80 && std::strchr("<>:\"/\\|?*", static_cast<char>(c)) && c != 0);
        if (forbidden) replaced += QLatin1Char('-');
        else replaced += QString::fromUcs4(&c, 1);
    }
    // Line breaks and tabs are control characters and have become hyphens already; this collapses
    // the runs of spaces that remain.
    value = replaced.simplified();
    qsizetype start = 0;
    qsizetype end = value.size();
    while (start < end && (value[start] == ' ' || value[start] == '.')) ++start;
    while (end > start && (value[end - 1] == ' ' || value[end - 1] == '.')) --end;
    value = value.mid(start, end - start);
    // Asked again because a value such as ".." passes the first test and is stripped to nothing.
    if (value.isEmpty()) return fallback;
    // Counts what a reader sees as one character, so the cut does not part a letter from its
    // combining marks or split a joined emoji.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, value);
    int count = 0;
    while (graphemes.toNextBoundary() != -1) {
        // The first call moves from 0 to the end of the first character, so the 80th stands at the
        // end of the 80th, which is the length to keep.
        if (++count == 80) {
            value.truncate(graphemes.position());
            break;
        }
    }
    return value.toStdString();
}

// Finds a free name but creates nothing, so another program can still take it before the file is
// written.
QString ALSTools::uniqueFilePath(const QString& wanted) {
    auto taken = [](const QString& path) {
        const QFileInfo info(path);
        // A link whose target is gone does not "exist" for Qt, yet its name is in use.
        return info.exists() || info.isSymLink();
    };
    if (!taken(wanted)) return wanted;
    const QFileInfo info(wanted);
    const QDir folder = info.dir();
    // completeBaseName cuts at the last dot, so "Mix.v1.als" gives "Mix.v1" and the number lands
    // before the real extension: "Mix.v1 2.als".
    const QString stem = info.completeBaseName();
    const QString extension = info.suffix();
    // Starts at 2 because the wanted name itself counts as the first.
    for (int n = 2; n <= 999; ++n) {
        const QString candidate = folder.filePath(filename(stem + " " + QString::number(n), extension));
        if (!taken(candidate)) return candidate;
    }
    // After 999 taken names a random identifier ends the search without another look at the disk.
    return folder.filePath(filename(stem + " " + newUuid(), extension));
}

void registerALSTools(ToolRegistry& registry, const ToolContext&) {
    // Shared by the two tools that can work on a set other than the open one.
    const ToolParam alsPath{"als_path", "string", "Path to the .als file (omit to auto-detect from Ableton)", false,
                            std::nullopt};
    registry.registerTool(
        {"get_song_file_path", "Get current .als file path.", "advanced", {}, registry.handler(getSongFilePath)});
    registry.registerTool(
        {"inspect_als", "Inspect ALS file Melko track status.", "advanced", {alsPath}, registry.handler(inspectALS)});
    registry.registerTool(
        {"inject_melko_als",
         "Inject Melko into ALS file tracks after confirming Ableton can load the VST3. When als_path is omitted, "
         "saves the current Ableton project before injection.",
         "advanced",
         {alsPath,
          {"output", "string", "Output path for the injected file (omit for default suffix)", false, std::nullopt},
          {"dry_run", "boolean", "Preview what would happen without writing (default: false)", false, std::nullopt},
          {"load", "boolean", "Open the injected file in Ableton after injection (default: false)", false,
           std::nullopt}},
         registry.handler(injectMelkoALS)});
    // Takes no als_path: the copy is made from what Live saves, and that is the set it has open.
    registry.registerTool(
        {"save_project_copy",
         "Save current mix fixes to a new .als copy, preserving the original untouched.",
         "advanced",
         {{"suffix", "string", "Short description appended to filename (omit for 'melko copy')", false, std::nullopt}},
         registry.handler(saveProjectCopy)});
}

}  // namespace melko
