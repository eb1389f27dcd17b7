// The built "Install Melko" run as a child from a copied bundle.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include "Platform/Install/InstallerFiles.h"
#include "common/TestSupport.h"
#include "fakes/InstallerTree.h"

namespace melko {
namespace {

using namespace test;
using namespace std::chrono_literals;

struct ProgramFixture : ::testing::Test {
    PlatformRoot root;  // no process table, a pgrep that finds nothing: parallel tests' Melko stay untouched
    std::string folder = home().toStdString();
    std::string copy = folder + "/Disk/Install Melko.app";
    std::string dest = folder + "/Dest";
    std::string looked = folder + "/pgrep-ran";

    void SetUp() override {
        QDir().mkpath(QString::fromStdString(folder + "/Disk"));
        QString error;
        ASSERT_TRUE(
            installer::copyTree(binary(QStringLiteral("Install Melko.app")), QString::fromStdString(copy), &error))
            << error.toStdString();
        // It leaves a mark where it ran: the installer looked for running copies.
        writeFile(root.path() + "/usr/bin/pgrep", "#!/bin/sh\n: >> '" + looked + "'\nexit 1\n");
        QFile::setPermissions(QString::fromStdString(root.path() + "/usr/bin/pgrep"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    int runInstaller(const QStringList& arguments, QString* output = nullptr) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QString::fromStdString(copy + "/Contents/MacOS/Install Melko"), arguments);
        EXPECT_TRUE(child.waitForFinished(60000));
        if (output) *output = QString::fromUtf8(child.readAll());
        return child.exitCode();
    }
};

TEST_F(ProgramFixture, InstallsFromACopiedBundleAndReplacesAnOlderCopyOnlyWhenComplete) {
    makeBundle(dest + "/Melko.app", plistEntry("CFBundleShortVersionString", "old"));
    QString output;
    EXPECT_EQ(
        runInstaller({QStringLiteral("--dest"), QString::fromStdString(dest), QStringLiteral("--no-launch")}, &output),
        0)
        << output.toStdString();
    EXPECT_EQ(readFile(dest + "/Melko.app/Contents/Info.plist").find("<string>old</string>"), std::string::npos);
    EXPECT_NE(readFile(dest + "/Melko.app/Contents/Info.plist").find("app.melko"), std::string::npos);
    EXPECT_TRUE(QFileInfo(QString::fromStdString(dest + "/Melko.app/Contents/MacOS/Melko")).isExecutable());

    // A carried app without its Info.plist: the installed copy stays as it is.
    QFile::remove(QString::fromStdString(copy + "/Contents/Resources/Melko.app/Contents/Info.plist"));
    const std::string before = readFile(dest + "/Melko.app/Contents/Info.plist");
    QFile::remove(QString::fromStdString(looked));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    QByteArray said;
    QObject::connect(&child, &QProcess::readyReadStandardError, [&] { said += child.readAllStandardError(); });
    child.start(QString::fromStdString(copy + "/Contents/MacOS/Install Melko"),
                {QStringLiteral("--dest"), QString::fromStdString(dest), QStringLiteral("--no-launch")});
    // The installer looks for running copies, then refuses the incomplete app and
    // shows its alert, which waits for "Quit" (nobody presses it here).
    EXPECT_TRUE(test::waitUntil([&] { return said.contains("Installation failed:"); }, 60s))
        << "waited for the installer's failure: " << said.toStdString();
    EXPECT_TRUE(said.contains("The copy appeared to succeed but the app is incomplete.")) << said.toStdString();
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(looked))) << "the installer never looked for running copies";
    EXPECT_EQ(child.state(), QProcess::Running) << "the installer ended instead of showing its alert";
    child.kill();
    child.waitForFinished();
    EXPECT_EQ(readFile(dest + "/Melko.app/Contents/Info.plist"), before);
    EXPECT_EQ(QDir(QString::fromStdString(dest)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("Melko.app")});
}

TEST_F(ProgramFixture, DestLastAndDestFollowedByAFlag) {
    // "--dest --no-launch": the folder is named "--no-launch" (relative to the working folder) and launching is off.
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    child.setWorkingDirectory(QString::fromStdString(folder));
    child.start(QString::fromStdString(copy + "/Contents/MacOS/Install Melko"),
                {QStringLiteral("--dest"), QStringLiteral("--no-launch")});
    ASSERT_TRUE(child.waitForFinished(60000));
    EXPECT_EQ(child.exitCode(), 0);
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(folder + "/--no-launch/Melko.app/Contents/Info.plist")));
}

}  // namespace
}  // namespace melko
