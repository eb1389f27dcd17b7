// The test peers, and the programs the README sends people to with --help, run as
// a person runs them by hand: without a display.

#include <gtest/gtest.h>

#include <QProcess>

#include "common/TestSupport.h"

namespace melko {
namespace {

QProcessEnvironment withoutDisplay() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(QString::fromLatin1(name));
    return env;
}

// --help needs no window: the usage on standard output and status 0, never an abort.
TEST(PeerProgramsTest, EveryPeerAnswersHelpWithoutADisplay) {
    struct Case {
        const char* program;
        const char* usage;  // standard output holds it
    };
    const Case cases[] = {
        {"fake-live", "--port <N>"},
        {"fake-live-ui", "--snapshot <file.png>"},
        {"fake-logic", "--tracks <LIST>"},
        {"fake-provider", "Usage: fake-provider"},
        {"analyzer-sim", "--broker-port <port>"},
        {"make-live-set", "Usage: make-live-set"},
        {"setwright", "setwright"},
        {"agent-harness", "--base-url"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        QProcess child;
        child.setProcessEnvironment(withoutDisplay());
        child.start(test::binary(QString::fromLatin1(c.program)), {QStringLiteral("--help")});
        ASSERT_TRUE(child.waitForFinished(30000)) << "the program to end";
        const std::string output = child.readAllStandardOutput().toStdString();
        const std::string errors = child.readAllStandardError().toStdString();
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << errors;
        EXPECT_EQ(child.exitCode(), 0) << errors;
        EXPECT_NE(output.find(c.usage), std::string::npos) << output;
    }
}

// A windowed peer without a display says what it needs and ends with status 1.
TEST(PeerProgramsTest, AWindowedPeerWithoutADisplaySaysSo) {
    struct Case {
        const char* what;
        QString platform;  // empty: none asked for
        std::string said;
    };
    const Case cases[] = {
        {"no display", {}, "fake-live-ui needs a display for its windows"},
        {"X11 asked for, no display", QStringLiteral("xcb"), "fake-live-ui needs a display for its windows"},
        {"an unknown platform", QStringLiteral("bogus"),
         "fake-live-ui cannot start: Qt has no platform plugin named \"bogus\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QProcessEnvironment env = withoutDisplay();
        if (!c.platform.isEmpty()) env.insert(QStringLiteral("QT_QPA_PLATFORM"), c.platform);
        QProcess child;
        child.setProcessEnvironment(env);
        child.start(test::binary(QStringLiteral("fake-live-ui")), {});
        ASSERT_TRUE(child.waitForFinished(30000)) << "the program to end";
        const std::string errors = child.readAllStandardError().toStdString();
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << errors;
        EXPECT_EQ(child.exitCode(), 1) << errors;
        EXPECT_TRUE(errors.starts_with(c.said)) << errors;
    }
}

}  // namespace
}  // namespace melko
