// The Live Set file tools through execute() against fake-live and the real setwright
// on a generated set in a temporary folder; the runner, the save with its keystroke
// fallback, and the file-name helpers.

#include <memory>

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
#include "common/TestSupport.h"

using namespace melko;

namespace {

std::string readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
}

void writeAll(const QString& path, const std::string& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

// fake-live with its set's file in a temporary folder, the family registered alone.
struct Bench {
    QTemporaryDir dir;
    fakelive::FakeLive live;
    std::shared_ptr<AbletonClient> client;
    std::shared_ptr<ScriptedScriptRunner> scripts;
    std::shared_ptr<ScriptedAccessibilityPermission> accessibility =
        std::make_shared<ScriptedAccessibilityPermission>(true);
    std::shared_ptr<ScriptedFileOpener> opener = std::make_shared<ScriptedFileOpener>();
    std::unique_ptr<ToolRegistry> registry;
    QString setPath;
    std::string scriptOutput = "OK";  // what the keystroke script answers
    bool keystrokeSaves = true;       // the keystroke makes Live write the file

    explicit Bench(bool analyzerLoadable = true) {
        setPath = QDir(dir.path()).filePath("Song.als");
        liveset::writeLiveSet(setPath.toStdString(), liveset::sampleSet());
        live.set().filePath = setPath.toStdString();
        if (analyzerLoadable) {
            live.addCommand("get_category_all_items", [](fakelive::FakeLive&, const Json& params) {
                Json items = Json::array();
                if (params.value("category", "") == "plugins")
                    items.push_back({{"name", "Melko"}, {"is_loadable", true}});
                return Json{{"items", items}};
            });
        }
        EXPECT_TRUE(live.listen());
        AbletonClientConfig config;
        config.ports = {live.port()};
        config.warmBrowserCache = false;  // the commands a test sees are its own
        client = std::make_shared<AbletonClient>(config);
        scripts = std::make_shared<ScriptedScriptRunner>([this](const std::string&) {
            if (keystrokeSaves) writeAll(setPath, fakelive::liveSetFileBytes(live.set()));
            return ScriptResult{true, {}, 0, scriptOutput, {}};
        });
        ToolContext context{.client = client, .version = "v1"};
        context.scriptRunner = scripts;
        context.accessibility = accessibility;
        context.fileOpener = opener;
        context.locateSetwright = [] { return std::optional<QString>(test::binary("setwright")); };
        registry = std::make_unique<ToolRegistry>(std::move(context));
        registerALSTools(*registry, registry->context());
    }
    ~Bench() { client->close(); }

    std::string call(const std::string& tool, Json args = Json::object()) {
        return test::run(registry->execute(tool, std::move(args)));
    }
    std::string failure(const std::string& tool, Json args = Json::object()) {
        try {
            call(tool, std::move(args));
        } catch (const std::exception& e) {
            return e.what();
        }
        return "(no failure)";
    }
    QStringList files() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }
    QString path(const QString& name) const { return QDir(dir.path()).filePath(name); }
};

}  // namespace

TEST(ALSTools, RegistersFourAdvancedToolsInOrder) {
    ToolRegistry registry(nullptr, "v1");
    registerALSTools(registry, registry.context());
    for (const char* name : {"get_song_file_path", "inspect_als", "inject_melko_als", "save_project_copy"}) {
        ASSERT_TRUE(registry.tools().count(name)) << name;
        EXPECT_EQ(registry.tools().at(name).category, "advanced");
        for (const auto& p : registry.tools().at(name).parameters) EXPECT_FALSE(p.required);
    }
    EXPECT_EQ(registry.tools().at("inject_melko_als").parameters.size(), 4u);
}

TEST(ALSTools, InspectReadsTheGivenOrTheOpenSetAsItLiesOnDisk) {
    Bench b;
    const Json path = Json::parse(b.call("get_song_file_path"));
    EXPECT_EQ(path["file_path"], b.setPath.toStdString());

    const std::string report = b.call("inspect_als");
    EXPECT_NE(report.find("File: Song.als (Ableton Live 12.0.5)\nTracks:\n"), std::string::npos) << report;
    EXPECT_NE(report.find("Audio \"Vox \\\"Lead\\\"\": has Melko"), std::string::npos);
    EXPECT_EQ(b.call("inspect_als", {{"als_path", ""}}), report);
    EXPECT_EQ(b.call("inspect_als", {{"als_path", b.setPath.toStdString()}}), report);
    EXPECT_EQ(b.live.receivedCount("save_song"), 0) << "inspect never saves";

    EXPECT_EQ(b.failure("inspect_als", {{"als_path", "Song.als"}}),
              "Invalid parameter 'als_path': must be an absolute path, not Song.als");
    EXPECT_EQ(b.failure("inspect_als", {{"als_path", "-rf"}}),
              "Invalid parameter 'als_path': must be an absolute path, not -rf");
    const std::string missing = b.failure("inspect_als", {{"als_path", b.path("Missing.als").toStdString()}});
    EXPECT_EQ(missing.rfind("Invalid parameter 'setwright': setwright failed (exit 1)\nsetwright inspect: ", 0), 0u)
        << missing;

    b.live.set().filePath.clear();
    EXPECT_EQ(b.failure("inspect_als"), "Invalid parameter 'als_path': Could not auto-detect ALS path: Unknown error");
    b.live.addCommand("get_song_file_path", [](fakelive::FakeLive&, const Json&) {
        return Json{{"file_path", ""}, {"error", "not saved"}};
    });
    EXPECT_EQ(b.failure("inspect_als"), "Invalid parameter 'als_path': Could not auto-detect ALS path: not saved");
}

TEST(ALSTools, InjectIntoAGivenSetNeverSavesAndWritesACopyBesideIt) {
    Bench b;
    const std::string text = b.call("inject_melko_als", {{"als_path", b.setPath.toStdString()}});
    EXPECT_NE(text.find("Injected Melko into 6 of 8 track(s)."), std::string::npos) << text;
    EXPECT_NE(text.find("Written: " + b.path("Song - with melko.als").toStdString()), std::string::npos);
    EXPECT_EQ(b.live.receivedCount("save_song"), 0);
    EXPECT_GE(b.live.receivedCount("get_category_all_items"), 1);
    EXPECT_TRUE(QFileInfo::exists(b.path("Song - with melko.als")));
    EXPECT_TRUE(b.opener->opened().empty());
}

TEST(ALSTools, InjectIntoTheOpenSetSavesItAfterThePluginCheckAndCanOpenTheCopy) {
    ScopedClock clock(std::make_shared<ScaledClock>(4));
    Bench b;
    const std::string text = b.call("inject_melko_als", {{"load", true}});
    ASSERT_EQ(b.live.receivedCount("save_song"), 1);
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

TEST(ALSTools, ABlockedAnalyzerStopsBeforeSavingOrWriting) {
    Bench b(false);
    const QStringList before = b.files();
    const Json result = Json::parse(b.call("inject_melko_als"));
    EXPECT_EQ(result["status"], "blocked");
    EXPECT_EQ(result["injected"], false);
    EXPECT_EQ(result["action_required"], "enable_melko_vst3");
    EXPECT_EQ(b.live.receivedCount("save_song"), 0);
    EXPECT_EQ(b.files(), before);
}

TEST(ALSTools, ADryRunOnlyPreviews) {
    Bench b(false);
    const QStringList before = b.files();
    const std::string text = b.call("inject_melko_als", {{"dry_run", true}, {"load", true}, {"output", ""}});
    EXPECT_NE(text.find("Dry run: nothing written."), std::string::npos) << text;
    EXPECT_EQ(b.live.receivedCount("get_category_all_items"), 0);
    EXPECT_EQ(b.live.receivedCount("save_song"), 0);
    EXPECT_TRUE(b.opener->opened().empty());
    EXPECT_EQ(b.files(), before);
}

TEST(ALSTools, AnOutputMustBeANewSetFileBesideTheSet) {
    Bench b;
    const std::string set = b.setPath.toStdString();
    QTemporaryDir elsewhere;
    const QStringList before = b.files();
    struct Case {
        std::string output;
        std::string message;
    };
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
        EXPECT_EQ(b.failure("inject_melko_als", {{"als_path", set}, {"output", c.output}, {"dry_run", true}}),
                  "Invalid parameter 'output': " + c.message);
    }
    EXPECT_EQ(b.files(), before);
    const std::string text =
        b.call("inject_melko_als", {{"als_path", set}, {"output", b.path("Chosen.als").toStdString()}});
    EXPECT_NE(text.find("Written: " + b.path("Chosen.als").toStdString()), std::string::npos) << text;
}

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
    const auto failure = [&told](Bench& b) {
        const std::string text = b.failure("save_project_copy");
        told << QString::fromStdString(text);
        return text;
    };
    const std::string manual = ". Ask the user to save manually (" + keys +
                               ") in Ableton, then retry with als_path from get_song_file_path to skip the auto-save.";
    {
        SCOPED_TRACE("keystroke saves");
        Bench b;
        b.live.setFault("save_song", unsupported);
        EXPECT_NO_THROW(b.call("save_project_copy"));
        EXPECT_EQ(b.scripts->scripts(), std::vector<std::string>{ALSTools::saveScript});
    }
    {
        SCOPED_TRACE("another letter case is another error");
        Bench b;
        b.live.setFault("save_song", fakelive::Fault{.error = fakelive::CommandError("save_unsupported", "no")});
        EXPECT_EQ(failure(b), "[save_unsupported] no");
        EXPECT_TRUE(b.scripts->scripts().empty());
    }
    {
        SCOPED_TRACE("no Accessibility permission");
        Bench b;
        b.accessibility->setTrusted(false);
        b.live.setFault("save_song", unsupported);
#ifdef Q_OS_MACOS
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
        b.scriptOutput = "NOT_RUNNING";
        b.live.setFault("save_song", unsupported);
        EXPECT_EQ(failure(b), ToolError::abletonNotRunning().what());
    }
    {
        SCOPED_TRACE("the script fails");
        Bench b;
        b.scriptOutput = "something else";
        b.live.setFault("save_song", unsupported);
        EXPECT_EQ(failure(b),
                  "Could not save the Ableton project: the " + keys + " fallback failed (something else)" + manual);
    }
    {
        SCOPED_TRACE("no script can press the keys on this platform");
        Bench b;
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
        b.keystrokeSaves = false;
        b.live.setFault("save_song", unsupported);
        EXPECT_EQ(failure(b),
                  "Could not save the Ableton project: sent " + keys +
                      " to Ableton but Song.als did not change on disk within 8 seconds. A dialog may be open in "
                      "Live, or the project may already be saved. Confirm the project is saved, then retry with "
                      "als_path from get_song_file_path to skip the auto-save.");
    }
#ifndef Q_OS_MACOS
    EXPECT_EQ(test::macOSOnlyWordsIn(told), QStringList());
#endif
}

TEST(ALSTools, ASaveThatLiveReportsMustReachTheDisk) {
    ScopedClock clock(std::make_shared<ScaledClock>(4));
    {
        SCOPED_TRACE("never written");
        Bench b;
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
        b.live.set().save.delay = std::chrono::milliseconds(150);
        EXPECT_NE(b.call("inject_melko_als").find("Written:"), std::string::npos);
    }
}

TEST(ALSTools, SaveProjectCopyKeepsTheSetAndWritesABackupAndTheFixedCopy) {
    ScopedClock clock(std::make_shared<ScaledClock>(4));
    Bench b;
    const std::string original = readAll(b.setPath);
    b.live.set().save.content = std::string("saved state");
    const Json result = Json::parse(b.call("save_project_copy", {{"suffix", "  eq/fix: kick.. "}}));
    EXPECT_EQ(result["status"], "ok");
    EXPECT_EQ(result["original_path"], b.setPath.toStdString());
    EXPECT_EQ(result["copy_path"], b.path("Song - eq-fix- kick.als").toStdString());
    const QString backup = QString::fromStdString(result["pre_melko_backup"].get<std::string>());
    EXPECT_TRUE(QFileInfo(backup).fileName().startsWith("Song - pre-melko ")) << backup.toStdString();
    EXPECT_EQ(result["message"], "Fixes saved to: Song - eq-fix- kick.als\nPre-melko backup: " +
                                     QFileInfo(backup).fileName().toStdString() + "\nOriginal project unchanged.");
    EXPECT_EQ(readAll(b.setPath), original) << "the set's file is back as it was";
    EXPECT_EQ(readAll(backup), original);
    EXPECT_EQ(readAll(b.path("Song - eq-fix- kick.als")), "saved state");
    for (const QString& name : b.files()) EXPECT_FALSE(name.contains(".melko-tmp-")) << name.toStdString();

    // Taken names are numbered; no suffix gives "melko copy".
    const Json second = Json::parse(b.call("save_project_copy", {{"suffix", "eq/fix: kick"}}));
    EXPECT_EQ(second["copy_path"], b.path("Song - eq-fix- kick 2.als").toStdString());
    EXPECT_EQ(Json::parse(b.call("save_project_copy", {{"suffix", " .. "}}))["copy_path"],
              b.path("Song - melko copy.als").toStdString());
}

TEST(ALSTools, AFailedSaveLeavesOnlyTheBackup) {
    Bench b;
    b.live.setFault("save_song", fakelive::Fault{.error = fakelive::CommandError("BUSY", "Live is busy")});
    EXPECT_EQ(b.failure("save_project_copy"), "[BUSY] Live is busy");
    QStringList names = b.files();
    names.removeAll("Song.als");
    ASSERT_EQ(names.size(), 1) << names.join(", ").toStdString();
    EXPECT_TRUE(names.front().startsWith("Song - pre-melko "));
}

TEST(ALSTools, RunSetwrightReportsExitStatusOutputAndTimeOut) {
    QTemporaryDir dir;
    auto script = [&](const QString& name, const QString& body) {
        return test::writeShellScript(QDir(dir.path()).filePath(name), body);
    };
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
    EXPECT_EQ(run(script("args", "printf '%s|' \"$@\"")), "inspect|/x.als|");
    EXPECT_EQ(run(script("stderr", "echo only on stderr >&2")), "only on stderr");
    EXPECT_EQ(run(script("blank", "printf '\\n\\n  text  \\n\\n'")), "text");
    EXPECT_EQ(run(script("fail", "echo one line; exit 2")), "throws: Invalid parameter 'setwright': setwright failed "
                                                            "(exit 2)\none line");
    EXPECT_EQ(run(script("silent", "exit 3")), "throws: Invalid parameter 'setwright': setwright failed (exit 3)");
    EXPECT_EQ(run(script("latin1", "printf 'caf\\351'")), "");
    EXPECT_EQ(run(script("both", "echo out; echo err >&2; echo out2")), "out\nerr\nout2");
    {
        ScopedClock clock(std::make_shared<ScaledClock>(1000));
        EXPECT_EQ(run(script("hang", "exec sleep 60")),
                  "throws: Invalid parameter 'setwright': setwright timed out after 120 seconds");
    }
    EXPECT_EQ(run(QDir(dir.path()).filePath("gone")).rfind("throws: ", 0), 0u);
}

TEST(ALSTools, CurrentALSPathSendsNoParameters) {
    Bench b;
    EXPECT_EQ(test::run(ALSTools::currentALSPath(b.client)), b.setPath.toStdString());
    ASSERT_EQ(b.live.receivedCount("get_song_file_path"), 1);
    EXPECT_FALSE(b.live.received().back().params.has_value());
}

TEST(ALSTools, OutputPathIsTheFirstWrittenLineWithAPath) {
    EXPECT_EQ(ALSTools::parseOutputPath("Injected\nWritten:   \n\t Written: /a b.als \nWritten: /c.als"), "/a b.als");
    EXPECT_EQ(ALSTools::parseOutputPath("Nothing to do."), std::nullopt);
    EXPECT_EQ(ALSTools::parseOutputPath(""), std::nullopt);
}

TEST(ALSTools, SanitizedFilenameComponents) {
    const std::string longText(100, 'a');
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
    QFile(wanted).open(QIODevice::WriteOnly);
    EXPECT_EQ(ALSTools::uniqueFilePath(wanted), QDir(dir.path()).filePath("Set - copy 2.als"));
    QFile(QDir(dir.path()).filePath("Set - copy 2.als")).open(QIODevice::WriteOnly);
    EXPECT_EQ(ALSTools::uniqueFilePath(wanted), QDir(dir.path()).filePath("Set - copy 3.als"));
    const QString bare = QDir(dir.path()).filePath("Bare");
    QFile(bare).open(QIODevice::WriteOnly);
    EXPECT_EQ(ALSTools::uniqueFilePath(bare), QDir(dir.path()).filePath("Bare 2"));
}

TEST(SetwrightLocator, TheBundlesCopyFirstThenBesideTheExecutableThenShare) {
    struct Case {
        const char* executable;
        QStringList candidates;
    };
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
    EXPECT_EQ(SetwrightLocator::find(only({"/Applications/Melko.app/Contents/Resources/setwright",
                                           "/Applications/Melko.app/Contents/MacOS/setwright"}),
                                     bundled),
              QString("/Applications/Melko.app/Contents/Resources/setwright"));
    EXPECT_EQ(SetwrightLocator::find(only({"/opt/melko/share/melko/setwright"}), QString("/opt/melko/bin/Melko")),
              QString("/opt/melko/share/melko/setwright"));
    asked.clear();
    EXPECT_EQ(SetwrightLocator::find(only({}), bundled), std::nullopt);
    EXPECT_EQ(asked.size(), 3u) << "every candidate is tested once";
    EXPECT_EQ(SetwrightLocator::find(only({"/r/setwright"}), std::nullopt), std::nullopt);

    QTemporaryDir dir;
    const QString plain = QDir(dir.path()).filePath("setwright");
    QFile(plain).open(QIODevice::WriteOnly);
    EXPECT_FALSE(SetwrightLocator::isExecutableFile(plain)) << "a file without execute permission never qualifies";
    EXPECT_FALSE(SetwrightLocator::isExecutableFile(dir.path()));
    EXPECT_TRUE(SetwrightLocator::isExecutableFile(test::binary("setwright")));
}

TEST(ALSProjectCopyNaming, IdentityOfInjectedCopies) {
    const std::string S = "My Song";
    const std::string P = " - with melko";
    const std::string M = " - with melko ";
    using Identity = std::optional<ALSInjectedProjectIdentity>;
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
    EXPECT_EQ(ALSProjectCopyNaming::nextInjectedStem("Song - with melko"), "Song - with melko 2");
}
