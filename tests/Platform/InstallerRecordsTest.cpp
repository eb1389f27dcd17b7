// The installer's records and errors, the Live version rule, running copies and
// the installation choice.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "Config/UserDefaults.h"
#include "Platform/Install/AbletonInstallationSelection.h"
#include "Platform/Install/MelkoInstallerCore.h"
#include "Platform/PlatformPaths.h"
#include "common/TestSupport.h"
#include "fakes/FakePrivilegedRunner.h"
#include "fakes/FakeWorkspace.h"
#include "fakes/InstallerTree.h"

namespace melko {
namespace {

using test::FakeWorkspace;

// The scripts folder is derived from the bundle path, so tests give only what they vary. The path
// is used in two arguments and therefore copied, not moved: arguments are evaluated in no fixed
// order, and a move could empty the string before the other argument reads it.
AbletonInstallation installation(std::string name, std::string path, std::vector<int> pids = {},
                                 std::optional<std::string> userLibrary = std::nullopt) {
    return AbletonInstallation(std::move(name), path, path + "/Contents/App-Resources/MIDI Remote Scripts",
                               std::nullopt, std::move(userLibrary), false, std::move(pids));
}

TEST(InstallerRecords, InstallationKeepsItsProcessIdentifiersAscendingAndLabelsThem) {
    // Given in descending order, so the next check holds only if the constructor sorts.
    auto two = installation("Ableton Live 12 Suite", "/A/Live.app", {902, 411});
    EXPECT_EQ(two.runningProcessIDs, (std::vector<int>{411, 902}));
    EXPECT_EQ(two.runningInstanceLabel(), "2 running copies, PIDs 411, 902");
    EXPECT_EQ(installation("L", "/A", {411}).runningInstanceLabel(), "Running, PID 411");
    const auto none = installation("L", "/A");
    // Without process identifiers there is no label at all, rather than an empty text.
    EXPECT_FALSE(none.runningInstanceLabel());
    EXPECT_FALSE(none.isRunning());
    // The names and process identifiers differ while the paths agree, so neither of the former
    // counts towards equality. A copy that starts or quits leaves the installation equal to
    // itself.
    EXPECT_EQ(installation("Other", "/A/Live.app", {1}), installation("L", "/A/Live.app"));
}

// The first installation has no user library and falls back to the folder inside its own bundle;
// the second has one, and it takes precedence.
TEST(InstallerRecords, RemoteScriptGoesToTheUserLibraryWhenKnown) {
    EXPECT_EQ(installation("L", "/A").remoteScriptInstallPath(), "/A/Contents/App-Resources/MIDI Remote Scripts");
    EXPECT_EQ(installation("L", "/A", {}, std::string("/U/Remote Scripts")).remoteScriptInstallPath(),
              "/U/Remote Scripts");
}

TEST(InstallerRecords, RunningInstanceAndVst3Texts) {
    EXPECT_EQ((AbletonRunningInstance{"", std::nullopt, 1, false}).displayName(), "Ableton Live");
    EXPECT_EQ((AbletonRunningInstance{"", std::nullopt, 1, false}).displayPath(), "Path unavailable");
    const PlatformPaths paths = PlatformPaths::current();
    EXPECT_EQ((VST3Info{"1", paths.systemVST3 + "/Melko.vst3"}).locationLabel(), "System");
    const VST3Info user{"1", paths.home + "/.vst3/Melko.vst3"};
    EXPECT_EQ(user.locationLabel(), "User");
    EXPECT_EQ(user.displayPath(), "~/.vst3/Melko.vst3");
    // Swaps the prefix's last character for "X/a", giving a path that shares all but the end of
    // the prefix. A prefix "/Library/" would become "/LibraryX/a", which must not count as a
    // system location.
    const std::string prefixOnly = paths.systemLibraryPrefix.substr(0, paths.systemLibraryPrefix.size() - 1) + "X/a";
    EXPECT_EQ((VST3Info{"1", prefixOnly}).locationLabel(), "User");
    EXPECT_TRUE(DeployResult{}.success());
}

TEST(InstallerRecords, ErrorDescriptions) {
    EXPECT_STREQ(InstallerError::installFailed("Could not create AppleScript").what(),
                 "Installation failed: Could not create AppleScript");
    // This text is passed through unchanged, unlike that of installFailed, which gets a lead-in.
    // The caller must supply the whole sentence.
    EXPECT_STREQ(InstallerError::multipleAbletonInstances("two").what(), "two");
    EXPECT_STREQ(InstallerError::binaryNotFound("Melko.vst3").what(),
                 "Could not find the Melko.vst3 binary. Make sure it's bundled with the app or built locally.");
    EXPECT_STREQ(InstallerError::noInstallationTarget().what(), "No installation target selected");
    EXPECT_STREQ(InstallerError::melkoRemoteScriptUnavailable().what(),
                 "Melko is installed but is not available in Ableton's Control Surface menu.");
}

TEST(InstallerRecords, MajorVersionFromTheName) {
    // The word right after the first "Live " has to be a whole number. "11.1" is rejected rather
    // than cut to 11, a double space leaves no number in that place, and a later "Live 12" does
    // not make up for "Beta". One sign is accepted, so "+9" gives 9 and "-3" gives -3, and twenty
    // nines exceed 64 bits and give no version instead of a clamped one.
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"Ableton Live 12 Suite", 12},
        {"Ableton Live 11", 11},
        {"Ableton Live 10 Suite", 10},
        {"Ableton Live Lite", std::nullopt},
        {"Ableton Live 11.1 Suite", std::nullopt},
        {"Ableton Live  12", std::nullopt},
        {"Ableton Live Beta Live 12", std::nullopt},
        {"Ableton Live", std::nullopt},
        {"Ableton Live +9", 9},
        {"Ableton Live -3", -3},
        {"Ableton Live +-3", std::nullopt},
        {"Ableton Live 99999999999999999999", std::nullopt},
        {"Ableton live 12", std::nullopt},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(MelkoInstallerCore::extractMajorVersion(name), expected) << name;
}

struct RunningFixture : ::testing::Test {
    // Must be declared before core, because members are initialised in declaration order and core
    // is built from this pointer. Both hold the same object, so a test can change the running list
    // after core exists.
    std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
    MelkoInstallerCore core{InstallerServices{workspace, std::make_shared<test::FakePrivilegedRunner>()}};
};

TEST_F(RunningFixture, ListsLiveByIdentifierOrNameAndSortsActiveFirst) {
    // 50 counts by its identifier, 40 and 30 by name alone; 20 matches neither way, and 10 has
    // nothing to match.
    workspace->running = {
        FakeWorkspace::app(50, "com.ableton.live", "Live", "/A/Ableton Live 12 Suite.app"),
        FakeWorkspace::app(40, "org.other", "Live", "/A/Whatever.app"),
        FakeWorkspace::app(30, "org.other", "Ableton Live Beta", std::nullopt, true),
        FakeWorkspace::app(20, "org.other", "Finder", "/A/Finder.app"),
        FakeWorkspace::app(10, std::nullopt, std::nullopt, std::nullopt),
    };
    const auto list = core.runningAbletonInstances();
    ASSERT_EQ(list.size(), 3u);
    // 30 leads because it is active. The other two follow by name, "Ableton Live" before "Ableton
    // Live 12 Suite", although 50 was listed before 40. The name of 50 comes from its bundle, not
    // from its reported "Live".
    EXPECT_EQ(list[0], (AbletonRunningInstance{"Ableton Live Beta", std::nullopt, 30, true}));
    EXPECT_EQ(list[1], (AbletonRunningInstance{"Ableton Live", std::string("/A/Whatever.app"), 40, false}));
    EXPECT_EQ(list[2].name, "Ableton Live 12 Suite");
    EXPECT_FALSE(core.usesLive11VisualAutomation());
    EXPECT_EQ(MelkoInstallerCore::multipleRunningAbletonMessage(list),
              "Multiple Ableton Live instances are running: Ableton Live Beta (PID 30), Ableton Live (PID 40), "
              "Ableton Live 12 Suite (PID 50). Quit all but the Live set you want Melko to control, then try again.");
}

TEST_F(RunningFixture, Live11TakesTheScreenPathAndEqualNamesSortByProcess) {
    workspace->running = {FakeWorkspace::app(9, "com.ableton.live", "Live", "/A/Ableton Live 11 Suite.app"),
                          FakeWorkspace::app(3, "com.ableton.live", "Live", "/B/Ableton Live 11 Suite.app")};
    const auto list = core.runningAbletonInstances();
    EXPECT_EQ(list[0].processIdentifier, 3);
    EXPECT_TRUE(core.usesLive11VisualAutomation());
    // The same core sees the change at once, so the list is read from the workspace on each call
    // and not kept.
    workspace->running.clear();
    EXPECT_TRUE(core.runningAbletonInstances().empty());
    EXPECT_FALSE(core.isAbletonRunning());
}

TEST(InstallationSelection, ValidationAgainstTheRunningCopies) {
    namespace S = AbletonInstallationSelection;
    const std::string home = test::home().toStdString();
    const std::string live = home + "/Applications/Ableton Live 12 Suite.app";
    // The folder has to exist on disk for the link below to resolve to it.
    QDir().mkpath(QString::fromStdString(live));
    QFile::link(QString::fromStdString(live), QString::fromStdString(home + "/link.app"));
    const auto selected = installation("Ableton Live 12 Suite", live);
    // The name stays "Ableton Live 11" in every case, so a match with the selected Live 12 can
    // come only from the path.
    auto runningAt = [](std::optional<std::string> path) {
        return std::vector<AbletonRunningInstance>{{"Ableton Live 11", std::move(path), 7, false}};
    };
    EXPECT_FALSE(S::validationError(std::nullopt, runningAt("/x"), false));
    EXPECT_FALSE(S::validationError(selected, {}, false));
    // A trailing slash, a "." segment and a symbolic link all lead to the selected bundle, so
    // paths must be compared after resolving them, not as text.
    for (const std::string& same :
         {live + "/", home + "/Applications/./Ableton Live 12 Suite.app", home + "/link.app"}) {
        EXPECT_FALSE(S::validationError(selected, runningAt(same), false)) << same;
        EXPECT_FALSE(S::needsEditionSwitch(selected, runningAt(same)));
    }
    // A copy without a path can't be matched to the selection, so it is refused even with the last
    // argument true, which lets a known different copy through below. It also asks for no edition
    // switch.
    const auto unknown = S::validationError(selected, runningAt(std::nullopt), true);
    ASSERT_TRUE(unknown);
    // The payload is the bare text; what() puts "Installation failed: " before it, as the next
    // error shows.
    EXPECT_EQ(unknown->payload(), "Could not verify that the running Ableton Live copy is Ableton Live 12 Suite. Quit "
                                  "Ableton, then try again so Melko can launch the selected version.");
    EXPECT_FALSE(S::needsEditionSwitch(selected, runningAt(std::nullopt)));
    const auto other = S::validationError(selected, runningAt("/elsewhere/Ableton Live 11.app"), false);
    ASSERT_TRUE(other);
    EXPECT_STREQ(other->what(),
                 "Installation failed: Ableton Live 11 is running, but Ableton Live 12 Suite is selected. "
                 "Quit the running copy, then try again so Melko can launch and configure Ableton Live "
                 "12 Suite.");
    // With true the different copy is no error, and needsEditionSwitch is what still reports the
    // mismatch.
    EXPECT_FALSE(S::validationError(selected, runningAt("/elsewhere/Ableton Live 11.app"), true));
    EXPECT_TRUE(S::needsEditionSwitch(selected, runningAt("/elsewhere/Ableton Live 11.app")));
    // Two copies are refused whatever the other arguments say: nothing is selected here and the
    // last one is true.
    std::vector<AbletonRunningInstance> two{{"A", std::nullopt, 1, false}, {"", std::nullopt, 2, false}};
    const auto many = S::validationError(std::nullopt, two, true);
    ASSERT_TRUE(many);
    EXPECT_EQ(many->kind(), InstallerError::Kind::multipleAbletonInstances);
}

TEST(InstallationSelection, PreferredStoredTargetAndPersistence) {
    namespace S = AbletonInstallationSelection;
    const auto a = installation("A", "/Apps/A.app", {}, std::string("/Lib/Remote Scripts"));
    const auto b = installation("B", "/Apps/B.app");
    // With several installations and nothing stored, none is guessed. A single one is taken even
    // when the stored path matches nothing.
    EXPECT_FALSE(S::preferred({a, b}, std::nullopt));
    EXPECT_EQ(S::preferred({a}, std::string("/nothing")), a);
    // Surrounding white space and the final slash are dropped before comparing.
    EXPECT_EQ(S::preferred({a, b}, std::string("  /Apps/B.app/ \n")), b);
    // A target folder is traced back to the installation that would install there: b through its
    // bundle's folder, a through its user library. A blank target matches none.
    EXPECT_EQ(S::installations(b.remoteScriptsPath, {a, b}), (std::vector<AbletonInstallation>{b}));
    EXPECT_EQ(S::installations("/Lib/Remote Scripts", {a, b}), (std::vector<AbletonInstallation>{a}));
    EXPECT_TRUE(S::installations("  ", {a, b}).empty());

    UserDefaults defaults;
    S::persistPath("/Apps/B.app", defaults);
    // A second object reads the value back, so it must have reached the shared store and not just
    // the first object.
    UserDefaults again;
    EXPECT_EQ(S::storedApplicationPath(again), "/Apps/B.app");
    // The key holds the application's path, not its scripts folder.
    EXPECT_EQ(again.string(S::installTargetPathKey), "/Apps/B.app");
}

}  // namespace
}  // namespace melko
