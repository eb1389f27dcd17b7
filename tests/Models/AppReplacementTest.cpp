// The bundle swap script run on temporary folders, with failures injected: the
// old application always survives a failed swap.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QProcess>
#include <QTemporaryDir>

#include "Models/Update/AppReplacement.h"
#include "Models/Update/UpdateError.h"
#include "common/LogCapture.h"
#include "common/TestSupport.h"
#include "fakes/FakePrivilegedRunner.h"
#include "fakes/UpdateArchives.h"

namespace melko {
namespace {

using Kind = UpdateError::Kind;

// Folders that an unprivileged child (nobody, through setpriv) may read but,
// where asked, not write.
class SwapFolders {
public:
    // Lays out an installed bundle marked "old" and an update marked "new", both signed with the
    // same key, so an untouched update passes the check. The folder name is a parameter so that a
    // test can put an apostrophe into the paths.
    explicit SwapFolders(const QString& applicationsName = QStringLiteral("Applications"))
        : m_dir(QDir::tempPath() + QStringLiteral("/melko-swap-XXXXXX")) {
        // QTemporaryDir creates its folder for the owner alone. Opening it to 0755 lets a child
        // running as another user reach the bundles and the key.
        QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                                QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        // The key has to exist before either bundle is written, because both are signed with it.
        key = test::SigningKey::generate(m_dir.path() + QStringLiteral("/keys"));
        applications = m_dir.path() + QLatin1Char('/') + applicationsName;
        destination = applications + QStringLiteral("/Melko.app");
        test::BundleSpec old;
        old.version = "v1.0.3";
        old.extraFiles = {{"Contents/Resources/which", "old"}};
        test::writeBundle(destination, old, &key);
        source = m_dir.path() + QStringLiteral("/volume/Melko.app");
        test::BundleSpec fresh;
        fresh.extraFiles = {{"Contents/Resources/which", "new"}};
        test::writeBundle(source, fresh, &key);
    }

    // The public key is the one inside the installed bundle, so a test that removes that bundle
    // must name another key file.
    AppReplacement::Paths paths() const {
        return AppReplacement::Paths::make(
            source.toStdString(), destination.toStdString(),
            (destination + QStringLiteral("/Contents/Resources/update-signing.pub")).toStdString());
    }
    // Tells which bundle sits at the destination by its marker file: "old" before a swap or after
    // a failed one, "new" after a successful one.
    QByteArray installed() const { return test::readFile(destination + QStringLiteral("/Contents/Resources/which")); }
    // Nothing but the bundle itself in its folder: no staging or backup copy left.
    QStringList leftovers() const {
        // QDir::Hidden is essential here: the staging and backup names begin with a dot, and
        // without the flag a forgotten copy would go unnoticed.
        return QDir(applications).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    void makeReadOnlyForOthers() const {
        // Mode 0755 lets other users list and enter the folder but not create, rename or delete
        // entries in it. When root runs the test and owns the folder, user 65534 is therefore shut
        // out.
        QFile::setPermissions(applications, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                                QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);
    }

    test::SigningKey key;
    QString applications;
    QString destination;
    QString source;

private:
    // Deletes the whole tree, bundles and keys included, when the fixture goes out of scope. The
    // constructor's initialiser list creates it before the body derives the paths from it.
    QTemporaryDir m_dir;
};

// Runs the swap to its end and turns the outcome into a value: nullopt for success, otherwise the
// kind of UpdateError. The message is written just on failure, and an exception of another type is
// left to fail the test.
std::optional<Kind> swap(const AppReplacement::Paths& paths, const std::shared_ptr<test::FakePrivilegedRunner>& runner,
                         AppReplacement::Options options, std::string* message = nullptr) {
    try {
        test::run(AppReplacement::replaceApp(paths, runner, std::move(options)));
    } catch (const UpdateError& e) {
        if (message) *message = e.what();
        return e.kind();
    }
    return std::nullopt;
}

// Puts setpriv in front of bash, so the script runs as user and group 65534. Clearing the
// supplementary groups matters because the child would otherwise keep those of root.
AppReplacement::Options asNobody() {
    AppReplacement::Options options;
    options.bash = {QStringLiteral("/usr/bin/setpriv"), QStringLiteral("--reuid=65534"),
                    QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"), QStringLiteral("/bin/bash")};
    return options;
}

// Changing to another user takes root, and the path tested is the one asNobody() runs. Tests that
// depend on either are skipped elsewhere.
bool canDropPrivileges() {
    return geteuid() == 0 && QFileInfo::exists(QStringLiteral("/usr/bin/setpriv"));
}

// Inspects the generated text without running it. The paths hold apostrophes and spaces, the
// characters most likely to break a shell assignment.
TEST(AppReplacementScript, QuotesEveryPathAndChecksTheStagedCopy) {
    AppReplacement::Paths paths{"/media/u/Vol'1/Melko.app", "/home/u/Studio's Apps/Melko.app",
                                "/home/u/Studio's Apps/.Melko-update-1-X.app",
                                "/home/u/Studio's Apps/.Melko-backup-1-X.app",
                                "/home/u/Studio's Apps/Melko.app/Contents/Resources/update-signing.pub"};
    const std::string text = AppReplacement::script(paths, true);
    // A single-quoted shell string cannot contain an apostrophe, so the string is closed, an
    // escaped apostrophe added and the string reopened: Studio's becomes Studio'\''s.
    EXPECT_NE(text.find("DESTINATION='/home/u/Studio'\\''s Apps/Melko.app'\n"), std::string::npos);
    EXPECT_NE(text.find("SOURCE='/media/u/Vol'\\''1/Melko.app'\n"), std::string::npos);
    EXPECT_NE(text.find("/usr/bin/openssl pkeyutl -verify -pubin -inkey '/home/u/Studio'\\''s Apps/"),
              std::string::npos);
    EXPECT_NE(text.find("/usr/bin/sha256sum --check --strict"), std::string::npos);
    EXPECT_EQ(text.back(), 'M');  // "trap - ERR INT TERM", no final line feed
    // With false as the second argument, both the signature check and the digest check are absent
    // from the script.
    const std::string unchecked = AppReplacement::script(paths, false);
    EXPECT_EQ(unchecked.find("openssl"), std::string::npos);
    EXPECT_EQ(unchecked.find("sha256sum"), std::string::npos);

    const auto made = AppReplacement::Paths::make("/v/Melko.app", "/Apps/Melko.app", "/k");
    // Both extra copies lie in the destination's own folder, so moving them in and out of place is
    // a rename and not a copy between file systems.
    EXPECT_TRUE(QString::fromStdString(made.staging).startsWith(QStringLiteral("/Apps/.Melko-update-")));
    EXPECT_TRUE(QString::fromStdString(made.backup).startsWith(QStringLiteral("/Apps/.Melko-backup-")));
    // "/Apps/.Melko-update-" and "/Apps/.Melko-backup-" are both 20 characters long, so what is
    // left to compare is the token with its ".app" ending.
    EXPECT_EQ(made.staging.substr(20), made.backup.substr(20));  // one token for both
    EXPECT_TRUE(made.staging.ends_with(".app"));
}

// The test's own user can write the folder, so the first run succeeds and the runner is not asked.
// The second name runs the apostrophe quoting through a real shell.
TEST(AppReplacement, AWritableFolderNeedsNoPrompt) {
    for (const QString& name : {QStringLiteral("Applications"), QStringLiteral("Studio's Apps")}) {
        SwapFolders folders(name);
        auto runner = std::make_shared<test::FakePrivilegedRunner>();
        EXPECT_EQ(swap(folders.paths(), runner, {}), std::nullopt) << name.toStdString();
        EXPECT_EQ(folders.installed(), "new");
        EXPECT_EQ(folders.leftovers(), QStringList{QStringLiteral("Melko.app")});
        EXPECT_EQ(runner->prompts, 0);
    }
}

TEST(AppReplacement, AMissingOldBundleStillEndsWithTheNewOne) {
    SwapFolders folders;
    const auto paths = folders.paths();
    // The key file of the running bundle is gone with it: the caller hands another.
    const QString key = folders.applications + QStringLiteral("/../keys/update.pub");
    // Keeps the generated staging and backup names and replaces the key alone, which now lies
    // outside the bundle about to be deleted.
    auto moved = AppReplacement::Paths{paths.source, paths.destination, paths.staging, paths.backup, key.toStdString()};
    QDir(folders.destination).removeRecursively();
    EXPECT_EQ(swap(moved, std::make_shared<test::FakePrivilegedRunner>(), {}), std::nullopt);
    EXPECT_EQ(folders.installed(), "new");
}

// The first run, as user 65534, cannot write the folder, so the swap falls back to the runner and
// succeeds after one prompt. The single entry left shows that neither attempt leaves a staging or
// backup copy behind.
TEST(AppReplacement, AReadOnlyFolderGoesThroughThePrompt) {
    if (!canDropPrivileges()) GTEST_SKIP() << "needs root and setpriv";
    SwapFolders folders;
    folders.makeReadOnlyForOthers();
    auto runner = std::make_shared<test::FakePrivilegedRunner>();
    EXPECT_EQ(swap(folders.paths(), runner, asNobody()), std::nullopt);
    EXPECT_EQ(runner->prompts, 1);
    EXPECT_EQ(folders.installed(), "new");
    EXPECT_EQ(folders.leftovers(), QStringList{QStringLiteral("Melko.app")});
}

// Each row injects one fault and names the error kind and prompt count it must lead to. In all of
// them the old bundle stays installed and nothing else remains beside it.
TEST(AppReplacement, FailuresLeaveTheOldApplication) {
    if (!canDropPrivileges()) GTEST_SKIP() << "needs root and setpriv";
    struct Case {
        const char* what;
        bool readOnly;  // the unprivileged run cannot write the folder
        // Called after the fixture is built and before the swap starts, with both the folders and
        // the runner, so a fault can sit in the files or in the prompt.
        std::function<void(SwapFolders&, test::FakePrivilegedRunner&)> inject;
        std::optional<Kind> failure;
        int prompts;
    };
    const Case cases[] = {
        {"the prompt dismissed", true, [](SwapFolders&, test::FakePrivilegedRunner& r) { r.dismissPrompt = true; },
         Kind::userCancelled, 1},
        {"a copy that cannot be made", true,
         [](SwapFolders& f, test::FakePrivilegedRunner&) { QDir(f.source).removeRecursively(); }, Kind::installFailed,
         1},
        // No administrator run can mend a copy that fails its check.
        {"a staged copy that fails its check", false,
         [](SwapFolders& f, test::FakePrivilegedRunner&) {
             // The file changes after the bundle was signed while its manifest stays as it was, so
             // the contents no longer match the recorded digest.
             test::writeFile(f.source + QStringLiteral("/Contents/Resources/which"), "tampered");
         },
         Kind::signatureRejected, 0},
        {"a staged copy whose manifest was replaced", false,
         [](SwapFolders& f, test::FakePrivilegedRunner&) {
             // Here the manifest itself changes while the signature stays, so the signature no
             // longer fits it.
             test::writeFile(f.source + QStringLiteral("/Contents/_CodeSignature/manifest"),
                             "melko-update-manifest 1\n");
         },
         Kind::signatureRejected, 0},
    };
    for (const auto& c : cases) {
        SwapFolders folders;
        if (c.readOnly) folders.makeReadOnlyForOthers();
        auto runner = std::make_shared<test::FakePrivilegedRunner>();
        c.inject(folders, *runner);
        std::string message;
        // Read-only rows run as user 65534 to force the fallback to the prompt. The others run
        // with default options in a folder they can write, so the check on the staged copy is
        // reached and no write error hides it.
        EXPECT_EQ(swap(folders.paths(), runner, c.readOnly ? asNobody() : AppReplacement::Options{}, &message),
                  c.failure)
            << c.what;
        EXPECT_EQ(runner->prompts, c.prompts) << c.what;
        if (c.failure) {
            EXPECT_EQ(folders.installed(), "old") << c.what;
        }
        EXPECT_EQ(folders.leftovers(), QStringList{QStringLiteral("Melko.app")}) << c.what;
        // Guards against wrapping an error that already carries the prefix, which would show the
        // user the same words twice.
        EXPECT_EQ(message.find("Installation failed: Installation failed"), std::string::npos) << message;
    }
}

// Hands over a whole tree recursively and reports whether chown exited with 0. Changing owners
// takes root, so the caller tests canDropPrivileges() first.
bool giveToNobody(const QString& path) {
    return QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("65534:65534"), path}) == 0;
}

// The folder that holds the application is the user's: the swap needs no rights,
// whatever modes the old copy and the update carry (read-only folders, as install
// media keep them), leaves the new copy the user's to replace, and counts an old
// copy it cannot remove (a folder in it of another owner) as no failure, naming it
// in the log. A swap that fails there asks for no rights either: they would change
// nothing.
TEST(AppReplacement, TheUsersOwnFolderNeedsNoRights) {
    if (!canDropPrivileges()) GTEST_SKIP() << "needs root and setpriv";
    // Mode 0555. Without the write bit even the owner cannot remove entries from a folder, so
    // deleting the old copy or replacing the new one depends on the modes being changed first.
    const auto readOnly =
        QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    const struct {
        const char* what;
        bool foreignFolderInOldCopy;
        bool sourceMissing;
        std::optional<Kind> failure;
        bool backupLeft;
    } cases[] = {
        {"read-only copies", false, false, std::nullopt, false},
        {"an old copy holding another owner's folder", true, false, std::nullopt, true},
        {"an update that cannot be copied", false, true, Kind::installFailed, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SwapFolders folders;
        // Ownership changes before the foreign folder is created below; the other way round, the
        // recursive chown would give that folder to user 65534 too, and the old copy could be
        // removed.
        ASSERT_TRUE(giveToNobody(folders.applications));
        if (c.foreignFolderInOldCopy) {
            const QString foreign = folders.destination + QStringLiteral("/Contents/Resources/root-only");
            ASSERT_TRUE(QDir().mkpath(foreign));
            // The file is what makes the folder an obstacle: an empty folder of another owner
            // could still be removed by whoever can write its parent.
            ASSERT_TRUE(test::writeFile(foreign + QStringLiteral("/file"), "x"));
            QFile::setPermissions(foreign, readOnly);
        }
        test::setFolderModes(folders.destination, readOnly);
        test::setFolderModes(QFileInfo(folders.source).path(), readOnly);
        if (c.sourceMissing) QDir(folders.source).removeRecursively();
        auto runner = std::make_shared<test::FakePrivilegedRunner>();
        // The capture has to exist before the swap starts, since the warning checked below is
        // logged during it.
        test::LogCapture log;
        std::string message;
        // One set of paths serves both the swap and the later checks, because the backup's
        // generated name is looked for in the folder and in the log.
        const auto paths = folders.paths();
        const auto key = folders.key.publicKeyFile.toStdString();
        EXPECT_EQ(
            swap({paths.source, paths.destination, paths.staging, paths.backup, key}, runner, asNobody(), &message),
            c.failure)
            << message;
        // Holds for the missing update too. The same fault asks once in
        // FailuresLeaveTheOldApplication, where the folder is not the user's; here the user
        // already owns it.
        EXPECT_EQ(runner->prompts, 0);
        EXPECT_EQ(folders.installed(), c.failure ? "old" : "new");
        const QStringList expected =
            c.backupLeft
                ? QStringList{QFileInfo(QString::fromStdString(paths.backup)).fileName(), QStringLiteral("Melko.app")}
                : QStringList{QStringLiteral("Melko.app")};
        QStringList left = folders.leftovers();
        // Sorting makes the order fixed: the backup's leading dot comes before the "M" of
        // Melko.app, as in the expected list.
        left.sort();
        EXPECT_EQ(left, expected);
        // Compares both ways: the warning must appear when a backup stays and must be absent
        // otherwise.
        EXPECT_EQ(log.contains("its previous copy could not be removed: " + paths.backup), c.backupLeft);
        if (!c.failure) {
            // The update's folders carried mode 0555, so a copy that merely kept the source's
            // modes would fail here.
            EXPECT_TRUE(QFile::permissions(folders.destination + QStringLiteral("/Contents")) & QFile::WriteOwner)
                << "the new copy's folders stay the user's to write";
            // Proves it by deletion: rm as user 65534 succeeds if that user can empty the folders
            // of the new copy and write the one holding it. This comes after the checks on the
            // installed marker and the folder's entries, since it destroys the bundle.
            EXPECT_EQ(QProcess::execute(QStringLiteral("/usr/bin/setpriv"),
                                        {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                         QStringLiteral("--clear-groups"), QStringLiteral("rm"), QStringLiteral("-rf"),
                                         folders.destination}),
                      0)
                << "the user removing the new copy";
        }
        // Gives the kept copy's folders their owner write bit back, 0755 instead of 0555, before
        // the fixture deletes the tree.
        if (c.backupLeft) test::setFolderModes(QString::fromStdString(paths.backup), readOnly | QFile::WriteOwner);
    }
}

// Runs the script directly through runBashScript, without replaceApp and its fallback to a prompt,
// so the exit status and the folder show the script's own rollback.
TEST(AppReplacement, TheRollbackPutsTheOldBundleBackWhenTheLastMoveFails) {
    SwapFolders folders;
    // An "mv" that refuses to move the staged copy into place.
    const QString bin = folders.applications + QStringLiteral("/../fakebin");
    test::writeFile(bin + QStringLiteral("/mv"),
                    "#!/bin/bash\ncase \"$1\" in */.Melko-update-*) exit 1;; esac\nexec /bin/mv \"$@\"\n", true);
    AppReplacement::Options options;
    options.bash = {QStringLiteral("/usr/bin/env"), QStringLiteral("PATH=") + bin + QStringLiteral(":/usr/bin:/bin"),
                    QStringLiteral("/bin/bash")};
    // The checks stay on and the update is intact, so the staged copy passes them and the failure
    // comes from the move.
    const std::string text = AppReplacement::script(folders.paths(), true);
    EXPECT_NE(test::run(AppReplacement::runBashScript(text, options)), 0);
    EXPECT_EQ(folders.installed(), "old");
    EXPECT_EQ(folders.leftovers(), QStringList{QStringLiteral("Melko.app")});
}

}  // namespace
}  // namespace melko
