// The Logic backend: capabilities, the open project from lsof's output, and the
// lister run for real against a stand-in named like Logic.

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "Logic/EQInserter.h"
#include "Logic/LogicBackend.h"
#include "common/TestSupport.h"

namespace melko {
namespace {

using namespace std::chrono_literals;

// Each case feeds the parser newline-separated field lines, where the lines starting with n carry
// a file name, and expects the path cut off just after .logicx, whatever follows it.
TEST(LogicBackendTest, ParsesTheProjectPath) {
    struct Case {
        std::string output;
        std::optional<std::string> path;
    };
    // The first match wins when two projects are listed. A bare .logicx is passed over and the
    // search goes on to the next line, so the third case yields /late/Two.logicx. The last case
    // has no trailing newline and a space in the name, and both must survive.
    const Case cases[] = {
        {"p123\nfcwd\nn/Users/a/Music/Song.logicx/Alternatives/000/ProjectData\n", "/Users/a/Music/Song.logicx"},
        {"n/Users/a/Song.logicx\nn/Users/b/Other.logicx\n", "/Users/a/Song.logicx"},
        {"n.logicx/x\nn/late/Two.logicx\n", "/late/Two.logicx"},
        {"n/a/b.logicxyz\n", "/a/b.logicx"},
        {"", std::nullopt},
        {"p1\nn/Users/a/Song.band\n\n", std::nullopt},
        {"n/a/My Song.logicx/Media/kick.wav", "/a/My Song.logicx"},
    };
    for (const Case& c : cases) EXPECT_EQ(LogicBackend::parseProjectPath(c.output), c.path) << c.output;

    EXPECT_EQ(LogicBackend::identityFromLsof("n/a/Song.logicx/x\n"),
              (ProjectIdentity{std::string("Song.logicx"), std::string("/a/Song.logicx")}));
    // The bytes ff and fe cannot occur in UTF-8, so the whole identity falls back to unknown
    // instead of carrying a broken name.
    EXPECT_EQ(LogicBackend::identityFromLsof("n/a/\xff\xfe.logicx\n"), ProjectIdentity::unknown);
}

TEST(LogicBackendTest, CapabilitiesAndInserters) {
    LogicBackend backend(nullptr);
    EXPECT_EQ(backend.daw(), DAW::logic);
    const auto capabilities = backend.capabilities();
    // Equality against the whole set fails on an extra capability as well as on a lost one.
    EXPECT_EQ(capabilities, (std::set<ToolCapability>{ToolCapability::transport, ToolCapability::mixing,
                                                      ToolCapability::audioAnalysis, ToolCapability::session}));
    AXEQInserter ax;
    NoopEQInserter noop;
    EXPECT_FALSE(test::run(ax.insertChannelEQ(3)));
    EXPECT_FALSE(test::run(noop.insertChannelEQ(3)));
}

// A stand-in lister: a shell script given lsof's arguments.
QString script(const QTemporaryDir& dir, const QString& name, const QByteArray& body) {
    const QString path = dir.filePath(name);
    QFile file(path);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and this
    // function returns the path.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n" + body + "\n");
    // Closing flushes the text, so the whole script is on disk before the backend starts it.
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

TEST(LogicBackendTest, ListerFailuresGiveUnknown) {
    QTemporaryDir dir;
    struct Case {
        const char* name;
        QByteArray body;
        std::chrono::milliseconds timeout;
        ProjectIdentity expected;
    };
    const ProjectIdentity found{std::string("My.logicx"), std::string("/x/My.logicx")};
    // The huge case writes one 10 MiB line before the project line, so the output must be read on
    // to its end. The slow one sleeps 5 s against a 300 ms timeout and loses its answer. The
    // failing one exits with 1, yet what it printed still counts.
    const Case cases[] = {
        {"huge", "head -c 10485760 /dev/zero | tr '\\0' 'a'; echo; echo 'n/x/My.logicx/a'", 10000ms, found},
        {"not-utf8", "printf 'n/x/\\377.logicx\\n'", 10000ms, ProjectIdentity::unknown},
        {"slow", "sleep 5; echo 'n/x/My.logicx'", 300ms, ProjectIdentity::unknown},
        {"fails", "echo 'n/x/My.logicx'; exit 1", 10000ms, found},
    };
    for (const Case& c : cases) {
        LogicBackend backend(nullptr);
        backend.setLister(script(dir, c.name, c.body), c.timeout);
        EXPECT_EQ(test::run(backend.projectIdentity()), c.expected) << c.name;
    }
    LogicBackend missing(nullptr);
    // With no file at this path the lister cannot start, which must also end as unknown.
    missing.setLister(dir.filePath("absent"), 1s);
    EXPECT_EQ(test::run(missing.projectIdentity()), ProjectIdentity::unknown);
}

TEST(LogicBackendTest, FindsTheProjectARunningLogicHoldsOpen) {
    if (!QFile::exists(LogicBackend::lsofPath())) GTEST_SKIP() << "no lsof here";
    QTemporaryDir dir;
    const QString program = dir.filePath("Logic Pro X");
    // The backend gets no lister here, so it looks for a real process. A copy of sleep under this
    // name gives it one.
    ASSERT_TRUE(QFile::copy("/bin/sleep", program));
    ASSERT_TRUE(QDir(dir.path()).mkpath("My Song.logicx/Alternatives/000"));
    const QString data = dir.filePath("My Song.logicx/Alternatives/000/ProjectData");
    QFile file(data);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    QProcess logic;
    // The project file becomes the process's standard input, which keeps it open for as long as
    // the process lives. It may be empty, since only its path matters.
    logic.setStandardInputFile(data);
    logic.start(program, {"30"});
    ASSERT_TRUE(logic.waitForStarted());
    LogicBackend backend(nullptr);
    const ProjectIdentity identity = test::run(backend.projectIdentity());
    logic.kill();
    logic.waitForFinished();
    // The temporary directory may be reached through a symbolic link, while lsof reports the
    // resolved path, so the expectation is built from the canonical one.
    const std::string expected = QDir(dir.path()).canonicalPath().toStdString() + "/My Song.logicx";
    EXPECT_EQ(identity.path, expected);
    EXPECT_EQ(identity.name, "My Song.logicx");
}

}  // namespace
}  // namespace melko
