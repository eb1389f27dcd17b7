// ALSProcessor against the real setwright on generated sets, and against scripted
// stand-ins for the exit statuses, streams and encodings the real one never shows.

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "LiveSetGenerator.h"
#include "Models/ProjectPrep/ALSProcessor.h"
#include "Support/Clock.h"
#include "common/TestSupport.h"

using namespace melko;

namespace {

// A stand-in setwright: a shell script that also records its arguments, one a line.
struct Stand {
    QTemporaryDir dir;
    QString path;
    // The script first appends its arguments to the "args" file next to it and then runs the body,
    // whose exit status becomes that of the tool. Because it appends, several runs of one stand
    // add up in order.
    explicit Stand(const QString& body) {
        path = QDir(dir.path()).filePath("setwright");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(
            ("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + dir.path() + "/args'; done\n" + body + "\n")
                .toUtf8());
        // The file must be closed before it is run: the text has to be flushed, and Linux refuses
        // to execute a file that is still open for writing.
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // The stand has to outlive whatever the processor runs, since its folder and the script vanish
    // with it.
    ALSProcessor processor() const { return ALSProcessor(path); }
    QStringList arguments() const {
        QFile file(QDir(dir.path()).filePath("args"));
        // The file is missing if the script never ran or was given no arguments.
        if (!file.open(QIODevice::ReadOnly)) return {};
        QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
        // The text ends in a line break, so the split leaves one empty entry at the end.
        lines.removeLast();
        return lines;
    }
};

// Templates go to the temporary folder; the test gives it one of its own, since other
// test programs running beside it write their templates to the shared one.
QStringList templateFiles() {
    return QDir(QDir::tempPath()).entryList({"device-template-*.json"}, QDir::Files);
}

}  // namespace

// The steps build on each other. inject writes a copy beside the set, which inspect and remove
// then read, and the file remove writes is fed to remove again. The device steps go back to the
// original set.
TEST(ALSProcessor, WorksWithTheRealTool) {
    QTemporaryDir dir;
    const std::string set = QDir(dir.path()).filePath("Song.als").toStdString();
    ASSERT_TRUE(liveset::writeLiveSet(set, liveset::sampleSet()));
    const ALSProcessor processor(test::binary("setwright"));

    const ALSInspectOutput inspected = test::run(processor.inspect(set));
    EXPECT_EQ(inspected.version, "Ableton Live 12.0.5");
    ASSERT_EQ(inspected.tracks.size(), 8u);
    // The processor hands over the label as setwright wrote it, with the quotes inside the name
    // still escaped.
    EXPECT_EQ(inspected.tracks[2], (ALSTrackInfo{"Audio \"Vox \\\"Lead\\\"\":", "has Melko", true}));
    EXPECT_EQ(inspected.tracks[5].status, "no Devices element found");
    EXPECT_FALSE(inspected.error);

    const ALSInjectOutput injected = test::run(processor.inject(set));
    EXPECT_EQ(injected.message, "Injected Melko into 6 of 8 track(s).");
    ASSERT_EQ(injected.outputPath, QDir(dir.path()).filePath("Song - with melko.als").toStdString());
    EXPECT_FALSE(injected.error);
    const ALSInspectOutput copy = test::run(processor.inspect(*injected.outputPath));
    // Of the 8 tracks one already had Melko and one has no Devices element, so the six injected
    // ones bring the copy to 6 + 1 = 7.
    int analyzed = 0;
    for (const auto& t : copy.tracks) analyzed += t.hasMelko;
    EXPECT_EQ(analyzed, 7);

    const ALSRemoveOutput removed = test::run(processor.remove(*injected.outputPath));
    // All seven go, including the one that was in the set before the injection.
    EXPECT_EQ(removed.devicesFound, 7);
    EXPECT_EQ(removed.devicesRemoved, 7);
    EXPECT_EQ(removed.message, "Removed 7 device(s).");
    EXPECT_TRUE(removed.outputPath && QFileInfo::exists(QString::fromStdString(*removed.outputPath)));
    // Removing from a set without Melko is an ordinary outcome with its own message.
    EXPECT_EQ(test::run(processor.remove(*removed.outputPath)).message, "No Melko devices found");

    const auto devices = test::run(processor.listDevices(set));
    ASSERT_EQ(devices.size(), 6u);
    EXPECT_EQ(devices[2], (DeviceListEntry{"Bass, Low", "midi", 0, "Compressor2", "Glue"}));

    const auto templateJSON = test::run(processor.extractDevice(set, "Bass, Low", 0));
    ASSERT_TRUE(templateJSON);
    // The template was taken from "Bass, Low", which therefore has that device already. Without
    // permission for multiples it is skipped, and only Drums gets it. The comma in the name also
    // shows that track names survive being joined into one list.
    const DeviceInjectOutput spread =
        test::run(processor.injectDevice(set, *templateJSON, {"Drums", "Bass, Low"}, false));
    EXPECT_EQ(spread.injectedCount, 1);
    EXPECT_EQ(spread.skippedCount, 1);
    EXPECT_TRUE(spread.outputPath && QFileInfo::exists(QString::fromStdString(*spread.outputPath)));

    // An empty list of names means all tracks: 7 injected and 1 skipped make up the 8.
    const DeviceInjectOutput plugin = test::run(processor.injectPlugin(set, "Pro-Q", "vst3", {}, false, false));
    EXPECT_EQ(plugin.injectedCount, 7);
    EXPECT_EQ(plugin.skippedCount, 1);

    QDir(test::home()).mkpath(".vst3/Shimmer.vst3");
    qputenv("SETWRIGHT_PLUGIN_PATH", (test::home() + "/.vst3").toUtf8());
    const auto plugins = test::run(processor.listPlugins(std::nullopt, std::nullopt));
    // The variable is unset before the assertions, since a failing ASSERT returns at once and
    // would leave it set for later tests.
    qunsetenv("SETWRIGHT_PLUGIN_PATH");
    ASSERT_EQ(plugins.size(), 1u);
    EXPECT_EQ(plugins[0].id(), "Shimmer-vst3-user");

    // Paths that are not absolute are refused with a message that names them. Otherwise a path
    // such as "-h" would reach the tool as an option.
    EXPECT_EQ(test::run(processor.inspect("Song.als")).error, "Live Set path must be absolute: Song.als");
    EXPECT_EQ(test::run(processor.inspect("-h")).error, "Live Set path must be absolute: -h");
}

// The device template handed to setwright lies in the shared temporary folder: it
// is its owner's alone to read (0600).
TEST(ALSProcessor, TheDeviceTemplateIsTheOwnersAloneToRead) {
    // The mode has to be read while the tool runs, because the template is deleted afterwards. The
    // script finds it among its arguments by name and writes the octal mode to a file beside
    // itself.
    const Stand stand(QStringLiteral(
        "for a in \"$@\"; do case \"$a\" in *device-template-*) stat -c %a \"$a\" > \"$(dirname \"$0\")/mode\"; esac; "
        "done\necho 'Injected device into 1 of 1 track(s).'"));
    test::run(stand.processor().injectDevice("/s.als", "{\"device\":\"Glue\"}", {}, false));
    QFile mode(QDir(stand.dir.path()).filePath("mode"));
    ASSERT_TRUE(mode.open(QIODevice::ReadOnly))
        << "setwright saw no template: " << stand.arguments().join(' ').toStdString();
    EXPECT_EQ(mode.readAll().trimmed(), QByteArray("600"));
}

TEST(ALSProcessor, WithoutAToolNothingRuns) {
    // An empty optional stands for a tool that was not found. Operations with a report then put
    // the text in its error, while the lists come back empty and extractDevice gives no value.
    const ALSProcessor processor{std::optional<QString>()};
    EXPECT_EQ(test::run(processor.inspect("/s.als")).error, ALSProcessor::notFound);
    EXPECT_EQ(test::run(processor.inject("/s.als")).error, ALSProcessor::notFound);
    EXPECT_EQ(test::run(processor.remove("/s.als")).error, ALSProcessor::notFound);
    EXPECT_EQ(test::run(processor.injectPlugin("/s.als", "A", "vst3", {}, false, false)).error, ALSProcessor::notFound);
    EXPECT_TRUE(test::run(processor.listPlugins(std::nullopt, std::nullopt)).empty());
    EXPECT_TRUE(test::run(processor.listDevices("/s.als")).empty());
    EXPECT_FALSE(test::run(processor.extractDevice("/s.als", "A", 0)));
    // Qt takes the temporary folder from TMPDIR. Pointing it at a folder of this test's own makes
    // the check for no leftover templates exact.
    const QByteArray sharedTemporary = qgetenv("TMPDIR");
    const QString ownTemporary = test::home() + QStringLiteral("/tmp");
    ASSERT_TRUE(QDir().mkpath(ownTemporary));
    qputenv("TMPDIR", ownTemporary.toUtf8());
    // injectDevice reports a shorter text than the notFound constant that the other operations
    // use.
    EXPECT_EQ(test::run(processor.injectDevice("/s.als", "{}", {}, false)).error, "setwright binary not found");
    EXPECT_EQ(templateFiles(), QStringList());
    // A null value means the variable was not set at all, which differs from being set to nothing,
    // so it is removed again instead of being written back empty.
    if (sharedTemporary.isNull()) qunsetenv("TMPDIR");
    else qputenv("TMPDIR", sharedTemporary);
    EXPECT_EQ(std::string(ALSProcessor::notFound),
              "setwright binary not found: Melko's installation is damaged. Reinstall Melko.");
}

TEST(ALSProcessor, FailuresReportStandardErrorOrTheOperationsText) {
    // One script body, and the error expected from each of the five operations that return a
    // report.
    struct Case {
        const char* title;
        QString body;
        std::optional<std::string> inspectError;
        std::optional<std::string> injectError;
        std::optional<std::string> removeError;
        std::optional<std::string> deviceError;
        std::optional<std::string> pluginError;
    };
    // inject trims the tool's error text, whereas the others keep its line break. Standard error
    // that is empty, blank or not valid UTF-8 gives no usable text, so each operation falls back
    // to its own sentence; inject adds the exit status to it. A process killed by a signal has no
    // status of its own and shows as -1.
    const std::vector<Case> cases = {
        {"one line", "printf 'broken set\\n' >&2; exit 2", "broken set\n", "broken set", "broken set\n", "broken set\n",
         "broken set\n"},
        {"nothing on stderr", "exit 3", "setwright inspect failed", "setwright inject failed (exit 3)",
         "setwright remove failed", "inject-device failed", "inject-plugin failed"},
        {"blank stderr", "printf '  \\n\\n' >&2; exit 3", "setwright inspect failed",
         "setwright inject failed (exit 3)", "setwright remove failed", "inject-device failed", "inject-plugin failed"},
        {"stderr not UTF-8", "printf 'caf\\351' >&2; exit 1", "setwright inspect failed",
         "setwright inject failed (exit 1)", "setwright remove failed", "inject-device failed", "inject-plugin failed"},
        {"killed", "kill -9 $$", "setwright inspect failed", "setwright inject failed (exit -1)",
         "setwright remove failed", "inject-device failed", "inject-plugin failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const Stand stand(c.body);
        const ALSProcessor p = stand.processor();
        // On failure the error is the only field filled.
        EXPECT_EQ(test::run(p.inspect("/s.als")), (ALSInspectOutput{std::nullopt, {}, c.inspectError}));
        EXPECT_EQ(test::run(p.inject("/s.als")), (ALSInjectOutput{std::nullopt, std::nullopt, c.injectError}));
        EXPECT_EQ(test::run(p.remove("/s.als")), (ALSRemoveOutput{std::nullopt, std::nullopt, 0, 0, c.removeError}));
        EXPECT_EQ(test::run(p.injectDevice("/s.als", "{}", {}, false)).error, c.deviceError);
        EXPECT_EQ(test::run(p.injectPlugin("/s.als", "A", "au", {}, false, false)).error, c.pluginError);
        // The lists and extractDevice have no place for an error, so a failure looks like an empty
        // result.
        EXPECT_TRUE(test::run(p.listPlugins(std::nullopt, std::nullopt)).empty());
        EXPECT_FALSE(test::run(p.extractDevice("/s.als", "A", 0)));
    }
}

TEST(ALSProcessor, ArgumentVectors) {
    // One stand serves all five calls, so its argument file holds them one after the other. The
    // script prints nothing, and the results do not matter here.
    const Stand stand("exit 0");
    const ALSProcessor p = stand.processor();
    // An empty type counts as no filter, just like an absent one, and adds no --type.
    test::run(p.listPlugins(std::string(), std::nullopt));
    test::run(p.listPlugins(std::string("vst3"), std::string("user")));
    test::run(p.extractDevice("/s.als", "Bass, Low", 0));
    test::run(p.injectPlugin("/s.als", "Pro-Q 3", "vst3", {}, false, false));
    test::run(p.injectPlugin("/s.als", "X", "au", {"A,B", "C\\D"}, true, true));
    // Names are joined with commas, so a comma inside a name gets a backslash and a backslash is
    // doubled: "A,B" and "C\D" become "A\,B,C\\D". The set's path comes last where there is one.
    const QStringList expected = {
        "list-plugins",   "list-plugins", "--type",    "vst3",     "--source", "user",
        "extract-device", "--track",      "Bass, Low", "--device", "0",        "/s.als",
        "inject-plugin",  "--name",       "Pro-Q 3",   "--type",   "vst3",     "/s.als",
        "inject-plugin",  "--name",       "X",         "--type",   "au",       "--allow-multiple",
        "--tracks",       "A\\,B,C\\\\D", "--dry-run", "/s.als"};
    EXPECT_EQ(stand.arguments(), expected);

    // The third argument is the template's path. The script copies the file beside itself, since
    // the original does not outlive the run.
    const Stand device("cat \"$3\" > \"$(dirname \"$0\")/template\"; echo 'Injected 2, skipped 0.'");
    const auto before = templateFiles();
    const auto out =
        test::run(device.processor().injectDevice("/s.als", R"({"xml":"<Eq8/>"})", {"Bass", "Lead"}, true));
    EXPECT_EQ(out.injectedCount, 2);
    const QStringList args = device.arguments();
    // Fatal, as the entries are read by index below.
    ASSERT_EQ(args.size(), 7);
    EXPECT_EQ(args[0], "inject-device");
    EXPECT_EQ(args[1], "--template");
    EXPECT_TRUE(QFileInfo(args[2]).fileName().startsWith("device-template-"));
    // Here the names hold neither commas nor backslashes, so they are joined unchanged.
    EXPECT_EQ(args.mid(3), (QStringList{"--allow-multiple", "--tracks", "Bass,Lead", "/s.als"}));
    QFile copied(QDir(device.dir.path()).filePath("template"));
    ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
    EXPECT_EQ(copied.readAll(), R"({"xml":"<Eq8/>"})");
    EXPECT_FALSE(QFileInfo::exists(args[2])) << "the template file is gone after the run";
}

TEST(ALSProcessor, OutputsOfEveryShape) {
    {
        SCOPED_TRACE("extract: spaces stay, nothing is none");
        // The output of extractDevice is passed on untouched, so three blanks are a value while no
        // output at all is none. The temporary stand lives until the end of the whole expression,
        // and so its script is there for the entire run.
        EXPECT_EQ(test::run(Stand("printf '   '").processor().extractDevice("/s.als", "A", 0)), "   ");
        EXPECT_EQ(test::run(Stand("true").processor().extractDevice("/s.als", "A", 0)), std::nullopt);
    }
    {
        SCOPED_TRACE("written file missing");
        // The exit status alone does not settle success: the file named in the report must exist.
        // If it does not, the path is dropped and an error is set, but the message stays.
        const auto out = test::run(Stand("echo 'Injected Melko into 1 of 1 track(s).'; echo 'Written: /nope/x.als'")
                                       .processor()
                                       .inject("/s.als"));
        EXPECT_EQ(out, (ALSInjectOutput{"Injected Melko into 1 of 1 track(s).", std::nullopt,
                                        "Injection completed but output file was not found: /nope/x.als"}));
    }
    {
        SCOPED_TRACE("not UTF-8 on success");
        // The byte 377 octal never occurs in UTF-8. One such byte discards the output as a whole,
        // so even the well-formed track line is not read, and no error is reported.
        const Stand stand("printf 'File: x (\\377)\\nTracks:\\n  A has Melko\\n'");
        EXPECT_EQ(test::run(stand.processor().inspect("/s.als")), ALSInspectOutput{});
        EXPECT_TRUE(test::run(stand.processor().listPlugins(std::nullopt, std::nullopt)).empty());
    }
    {
        SCOPED_TRACE("CRLF");
        const auto out = test::run(
            Stand("printf 'File: x (12)\\r\\nTracks:\\r\\n  A has Melko\\r\\n'").processor().inspect("/s.als"));
        // The version is found between its brackets despite the "\r" after them, while "Tracks:"
        // has to match as a whole and does not.
        EXPECT_EQ(out.version, "12");
        EXPECT_TRUE(out.tracks.empty());
    }
    {
        SCOPED_TRACE("megabytes on both streams");
        // This is far more than a pipe holds, so the run can end only if both streams are read
        // while the tool is still writing.
        const Stand stand("head -c 6000000 /dev/zero | tr '\\000' a; head -c 5000000 /dev/zero | tr '\\000' b >&2");
        const auto run = test::run(ALSProcessor::runProcess(stand.path, {"inspect", "/s.als"}));
        EXPECT_EQ(run.exitCode, 0);
        ASSERT_TRUE(run.standardOutput && run.standardError);
        EXPECT_EQ(run.standardOutput->size(), 6000000u);
        EXPECT_EQ(run.standardError->size(), 5000000u);
        // Text on standard error is no failure as long as the exit status is 0.
        EXPECT_EQ(test::run(stand.processor().inspect("/s.als")), ALSInspectOutput{});
    }
    {
        SCOPED_TRACE("a tool that hangs is stopped");
        // At 1000 times the speed, the limit of 120 seconds passes in 0.12 s of real time, long
        // before the sleep ends.
        ScopedClock clock(std::make_shared<ScaledClock>(1000));
        // exec puts sleep in the place of the shell, so stopping the tool stops the sleep itself
        // and leaves no child behind.
        const auto out = test::run(Stand("exec sleep 60").processor().inspect("/s.als"));
        EXPECT_EQ(out.error, "setwright timed out after 120 seconds");
    }
    {
        SCOPED_TRACE("a tool deleted after the processor found it");
        // The path is set but nothing can be started from it. That gives an error of its own,
        // whose wording is not fixed here, and an empty list.
        const ALSProcessor gone(QString("/nonexistent/setwright"));
        const auto out = test::run(gone.inspect("/s.als"));
        ASSERT_TRUE(out.error);
        EXPECT_FALSE(out.error->empty());
        EXPECT_TRUE(test::run(gone.listDevices("/s.als")).empty());
    }
}
