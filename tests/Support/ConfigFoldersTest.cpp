// Melko's configuration folders on real files in the test's HOME: which folder is
// refused and why (links followed), what a start closes, and that the file
// helpers neither read from nor make anything in a refused folder.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <functional>

#include <pwd.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include "Support/ConfigFolders.h"
#include "Support/Files.h"
#include "Support/FolderTrust.h"
#include "Support/PrivateFolder.h"
#include "common/LogCapture.h"
#include "common/TestSupport.h"

namespace melko {
namespace {

constexpr uid_t nobody = 65534;

void makeFolder(const QString& path, mode_t mode) {
    QDir().mkpath(path);
    ::chmod(QFile::encodeName(path).constData(), mode);
}

// A folder that others may write in, outside the test's HOME (as /tmp is).
struct OpenFolder {
    QTemporaryDir dir;
    OpenFolder() { ::chmod(QFile::encodeName(dir.path()).constData(), 0777); }
    QString path() const { return dir.path(); }
};

TEST(ConfigFolders, AFolderIsRefusedWhenAnotherUserOwnsItOrOthersMayWriteInIt) {
    const QString melko = configDirectory();
    const bool root = ::geteuid() == 0;
    QDir().mkpath(test::home() + QStringLiteral("/.config"));
    OpenFolder open;
    const struct {
        const char* what;
        bool needsRoot;
        std::function<void()> place;
        std::function<QString()> refusal;  // empty: the folder is used
    } cases[] = {
        {"nothing there yet", false, [] {}, [] { return QString(); }},
        {"the user's own, closed", false, [&] { makeFolder(melko, 0700); }, [] { return QString(); }},
        // Older copies left it readable: it is closed at start, not refused.
        {"the user's own, readable by others", false, [&] { makeFolder(melko, 0755); }, [] { return QString(); }},
        {"the user's own, writable by others", false, [&] { makeFolder(melko, 0777); },
         [&] { return melko + QStringLiteral(" may be written by other users (mode 0777)"); }},
        {"writable by others, not by its group", false, [&] { makeFolder(melko, 0703); },
         [&] { return melko + QStringLiteral(" may be written by other users (mode 0703)"); }},
        {"a file in its place", false, [&] { test::writeFileWithMode(melko, "x", 0600); },
         [&] { return melko + QStringLiteral(" is not a folder"); }},
        {"a link to a folder of the user's own", false,
         [&] {
             makeFolder(test::home() + QStringLiteral("/elsewhere"), 0700);
             QFile::link(test::home() + QStringLiteral("/elsewhere"), melko);
         },
         [] { return QString(); }},
        {"a link to a folder others may write in", false, [&] { QFile::link(open.path(), melko); },
         [&] {
             return melko + QStringLiteral(" (a link to ") + open.path() +
                    QStringLiteral(") may be written by other users (mode 0777)");
         }},
        {"a link to nothing", false, [&] { QFile::link(test::home() + QStringLiteral("/gone"), melko); },
         [&] {
             return melko + QStringLiteral(" is a link to ") + test::home() +
                    QStringLiteral("/gone, which is not there");
         }},
        {"another user's folder", true,
         [&] {
             makeFolder(melko, 0700);
             ::chown(QFile::encodeName(melko).constData(), nobody, nobody);
         },
         [&] { return melko + QStringLiteral(" belongs to another user (uid 65534)"); }},
        {"a link to another user's folder", true,
         [&] {
             makeFolder(open.path() + QStringLiteral("/theirs"), 0755);
             ::chown(QFile::encodeName(open.path() + QStringLiteral("/theirs")).constData(), nobody, nobody);
             QFile::link(open.path() + QStringLiteral("/theirs"), melko);
         },
         [&] {
             return melko + QStringLiteral(" (a link to ") + open.path() +
                    QStringLiteral("/theirs) belongs to another user (uid 65534)");
         }},
        {"writable by a group of others", true,
         [&] {
             makeFolder(melko, 0770);
             ::chown(QFile::encodeName(melko).constData(), ::geteuid(), nobody);
         },
         [&] { return melko + QStringLiteral(" may be written by other users (mode 0770)"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !root) {
            std::printf("%s needs root to make\n", c.what);
            continue;
        }
        QFile::remove(melko);
        QDir(melko).removeRecursively();
        c.place();
        EXPECT_EQ(ConfigFolders::folderRefusal(melko), c.refusal());
        // What lies inside is refused for the folder's reason.
        EXPECT_EQ(ConfigFolders::refusal(melko + QStringLiteral("/chats/index.json")), c.refusal());
        QFile::remove(melko);
        ::chown(QFile::encodeName(melko).constData(), ::geteuid(), ::getegid());
        QDir(melko).removeRecursively();
    }
    // A folder below the root is judged as the root is; a path outside the roots never.
    makeFolder(melko + QStringLiteral("/chats"), 0777);
    EXPECT_EQ(ConfigFolders::refusal(melko + QStringLiteral("/chats/index.json")),
              melko + QStringLiteral("/chats may be written by other users (mode 0777)"));
    EXPECT_EQ(ConfigFolders::refusal(melko + QStringLiteral("/config.json")), QString());
    EXPECT_EQ(ConfigFolders::refusal(open.path() + QStringLiteral("/config.json")), QString());
    // The user defaults' folder is one of the roots.
    const QString defaults = test::home() + QStringLiteral("/.config/Melko");
    makeFolder(defaults, 0777);
    EXPECT_EQ(ConfigFolders::refusal(defaults + QStringLiteral("/Melko.conf")),
              defaults + QStringLiteral(" may be written by other users (mode 0777)"));
}

// Runs inside ConfigFolders.AGroupMayWriteOnlyWhereItIsTheUsersAlone, in a mount
// namespace whose /etc/group and /etc/passwd are the files the variable's folder
// holds (the machine's own are never read or changed).
struct GroupProbe : ::testing::Test {
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("MELKO_GROUP_PROBE")) GTEST_SKIP() << "runs inside AGroupMayWriteOnly...";
    }
};

TEST_F(GroupProbe, AGroupMayWriteOnlyWhereItIsTheUsersAlone) {
    const QString files = qEnvironmentVariable("MELKO_GROUP_PROBE");
    const QString melko = configDirectory();
    const struct {
        const char* what;
        const char* group;  // the line of the folder's group, gid 0
        bool refused;
    } cases[] = {
        {"the user's primary group, no members listed", "root:x:0:", false},
        {"a group listing the user alone", "root:x:0:root", false},
        {"a group listing the user and another", "root:x:0:root,nobody", true},
        {"a group listing another first, then the user", "root:x:0:nobody,root", true},
        {"a group listing another alone", "root:x:0:nobody", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Written in place: the bind mount holds the file, not its name.
        QFile group(files + QStringLiteral("/group"));
        ASSERT_TRUE(group.open(QIODevice::WriteOnly | QIODevice::Truncate));
        group.write(QByteArray(c.group) + "\nnogroup:x:65534:\n");
        group.close();
        QDir(melko).removeRecursively();
        makeFolder(melko, 0770);
        ASSERT_EQ(::chown(QFile::encodeName(melko).constData(), 0, 0), 0);
        EXPECT_EQ(ConfigFolders::folderRefusal(melko),
                  c.refused ? melko + QStringLiteral(" may be written by other users (mode 0770)") : QString());
    }
}

// A folder its group may write in is the user's alone only where that group is:
// the user's own group with nobody else in it. Judged against groups of a private
// /etc/group (root makes the namespace as it is, anyone else as the root of a user
// namespace).
TEST(ConfigFolders, AGroupMayWriteOnlyWhereItIsTheUsersAlone) {
    QTemporaryDir files;
    ASSERT_TRUE(files.isValid());
    test::writeFileWithMode(files.path() + QStringLiteral("/group"), "", 0644);
    test::writeFileWithMode(files.path() + QStringLiteral("/passwd"),
                            "root:x:0:0:root:/root:/bin/sh\nnobody:x:65534:65534:nobody:/nonexistent:/bin/false\n",
                            0644);
    const QStringList options =
        ::geteuid() == 0
            ? QStringList{QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private")}
            : QStringList{QStringLiteral("--user"), QStringLiteral("--map-root-user"), QStringLiteral("--mount")};
    const test::Probe probe = test::runProbeInNamespaces(
        QStringLiteral("GroupProbe.AGroupMayWriteOnlyWhereItIsTheUsersAlone"), "MELKO_GROUP_PROBE", files.path(),
        options,
        QStringLiteral("set -e\nmount --bind \"$1/group\" /etc/group\nmount --bind \"$1/passwd\" /etc/passwd\n"),
        {files.path()}, std::chrono::seconds(60));
    if (!probe.started) GTEST_SKIP() << "this machine makes no namespaces for this user: " << probe.output;
    ASSERT_TRUE(probe.ended) << "waited 60 s for the probe\n" << probe.output;
    EXPECT_TRUE(probe.passed()) << probe.output;
}

// What older copies left open is closed at start, the whole tree: folders 0700,
// files (and a socket) 0600, the owner's own bits kept. A link is not followed,
// and a folder others may write in is left as it is, said and not entered.
TEST(ConfigFolders, AStartClosesEveryFolderAndFileOfTheUsersOwn) {
    const QString melko = configDirectory();
    makeFolder(melko + QStringLiteral("/chats"), 0755);
    makeFolder(melko + QStringLiteral("/logs"), 0775);
    makeFolder(melko + QStringLiteral("/run"), 0711);
    test::writeFileWithMode(melko + QStringLiteral("/config.json"), "{}", 0644);
    test::writeFileWithMode(melko + QStringLiteral("/preferences.json"), "{}", 0666);
    test::writeFileWithMode(melko + QStringLiteral("/track_roles.json"), "{}", 0400);
    test::writeFileWithMode(melko + QStringLiteral("/chats/index.json"), "[]", 0644);
    test::writeFileWithMode(melko + QStringLiteral("/chats/A.json"), "{}", 0644);
    test::writeFileWithMode(melko + QStringLiteral("/logs/inference-2026-01-01.jsonl"), "", 0644);
    const QString socket = melko + QStringLiteral("/run/window.socket");
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, QFile::encodeName(socket).constData(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    ::chmod(QFile::encodeName(socket).constData(), 0777);
    // Outside the tree, reached through a link in it: not the start's to change.
    const QString outside = test::home() + QStringLiteral("/outside.txt");
    test::writeFileWithMode(outside, "mine", 0644);
    QFile::link(outside, melko + QStringLiteral("/chats/link.json"));
    makeFolder(melko + QStringLiteral("/shared"), 0777);
    test::writeFileWithMode(melko + QStringLiteral("/shared/left.json"), "{}", 0644);
    const QString defaults = test::home() + QStringLiteral("/.config/Melko");
    makeFolder(defaults, 0755);
    test::writeFileWithMode(defaults + QStringLiteral("/Melko.conf"), "", 0644);
    ::chmod(QFile::encodeName(melko).constData(), 0755);

    test::LogCapture log;
    const QStringList refused = ConfigFolders::closeAtStart();
    const QString shared = melko + QStringLiteral("/shared may be written by other users (mode 0777)");
    EXPECT_EQ(refused, QStringList{shared});
    EXPECT_TRUE(log.contains(
        ("A configuration folder is not used: " + shared + "; nothing is read from it or saved in it").toStdString()));
    const std::map<QString, unsigned> expected{
        {QStringLiteral("/chats"), 0700},
        {QStringLiteral("/chats/A.json"), 0600},
        {QStringLiteral("/chats/index.json"), 0600},
        {QStringLiteral("/chats/link.json"), 0777},
        {QStringLiteral("/config.json"), 0600},
        {QStringLiteral("/logs"), 0700},
        {QStringLiteral("/logs/inference-2026-01-01.jsonl"), 0600},
        {QStringLiteral("/preferences.json"), 0600},
        {QStringLiteral("/run"), 0700},
        {QStringLiteral("/run/window.socket"), 0700},
        {QStringLiteral("/shared"), 0777},
        {QStringLiteral("/shared/left.json"), 0644},
        {QStringLiteral("/track_roles.json"), 0400},
    };
    EXPECT_EQ(test::modesBelow(melko), expected);
    EXPECT_EQ(test::modeOf(melko), 0700u);
    EXPECT_EQ(test::modeOf(outside), 0644u);
    EXPECT_EQ(test::modeOf(defaults), 0700u);
    EXPECT_EQ(test::modeOf(defaults + QStringLiteral("/Melko.conf")), 0600u);
    // A refused root is neither entered nor changed.
    ::chmod(QFile::encodeName(defaults).constData(), 0777);
    ::chmod(QFile::encodeName(defaults + QStringLiteral("/Melko.conf")).constData(), 0644);
    EXPECT_EQ(ConfigFolders::closeAtStart(),
              (QStringList{shared, defaults + QStringLiteral(" may be written by other users (mode 0777)")}));
    EXPECT_EQ(test::modeOf(defaults + QStringLiteral("/Melko.conf")), 0644u);
}

// The file helpers take a refused folder's reason as theirs: nothing is read from
// it, nothing is made in it, and no lock is taken there.
TEST(ConfigFolders, NothingIsReadFromOrMadeInARefusedFolder) {
    OpenFolder open;
    const QString melko = configDirectory();
    QDir().mkpath(test::home() + QStringLiteral("/.config"));
    ASSERT_TRUE(QFile::link(open.path(), melko));
    test::writeFileWithMode(open.path() + QStringLiteral("/config.json"), R"({"logic_support_enabled": true})", 0666);
    const QString why = melko + QStringLiteral(" (a link to ") + open.path() +
                        QStringLiteral(") may be written by other users (mode 0777)");
    const auto before = test::modesBelow(open.path());

    QString error;
    EXPECT_EQ(readWholeFile(melko + QStringLiteral("/config.json"), 1024, &error), std::nullopt);
    EXPECT_EQ(error, why);
    error.clear();
    EXPECT_FALSE(ensurePrivateDirectory(melko + QStringLiteral("/chats"), &error));
    EXPECT_EQ(error, why);
    error.clear();
    EXPECT_FALSE(writeFileAtomically(melko + QStringLiteral("/config.json"), "{}", &error, FileAccess::ownerOnly));
    EXPECT_EQ(error, why);
    FileLock lock(melko + QStringLiteral("/track_roles.json"));
    EXPECT_FALSE(lock.lock());
    EXPECT_EQ(lock.reason(), why);
    const PrivateFolder run(melko + QStringLiteral("/run"), PrivateFolder::Mode::make);
    EXPECT_FALSE(run.ok());
    EXPECT_EQ(run.problem(), why);
    EXPECT_EQ(test::modesBelow(open.path()), before) << "something was made or changed in the refused folder";
    EXPECT_EQ(ConfigFolders::closeAtStart(), QStringList{why});
    EXPECT_EQ(test::modeOf(open.path() + QStringLiteral("/config.json")), 0666u);
}

// A lock file names the process holding it: its owner's alone to read.
TEST(ConfigFolders, ALockFileIsTheOwnersAlone) {
    FileLock lock(configDirectory() + QStringLiteral("/config.json"));
    ASSERT_TRUE(lock.lock());
    EXPECT_EQ(test::modeOf(configDirectory() + QStringLiteral("/config.json.lock")), 0600u);
    lock.unlock();
}

// What another user put into the folder while it was open stays unread once it is
// closed: a start names each such file (and a link of the user's own to one), leaves
// it as it is, and no helper reads it; the user's own files are read as before.
TEST(ConfigFolders, AFileAnotherUserPutThereIsNamedAndNeverRead) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user's";
    const QString melko = configDirectory();
    makeFolder(melko + QStringLiteral("/chats"), 0777);
    const QString planted = melko + QStringLiteral("/config.json");
    const QString chat = melko + QStringLiteral("/chats/index.json");
    const QString theirs = test::home() + QStringLiteral("/theirs.json");
    const QString link = melko + QStringLiteral("/preferences.json");
    const QString own = melko + QStringLiteral("/track_roles.json");
    for (const QString& path : {planted, chat, theirs}) {
        test::writeFileWithMode(path, R"({"logic_support_enabled": true})", 0666);
        ::chown(QFile::encodeName(path).constData(), nobody, nobody);
    }
    ASSERT_TRUE(QFile::link(theirs, link));
    test::writeFileWithMode(own, "{}", 0644);
    // As the window advises: closed, with the neighbour's files still inside.
    ::chmod(QFile::encodeName(melko + QStringLiteral("/chats")).constData(), 0700);
    ::chmod(QFile::encodeName(melko).constData(), 0700);

    test::LogCapture log;
    const QStringList refused = ConfigFolders::closeAtStart();
    const QString plantedWhy = planted + QStringLiteral(" belongs to another user (uid 65534)");
    const QString chatWhy = chat + QStringLiteral(" belongs to another user (uid 65534)");
    const QString linkWhy =
        link + QStringLiteral(" (a link to ") + theirs + QStringLiteral(") belongs to another user (uid 65534)");
    EXPECT_EQ(QSet<QString>(refused.begin(), refused.end()), (QSet<QString>{plantedWhy, chatWhy, linkWhy}));
    for (const QString& why : {plantedWhy, chatWhy, linkWhy})
        EXPECT_TRUE(log.contains(("A configuration file is not read: " + why + "; it is left as it is").toStdString()))
            << why.toStdString();
    const struct {
        QString path;
        QString why;
    } reads[] = {{planted, plantedWhy}, {chat, chatWhy}, {link, linkWhy}};
    for (const auto& r : reads) {
        SCOPED_TRACE(r.path.toStdString());
        QString error;
        EXPECT_EQ(readWholeFile(r.path, 1024, &error), std::nullopt);
        EXPECT_EQ(error, r.why);
        EXPECT_EQ(ConfigFolders::refusal(r.path), r.why);
    }
    EXPECT_EQ(test::modeOf(planted), 0666u) << "another user's file is left as it is";
    EXPECT_EQ(test::modeOf(theirs), 0666u);
    EXPECT_EQ(readWholeFile(own, 1024), QByteArray("{}"));
    EXPECT_EQ(test::modeOf(own), 0600u);
}

// A group-writable folder is private only when its group lets nobody else in:
// another user whose primary group it is counts as a member, as does one the group
// names; a group of none but the user (named or by primary group) is the user's.
TEST(ConfigFolders, AGroupIsTheUsersAloneOnlyWhenNoOtherUserIsInIt) {
    const uid_t me = ::geteuid();
    const gid_t group = ::getegid();
    const passwd* entry = ::getpwuid(me);
    ASSERT_NE(entry, nullptr);
    const std::string name = entry->pw_name;
    using FolderTrust::Account;
    using FolderTrust::Accounts;
    using FolderTrust::Group;
    const struct {
        const char* what;
        Accounts accounts;
        bool others;
    } cases[] = {
        {"the user's primary group, no other member", {{{name, me, group}}, {{group, {}}}}, false},
        {"named with the user alone", {{{name, me, group + 1}}, {{group, {name}}}}, false},
        {"another user's primary group too", {{{name, me, group}, {"neighbour", me + 1, group}}, {{group, {}}}}, true},
        {"another user named in it", {{{name, me, group}}, {{group, {"neighbour"}}}}, true},
        {"nobody in it at all", {{{name, me, group + 1}}, {{group, {}}}}, true},
        {"no such group", {{{name, me, group}}, {}}, true},
    };
    makeFolder(configDirectory(), 0775);
    ::chown(QFile::encodeName(configDirectory()).constData(), me, group);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FolderTrust::setAccountsForTests(c.accounts);
        EXPECT_EQ(FolderTrust::groupHasOthers(group, me), c.others);
        EXPECT_EQ(
            ConfigFolders::folderRefusal(configDirectory()),
            c.others ? configDirectory() + QStringLiteral(" may be written by other users (mode 0775)") : QString());
    }
    FolderTrust::setAccountsForTests(std::nullopt);
}

}  // namespace
}  // namespace melko
