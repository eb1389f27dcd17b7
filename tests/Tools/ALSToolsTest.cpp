// The Live Set file tools through execute() against fake-live and the real setwright
// on a generated set in a temporary folder; the runner, the save with its keystroke
// fallback, and the file-name helpers.

#include <memory>
#include <set>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "CommandSupport.h"
#include "FakeLive.h"
#include "LiveSetGenerator.h"
#include "Networking/AbletonClient.h"
#include "Platform/AccessibilityPermission.h"
#include "Platform/FileOpener.h"
#include "Platform/ScriptRunner.h"
#include "Support/Clock.h"
#include "Tools/ALS/ALSProjectCopyNaming.h"
#include "Tools/ALS/ALSTools.h"
#include "Tools/ALS/SetwrightLocator.h"
#include "Tools/ToolFamilies.h"
#include "Tools/ToolRegistry.h"
#include "common/MacOSWords.h"
#include "common/SmallDisk.h"
#include "common/TestSupport.h"

using namespace melko;

namespace {

// A file that cannot be opened reads as an empty string, the same as an empty file, so a
// comparison shows that the file exists only when the expected bytes are not empty.
std::string readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
}

// Truncates and rewrites the file in place. The ASSERT returns from this helper only, so after a
// failed open the calling test is marked as failed but runs on.
void writeAll(const QString& path, const std::string& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

// A whole Live Set other than the one the bench starts with: what Live's save writes.
std::string savedState() {
    // The changed track name makes these bytes differ from the set the bench starts with, so a
    // test can tell which of the two a file holds. Tests call this again for the expected value,
    // which needs the generator and gzip to give the same bytes each time.
    liveset::GenSet set = liveset::sampleSet();
    set.tracks[0].name = "Drums (after the fixes)";
    return liveset::gzip(liveset::liveSetXml(set));
}

// The hidden copies and part files of save_project_copy among `names`.
QStringList hiddenCopies(const QStringList& names) {
    // The names start with a dot, so a listing passed in here must have been made with
    // QDir::Hidden or the result is empty whatever lies in the folder.
    QStringList hidden;
    for (const QString& name : names)
        if (name.contains(".melko-tmp-") || name.contains(".melko-part-")) hidden << name;
    return hidden;
}

// fake-live with its set's file in a temporary folder (under `parent` when given),
// the family registered alone.
struct Bench {
    // Declared first and so destroyed last: the folder outlives the fake Live, the client and the
    // registry, which work with files in it.
    QTemporaryDir dir;
    fakelive::FakeLive live;
    std::shared_ptr<AbletonClient> client;
    std::shared_ptr<ScriptedScriptRunner> scripts;
    // Permission is granted from the start; a test for the refused case calls setTrusted(false)
    // before it runs the tool.
    std::shared_ptr<ScriptedAccessibilityPermission> accessibility =
        std::make_shared<ScriptedAccessibilityPermission>(true);
    std::shared_ptr<ScriptedFileOpener> opener = std::make_shared<ScriptedFileOpener>();
    std::unique_ptr<ToolRegistry> registry;
    QString setPath;
    std::string scriptOutput = "OK";  // what the keystroke script answers
    bool keystrokeSaves = true;       // the keystroke makes Live write the file

    // With analyzerLoadable false the browser query keeps fake-live's own answer, and the inject
    // tool then reports that it is blocked. A parent folder is given when the set has to lie on a
    // particular disk.
    explicit Bench(bool analyzerLoadable = true, const QString& parent = QString())
        : dir(parent.isEmpty() ? QDir::tempPath() + "/melko-XXXXXX" : parent + "/melko-XXXXXX") {
        setPath = QDir(dir.path()).filePath("Song.als");
        // The file on disk and the path that Live reports are set separately and must agree: tools
        // called without als_path ask Live for the path and then work on that file.
        liveset::writeLiveSet(setPath.toStdString(), liveset::sampleSet());
        live.set().filePath = setPath.toStdString();
        if (analyzerLoadable) {
            // Only the "plugins" category lists the analyzer. Another category, or a request
            // without one, gets an empty list.
            live.addCommand("get_category_all_items", [](fakelive::FakeLive&, const Json& params) {
                Json items = Json::array();
                if (params.value("category", "") == "plugins")
                    items.push_back({{"name", "Melko"}, {"is_loadable", true}});
                return Json{{"items", items}};
            });
        }
        // EXPECT rather than ASSERT, because a fatal assertion returns a value-less result and
        // cannot be used in a constructor. The port is read below, after listening has begun.
        EXPECT_TRUE(live.listen());
        AbletonClientConfig config;
        config.ports = {live.port()};
        config.warmBrowserCache = false;  // the commands a test sees are its own
        client = std::make_shared<AbletonClient>(config);
        // Stands in for the keystroke: it writes Live's current state to the set's file first and
        // answers afterwards. Both switches are read at call time through `this`, so a test may
        // change them after construction, and the bench must stay at one address.
        scripts = std::make_shared<ScriptedScriptRunner>([this](const std::string&) {
            if (keystrokeSaves) writeAll(setPath, fakelive::liveSetFileBytes(live.set()));
            return ScriptResult{true, {}, 0, scriptOutput, {}};
        });
        ToolContext context{.client = client, .version = "v1"};
        context.scriptRunner = scripts;
        context.accessibility = accessibility;
        context.fileOpener = opener;
        // The real setwright binary runs here, so reports and written copies in these tests come
        // from the tool itself.
        context.locateSetwright = [] { return std::optional<QString>(test::binary("setwright")); };
        registry = std::make_unique<ToolRegistry>(std::move(context));
        // The context has been moved into the registry, so the tools are registered with the
        // registry's own copy. A test can later swap a member there and the tools see it.
        registerALSTools(*registry, registry->context());
    }
    // Runs before the members are destroyed, so the connection is closed while the fake Live at
    // its other end still exists.
    ~Bench() { client->close(); }

    // Runs the tool's task to its end and gives its text. A tool that fails throws from here,
    // which fails a test that expected success.
    std::string call(const std::string& tool, Json args = Json::object()) {
        return test::run(registry->execute(tool, std::move(args)));
    }
    // Turns the expected exception into its message for comparison. If the tool succeeds, the
    // marker text makes the comparison fail with a readable reason.
    std::string failure(const std::string& tool, Json args = Json::object()) {
        try {
            call(tool, std::move(args));
        } catch (const std::exception& e) {
            return e.what();
        }
        return "(no failure)";
    }
    // Hidden files are included because the work files of a save start with a dot. Sorting by name
    // makes a listing from before comparable with one from after.
    QStringList files() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }
    QString path(const QString& name) const { return QDir(dir.path()).filePath(name); }
};

// Beside the set lies its pre-melko backup, and nothing else.
void expectOnlyTheBackupBeside(const Bench& b) {
    // Hidden leftovers count too, since files() lists them. The set itself is only taken out of
    // the list: its presence and content are for the caller to check.
    QStringList names = b.files();
    names.removeAll("Song.als");
    // Fatal, because front() below needs an entry to exist.
    ASSERT_EQ(names.size(), 1) << names.join(", ").toStdString();
    EXPECT_TRUE(names.front().startsWith("Song - pre-melko "));
}

}  // namespace

TEST(ALSTools, RegistersFourAdvancedToolsInOrder) {
    // Registration needs no connection, so a null client is enough as long as no tool is executed.
    ToolRegistry registry(nullptr, "v1");
    registerALSTools(registry, registry.context());
    for (const char* name : {"get_song_file_path", "inspect_als", "inject_melko_als", "save_project_copy"}) {
        // Fatal, because at() below would throw for a name that is not registered.
        ASSERT_TRUE(registry.tools().count(name)) << name;
        EXPECT_EQ(registry.tools().at(name).category, "advanced");
        // With no required parameter each tool can be called with an empty object, which is the
        // default that Bench::call relies on.
        for (const auto& p : registry.tools().at(name).parameters) EXPECT_FALSE(p.required);
    }
    // The tests below pass als_path, output, load and dry_run.
    EXPECT_EQ(registry.tools().at("inject_melko_als").parameters.size(), 4u);
}

// Leaving als_path out, giving it empty and giving the set's full path must lead to the same
// report. The rest covers paths that are refused, a file that is missing and a Live that cannot
// name its set.
TEST(ALSTools, InspectReadsTheGivenOrTheOpenSetAsItLiesOnDisk) {
    Bench b;
    const Json path = Json::parse(b.call("get_song_file_path"));
    EXPECT_EQ(path["file_path"], b.setPath.toStdString());

    const std::string report = b.call("inspect_als");
    EXPECT_NE(report.find("File: Song.als (Ableton Live 12.0.5)\nTracks:\n"), std::string::npos) << report;
    EXPECT_NE(report.find("Audio \"Vox \\\"Lead\\\"\": has Melko"), std::string::npos);
    // An empty path counts as not given, so it falls back to the set open in Live instead of being
    // refused as relative.
    EXPECT_EQ(b.call("inspect_als", {{"als_path", ""}}), report);
    EXPECT_EQ(b.call("inspect_als", {{"als_path", b.setPath.toStdString()}}), report);
    EXPECT_EQ(b.live.receivedCount("save_song"), 0) << "inspect never saves";

    EXPECT_EQ(b.failure("inspect_als", {{"als_path", "Song.als"}}),
              "Invalid parameter 'als_path': must be an absolute path, not Song.als");
    // The rule about absolute paths also stops a value with a leading dash, which a command-line
    // program could take for an option.
    EXPECT_EQ(b.failure("inspect_als", {{"als_path", "-rf"}}),
              "Invalid parameter 'als_path': must be an absolute path, not -rf");
    // A well-formed path to a missing file passes the tool's own check. It is setwright that fails
    // with exit 1, and its message is passed on, so only the beginning is compared.
    const std::string missing = b.failure("inspect_als", {{"als_path", b.path("Missing.als").toStdString()}});
    EXPECT_EQ(missing.rfind("Invalid parameter 'setwright': setwright failed (exit 1)\nsetwright inspect: ", 0), 0u)
        << missing;

    // A set without a file has no path to detect. Without an error text in Live's reply the
    // message says "Unknown error"; with one, as in the second reply below, that text is quoted.
    b.live.set().filePath.clear();
    EXPECT_EQ(b.failure("inspect_als"), "Invalid parameter 'als_path': Could not auto-detect ALS path: Unknown error");
    b.live.addCommand("get_song_file_path", [](fakelive::FakeLive&, const Json&) {
        return Json{{"file_path", ""}, {"error", "not saved"}};
    });
    EXPECT_EQ(b.failure("inspect_als"), "Invalid parameter 'als_path': Could not auto-detect ALS path: not saved");
}

// A given path means working on the file as it lies on disk, so Live is not asked to save. The
// plug-in check still goes to Live, because the copy is of use only where the analyzer can be
// loaded.
TEST(ALSTools, InjectIntoAGivenSetNeverSavesAndWritesACopyBesideIt) {
    Bench b;
    const std::string text = b.call("inject_melko_als", {{"als_path", b.setPath.toStdString()}});
    EXPECT_NE(text.find("Injected Melko into 6 of 8 track(s)."), std::string::npos) << text;
    EXPECT_NE(text.find("Written: " + b.path("Song - with melko.als").toStdString()), std::string::npos);
    EXPECT_EQ(b.live.receivedCount("save_song"), 0);
    EXPECT_GE(b.live.receivedCount("get_category_all_items"), 1);
    EXPECT_TRUE(QFileInfo::exists(b.path("Song - with melko.als")));
    // Without the load argument the written copy is not opened.
    EXPECT_TRUE(b.opener->opened().empty());
}

// With no als_path the tool takes the open set, whose changes may exist only in memory, so it has
// Live save before it makes the copy.
TEST(ALSTools, InjectIntoTheOpenSetSavesItAfterThePluginCheckAndCanOpenTheCopy) {
    // The scaled clock makes the waits of a save pass faster than real time: at a factor of 4, a
    // limit of 8 seconds takes about 2. It is installed before the bench and so is removed after
    // it.
    ScopedClock clock(std::make_shared<ScaledClock>(4));
    Bench b;
    const std::string text = b.call("inject_melko_als", {{"load", true}});
    ASSERT_EQ(b.live.receivedCount("save_song"), 1);
    // Keeps only the two commands whose order matters. As there is one save and it comes last,
    // each browser query came before it, and a failed check could still have stopped the run with
    // the set untouched.
    std::vector<std::string> order;
    for (const auto& r : b.live.received())
        if (r.type == "save_song" || r.type == "get_category_all_items") order.push_back(r.type);
    EXPECT_EQ(order.back(), "save_song") << "the save comes after the plug-in check";
    const std::string written = b.path("Song - with melko.als").toStdString();
    EXPECT_EQ(b.opener->opened(), std::vector<std::string>{written});
    EXPECT_TRUE(text.ends_with("\n\nOpened in Ableton: " + written)) << text;
    // fake-live saved the in-memory set: its five tracks now carry the analyzer.
    EXPECT_NE(text.find("Injected Melko into"), std::string::npos);
}

// A set whose name holds a line break, beside an unrelated set named by its first
// line: the copy written is the file opened and the one the answer names.
TEST(ALSTools, InjectWithLoadOpensExactlyTheWrittenFile) {
    Bench b;
    const QString set = b.path("Mix\nFinal.als");
    liveset::writeLiveSet(set.toStdString(), liveset::sampleSet());
    // A decoy: if the output path were read only up to its first line break, the result would be
    // this existing file, and the tool would open it without an error.
    writeAll(b.path("Mix"), "an unrelated file");
    const std::string text = b.call("inject_melko_als", {{"als_path", set.toStdString()}, {"load", true}});
    const std::string written = b.path("Mix\nFinal - with melko.als").toStdString();
    // The line break has to survive the way from setwright's printed output to the opener. The
    // parser test further down shows the escaped form in which it travels.
    EXPECT_EQ(b.opener->opened(), std::vector<std::string>{written});
    EXPECT_TRUE(text.ends_with("\n\nOpened in Ableton: " + written)) << text;
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(written)));
    EXPECT_EQ(readAll(b.path("Mix")), "an unrelated file");
}

// A missing analyzer is an answer and not an exception: the tool returns JSON with a status and
// the action that the user has to take, so call() is used here.
TEST(ALSTools, ABlockedAnalyzerStopsBeforeSavingOrWriting) {
    Bench b(false);
    // The listing from before is compared at the end, which catches a backup, a copy or a hidden
    // work file alike.
    const QStringList before = b.files();
    const Json result = Json::parse(b.call("inject_melko_als"));
    EXPECT_EQ(result["status"], "blocked");
    EXPECT_EQ(result["injected"], false);
    EXPECT_EQ(result["action_required"], "enable_melko_vst3");
    EXPECT_EQ(b.live.receivedCount("save_song"), 0);
    EXPECT_EQ(b.files(), before);
}

// The analyzer is left unloadable on purpose. The preview succeeds all the same, because a dry run
// does not ask Live about plug-ins. It also overrules load, and an empty output counts as not
// given.
TEST(ALSTools, ADryRunOnlyPreviews) {
    Bench b(false);
    const QStringList before = b.files();
    const std::string text = b.call("inject_melko_als", {{"dry_run", true}, {"load", true}, {"output", ""}});
    EXPECT_NE(text.find("Dry run: nothing written."), std::string::npos) << text;
    EXPECT_EQ(b.live.receivedCount("get_category_all_items"), 0);
    // The set is found through Live here, but the preview reads the file as it is on disk and does
    // not ask for a save.
    EXPECT_EQ(b.live.receivedCount("save_song"), 0);
    EXPECT_TRUE(b.opener->opened().empty());
    EXPECT_EQ(b.files(), before);
}

TEST(ALSTools, AnOutputMustBeANewSetFileBesideTheSet) {
    Bench b;
    const std::string set = b.setPath.toStdString();
    // Another existing folder, so the refusal of a path in it is about the place and not about a
    // folder that is missing.
    QTemporaryDir elsewhere;
    const QStringList before = b.files();
    struct Case {
        std::string output;
        std::string message;
    };
    // One case for each rule: absolute path, .als extension, no leading dot, same folder as the
    // set, and no file of that name yet. The last case uses the set itself, which must not be
    // overwritten by its own copy.
    const std::vector<Case> cases = {
        {"Copy.als", "must be an absolute path, not Copy.als"},
        {b.path("Copy.txt").toStdString(), "must be a .als file name"},
        {b.path(".hidden.als").toStdString(), "must be a .als file name"},
        {QDir(elsewhere.path()).filePath("Copy.als").toStdString(),
         "must be in the set's folder " + b.dir.path().toStdString()},
        {set, "names an existing file: " + set},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(b.failure("inject_melko_als", {{"als_path", set}, {"output", c.output}}),
                  "Invalid parameter 'output': " + c.message);
        // A dry run applies the same rules, so a preview cannot promise an output that the real
        // run would refuse.
        EXPECT_EQ(b.failure("inject_melko_als", {{"als_path", set}, {"output", c.output}, {"dry_run", true}}),
                  "Invalid parameter 'output': " + c.message);
    }
    // The refused calls above have left no file behind. The accepted name below is then used as
    // given, without numbering.
    EXPECT_EQ(b.files(), before);
    const std::string text =
        b.call("inject_melko_als", {{"als_path", set}, {"output", b.path("Chosen.als").toStdString()}});
    EXPECT_NE(text.find("Written: " + b.path("Chosen.als").toStdString()), std::string::npos) << text;
}

// Only the exact error code SAVE_UNSUPPORTED leads to the keystroke. The blocks go through what
// can follow: it works, it is not permitted, Live is not running, the script fails, there is no
// runner, or nothing reaches the disk.
TEST(ALSTools, SaveFallsBackToTheKeystrokeOnlyWhenLiveCannotSave) {
    ScopedClock clock(std::make_shared<ScaledClock>(4));
    const fakelive::Fault unsupported{.error = fakelive::CommandError("SAVE_UNSUPPORTED", "cannot save")};
    // The keys that save in Live: Command on macOS, Control here.
#ifdef Q_OS_MACOS
    const std::string keys = "Cmd+S";
#else
    const std::string keys = "Ctrl+S";
#endif
    // Every failure the model is told, to pass on to the user.
    QStringList told;
    // Has the same job as Bench::failure but also collects the text, so the check at the end
    // covers the messages of these blocks together.
    const auto failure = [&told](Bench& b) {
        const std::string text = b.failure("save_project_copy");
        told << QString::fromStdString(text);
        return text;
    };
    // Begins with a full stop because it continues the sentence that quotes the script's answer.
    const std::string manual = ". Ask the user to save manually (" + keys +
                               ") in Ableton, then retry with als_path from get_song_file_path to skip the auto-save.";
    {
        SCOPED_TRACE("keystroke saves");
        Bench b;
        b.live.setFault("save_song", unsupported);
        // Success needs more than the script's "OK": the tool looks for a change of the file,
        // which the scripted runner makes before it answers.
        EXPECT_NO_THROW(b.call("save_project_copy"));
        // The whole list is compared, so the script has run exactly once and no other script has
        // run.
        EXPECT_EQ(b.scripts->scripts(), std::vector<std::string>{ALSTools::saveScript});
    }
    {
        SCOPED_TRACE("another letter case is another error");
        Bench b;
        // The same words in lower case do not match the code. The error goes to the caller
        // unchanged and no key is pressed.
        b.live.setFault("save_song", fakelive::Fault{.error = fakelive::CommandError("save_unsupported", "no")});
        EXPECT_EQ(failure(b), "[save_unsupported] no");
        EXPECT_TRUE(b.scripts->scripts().empty());
    }
    {
        SCOPED_TRACE("no Accessibility permission");
        Bench b;
        // Permission is looked at before the script runs, so the script list stays empty and the
        // user is prompted once.
        b.accessibility->setTrusted(false);
        b.live.setFault("save_song", unsupported);
#ifdef Q_OS_MACOS
        // Only the beginning is compared on macOS; the other platforms compare the full text.
        EXPECT_EQ(failure(b).rfind("Could not save the Ableton project: this Ableton Live version "
                                   "cannot save via its API, and the Cmd+S fallback needs the macOS "
                                   "Accessibility permission.",
                                   0),
                  0u);
#else
        EXPECT_EQ(failure(b),
                  "Could not save the Ableton project: this Ableton Live version cannot save via its API, and Melko "
                  "is not allowed to press Ctrl+S in Live. Ask the user to save manually (Ctrl+S) and retry with "
                  "als_path from get_song_file_path to skip the auto-save.");
#endif
        EXPECT_EQ(b.accessibility->prompts(), 1);
        EXPECT_TRUE(b.scripts->scripts().empty());
    }
    {
        SCOPED_TRACE("Live not running");
        Bench b;
        // This answer of the script is singled out and becomes the general error for a Live that
        // is not running, without the advice to save by hand.
        b.scriptOutput = "NOT_RUNNING";
        b.live.setFault("save_song", unsupported);
        EXPECT_EQ(failure(b), ToolError::abletonNotRunning().what());
    }
    {
        SCOPED_TRACE("the script fails");
        Bench b;
        // An answer that is neither "OK" nor "NOT_RUNNING" counts as a failed script and is quoted
        // in the message.
        b.scriptOutput = "something else";
        b.live.setFault("save_song", unsupported);
        EXPECT_EQ(failure(b),
                  "Could not save the Ableton project: the " + keys + " fallback failed (something else)" + manual);
    }
    {
        SCOPED_TRACE("no script can press the keys on this platform");
        Bench b;
        // Replaced after registration, which works because the tools read the runner from the
        // registry's context when they are called.
        b.registry->context().scriptRunner = std::make_shared<UnavailableScriptRunner>();
        b.live.setFault("save_song", unsupported);
        EXPECT_EQ(failure(b), "Could not save the Ableton project: this Ableton Live version cannot save via its API, "
                              "and Melko does not press keys in Live's window on this platform. Ask the user to save "
                              "manually (" +
                                  keys + ") and retry with als_path from get_song_file_path to skip the auto-save.");
    }
    {
        SCOPED_TRACE("the keystroke reached Live but nothing was written");
        Bench b;
        // The script still answers "OK", so the only sign of trouble is that the file does not
        // change. The tool gives up when the time limit has passed on the scaled clock.
        b.keystrokeSaves = false;
        b.live.setFault("save_song", unsupported);
        EXPECT_EQ(failure(b),
                  "Could not save the Ableton project: sent " + keys +
                      " to Ableton but Song.als did not change on disk within 8 seconds. A dialog may be open in "
                      "Live, or the project may already be saved. Confirm the project is saved, then retry with "
                      "als_path from get_song_file_path to skip the auto-save.");
    }
#ifndef Q_OS_MACOS
    // Away from macOS no collected message may use words that make sense only there, such as the
    // name of its Command key.
    EXPECT_EQ(test::macOSOnlyWordsIn(told), QStringList());
#endif
}

// Live's reply to save_song is not taken as proof. The tool waits for the file to change, so that
// it does not build a copy from a set that lacks the latest changes.
TEST(ALSTools, ASaveThatLiveReportsMustReachTheDisk) {
    ScopedClock clock(std::make_shared<ScaledClock>(4));
    {
        SCOPED_TRACE("never written");
        Bench b;
        // Live answers that it saved but leaves the file alone, so the wait runs to its limit and
        // inject stops before it writes a copy.
        b.live.set().save.write = fakelive::SaveBehaviour::Write::never;
        const std::string before = readAll(b.setPath);
        EXPECT_EQ(b.failure("inject_melko_als"),
                  "Could not save the Ableton project: sent save_song to Ableton but Song.als did not change on disk "
                  "within 8 seconds. A dialog may be open in Live, or the project may already be saved. Confirm the "
                  "project is saved, then retry with als_path from get_song_file_path to skip the auto-save.");
        EXPECT_FALSE(QFileInfo::exists(b.path("Song - with melko.als"))) << "no copy without the changes";
        EXPECT_EQ(readAll(b.setPath), before);
    }
    {
        SCOPED_TRACE("written late");
        Bench b;
        b.live.set().save.write = fakelive::SaveBehaviour::Write::late;
        // The write comes after the reply, by far less than the limit of 8 seconds (about 2 real
        // seconds here), so the same wait ends in success.
        b.live.set().save.delay = std::chrono::milliseconds(150);
        EXPECT_NE(b.call("inject_melko_als").find("Written:"), std::string::npos);
    }
}

// The tool backs up the set, lets Live save over it, takes the saved content into a new copy and
// puts the old content back. Afterwards the set and the backup hold the original and the copy
// holds Live's save.
TEST(ALSTools, SaveProjectCopyKeepsTheSetAndWritesABackupAndTheFixedCopy) {
    ScopedClock clock(std::make_shared<ScaledClock>(4));
    Bench b;
    const std::string original = readAll(b.setPath);
    // Gives Live's save content of its own. If it equalled the original, the checks below could
    // not tell a restored set from one that was left as saved.
    b.live.set().save.content = savedState();
    // The suffix is cleaned for use in a file name: outer spaces and full stops go, and "/" and
    // ":" become "-", so "  eq/fix: kick.. " ends up as "eq-fix- kick".
    const Json result = Json::parse(b.call("save_project_copy", {{"suffix", "  eq/fix: kick.. "}}));
    EXPECT_EQ(result["status"], "ok");
    EXPECT_EQ(result["original_path"], b.setPath.toStdString());
    EXPECT_EQ(result["copy_path"], b.path("Song - eq-fix- kick.als").toStdString());
    // The rest of the backup's name varies from run to run, so it is taken from the answer and
    // only its fixed beginning is checked.
    const QString backup = QString::fromStdString(result["pre_melko_backup"].get<std::string>());
    EXPECT_TRUE(QFileInfo(backup).fileName().startsWith("Song - pre-melko ")) << backup.toStdString();
    EXPECT_EQ(result["message"], "Fixes saved to: Song - eq-fix- kick.als\nPre-melko backup: " +
                                     QFileInfo(backup).fileName().toStdString() + "\nOriginal project unchanged.");
    EXPECT_EQ(readAll(b.setPath), original) << "the set's file is back as it was";
    EXPECT_EQ(readAll(backup), original);
    EXPECT_EQ(readAll(b.path("Song - eq-fix- kick.als")), savedState());
    for (const QString& name : b.files()) EXPECT_FALSE(name.contains(".melko-tmp-")) << name.toStdString();

    // Taken names are numbered; no suffix gives "melko copy".
    const Json second = Json::parse(b.call("save_project_copy", {{"suffix", "eq/fix: kick"}}));
    // The cleaned suffix is the same as in the first run, so that name is taken and " 2" goes in
    // before the extension.
    EXPECT_EQ(second["copy_path"], b.path("Song - eq-fix- kick 2.als").toStdString());
    // Nothing is left of " .. " once spaces and full stops are stripped, so the default suffix is
    // used.
    EXPECT_EQ(Json::parse(b.call("save_project_copy", {{"suffix", " .. "}}))["copy_path"],
              b.path("Song - melko copy.als").toStdString());
}

// BUSY is not the code that allows the keystroke, so it is passed on as it is. The backup is made
// before the save is requested, which is why it remains.
TEST(ALSTools, AFailedSaveLeavesOnlyTheBackup) {
    Bench b;
    b.live.setFault("save_song", fakelive::Fault{.error = fakelive::CommandError("BUSY", "Live is busy")});
    EXPECT_EQ(b.failure("save_project_copy"), "[BUSY] Live is busy");
    expectOnlyTheBackupBeside(b);
}

// A project folder that links its set elsewhere: the link stays a link, the file it
// links to is what Live saves and what is put back, and the copy holds that save.
TEST(ALSTools, SaveProjectCopyOnALinkedSetKeepsTheLinkAndItsTarget) {
    ScopedClock clock(std::make_shared<ScaledClock>(4));
    Bench b;
    QTemporaryDir elsewhere;
    const QString target = QDir(elsewhere.path()).filePath("Real Song.als");
    // Moves the bench's set away and puts a symbolic link under its old name, so Live still
    // reports the path of the link.
    ASSERT_TRUE(QFile::rename(b.setPath, target));
    ASSERT_TRUE(QFile::link(target, b.setPath));
    const std::string original = readAll(target);
    b.live.set().save.content = savedState();
    const Json result = Json::parse(b.call("save_project_copy"));
    EXPECT_EQ(result["status"], "ok");
    // Putting the old content back by renaming a file over the set's path would replace the link
    // with a plain file.
    EXPECT_TRUE(QFileInfo(b.setPath).isSymLink());
    EXPECT_EQ(QFileInfo(b.setPath).symLinkTarget(), target);
    EXPECT_EQ(readAll(target), original) << "the linked file is back as it was";
    // The copy goes beside the link, where the user has the project, and not beside the file it
    // points to. It is a file of its own, as the next check shows.
    EXPECT_EQ(result["copy_path"], b.path("Song - melko copy.als").toStdString());
    EXPECT_FALSE(QFileInfo(b.path("Song - melko copy.als")).isSymLink());
    EXPECT_EQ(readAll(b.path("Song - melko copy.als")), savedState());
    EXPECT_EQ(readAll(QString::fromStdString(result["pre_melko_backup"].get<std::string>())), original);
    EXPECT_EQ(hiddenCopies(b.files()), QStringList());
    // Work files could have been made in either folder, the link's or the target's, so both are
    // searched.
    EXPECT_EQ(hiddenCopies(QDir(elsewhere.path()).entryList(QDir::Files | QDir::Hidden)), QStringList());
}

// A set with another name (a snapshot made with cp -al): Live's save goes into the
// one file both names share, and the put-back goes into that file too, so both read
// as before and stay one file.
TEST(ALSTools, SaveProjectCopyOnAHardLinkedSetKeepsEveryName) {
    ScopedClock clock(std::make_shared<ScaledClock>(4));
    Bench b;
    QTemporaryDir snapshots;
    const QString snapshot = QDir(snapshots.path()).filePath("Song.als");
    // A hard link needs both names on one filesystem; both folders are made under the default
    // temporary path.
    ASSERT_EQ(::link(QFile::encodeName(b.setPath).constData(), QFile::encodeName(snapshot).constData()), 0);
    const std::string original = readAll(b.setPath);
    b.live.set().save.content = savedState();
    const Json result = Json::parse(b.call("save_project_copy"));
    EXPECT_EQ(result["status"], "ok");
    EXPECT_TRUE(result["message"].get<std::string>().ends_with("\nOriginal project unchanged."));
    EXPECT_EQ(readAll(b.setPath), original);
    // Live's save changed the content under both names. A put-back that swapped in a new file
    // under the set's name would leave Live's save here.
    EXPECT_EQ(readAll(snapshot), original) << "the other name holds the set as it was";
    struct stat set {};
    struct stat other {};
    ASSERT_EQ(::stat(QFile::encodeName(b.setPath).constData(), &set), 0);
    ASSERT_EQ(::stat(QFile::encodeName(snapshot).constData(), &other), 0);
    // Equal content could also come from two separate files; the same inode number shows that the
    // two names still share one.
    EXPECT_EQ(set.st_ino, other.st_ino) << "still one file";
    // Two names and no more: no hidden hard link to the set is left behind.
    EXPECT_EQ(set.st_nlink, 2u);
    EXPECT_EQ(readAll(QString::fromStdString(result["copy_path"].get<std::string>())), savedState());
    EXPECT_EQ(hiddenCopies(b.files()), QStringList());
}

// Live said it saved, but what it left is no whole Live Set: the save failed, the
// set is back as it was, and nothing is copied.
TEST(ALSTools, ASaveThatLeftNoWholeSetFailsAndCopiesNothing) {
    ScopedClock clock(std::make_shared<ScaledClock>(4));
    // One valid save is made once, and the truncated case is cut from it, so that case differs
    // from a good save only in its missing second half.
    const std::string whole = savedState();
    struct Case {
        const char* what;
        std::string bytes;
        const char* reason;
    };
    // Each case fails a different check: no bytes at all, a gzip stream that ends too early, and a
    // complete gzip file whose XML is not a Live Set. The reason must appear in the message.
    const Case cases[] = {
        {"empty", "", "is empty"},
        {"cut short", whole.substr(0, whole.size() / 2), "truncated"},
        {"not a set", liveset::gzip("<Other/>"), "not a Live Set"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bench b;
        const std::string original = readAll(b.setPath);
        b.live.set().save.content = c.bytes;
        const std::string said = b.failure("save_project_copy");
        EXPECT_TRUE(said.starts_with("Could not save the Ableton project: Live's save left Song.als unreadable ("))
            << said;
        EXPECT_NE(said.find(c.reason), std::string::npos) << said;
        EXPECT_NE(said.find("It is back as it was, and no copy was made."), std::string::npos) << said;
        EXPECT_EQ(readAll(b.setPath), original);
        // The backup stays although the set was restored, and neither a visible nor a hidden copy
        // is left.
        expectOnlyTheBackupBeside(b);
    }
}

// On a full disk: a backup that cannot be written says so and changes nothing; a
// save Live could not write (it failed, or it left an empty set and said it saved)
// is a failed save that points at the disk, and the set is back byte for byte.
TEST(ALSTools, SaveProjectCopyOnAFullDiskSaysSoAndKeepsTheSet) {
    test::SmallDisk disk;
    // Where the small disk cannot be set up the test ends here and passes without checking
    // anything.
    if (!disk.ready()) return;
    ScopedClock clock(std::make_shared<ScaledClock>(4));
    {
        SCOPED_TRACE("the backup");
        // The bench's folder goes under test::home() so that filling the small disk affects it.
        Bench b(true, test::home());
        const QStringList before = b.files();
        const std::string original = readAll(b.setPath);
        // Filled only after the bench has written its set and the original has been read. Room is
        // made again before the checks and before the next bench is built.
        disk.fill();
        const std::string said = b.failure("save_project_copy");
        disk.free();
        EXPECT_TRUE(said.starts_with("could not copy " + b.setPath.toStdString() + " to ")) << said;
        // The wording about a full disk is checked only where a real filesystem reports it. The
        // rest of the message must hold in either case.
        if (disk.isFilesystem()) {
            EXPECT_NE(said.find(": the disk is full; "), std::string::npos) << said;
        }
        EXPECT_TRUE(said.ends_with("; the set is as it was, and nothing was saved")) << said;
        EXPECT_EQ(b.files(), before);
        EXPECT_EQ(readAll(b.setPath), original);
        // The backup is the first step, and without it Live is not asked to save, so the set was
        // not at risk.
        EXPECT_EQ(b.live.receivedCount("save_song"), 0);
    }
    // Live writes the set in place: a save no larger than the set fits in the room its
    // own truncation makes, so the failing one is larger.
    struct Case {
        const char* what;
        std::string content;  // what Live writes
        std::string said;     // its beginning, where the full disk is the filesystem's
        const char* disk;     // how it points at the disk
    };
    const Case cases[] = {
        {"Live's save fails", liveset::gzip(liveset::liveSetXml(liveset::largeSet(4, 1 << 20))),
         "[SAVE_FAILED] Could not save Song.als: ", "No space left on device"},
        {"Live's save leaves an empty set", std::string(),
         "Could not save the Ableton project: Live's save left Song.als unreadable (", "make room on the disk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bench b(true, test::home());
        const std::string original = readAll(b.setPath);
        b.live.set().save.content = c.content;
        // Runs just before Live writes, by which time the backup has been made. Filling the disk
        // earlier would fail the backup instead, which is the case above.
        b.live.set().save.beforeWrite = [&disk] { disk.fill(); };
        const std::string said = b.failure("save_project_copy");
        disk.free();
        // rfind with position 0 can match only at the start, so this tests the beginning of the
        // message.
        EXPECT_EQ(said.rfind(c.said, 0), 0u) << said;
        if (disk.isFilesystem()) {
            EXPECT_NE(said.find(c.disk), std::string::npos) << said;
        }
        // The old content has to go back while the disk is still full, since the tool finishes
        // before room is made.
        EXPECT_EQ(readAll(b.setPath), original);
        expectOnlyTheBackupBeside(b);
    }
    // Live's save fits in the room its truncation makes, the fixed copy then does not:
    // the copy's failure says the set is back and where its content from before is.
    if (disk.isFilesystem()) {
        SCOPED_TRACE("the fixed copy");
        Bench b(true, test::home());
        const std::string original = readAll(b.setPath);
        liveset::GenSet smaller = liveset::sampleSet();
        smaller.tracks[0].name = "D";
        // Live's save has to succeed this time, so its content is kept small enough for the room
        // that the old set gives up. The separate copy needs more room, which the full disk does
        // not have.
        b.live.set().save.content = liveset::gzip(liveset::liveSetXml(smaller));
        b.live.set().save.beforeWrite = [&disk] { disk.fill(); };
        const std::string said = b.failure("save_project_copy");
        disk.free();
        EXPECT_TRUE(said.starts_with("could not copy ")) << said;
        // The message is compared up to the fixed part of the backup's name, so it must give the
        // full path of the file that holds the earlier content.
        EXPECT_NE(said.find(": the disk is full; the set is back as it was (its content from before the save is in " +
                            b.dir.path().toStdString() + "/Song - pre-melko "),
                  std::string::npos)
            << said;
        EXPECT_EQ(readAll(b.setPath), original);
        expectOnlyTheBackupBeside(b);
    }
}

// What a run whose process died left beside the set goes with the next run; what a
// living run holds, and another set's hidden copies, stay.
TEST(ALSTools, SaveProjectCopyRemovesWhatAnEndedRunLeft) {
    ScopedClock clock(std::make_shared<ScaledClock>(4));
    Bench b;
    // Hidden names consist of a dot, the name of the file they belong to, a marker and a unique
    // ending. This one and the next belong to the set and to its default copy and are held by
    // nobody, so the run removes them.
    writeAll(b.path(".Song.als.melko-tmp-0B8F4A2E-6C1D-4E7B-9A3F-2D5C8E1B7A40"), "an earlier run's copy");
    writeAll(b.path(".Song - melko copy.als.melko-part-x7Yq2Z"), "half a copy");
    writeAll(b.path(".Other.als.melko-tmp-5E2A9C14-3B7D-4F8E-A1C6-9D0B2E7F4A31"), "another set's copy");
    const QString held = b.path(".Song.als.melko-tmp-D41C7B2A-8E5F-4A9C-B3D6-1F0E2C8A7B59");
    writeAll(held, "a living run's copy");
    // The lock is what marks a run as living. flock belongs to the open file description, so the
    // tool's own attempt on a new descriptor is refused even within this process. A read-only
    // descriptor is enough for it.
    const int fd = ::open(QFile::encodeName(held).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    b.live.set().save.content = savedState();
    EXPECT_EQ(Json::parse(b.call("save_project_copy"))["status"], "ok");
    ::close(fd);
    // Written in the sorted order of files(). The first entry belongs to another set and the
    // second was still locked during the run.
    EXPECT_EQ(hiddenCopies(b.files()), (QStringList{".Other.als.melko-tmp-5E2A9C14-3B7D-4F8E-A1C6-9D0B2E7F4A31",
                                                    ".Song.als.melko-tmp-D41C7B2A-8E5F-4A9C-B3D6-1F0E2C8A7B59"}));
}

// Runs at the same time on one set take turns: none copies the set while another's
// save is in it, so the set ends as it began and each run has its own copy.
TEST(ALSTools, SaveProjectCopiesAtOnceKeepTheSet) {
    ScopedClock clock(std::make_shared<ScaledClock>(4));
    Bench b;
    const std::string original = readAll(b.setPath);
    b.live.set().save.content = savedState();
    std::vector<QCoro::Task<std::string>> runs;
    // The six calls are started before one is waited for, so they overlap and have to queue for
    // the set.
    for (int i = 0; i < 6; ++i) runs.push_back(b.registry->execute("save_project_copy", Json::object()));
    std::set<std::string> copies;
    for (auto& run : runs) copies.insert(Json::parse(test::run(std::move(run)))["copy_path"].get<std::string>());
    // A set drops duplicates, so six entries mean that no two runs were given the same copy name.
    EXPECT_EQ(copies.size(), 6u);
    // A run that copied too early would hold the original here, and one that took a backup during
    // another's save would restore the wrong content, which the next check would show.
    for (const std::string& copy : copies) EXPECT_EQ(readAll(QString::fromStdString(copy)), savedState()) << copy;
    EXPECT_EQ(readAll(b.setPath), original);
    EXPECT_EQ(hiddenCopies(b.files()), QStringList());
}

TEST(ALSTools, RunSetwrightReportsExitStatusOutputAndTimeOut) {
    QTemporaryDir dir;
    // Small shell scripts take the place of setwright, so that output, exit code and duration can
    // be chosen exactly.
    auto script = [&](const QString& name, const QString& body) {
        return test::writeShellScript(QDir(dir.path()).filePath(name), body);
    };
    // Calls runSetwright with a context that holds only the locator, and turns an exception into
    // text with a prefix, so results and failures are compared in the same way.
    auto run = [](std::optional<QString> program, std::vector<std::string> args = {"inspect", "/x.als"}) {
        ToolContext context;
        context.locateSetwright = [program] { return program; };
        auto shared = std::make_shared<const ToolContext>(context);
        try {
            return test::run(ALSTools::runSetwright(shared, std::move(args)));
        } catch (const std::exception& e) {
            return std::string("throws: ") + e.what();
        }
    };
    EXPECT_EQ(run(std::nullopt), "throws: Invalid parameter 'setwright': setwright binary not found: Melko's "
                                 "installation is damaged. Reinstall Melko.");
    // The script prints each argument followed by a bar, which shows that the arguments arrive
    // separate and unchanged.
    EXPECT_EQ(run(script("args", "printf '%s|' \"$@\"")), "inspect|/x.als|");
    // A program that prints nothing on standard output still has its error text returned.
    EXPECT_EQ(run(script("stderr", "echo only on stderr >&2")), "only on stderr");
    // Blank lines and spaces around the output are stripped before it is returned.
    EXPECT_EQ(run(script("blank", "printf '\\n\\n  text  \\n\\n'")), "text");
    EXPECT_EQ(run(script("fail", "echo one line; exit 2")), "throws: Invalid parameter 'setwright': setwright failed "
                                                            "(exit 2)\none line");
    // With no output the message ends after the exit code, without the line break that the case
    // above has.
    EXPECT_EQ(run(script("silent", "exit 3")), "throws: Invalid parameter 'setwright': setwright failed (exit 3)");
    // Octal 351 is the byte E9, which is "é" in Latin-1 but an unfinished sequence in UTF-8.
    // Output that is not valid UTF-8 becomes empty text.
    EXPECT_EQ(run(script("latin1", "printf 'caf\\351'")), "");
    // Both streams come back in the order in which they were written, which reading two separate
    // pipes could not promise.
    EXPECT_EQ(run(script("both", "echo out; echo err >&2; echo out2")), "out\nerr\nout2");
    {
        // The sleep lasts 60 real seconds, so the limit of 120 is reached only because the clock
        // runs faster: at a factor of 1000 it comes after about 0.12 real seconds.
        ScopedClock clock(std::make_shared<ScaledClock>(1000));
        // exec replaces the shell with sleep, so ending the started process ends the sleep itself
        // and leaves no child running.
        EXPECT_EQ(run(script("hang", "exec sleep 60")),
                  "throws: Invalid parameter 'setwright': setwright timed out after 120 seconds");
    }
    // A program that cannot be started must also end in an exception; its wording is left open.
    EXPECT_EQ(run(QDir(dir.path()).filePath("gone")).rfind("throws: ", 0), 0u);
}

TEST(ALSTools, CurrentALSPathSendsNoParameters) {
    Bench b;
    EXPECT_EQ(test::run(ALSTools::currentALSPath(b.client)), b.setPath.toStdString());
    ASSERT_EQ(b.live.receivedCount("get_song_file_path"), 1);
    // The request has no params member at all, which is different from an empty object. back() is
    // the right request because nothing was sent after it.
    EXPECT_FALSE(b.live.received().back().params.has_value());
}

TEST(ALSTools, OutputPathIsTheFirstWrittenLineWithAPath) {
    // The first "Written:" has only spaces after it and is skipped. The second is indented and
    // ends in a space, both of which are trimmed, while the space inside the path stays. The third
    // is no longer looked at.
    EXPECT_EQ(ALSTools::parseOutputPath("Injected\nWritten:   \n\t Written: /a b.als \nWritten: /c.als"), "/a b.als");
    EXPECT_EQ(ALSTools::parseOutputPath("Nothing to do."), std::nullopt);
    // In the text a backslash and "n" stand for a line break, and a backslash before a parenthesis
    // is dropped. Without this decoding a file with such a name would not be found.
    EXPECT_EQ(ALSTools::parseOutputPath("Written: /a/Mix\\nFinal \\(2\\).als\nWritten: /other"),
              "/a/Mix\nFinal (2).als");
    EXPECT_EQ(ALSTools::parseOutputPath(""), std::nullopt);
}

TEST(ALSTools, SanitizedFilenameComponents) {
    const std::string longText(100, 'a');
    // Control characters are replaced one for one, so two line breaks give two dashes, while a run
    // of spaces, the ideographic U+3000 included, shrinks to one. Text that is absent or cleans to
    // nothing gives the fallback, and the length is cut to 80.
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {std::nullopt, "fallback"},
        {"   ", "fallback"},
        {" .. . ", "fallback"},
        {"a/b:c", "a-b-c"},
        {"a<b>c\"d\\e|f?g*h", "a-b-c-d-e-f-g-h"},
        {"tab\tand\n\nlines", "tab-and--lines"},
        {"many   spaces \u3000 here", "many spaces here"},
        {"ctl\x01x", "ctl-x"},
        {" .dots. ", "dots"},
        {longText, std::string(80, 'a')},
        {std::string(79, 'a') + " b", std::string(79, 'a')},
        {"Käse \u00e9t\u00e9", "Käse \u00e9t\u00e9"},
    };
    // For 79 letters followed by " b" the first pass cuts 81 characters to 80 and leaves a space
    // at the end; the second pass removes it, which gives the 79 letters expected.
    for (const auto& [text, want] : cases) {
        const std::string got = ALSTools::sanitizedFilenameComponent(text, "fallback");
        // A cut that leaves a space or a full stop at the end is cleaned by a second pass.
        EXPECT_EQ(ALSTools::sanitizedFilenameComponent(got, "fallback"), want) << text.value_or("(none)");
    }
}

TEST(ALSTools, UniqueFilePathsCountUpFromTwo) {
    QTemporaryDir dir;
    const QString wanted = QDir(dir.path()).filePath("Set - copy.als");
    EXPECT_EQ(ALSTools::uniqueFilePath(wanted), wanted);
    // Opening for writing creates an empty file, and the temporary QFile closes it at the end of
    // the statement. Existence is all that counts here.
    QFile(wanted).open(QIODevice::WriteOnly);
    EXPECT_EQ(ALSTools::uniqueFilePath(wanted), QDir(dir.path()).filePath("Set - copy 2.als"));
    QFile(QDir(dir.path()).filePath("Set - copy 2.als")).open(QIODevice::WriteOnly);
    // With the plain name and number 2 taken, the search goes on to 3. The number stands between
    // the stem and the extension.
    EXPECT_EQ(ALSTools::uniqueFilePath(wanted), QDir(dir.path()).filePath("Set - copy 3.als"));
    const QString bare = QDir(dir.path()).filePath("Bare");
    // Without an extension the number goes at the end of the name.
    QFile(bare).open(QIODevice::WriteOnly);
    EXPECT_EQ(ALSTools::uniqueFilePath(bare), QDir(dir.path()).filePath("Bare 2"));
}

TEST(SetwrightLocator, TheBundlesCopyFirstThenBesideTheExecutableThenShare) {
    struct Case {
        const char* executable;
        QStringList candidates;
    };
    // An executable in a bundle's Contents/MacOS folder gets the Resources candidate as well, so
    // three paths instead of two. The last path is the sibling share folder, and "./../bin" is
    // resolved before the paths are built.
    const Case cases[] = {
        {"/Applications/Melko.app/Contents/MacOS/Melko",
         {"/Applications/Melko.app/Contents/Resources/setwright", "/Applications/Melko.app/Contents/MacOS/setwright",
          "/Applications/Melko.app/Contents/share/melko/setwright"}},
        {"/opt/melko/bin/Melko", {"/opt/melko/bin/setwright", "/opt/melko/share/melko/setwright"}},
        {"/opt/melko/bin/./../bin/Melko", {"/opt/melko/bin/setwright", "/opt/melko/share/melko/setwright"}},
    };
    for (const Case& c : cases) EXPECT_EQ(SetwrightLocator::candidates(c.executable), c.candidates) << c.executable;

    std::vector<QString> asked;
    auto only = [&asked](std::set<QString> executables) {
        return [&asked, executables](const QString& path) {
            asked.push_back(path);
            return executables.count(path) > 0;
        };
    };
    const QString bundled = "/Applications/Melko.app/Contents/MacOS/Melko";
    // Two candidates exist and the earlier one wins.
    EXPECT_EQ(SetwrightLocator::find(only({"/Applications/Melko.app/Contents/Resources/setwright",
                                           "/Applications/Melko.app/Contents/MacOS/setwright"}),
                                     bundled),
              QString("/Applications/Melko.app/Contents/Resources/setwright"));
    EXPECT_EQ(SetwrightLocator::find(only({"/opt/melko/share/melko/setwright"}), QString("/opt/melko/bin/Melko")),
              QString("/opt/melko/share/melko/setwright"));
    // The searches above have recorded their questions too, so the list is emptied before the
    // count.
    asked.clear();
    EXPECT_EQ(SetwrightLocator::find(only({}), bundled), std::nullopt);
    EXPECT_EQ(asked.size(), 3u) << "every candidate is tested once";
    // Without a path of the executable there are no candidates to build, so nothing is found,
    // whatever the check would accept.
    EXPECT_EQ(SetwrightLocator::find(only({"/r/setwright"}), std::nullopt), std::nullopt);

    QTemporaryDir dir;
    const QString plain = QDir(dir.path()).filePath("setwright");
    QFile(plain).open(QIODevice::WriteOnly);
    EXPECT_FALSE(SetwrightLocator::isExecutableFile(plain)) << "a file without execute permission never qualifies";
    // A folder usually has execute permission, which there means it may be entered, so the check
    // must also ask for a regular file.
    EXPECT_FALSE(SetwrightLocator::isExecutableFile(dir.path()));
    EXPECT_TRUE(SetwrightLocator::isExecutableFile(test::binary("setwright")));
}

TEST(ALSProjectCopyNaming, IdentityOfInjectedCopies) {
    const std::string S = "My Song";
    const std::string P = " - with melko";
    // The marker of a numbered copy: the plain one plus the space that comes before the number.
    const std::string M = " - with melko ";
    using Identity = std::optional<ALSInjectedProjectIdentity>;
    // Markers are read from the end of the name and their numbers added: "2" then "3" gives 5, and
    // a plain marker counts as 1. A written number must be 2 to 999999; zeros or a plus in front
    // are allowed. At 1000000 the reading stops and that part stays in the base name, though a sum
    // may reach it. The letter case must match and the base must not be empty.
    const std::vector<std::pair<std::string, Identity>> cases = {
        {S, std::nullopt},
        {S + P, ALSInjectedProjectIdentity{S, 1}},
        {S + P + P, ALSInjectedProjectIdentity{S, 2}},
        {S + M + "3", ALSInjectedProjectIdentity{S, 3}},
        {S + M + "3" + P, ALSInjectedProjectIdentity{S, 4}},
        {S + M + "2" + M + "3", ALSInjectedProjectIdentity{S, 5}},
        {S + M + "05", ALSInjectedProjectIdentity{S, 5}},
        {S + M + "+4", ALSInjectedProjectIdentity{S, 4}},
        {S + M + "1", std::nullopt},
        {S + M + "-3", std::nullopt},
        {S + M + "2 copy", std::nullopt},
        {P, std::nullopt},
        {M + "3", std::nullopt},
        {S + M + "1000000" + M + "5", ALSInjectedProjectIdentity{S + M + "1000000", 5}},
        {S + M + "999999" + P, ALSInjectedProjectIdentity{S, 1000000}},
        {S + " - with Melko", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [stem, identity] : cases) EXPECT_EQ(ALSProjectCopyNaming::identity(stem), identity) << stem;
    EXPECT_EQ(ALSProjectCopyNaming::nextInjectedStem("Song"), "Song - with melko");
    // The plain marker is generation 1, so the next name has the number 2 in a single marker
    // instead of a second marker.
    EXPECT_EQ(ALSProjectCopyNaming::nextInjectedStem("Song - with melko"), "Song - with melko 2");
}
