// The Project Prep view models against the real setwright on generated sets, and
// against scripted stand-ins for failures (missing tool, non-zero exit, empty
// error output, garbage, a tool that hangs, a set asked for again mid-run).

#include <optional>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include "LiveSetGenerator.h"
#include "Models/ProjectPrep/ALSProcessor.h"
#include "Models/ProjectPrep/ALSViewModel.h"
#include "Models/ProjectPrep/DeviceInjectionViewModel.h"
#include "Models/ProjectPrep/PluginBrowserViewModel.h"
#include "Platform/FileChooser.h"
#include "common/TestSupport.h"
#include "fakes/FakeWorkspace.h"

namespace melko {
namespace {

using namespace std::chrono_literals;

// A scripted setwright: a shell script that logs each sub-command, one a line.
struct ScriptedTool {
    // Holds the script, its call log and whatever the script puts beside itself. It is deleted
    // with this object, so the object must outlive the runs that use the script.
    QTemporaryDir dir;
    QString path;
    explicit ScriptedTool(const QString& body) {
        path = QDir(dir.path()).filePath(QStringLiteral("setwright"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // The sub-command is logged before the body runs, so a call counts even if the body then
        // fails or hangs. The doubled backslash leaves a \n for the shell's printf to turn into
        // the line break.
        file.write(("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + dir.path() + "/calls'\n" + body + "\n").toUtf8());
        // Closed before first use: closing flushes the text, and Linux refuses to execute a file
        // that is still open for writing.
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // Counts whole lines equal to the verb, so a longer sub-command containing it does not match.
    // The piece after the last line break is empty and matches no verb.
    int calls(const QString& verb) const {
        QFile file(QDir(dir.path()).filePath(QStringLiteral("calls")));
        // The log appears with the first call, so a file that cannot be opened counts as no calls.
        if (!file.open(QIODevice::ReadOnly)) return 0;
        return static_cast<int>(QString::fromUtf8(file.readAll()).split(QLatin1Char('\n')).count(verb));
    }
};

// Bundles the fakes a view model needs and collects the outcomes it reports. The reporting
// callback points back into this object, so a fixture is declared before its view model and is
// destroyed after it.
struct Fixture {
    std::shared_ptr<test::FakeWorkspace> workspace = std::make_shared<test::FakeWorkspace>();
    std::shared_ptr<ScriptedFileChooser> chooser = std::make_shared<ScriptedFileChooser>();
    std::vector<ProductAnalyticsOutcome> events;

    // An empty tool stands for a setwright that was not found; otherwise this is the path of the
    // real or scripted one.
    ALSViewModel::Services services(std::optional<QString> tool) {
        ALSViewModel::Services s;
        s.processor = std::make_shared<ALSProcessor>(std::move(tool));
        s.workspace = workspace;
        s.fileChooser = chooser;
        s.reportOutcome = [this](ProductAnalyticsOutcome o) { events.push_back(o); };
        return s;
    }
};

// Waits for the count of runs to reach zero, not for one row to finish. The result must be
// asserted, because a wait that ran out leaves rows half done.
bool settled(const ALSViewModel& vm, std::chrono::milliseconds limit = 20s) {
    return test::waitUntil([&] { return vm.runsInFlight() == 0; }, limit);
}

std::string sampleSet(const QTemporaryDir& dir, const QString& name = QStringLiteral("Song.als")) {
    const std::string path = QDir(dir.path()).filePath(name).toStdString();
    EXPECT_TRUE(liveset::writeLiveSet(path, liveset::sampleSet()));
    return path;
}

TEST(ALSViewModel, DropsKeepOnlyLiveSetFiles) {
    QTemporaryDir dir;
    // A folder carrying a set's name, to show that the extension alone does not let a dropped item
    // through.
    QDir(dir.path()).mkdir(QStringLiteral("Folder.als"));
    const QString base = dir.path() + QLatin1Char('/');
    // Three of these seven pass: a.als, b.ALS and the name with a comma and a line break. The
    // sound file, the folder, the remote address and the bare text are dropped. The three that
    // pass were never created on disk, so existence is not required.
    const QList<QUrl> dropped = {
        QUrl::fromLocalFile(base + QStringLiteral("a.als")),
        QUrl::fromLocalFile(base + QStringLiteral("b.ALS")),
        QUrl::fromLocalFile(base + QStringLiteral("c.wav")),
        QUrl::fromLocalFile(base + QStringLiteral("Folder.als")),
        QUrl::fromLocalFile(base + QStringLiteral("Set, with comma\nand break.als")),
        QUrl(QStringLiteral("https://example.com/remote.als")),
        QUrl(QStringLiteral("text")),
    };
    const auto paths = ALSViewModel::liveSetPaths(dropped);
    ASSERT_EQ(paths.size(), 3u);
    EXPECT_TRUE(QString::fromStdString(paths[0]).endsWith(QStringLiteral("/a.als")));
    EXPECT_TRUE(QString::fromStdString(paths[1]).endsWith(QStringLiteral("/b.ALS")));
    EXPECT_TRUE(QString::fromStdString(paths[2]).endsWith(QStringLiteral("comma\nand break.als")));

    Fixture f;
    ALSViewModel vm(f.services(std::nullopt));
    // Neither item is a set, so the drop leaves no row behind, not even one with an error.
    vm.handleDrop({QUrl(QStringLiteral("text")), QUrl::fromLocalFile(base + QStringLiteral("Folder.als"))});
    EXPECT_TRUE(vm.fileResults().empty());

    // A thousand sets at once: every row is made at once and settles (no tool here).
    QList<QUrl> many;
    for (int i = 0; i < 1000; ++i) many << QUrl::fromLocalFile(base + QStringLiteral("set%1.als").arg(i));
    vm.handleDrop(many);
    // Counted before waiting, so the rows have to be made inside handleDrop itself rather than as
    // runs get their turn.
    ASSERT_EQ(vm.fileResults().size(), 1000u);
    ASSERT_TRUE(settled(vm));
    for (const auto& row : vm.fileResults()) {
        EXPECT_FALSE(row.isProcessing);
        EXPECT_EQ(row.error, std::string(ALSProcessor::notFound));
        EXPECT_TRUE(row.tracks.empty());
    }
    // A missing tool shows on the rows but is not reported as an outcome.
    EXPECT_TRUE(f.events.empty());
}

// Follows one set through the whole chain: browse, inspect, inject, read the copy, open it, strip
// it, and strip the result again. Each stage takes the file the previous one wrote, so the order
// of the steps matters.
TEST(ALSViewModel, PreparesAndStripsWithTheRealTool) {
    QTemporaryDir dir;
    const std::string set = sampleSet(dir);
    Fixture f;
    // The scripted chooser answers from a queue, so the answer has to be there before the browse
    // call asks for it.
    f.chooser->enqueue({set});
    ALSViewModel vm(f.services(test::binary(QStringLiteral("setwright"))));
    vm.browseForFiles();
    ASSERT_EQ(vm.fileResults().size(), 1u);
    // No event has been processed since the call returned, so the row must already be marked as
    // processing by then.
    EXPECT_TRUE(vm.fileResults()[0].isProcessing);
    EXPECT_EQ(f.chooser->requests()[0], (FileChooserRequest{"Select Ableton Live Set files", "Open", {"als"}, true}));
    ASSERT_TRUE(settled(vm));

    const ALSFileResult& row = vm.fileResults()[0];
    EXPECT_EQ(row.filename, "Song.als");
    EXPECT_EQ(row.version, "Ableton Live 12.0.5");
    EXPECT_FALSE(row.isProcessing);
    EXPECT_FALSE(row.error) << *row.error;
    EXPECT_TRUE(row.injected);
    EXPECT_EQ(row.injectResult, "Injected Melko into 6 of 8 track(s).");
    ASSERT_EQ(row.outputPath, QDir(dir.path()).filePath(QStringLiteral("Song - with melko.als")).toStdString());
    // The tracks come from the copy.
    int analyzed = 0;
    for (const auto& t : row.tracks) analyzed += t.hasMelko;
    // Six were injected and the copy holds seven, so one track had the analyzer in the generated
    // set already.
    EXPECT_EQ(analyzed, 7);
    EXPECT_EQ(f.events, std::vector<ProductAnalyticsOutcome>{ProductAnalyticsOutcome::succeeded});

    vm.openFile(row);
    ASSERT_EQ(f.workspace->openedURLs.size(), 1u);
    EXPECT_EQ(f.workspace->openedURLs[0].toLocalFile().toStdString(), *row.outputPath);

    // The prepared copy again: every track that can hold the analyzer has it, so
    // nothing more is written.
    f.chooser->enqueue({*row.outputPath});
    vm.browseForRemoval();
    ASSERT_EQ(vm.removeResults().size(), 1u);
    ASSERT_TRUE(settled(vm));
    const ALSRemoveResult& strip = vm.removeResults()[0];
    EXPECT_EQ(strip.devicesFound, 7);
    // Stripping takes out all seven devices, including the one that was there before the
    // injection, not just the six this run added.
    EXPECT_EQ(strip.devicesRemoved, 7);
    EXPECT_EQ(strip.message, "Removed 7 device(s).");
    ASSERT_TRUE(strip.outputPath);
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(*strip.outputPath)));
    EXPECT_EQ(f.chooser->requests()[1].message, "Select Ableton Live Set files to strip Melko devices from");
    // The stripped copy stripped again writes nothing: its open does nothing.
    vm.processRemoval({*strip.outputPath});
    ASSERT_TRUE(settled(vm));
    // The row is fetched by index instead of through the earlier reference, because adding a
    // second result may move the rows in memory.
    EXPECT_EQ(vm.removeResults()[1].message, "No Melko devices found");
    EXPECT_FALSE(vm.removeResults()[1].outputPath);
    vm.openRemovedFile(vm.removeResults()[1]);
    EXPECT_EQ(f.workspace->openedURLs.size(), 1u);
    // Still the one outcome from the injection: the two removals reported none.
    EXPECT_EQ(f.events.size(), 1u);
}

// A name with a line break and brackets, and a Creator with a bracket of its own:
// the version and the prepared copy's path read back exactly, and the copy is what opens.
TEST(ALSViewModel, ANameWithALineBreakAndBracketsIsPreparedExactly) {
    QTemporaryDir dir;
    const QString name = QStringLiteral("Mix (v2)\nFinal.als");
    liveset::GenSet set = liveset::sampleSet();
    // The name and the version both contain an opening bracket here. A reader that took the
    // version from after the last one would get "beta", and one that started at the first would
    // land inside "(v2)".
    set.creator = "Ableton Live 12 (beta";
    const std::string path = QDir(dir.path()).filePath(name).toStdString();
    ASSERT_TRUE(liveset::writeLiveSet(path, set));
    // The file the first line of the name would name.
    ASSERT_TRUE(liveset::writeLiveSet(QDir(dir.path()).filePath(QStringLiteral("Mix (v2)")).toStdString(), set));
    Fixture f;
    ALSViewModel vm(f.services(test::binary(QStringLiteral("setwright"))));
    vm.handleDrop({QUrl::fromLocalFile(QString::fromStdString(path))});
    ASSERT_EQ(vm.fileResults().size(), 1u);
    ASSERT_TRUE(settled(vm));
    const ALSFileResult& row = vm.fileResults()[0];
    EXPECT_FALSE(row.error) << *row.error;
    EXPECT_EQ(row.version, "Ableton Live 12 (beta");
    // The suffix goes before the extension, and the line break in the middle of the name stays as
    // it is.
    const std::string copy =
        QDir(dir.path()).filePath(QStringLiteral("Mix (v2)\nFinal - with melko.als")).toStdString();
    EXPECT_EQ(row.outputPath, copy);
    EXPECT_TRUE(row.injected);
    vm.openFile(row);
    ASSERT_EQ(f.workspace->openedURLs.size(), 1u);
    EXPECT_EQ(f.workspace->openedURLs[0].toLocalFile().toStdString(), copy);
}

// Sets dropped together run setwright two at a time: the others wait in turn, their
// rows saying so, and every one is done in the end.
TEST(ALSViewModel, SetsDroppedTogetherRunTwoAtATime) {
    QTemporaryDir runs;
    // Each live run keeps one file in this folder, named after its shell's process id, so the
    // number of files is the number of runs going on.
    QDir(runs.path()).mkdir(QStringLiteral("running"));
    const QString running = QDir(runs.path()).filePath(QStringLiteral("running"));
    const QString counts = QDir(runs.path()).filePath(QStringLiteral("counts"));
    // The runs hold until this file exists. They give up after 1200 sleeps of 0.05 s, about 60 s,
    // so a failed test does not leave them waiting forever.
    const QString go = QDir(runs.path()).filePath(QStringLiteral("go"));
    // Each run counts the runs going with it, then holds until the test lets them all go.
    ScriptedTool tool(QStringLiteral("t='%1'/$$; : > \"$t\"; ls '%1' | wc -l >> '%2'; i=0; "
                                     "while [ ! -e '%3' ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done; "
                                     "rm -f \"$t\"; case \"$1\" in inspect) printf 'Tracks:\\n  T: no Melko\\n';; "
                                     "inject) echo 'Nothing to do.';; esac")
                          .arg(running, counts, go));
    Fixture f;
    ALSViewModel vm(f.services(tool.path));
    std::vector<std::string> sets;
    // These paths need not exist, since the script answers without opening them.
    for (int i = 0; i < 6; ++i) sets.push_back("/tmp/Queued " + std::to_string(i) + ".als");
    vm.processFiles(sets);
    // Once two markers are there, both runs are held at the gate, so the rows can be read in a
    // steady state.
    ASSERT_TRUE(test::waitUntil([&] { return QDir(running).entryList(QDir::Files).size() == 2; }, 20s))
        << "waited for the first two runs to start";
    int waiting = 0;
    for (const auto& row : vm.fileResults()) waiting += row.isWaiting;
    // Six sets less the two running leaves four in the queue.
    EXPECT_EQ(waiting, 4);
    EXPECT_FALSE(vm.fileResults()[0].isWaiting);
    EXPECT_FALSE(vm.fileResults()[1].isWaiting);
    QFile released(go);
    // Creating the file lets all runs through: the two held ones go on, and later ones find it on
    // their first check and do not pause.
    ASSERT_TRUE(released.open(QIODevice::WriteOnly));
    released.close();
    ASSERT_TRUE(settled(vm, 60s));
    for (const auto& row : vm.fileResults()) {
        EXPECT_FALSE(row.isProcessing);
        EXPECT_FALSE(row.isWaiting);
        // This wording answers the script's "Nothing to do."; a tool that says something else
        // without writing a copy gets a different text, as a later test shows.
        EXPECT_EQ(row.injectResult, "All tracks already have Melko") << row.path;
    }
    QFile log(counts);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QStringList seen = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Six sets times three runs makes 18 lines, one written by each run.
    EXPECT_EQ(seen.size(), 18) << "an inspection, an injection and a second inspection for each set";
    // Trimmed because some versions of wc pad the number with spaces. A run makes its own marker
    // before counting, so it sees itself and at most one other.
    for (const QString& count : seen) EXPECT_LE(count.trimmed().toInt(), 2) << "runs at once";
    EXPECT_EQ(f.events.size(), 6u);
}

// "Open in Ableton" that could not start the opener says so on the row it was
// pressed on, until an attempt succeeds.
TEST(ALSViewModel, AnOpenThatFailsIsShownOnItsRow) {
    QTemporaryDir dir;
    const std::string first = QDir(dir.path()).filePath(QStringLiteral("First.als")).toStdString();
    const std::string second = QDir(dir.path()).filePath(QStringLiteral("Second.als")).toStdString();
    Fixture f;
    // Without a tool the rows settle with an error and no prepared copy, yet they can still be
    // asked to open.
    ALSViewModel vm(f.services(std::nullopt));
    vm.processFiles({first, second});
    ASSERT_TRUE(settled(vm));
    int changes = 0;
    // Connected after the rows have settled, so the counter sees nothing but the changes made by
    // the two open attempts.
    QObject::connect(&vm, &ALSViewModel::changed, [&] { ++changes; });

    f.workspace->openFailure = "xdg-open was not found (it comes with xdg-utils)";
    vm.openFile(vm.fileResults()[1]);
    EXPECT_EQ(vm.fileResults()[1].openError,
              "Could not open Second.als: xdg-open was not found (it comes with xdg-utils)");
    // The failure belongs to the row that was passed in; the other row must stay untouched.
    EXPECT_FALSE(vm.fileResults()[0].openError);
    EXPECT_EQ(changes, 1);

    f.workspace->openFailure.reset();
    vm.openFile(vm.fileResults()[1]);
    EXPECT_FALSE(vm.fileResults()[1].openError);
    // The fake workspace records the failed attempt as well, hence two addresses for one success.
    EXPECT_EQ(f.workspace->openedURLs.size(), 2u);
    EXPECT_EQ(changes, 2);
}

TEST(ALSViewModel, ToolFailuresStayOnTheirRow) {
    // Reports one track without the analyzer, which is what makes a run go on from inspecting to
    // injecting.
    const QString inspectLacking = QStringLiteral("printf 'File: x (Ableton Live 12)\\nTracks:\\n  Bass: no Melko\\n'");
    struct Case {
        const char* name;
        QString script;
        std::optional<std::string> error;
        bool injected;
        std::vector<ProductAnalyticsOutcome> events;
    };
    // A failed inspection ends the run with no outcome reported; once injection is attempted, one
    // is. Error output is kept as it came, with its line break, and a silent failure gets a fixed
    // text. The last case prints bytes that are not valid UTF-8 and exits with 0: that counts as a
    // success with nothing injected.
    const Case cases[] = {
        {"inspect fails with a message",
         QStringLiteral("echo 'cannot read set' >&2; exit 3"),
         "cannot read set\n",
         false,
         {}},
        {"inspect fails silently", QStringLiteral("exit 4"), "setwright inspect failed", false, {}},
        {"inject fails",
         QStringLiteral("case \"$1\" in inspect) %1;; inject) exit 2;; esac").arg(inspectLacking),
         "setwright inject failed (exit 2)",
         false,
         {ProductAnalyticsOutcome::failed}},
        {"inject writes nothing",
         QStringLiteral("case \"$1\" in inspect) %1;; inject) printf 'garbage\\r\\n\\377\\376\\n';; esac")
             .arg(inspectLacking),
         std::nullopt,
         false,
         {ProductAnalyticsOutcome::succeeded}},
    };
    for (const Case& c : cases) {
        ScriptedTool tool(c.script);
        // A new fixture for each case, so the outcomes compared below come from that case alone.
        Fixture f;
        ALSViewModel vm(f.services(tool.path));
        vm.processFiles({"/tmp/Set.als"});
        ASSERT_TRUE(settled(vm)) << c.name;
        const ALSFileResult& row = vm.fileResults()[0];
        EXPECT_FALSE(row.isProcessing) << c.name;
        EXPECT_EQ(row.error, c.error) << c.name;
        EXPECT_EQ(row.injected, c.injected) << c.name;
        EXPECT_EQ(f.events, c.events) << c.name;
    }
    // Nothing written: the set itself is read again and the row says so.
    ScriptedTool nothing(
        QStringLiteral("case \"$1\" in inspect) %1;; inject) echo 'Nothing new';; esac").arg(inspectLacking));
    Fixture f;
    ALSViewModel vm(f.services(nothing.path));
    vm.processFiles({"/tmp/Set.als"});
    ASSERT_TRUE(settled(vm));
    EXPECT_EQ(vm.fileResults()[0].injectResult, "No changes needed \u2014 all tracks already have Melko");
    // One inspection before the injection and one after it, even though no copy was written.
    EXPECT_EQ(nothing.calls(QStringLiteral("inspect")), 2);
    EXPECT_EQ(vm.fileResults()[0].tracks.size(), 1u);
}

// The script's first inspection leaves a marker beside the script and sleeps for a second; the
// second finds the marker and answers at once. The newer run thus gets its answer first, and the
// older one's "Old" track arrives late, when it could overwrite the row.
TEST(ALSViewModel, AnOlderRunNeverWritesIntoTheReplacingRow) {
    // The first inspection is slow; the set is asked for again meanwhile.
    ScriptedTool tool(
        QStringLiteral("case \"$1\" in inspect) if [ ! -e \"$0.first\" ]; then touch \"$0.first\"; sleep 1; "
                       "printf 'Tracks:\\n  Old: no Melko\\n'; else printf 'Tracks:\\n  New: has Melko\\n'; fi;; "
                       "inject) echo 'Injected Melko into 1 of 1 track(s).';; esac"));
    Fixture f;
    ALSViewModel vm(f.services(tool.path));
    vm.processFiles({"/tmp/Again.als"});
    // The id is copied out, because the row it belongs to is about to be replaced.
    const std::string first = vm.fileResults()[0].id;
    // The first inspection must have made its marker before the set is asked for again. Otherwise
    // the second run could be the one to make it, and the two would swap parts.
    ASSERT_TRUE(test::waitUntil([&] { return QFileInfo::exists(tool.path + QStringLiteral(".first")); }));
    vm.processFiles({"/tmp/Again.als"});
    ASSERT_EQ(vm.fileResults().size(), 1u);
    EXPECT_NE(vm.fileResults()[0].id, first);
    ASSERT_TRUE(settled(vm));
    const ALSFileResult& row = vm.fileResults()[0];
    ASSERT_EQ(row.tracks.size(), 1u);
    EXPECT_EQ(row.tracks[0].label, "New:");
    // The old run's "no Melko" started no injection.
    EXPECT_EQ(tool.calls(QStringLiteral("inject")), 0);
    EXPECT_FALSE(row.injected);
    // A copy of a replaced row injects nothing.
    ALSFileResult stale;
    // The old id is all this row carries. It matches no current row, so the call has to return
    // without starting a run.
    stale.id = first;
    vm.inject(stale);
    EXPECT_EQ(vm.runsInFlight(), 0);
}

TEST(ALSViewModel, AHangingToolKeepsItsRowProcessingAndTheLoopResponsive) {
    // The tool hangs until an event of the main thread lets it go; should the main
    // thread be waiting for the tool instead, that event cannot run, and the tool
    // gives up after 30 s and says so.
    QTemporaryDir gate;
    const QString release = QDir(gate.path()).filePath(QStringLiteral("release"));
    const QString gaveUp = QDir(gate.path()).filePath(QStringLiteral("gave-up"));
    // 600 sleeps of 0.05 s make the 30 s. The second file is written just when the release file is
    // still missing after the loop, so its presence tells a timeout from a normal release.
    ScriptedTool tool(QStringLiteral("i=0; while [ ! -e '%1' ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done; "
                                     "[ -e '%1' ] || : > '%2'")
                          .arg(release, gaveUp));
    Fixture f;
    ALSViewModel vm(f.services(tool.path));
    vm.processFiles({"/tmp/Slow.als"});
    ASSERT_TRUE(test::waitUntil([&] { return tool.calls(QStringLiteral("inspect")) == 1; }, 20s))
        << "waited for the tool to start";
    // Stays empty if the timer never fires, so the comparison with true below fails both for a
    // callback that did not run and for a row that was not processing.
    std::optional<bool> processingWhileHung;
    // Queued here but run from the event loop, during the wait below. It captures locals by
    // reference, so that wait has to take place in this scope.
    QTimer::singleShot(0, [&] {
        processingWhileHung = vm.fileResults()[0].isProcessing;
        QFile released(release);
        if (released.open(QIODevice::WriteOnly)) released.close();
    });
    // The limit is longer than the tool's own 30 s, so a blocked main thread shows up as the
    // gave-up file rather than as a plain timeout.
    ASSERT_TRUE(settled(vm, 60s));
    EXPECT_FALSE(QFileInfo::exists(gaveUp)) << "the main thread waited for the hanging tool";
    EXPECT_EQ(processingWhileHung, true);
    EXPECT_FALSE(vm.fileResults()[0].isProcessing);
}

TEST(PluginBrowserViewModel, ScanFilterSelectAndInject) {
    QTemporaryDir plugins;
    // Empty folders are enough here: the scan is expected to list them by name and extension.
    for (const char* name : {"Fancy Reverb.vst3", "Bass Synth.vst3", "Legacy Delay.vst"})
        QDir(plugins.path()).mkpath(QString::fromLatin1(name));
    // Set before the scan, because a child process gets its environment when it starts.
    qputenv("SETWRIGHT_PLUGIN_PATH", plugins.path().toUtf8());
    QTemporaryDir dir;
    const std::string set = sampleSet(dir);
    Fixture f;
    f.chooser->enqueue({set});
    PluginBrowserViewModel vm(
        {std::make_shared<ALSProcessor>(test::binary(QStringLiteral("setwright"))), f.workspace, f.chooser});
    vm.scan();
    EXPECT_TRUE(vm.isScanning());
    ASSERT_TRUE(test::waitUntil([&] { return !vm.isScanning(); }, 20s));
    // Removed once the scan is over, since the variable belongs to the whole process and would
    // reach later tests.
    qunsetenv("SETWRIGHT_PLUGIN_PATH");
    ASSERT_EQ(vm.allPlugins().size(), 3u) << vm.allPlugins().size();

    vm.setSelectedType("vst3");
    EXPECT_EQ(vm.filteredPlugins().size(), 2u);
    vm.setSearchText(QStringLiteral("REVERB"));
    ASSERT_EQ(vm.filteredPlugins().size(), 1u);
    // A copy, because the filtered list changes with the next search text.
    const PluginInfo reverb = vm.filteredPlugins()[0];
    vm.selectPlugin(reverb);
    vm.setSearchText(QStringLiteral("nothing matches"));
    EXPECT_TRUE(vm.filteredPlugins().empty());
    // The choice does not depend on the filter: a plug-in hidden by the search stays selected.
    EXPECT_EQ(vm.selectedPlugin(), reverb);

    vm.injectPlugin();  // no set chosen yet
    EXPECT_FALSE(vm.isInjecting());
    vm.browseForALS();
    EXPECT_EQ(vm.selectedALSFilename(), "Song.als");
    vm.injectPlugin();
    EXPECT_TRUE(vm.isInjecting());
    ASSERT_TRUE(test::waitUntil([&] { return !vm.isInjecting(); }, 20s));
    ASSERT_TRUE(vm.injectResult());
    EXPECT_FALSE(vm.injectResult()->error) << *vm.injectResult()->error;
    EXPECT_GT(vm.injectResult()->injectedCount, 0);
    ASSERT_TRUE(vm.injectResult()->outputPath);
    vm.openResult();
    ASSERT_EQ(f.workspace->openedURLs.size(), 1u);
    EXPECT_EQ(f.workspace->openedURLs[0].toLocalFile().toStdString(), *vm.injectResult()->outputPath);

    // The same plug-in again deselects it and keeps the result; reset keeps the choice.
    vm.selectPlugin(reverb);
    EXPECT_FALSE(vm.selectedPlugin());
    EXPECT_TRUE(vm.injectResult());
    vm.selectPlugin(reverb);
    // Choosing a plug-in clears the old result, whereas deselecting one above left it in place.
    EXPECT_FALSE(vm.injectResult());
    vm.resetInjection();
    EXPECT_TRUE(vm.selectedALSPath().empty());
    EXPECT_EQ(vm.selectedPlugin(), reverb);
}

// Needs no tool, workspace or chooser, because the list is set directly and filtering starts no
// run.
TEST(PluginBrowserViewModel, FilterRules) {
    PluginBrowserViewModel vm({std::make_shared<ALSProcessor>(std::nullopt), nullptr, nullptr});
    auto plugin = [](std::string name, std::string type, std::optional<std::string> vendor) {
        return PluginInfo{std::move(name), std::move(type), std::nullopt, "user", std::move(vendor), std::nullopt};
    };
    vm.setAllPlugins({plugin("Pro-Q 3", "vst3", "FabFilter"), plugin("Valhalla Room", "vst3", std::nullopt),
                      plugin("AUReverb", "AU", "Apple"), plugin("Glue", "au", "Cytomic"),
                      plugin("Tape Echo", "m4l", "Ableton Team")});
    struct Case {
        std::string type;
        QString search;
        std::vector<std::string> names;
    };
    // The type must match in case, so "au" finds Glue but not AUReverb, whose type is "AU". The
    // search ignores case and looks at name and vendor: "fabfilter" finds Pro-Q 3 by its vendor. A
    // single space is not trimmed but searched for, which leaves out AUReverb and Glue, as neither
    // they nor their vendors contain one.
    const Case cases[] = {
        {"", "", {"Pro-Q 3", "Valhalla Room", "AUReverb", "Glue", "Tape Echo"}},
        {"vst3", "", {"Pro-Q 3", "Valhalla Room"}},
        {"au", "", {"Glue"}},
        {"", "fabfilter", {"Pro-Q 3"}},
        {"", "ROOM", {"Valhalla Room"}},
        {"", " ", {"Pro-Q 3", "Valhalla Room", "Tape Echo"}},
        {"m4l", "team", {"Tape Echo"}},
        {"vst2", "", {}},
    };
    for (const Case& c : cases) {
        vm.setSelectedType(c.type);
        vm.setSearchText(c.search);
        std::vector<std::string> names;
        for (const auto& p : vm.filteredPlugins()) names.push_back(p.name);
        EXPECT_EQ(names, c.names) << c.type << " " << c.search.toStdString();
    }
    // Identity is name, type and source: another path is the same plug-in.
    PluginInfo a = plugin("Pro-Q 3", "vst3", "FabFilter");
    // The first call selects; the second, with nothing but the path changed, counts as the same
    // plug-in and so deselects it.
    vm.selectPlugin(a);
    a.path = "/elsewhere";
    vm.selectPlugin(a);
    EXPECT_FALSE(vm.selectedPlugin());
}

// Walks the steps in order: choose a set, list its devices, extract one as a template, choose
// tracks, insert, then reset. The waits matter because listing, extracting and inserting finish
// after their calls return.
TEST(DeviceInjectionViewModel, ListExtractAndInsertIntoChosenTracks) {
    QTemporaryDir dir;
    const std::string set = sampleSet(dir);
    Fixture f;
    DeviceInjectionViewModel vm(
        {std::make_shared<ALSProcessor>(test::binary(QStringLiteral("setwright"))), f.workspace, f.chooser});
    f.chooser->enqueue({set});
    vm.browseForALS();
    EXPECT_EQ(vm.step(), DeviceInjectionViewModel::Step::selectDevice);
    EXPECT_TRUE(vm.isLoadingDevices());
    ASSERT_TRUE(test::waitUntil([&] { return !vm.isLoadingDevices(); }, 20s));
    ASSERT_EQ(vm.devices().size(), 6u);
    ASSERT_FALSE(vm.trackNames().empty());
    // Each track once, in the order of its first device.
    std::vector<std::string> firsts;
    for (const auto& d : vm.devices())
        if (std::find(firsts.begin(), firsts.end(), d.trackName) == firsts.end()) firsts.push_back(d.trackName);
    EXPECT_EQ(vm.trackNames(), firsts);

    vm.selectDevice(vm.devices()[2]);
    // Waits for the step to change at all rather than for the wanted one, so a failed extraction
    // ends the wait at once and the next line reports it.
    ASSERT_TRUE(test::waitUntil([&] { return vm.step() != DeviceInjectionViewModel::Step::selectDevice; }, 20s));
    ASSERT_EQ(vm.step(), DeviceInjectionViewModel::Step::selectTracksAndInject);
    ASSERT_TRUE(vm.templateJSON());

    // "Chosen tracks" with none chosen is not "every track": nothing runs.
    vm.setInjectAllTracks(false);
    vm.injectDevice();
    EXPECT_FALSE(vm.isInjecting());
    EXPECT_EQ(vm.step(), DeviceInjectionViewModel::Step::selectTracksAndInject);

    vm.setSelectedTracks({vm.trackNames().back()});
    vm.injectDevice();
    EXPECT_TRUE(vm.isInjecting());
    ASSERT_TRUE(test::waitUntil([&] { return !vm.isInjecting(); }, 20s));
    EXPECT_EQ(vm.step(), DeviceInjectionViewModel::Step::result);
    EXPECT_FALSE(vm.resultError()) << *vm.resultError();
    // One track was chosen, so one insertion is expected.
    EXPECT_EQ(vm.resultInjected(), 1);
    ASSERT_TRUE(vm.resultOutputPath());
    vm.openResult();
    EXPECT_EQ(f.workspace->openedURLs.size(), 1u);

    vm.reset();
    EXPECT_EQ(vm.step(), DeviceInjectionViewModel::Step::selectFile);
    // Reset also turns the choice of all tracks back on, which was switched off earlier in this
    // test.
    EXPECT_TRUE(vm.injectAllTracks());
    EXPECT_FALSE(vm.resultOutputPath());
}

// Both sub-commands fail here, with different effects: a failed listing leaves an empty list on
// the device step, while a failed extraction moves on to the result step with an error.
TEST(DeviceInjectionViewModel, AFailedExtractionEndsTheFlow) {
    ScriptedTool tool(QStringLiteral("case \"$1\" in list-devices) exit 1;; extract-device) exit 1;; esac"));
    DeviceInjectionViewModel vm({std::make_shared<ALSProcessor>(tool.path), nullptr, nullptr});
    vm.chooseALS("/tmp/Broken.als");
    ASSERT_TRUE(test::waitUntil([&] { return !vm.isLoadingDevices(); }));
    EXPECT_TRUE(vm.devices().empty());
    EXPECT_EQ(vm.step(), DeviceInjectionViewModel::Step::selectDevice);
    // The entry is made by hand, because the failed listing offers none to pick.
    vm.selectDevice(DeviceListEntry{"Bass", "midi", 0, "Eq8", "EQ Eight"});
    ASSERT_TRUE(test::waitUntil([&] { return vm.step() == DeviceInjectionViewModel::Step::result; }));
    EXPECT_EQ(vm.resultError(), std::string(DeviceInjectionViewModel::extractionFailed));
    vm.injectDevice();  // no template: nothing
    EXPECT_FALSE(vm.isInjecting());
}

}  // namespace
}  // namespace melko
