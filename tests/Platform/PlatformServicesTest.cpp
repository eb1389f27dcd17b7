// Property lists, bundles, platform paths, the Logic component and the
// installer-volume ejection.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "Platform/Bundles.h"
#include "Platform/FileOpener.h"
#include "Platform/InstallerVolumeEjector.h"
#include "Platform/Install/InstallerFiles.h"
#include "Platform/Install/InstallerError.h"
#include "Platform/LogicInstallerCore.h"
#include "Platform/PlatformPaths.h"
#include "Platform/PropertyList.h"
#include "Platform/VolumeEjector.h"
#include "Support/Clock.h"
#include "common/TestSupport.h"
#include "fakes/FakeWorkspace.h"
#include "fakes/InstallerTree.h"

namespace melko {
namespace {

using namespace test;

// The root must be a dictionary, and values keep their types through nested lists and
// dictionaries. A refusal is an empty result and not an exception, for bad text, too much text and
// a missing file alike.
TEST(PropertyListTest, ReadsDictionariesAndRefusesEverythingElse) {
    const auto dict = PropertyList::parse(QByteArray::fromStdString(
        plist(plistEntry("CFBundleIdentifier", "app.melko") +
              "<key>n</key><integer>42</integer><key>r</key><real>1.5</real><key>b</key><true/>"
              "<key>list</key><array><string>a</string><dict><key>k</key><false/></dict></array>")));
    ASSERT_TRUE(dict);
    EXPECT_EQ(PropertyList::string(*dict, "CFBundleIdentifier"), "app.melko");
    EXPECT_EQ((*dict)["n"], 42);
    EXPECT_EQ((*dict)["r"], 1.5);
    EXPECT_EQ((*dict)["list"][1]["k"], false);
    EXPECT_FALSE(PropertyList::string(*dict, "n"));  // mistyped

    // The nested arrays are closed properly, so it is their depth alone that gets the document
    // refused below.
    std::string deep;
    for (int i = 0; i < 200; ++i) deep += "<array>";
    for (int i = 0; i < 200; ++i) deep += "</array>";
    // The first two are well formed but have no dictionary at the root. The next ones break the
    // pairing of key and value, the number format or the XML itself, and the last begins like a
    // binary property list.
    const char* bad[] = {
        "<plist><array/></plist>",
        "<plist><string>x</string></plist>",
        "<plist><dict><key>a</key></dict></plist>",
        "<plist><dict><string>no key</string></dict></plist>",
        "<plist><dict><key>a</key><integer>x</integer></dict></plist>",
        "<plist><dict><key>a</key><string>unclosed</dict></plist>",
        "not xml at all",
        "",
        "bplist00\x01\x02",
    };
    for (const char* text : bad) EXPECT_FALSE(PropertyList::parse(text)) << text;
    EXPECT_FALSE(
        PropertyList::parse(QByteArray::fromStdString("<plist><dict><key>a</key>" + deep + "</dict></plist>")));
    EXPECT_FALSE(PropertyList::parse(QByteArray(PropertyList::maxBytes + 1, ' ')));
    EXPECT_FALSE(PropertyList::readDictionary(home().toStdString() + "/missing.plist"));
}

TEST(BundlesTest, BundleAroundAnExecutableAndItsInfo) {
    // Only an executable directly in Contents/MacOS of an .app folder has a bundle; one folder
    // deeper, or outside an .app, there is none.
    EXPECT_EQ(Bundles::bundleAroundExecutable("/A/Melko.app/Contents/MacOS/Melko"), "/A/Melko.app");
    EXPECT_FALSE(Bundles::bundleAroundExecutable("/A/Melko.app/Contents/MacOS/sub/Melko"));
    EXPECT_FALSE(Bundles::bundleAroundExecutable("/usr/bin/Melko"));
    const std::string bundle = home().toStdString() + "/Ableton Live 12 Suite.app";
    makeBundle(bundle, plistEntry("CFBundleIdentifier", "com.ableton.live"));
    const BundleInfo info = Bundles::info(bundle);
    EXPECT_EQ(info.identifier, "com.ableton.live");
    // The property list was given only an identifier, so the name comes from the folder, without
    // ".app".
    EXPECT_EQ(info.name, "Ableton Live 12 Suite");
    EXPECT_FALSE(info.executable);
}

// The root moves folders only: the process list and the system tools stay the
// machine's own, and there is no Spotlight here.
TEST(PlatformPathsTest, SystemFoldersMoveUnderThePlatformRootAndHomePathsAndToolsStay) {
    // The root must exist before the paths are asked for, or they would be the machine's own.
    PlatformRoot root;
    const PlatformPaths paths = PlatformPaths::current();
    EXPECT_EQ(paths.home, home().toStdString());
    // The slash at the end keeps a neighbouring folder from passing just because its name begins
    // like the root's.
    for (const std::string& system : {paths.volumes, paths.systemVST3, paths.systemLibraryPrefix, paths.liveSetProbe})
        EXPECT_TRUE(system.starts_with(root.path() + "/")) << system;
    EXPECT_EQ(paths.processes, "/proc");
    EXPECT_EQ(paths.pgrep, "/usr/bin/pgrep");
    EXPECT_EQ(paths.find, "/usr/bin/find");
    EXPECT_EQ(paths.mdfind, "");
    for (const std::string& own : {paths.applications, paths.abletonPreferences, paths.claudeDesktopConfig,
                                   paths.audioUnitComponents, paths.abletonUserLibraryRemoteScripts})
        EXPECT_TRUE(own.starts_with(paths.home + "/")) << own;
}

// The order of the members matters: root is in place before paths is read, workspace exists before
// logic takes it, and bundle is built from paths.
struct LogicFixture : ::testing::Test {
    PlatformRoot root;
    PlatformPaths paths = PlatformPaths::current();
    std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
    LogicInstallerCore logic{workspace};
    std::string bundle = paths.home + "/build/Melko.app";
};

TEST_F(LogicFixture, FindsLogicByIdentifierThenByItsFallbackNames) {
    EXPECT_FALSE(logic.findLogicInstallation());
    // The workspace has no entry for the identifier yet, so this one is found by its name in the
    // applications folder.
    makeBundle(paths.applications + "/Logic Pro X.app", plistEntry("CFBundleShortVersionString", "10.4"));
    EXPECT_EQ(logic.findLogicInstallation(),
              (LogicInstallation{"Logic Pro X", paths.applications + "/Logic Pro X.app", std::string("10.4")}));
    // The registered application now wins, although Logic Pro X.app is still in the applications
    // folder.
    workspace->byBundleIdentifier["com.apple.logic10"] = paths.home + "/Other/Logic Pro.app";
    const auto registered = logic.findLogicInstallation();
    ASSERT_TRUE(registered);
    EXPECT_EQ(registered->path, paths.home + "/Other/Logic Pro.app");
    // No bundle was made at the registered path. The installation is still reported, just without
    // a version.
    EXPECT_FALSE(registered->version);
}

TEST_F(LogicFixture, ComparesVersionsAsTextAndReplacesTheComponentWhole) {
    // With no component carried by the build there is nothing to offer, so this is false; asking
    // for the installation anyway is an error.
    EXPECT_FALSE(logic.componentNeedsInstall(bundle));
    try {
        logic.installComponent(bundle);
        FAIL() << "no error";
    } catch (const InstallerError& e) {
        EXPECT_STREQ(e.what(),
                     "Installation failed: This build of Melko does not include the Logic Pro analyzer plugin.");
    }
    makeVersionedBundle(paths.home + "/build/Melko.component", "2.1.0");  // beside the bundle
    EXPECT_TRUE(logic.componentNeedsInstall(bundle));
    // "2.1" and "2.1.0" differ as text, so the component counts as needing an install.
    makeVersionedBundle(logic.installedComponentPath(), "2.1");
    // This file exists only in the old component. It must be gone afterwards, which shows that the
    // folder is replaced and not merged.
    writeFile(logic.installedComponentPath() + "/Contents/Resources/old.txt", "old");
    EXPECT_TRUE(logic.componentNeedsInstall(bundle));
    logic.installComponent(bundle);
    EXPECT_EQ(logic.installedComponentVersion(), "2.1.0");
    EXPECT_FALSE(
        QFileInfo::exists(QString::fromStdString(logic.installedComponentPath() + "/Contents/Resources/old.txt")));
    EXPECT_FALSE(logic.componentNeedsInstall(bundle));
    // Without its Info.plist the installed component has no readable version, and that also calls
    // for an install.
    QFile::remove(QString::fromStdString(logic.installedComponentPath() + "/Contents/Info.plist"));
    EXPECT_TRUE(logic.componentNeedsInstall(bundle));
}

// The carried component is checked before it replaces the installed one: without
// its Info.plist, or with a link that points outside it, the old one stays.
TEST_F(LogicFixture, AComponentThatCannotBeCopiedWholeKeepsTheInstalledOne) {
    // This time the component is carried inside the bundle, the other place where it is found.
    const std::string carried = bundle + "/Contents/Resources/Melko.component";
    makeVersionedBundle(logic.installedComponentPath(), "1.0");
    writeFile(carried + "/Contents/MacOS/Melko", "binary");
    // The cases build on each other. The first prepares nothing, since the carried tree has only
    // its binary; the second adds the missing Info.plist and then a link that leaves the tree.
    const std::pair<std::function<void()>, std::string> cases[] = {
        {[] {}, "Installation failed: The copy is incomplete: Contents/Info.plist is missing."},
        {[&] {
             makeVersionedBundle(carried, "2.0");
             // A link's target is followed from the folder that holds it: from Contents, the first
             // ".." is Melko.component and the second is the Resources folder outside it.
             QFile::link(QStringLiteral("../.."), QString::fromStdString(carried + "/Contents/up"));
         },
         "Installation failed: Contents/up in Melko.component points outside it (../..)."},
    };
    for (const auto& [prepare, message] : cases) {
        prepare();
        try {
            logic.installComponent(bundle);
            ADD_FAILURE() << "installed: " << message;
        } catch (const InstallerError& e) {
            EXPECT_EQ(e.what(), message);
        }
        // The refusal must come before the installed component is touched, so its version is
        // checked after both failures.
        EXPECT_EQ(logic.installedComponentVersion(), "1.0");
        const QDir folder(QString::fromStdString(paths.audioUnitComponents));
        // Hidden entries are listed too, so a staged copy left under a dot name would be noticed.
        EXPECT_EQ(folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList{QStringLiteral("Melko.component")});
    }
}

// Links inside a copied tree keep their own target text; a link whose target,
// followed inside the tree (through the links it meets), ends outside it fails
// the copy, whichever way it gets there.
TEST(CopyTreeTest, LinksAreCopiedAsTheyAreUnlessTheyLeaveTheTree) {
    const std::string tree = home().toStdString() + "/Tree.app";
    writeFile(tree + "/Contents/MacOS/Melko", "binary");
    // This link points from Contents to the root of the tree, which is still inside. The cases
    // below use it as a step on their way.
    QFile::link(QStringLiteral(".."), QString::fromStdString(tree + "/Contents/up"));
    // Targets are followed from Contents. "MacOS/../../.." passes Contents and Tree.app and ends
    // in the home folder. Read as plain text, "up/../.." would end at Tree.app; but "up" already
    // leads to Tree.app, so the two ".." climb out above it. A target that does not exist is fine
    // as long as it would be inside.
    const std::pair<std::string, bool> cases[] = {
        {"MacOS/Melko", true},
        {"./MacOS/../MacOS/Melko", true},
        {"up/Contents/MacOS/Melko", true},  // through a link that stays inside
        {"not-there-yet", true},
        {"/etc/hostname", false},
        {"../..", false},
        {"MacOS/../../..", false},
        {"up/../..", false},  // only the link shows that ".." climbs out of the tree
        {"case", false},      // itself
    };
    int n = 0;
    for (const auto& [target, copied] : cases) {
        const QString link = QString::fromStdString(tree + "/Contents/case");
        // QFile::link does not overwrite, so the link of the previous case has to go first.
        QFile::remove(link);
        QFile::link(QString::fromStdString(target), link);
        // A new name for each case keeps the earlier copies out of the way.
        const QString copy = QString::fromStdString(home().toStdString() + "/copy" + std::to_string(n++));
        QString error;
        EXPECT_EQ(installer::copyTree(QString::fromStdString(tree), copy, &error), copied) << target;
        if (copied) {
            // read_symlink gives the text stored in the link without following it, so this also
            // works for the target that does not exist.
            EXPECT_EQ(std::filesystem::read_symlink((copy + QStringLiteral("/Contents/case")).toStdString()).string(),
                      target);
            EXPECT_EQ(std::filesystem::read_symlink((copy + QStringLiteral("/Contents/up")).toStdString()).string(),
                      "..");
        }
        // linkLeaving gives a message exactly where copyTree refuses, so the two must agree in all
        // these cases.
        EXPECT_EQ(installer::linkLeaving(tree).has_value(), !copied) << target;
    }
    // A link handed over as the source is copied as what it points at.
    const QString fileLink = home() + QStringLiteral("/link-to-binary");
    QFile::link(QString::fromStdString(tree + "/Contents/MacOS/Melko"), fileLink);
    QString error;
    ASSERT_TRUE(installer::copyTree(fileLink, home() + QStringLiteral("/binary"), &error)) << error.toStdString();
    // Reading the file would follow a link and give the same text, so the kind of entry is checked
    // separately.
    EXPECT_FALSE(QFileInfo(home() + QStringLiteral("/binary")).isSymLink());
    EXPECT_EQ(readFile(home().toStdString() + "/binary"), "binary");
}

// A link loop in a tree is reported as the loop it is, not as a link leaving it.
TEST(CopyTreeTest, ALoopOfLinksIsReportedAsALoop) {
    const std::string tree = home().toStdString() + "/Loop.app";
    writeFile(tree + "/Contents/Info.plist", plist(""));
    // From Contents, "../Contents/loop" leads back to the link itself. It does not leave the tree
    // at any step, so a message about leaving it would mislead.
    QFile::link(QStringLiteral("../Contents/loop"), QString::fromStdString(tree + "/Contents/loop"));
    const std::string message = "Contents/loop in Loop.app is part of a loop of links (../Contents/loop).";
    EXPECT_EQ(installer::linkLeaving(tree), message);
    QString error;
    EXPECT_FALSE(installer::copyTree(QString::fromStdString(tree), home() + QStringLiteral("/loop-copy"), &error));
    // The copy passes on the same message that linkLeaving gives.
    EXPECT_EQ(error.toStdString(), message);
}

// Runs ended midway (a kill during the copy, or between the two renames) left
// their staged and set-aside copies beside the destination; the next replacement
// removes exactly those, with the user's rights and in the administrator script
// alike, and leaves entries that merely look like them.
TEST(ReplaceWithCopyTest, LeftoversOfEndedRunsGoAndLookAlikesStay) {
    const std::string source = home().toStdString() + "/Carried/Melko.app";
    makeBundle(source, plistEntry("CFBundleShortVersionString", "new"));
    const std::string folder = home().toStdString() + "/Apps";
    const std::string dest = folder + "/Melko.app";
    // The leftovers made below have eight lower-case hex digits after the last dash. These names
    // miss that shape: a word instead of digits, capitals, seven or nine digits, no dash, or
    // another application in front.
    const QStringList lookAlikes{
        QStringLiteral("Melko.app.melko-new-backup"),  QStringLiteral("Melko.app.melko-new-ABCDEF12"),
        QStringLiteral("Melko.app.melko-new-1234567"), QStringLiteral("Melko.app.melko-new-123456789"),
        QStringLiteral("Melko.app.melko-newf1674bad"), QStringLiteral("Other.app.melko-new-f1674bad"),
        QStringLiteral("Melko.app.melko-old-keepsake")};
    // The same replacement done in two ways: by a direct call, and by the lines of the
    // administrator script run in bash. Both must leave the same folder behind.
    const std::function<bool()> replacements[] = {
        [&] {
            std::string error;
            const bool done = installer::replaceWithCopy(source, dest, "Contents/Info.plist", &error);
            EXPECT_EQ(error, "");
            return done;
        },
        [&] {
            std::string script;
            // The lines are joined and run by a single bash, so what one line sets is still there
            // for the next.
            for (const auto& line : installer::stagedReplaceLines(source, dest, "Contents/Info.plist", ::geteuid()))
                script += line + "\n";
            QProcess bash;
            bash.start(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), QString::fromStdString(script)});
            // A script that does not end within 30 seconds counts as failed, just like one with a
            // nonzero status.
            return bash.waitForFinished(30000) && bash.exitCode() == 0;
        },
    };
    for (const auto& replace : replacements) {
        // The first replacement removes the leftovers, so the folder is built anew before the
        // second.
        QDir(QString::fromStdString(folder)).removeRecursively();
        makeBundle(dest, plistEntry("CFBundleShortVersionString", "old"));
        // One staged leftover is a folder and the next is a plain file; both have to go.
        writeFile(folder + "/Melko.app.melko-new-f1674bad/Contents/MacOS/Melko", "half a copy");
        writeFile(folder + "/Melko.app.melko-new-37e20233", "a file");
        makeBundle(folder + "/Melko.app.melko-old-0123abcd", plistEntry("CFBundleShortVersionString", "older"));
        // The file inside each look-alike shows at the end that its content was left alone and not
        // just its name.
        for (const QString& name : lookAlikes) writeFile(folder + "/" + name.toStdString() + "/mine", "keep");

        ASSERT_TRUE(replace());
        QStringList expected = lookAlikes + QStringList{QStringLiteral("Melko.app")};
        expected.sort();
        EXPECT_EQ(QDir(QString::fromStdString(folder))
                      .entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name)
                      .join(QStringLiteral(", "))
                      .toStdString(),
                  expected.join(QStringLiteral(", ")).toStdString());
        EXPECT_NE(readFile(dest + "/Contents/Info.plist").find("<string>new</string>"), std::string::npos);
        for (const QString& name : lookAlikes) EXPECT_EQ(readFile(folder + "/" + name.toStdString() + "/mine"), "keep");
    }
}

// Run as nobody by the test below, in the sticky folder it is given.
TEST(ReplaceWithCopyProbe, SaysWhoseEntryStandsInThePlace) {
    const QString folder = qEnvironmentVariable("MELKO_REPLACE_STICKY_FOLDER");
    // In an ordinary run the variable is not set and this test skips itself; it does its work only
    // in the process that the test below starts.
    if (folder.isEmpty()) GTEST_SKIP() << "runs inside AnotherUsersEntryInAStickyFolderIsSaidAsTheirs";
    const std::string source = home().toStdString() + "/Carried/Melko.app";
    makeBundle(source, plistEntry("CFBundleShortVersionString", "new"));
    const std::string dest = folder.toStdString() + "/Melko.app";
    std::string error;
    EXPECT_FALSE(installer::replaceWithCopy(source, dest, "Contents/Info.plist", &error));
    // The uid is 0 because the test below makes the entry as root.
    EXPECT_EQ(error, dest + " is another user's (uid 0), and only they can move it: ask them to remove it, or "
                            "install into another folder.");
    // After the refusal the other user's bundle must still be in its place, with its own content.
    EXPECT_NE(readFile(dest + "/Contents/Info.plist").find("<string>theirs</string>"), std::string::npos);
}

// Another user's entry in the application's place, in a sticky folder: the
// replacement cannot move it, and says whose it is instead of "Could not move aside".
TEST(ReplaceWithCopyTest, AnotherUsersEntryInAStickyFolderIsSaidAsTheirs) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make an entry of another user's";
    // QTemporaryDir makes a folder that only its owner can enter. Mode 0755 lets the other user
    // pass through to the shared folder inside.
    QTemporaryDir parent;
    ::chmod(QFile::encodeName(parent.path()).constData(), 0755);
    const QString folder = parent.path() + QStringLiteral("/Shared");
    // Mode 01777, set next, lets everyone create entries here, but the sticky bit lets only an
    // entry's owner, the folder's owner or root rename or remove it. The probe can therefore write
    // beside the bundle but not move it aside.
    QDir().mkpath(folder);
    ::chmod(QFile::encodeName(folder).constData(), 01777);
    makeBundle(folder.toStdString() + "/Melko.app", plistEntry("CFBundleShortVersionString", "theirs"));
    const test::Probe probe = test::runProbe(QStringLiteral("ReplaceWithCopyProbe.SaysWhoseEntryStandsInThePlace"),
                                             "MELKO_REPLACE_STICKY_FOLDER", folder, true, std::chrono::seconds(60));
    if (!probe.started) GTEST_SKIP() << "setpriv is not installed";
    // A probe that ran out of time is told apart from one whose checks failed, and both show its
    // output.
    ASSERT_TRUE(probe.ended) << "waited 60 s for the probe\n" << probe.output;
    EXPECT_TRUE(probe.passed()) << probe.output;
}

// An opener that is not there is a failure with its reason, not a silent nothing.
TEST(FileOpenerTest, AMissingOpenerIsReportedWithItsName) {
    // One opener is given by its full path and one by its bare name; both must be named in the
    // error as they were given.
    const std::pair<QString, std::string> missing[] = {
        {QStringLiteral("/nonexistent/xdg-open"), "/nonexistent/xdg-open was not found (it comes with xdg-utils)"},
        {QStringLiteral("melko-no-such-opener"), "melko-no-such-opener was not found (it comes with xdg-utils)"},
    };
    for (const auto& [program, message] : missing) {
        std::string error;
        EXPECT_FALSE(SystemFileOpener(program).open("/tmp/x.als", &error));
        EXPECT_EQ(error, message);
    }
    std::string error;
    // /bin/true succeeds whatever its arguments are, so the file need not exist.
    EXPECT_TRUE(SystemFileOpener(QStringLiteral("/bin/true")).open("/tmp/x.als", &error)) << error;
}

class CountingEjector : public VolumeEjector {
public:
    int calls = 0;
    int succeedOnCall = 0;  // 0: never
    // The count goes up before it is compared, so the first call is number 1 and succeedOnCall = 0
    // can never match. Only the chosen call succeeds; later ones fail again.
    bool unmountAndEject(const std::string&) override { return ++calls == succeedOnCall; }
};

TEST(InstallerVolumeEjectorTest, FindsInstallerVolumesAndReadsOnlySafeCommandLineVolumes) {
    PlatformRoot root;
    const std::string volumes = PlatformPaths::current().volumes;
    // Made in the order Z, C, A, so the sorted result does not simply repeat the order of
    // creation.
    for (const char* name : {"Z", "C", "A"}) makeBundle(volumes + "/" + name + "/Install Melko.app", "");
    // B is a volume without an "Install Melko.app", so it is left out of the list.
    QDir().mkpath(QString::fromStdString(volumes + "/B"));
    EXPECT_EQ(InstallerVolumeEjector::installerVolumes(volumes),
              (std::vector<std::string>{volumes + "/A", volumes + "/C", volumes + "/Z"}));
    EXPECT_TRUE(InstallerVolumeEjector::installerVolumes(volumes + "/none").empty());

    // Builds the argument list, so the cases below show just the arguments and the volume read
    // from them.
    auto from = [](const std::vector<QString>& args) {
        return InstallerVolumeEjector::volumeFromArguments(QStringList(args.begin(), args.end()));
    };
    const QString v = QString::fromStdString(volumes);
    EXPECT_EQ(from({"Melko", "--eject-installer-volume", v + "/Melko"}), volumes + "/Melko");
    // A slash at the end is dropped, so both spellings give the same volume.
    EXPECT_EQ(from({"--eject-installer-volume", v + "/Melko/"}), volumes + "/Melko");
    EXPECT_FALSE(from({"--eject-installer-volume"}));
    EXPECT_FALSE(from({"--eject-installer-volume", "/tmp/Melko"}));
    // This begins with the volumes folder as text but climbs out of it, so comparing the beginning
    // is not enough. Only a direct child of the folder is accepted: a deeper path or an empty name
    // is refused as well.
    EXPECT_FALSE(from({"--eject-installer-volume", v + "/../../dev/sda"}));
    EXPECT_FALSE(from({"--eject-installer-volume", v + "/Melko/sub"}));
    EXPECT_FALSE(from({"--eject-installer-volume", v + "/"}));

    EXPECT_EQ(InstallerVolumeEjector::volumesToEject({"Melko", "--eject-installer-volume", v + "/B"}, "/x/Melko"),
              (std::vector<std::string>{volumes + "/A", volumes + "/C", volumes + "/Z"}));  // B is no installer volume
    makeBundle(volumes + "/D/Install Melko.app", "");
    EXPECT_EQ(InstallerVolumeEjector::volumesToEject({"--eject-installer-volume", v + "/D"}, "/x/Melko").front(),
              volumes + "/A");  // already listed: stays in place
    // The executable runs from volume A itself, so nothing is ejected, not even C and Z.
    EXPECT_TRUE(InstallerVolumeEjector::volumesToEject({}, volumes + "/A/Melko.app/Contents/MacOS/Melko").empty());
}

TEST(InstallerVolumeEjectorTest, RetriesWithSleepsBetweenFailedAttempts) {
    ScopedClock clock(std::make_shared<ScaledClock>(1000));
    CountingEjector never;
    // With zero attempts the answer is false and the ejector is not called at all.
    EXPECT_FALSE(InstallerVolumeEjector::ejectWithRetry(never, "/v", 0, 1.0));
    EXPECT_EQ(never.calls, 0);
    EXPECT_FALSE(InstallerVolumeEjector::ejectWithRetry(never, "/v", 3, 1.0));
    EXPECT_EQ(never.calls, 3);
    CountingEjector second;
    second.succeedOnCall = 2;
    EXPECT_TRUE(InstallerVolumeEjector::ejectWithRetry(second, "/v", 10, 1.0));
    // The first success ends the loop, so eight of the ten allowed attempts are not used.
    EXPECT_EQ(second.calls, 2);
    SystemVolumeEjector missing("/nonexistent/udisksctl");
    // A tool that is not there gives a plain false, which a retry can treat like any other failed
    // attempt.
    EXPECT_FALSE(missing.unmountAndEject("/media/x/Melko"));
}

}  // namespace
}  // namespace melko
