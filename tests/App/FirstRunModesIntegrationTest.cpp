// A first run in a fresh home folder leaves Melko's configuration to its user
// alone: every folder it made 0700 (~/.config too, which it made), every file 0600.

#include <csignal>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QDirIterator>

#include "WindowedMelko.h"
#include "common/TestSupport.h"

namespace melko {
namespace {

using namespace std::chrono_literals;

TEST(FirstRunModes, TheConfigurationAFirstRunLeavesIsTheUsersAlone) {
    test::PrivateDisplay display;
    ASSERT_TRUE(display.ok()) << display.problem();
    // Nobody has written anything here, the test neither.
    const QString home = test::home() + QStringLiteral("/fresh");
    ASSERT_TRUE(QDir().mkpath(home));
    QProcessEnvironment environment = test::windowedEnvironment(display);
    environment.insert(QStringLiteral("HOME"), home);
    test::Melko melko(environment, {});
    ASSERT_TRUE(test::waitUntil([&] { return melko.said("main window shown"); }, 60s)) << melko.errors.toStdString();
    ::kill(static_cast<pid_t>(melko.process.processId()), SIGTERM);
    ASSERT_TRUE(melko.process.waitForFinished(30000)) << "waited 30 s for the quit";

    const auto modeOf = [](const QString& path) {
        struct stat entry {};
        return ::lstat(QFile::encodeName(path).constData(), &entry) == 0 ? entry.st_mode : mode_t(0);
    };
    EXPECT_EQ(modeOf(home + QStringLiteral("/.config")) & 07777, 0700u);
    int files = 0;
    // The defaults' folder is made by the first value stored (a first run may store none).
    for (const char* folder : {"/.config/melko", "/.config/Melko"}) {
        const QString root = home + QLatin1String(folder);
        if (!QFileInfo(root).isDir()) {
            EXPECT_EQ(QLatin1String(folder), QLatin1String("/.config/Melko")) << "no window lock was made";
            continue;
        }
        EXPECT_EQ(modeOf(root) & 07777, 0700u) << folder;
        QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const mode_t mode = modeOf(path);
            if (S_ISDIR(mode)) EXPECT_EQ(mode & 07777, 0700u) << path.toStdString();
            else if (S_ISREG(mode)) {
                ++files;
                EXPECT_EQ(mode & 07777, 0600u) << path.toStdString();
            }
        }
    }
    // The window's lock at least.
    EXPECT_GE(files, 1);
}

}  // namespace
}  // namespace melko
