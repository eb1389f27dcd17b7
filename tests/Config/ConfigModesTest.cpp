// The configuration is the user's alone: each store's file is 0600 and its folder
// 0700 after a write, whether the write made them or found them open to others
// (as an older Melko left them).

#include <sys/stat.h>

#include <functional>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "Config/MelkoConfigStore.h"
#include "Config/TrackRoleStore.h"
#include "Config/UserDefaults.h"
#include "Support/Files.h"
#include "common/TestSupport.h"

namespace melko {
namespace {

mode_t modeOf(const QString& path) {
    struct stat entry {};
    return ::lstat(QFile::encodeName(path).constData(), &entry) == 0 ? entry.st_mode & 07777 : 0;
}

struct Store {
    const char* name;
    std::function<QString()> path;
    std::function<void()> write;
};

const Store stores[] = {
    {"config.json", [] { return MelkoConfigStore::path(); },
     [] { ASSERT_TRUE(MelkoConfigStore::update([](Json& config) { config["model_provider"] = "lmStudio"; })); }},
    {"track_roles.json", [] { return TrackRoleStore::storagePath(); },
     [] {
         TrackRoleStore::modify(std::nullopt, [](TrackRoleStore& store) {
             store.projects["p"] = ProjectTrackRoles{};
             return true;
         });
     }},
    {"Melko.conf", [] { return UserDefaults::storePath(); }, [] { UserDefaults().setValue("wizardCompleted", true); }},
};

TEST(ConfigModes, AFirstWriteMakesTheFileAndItsFoldersPrivate) {
    for (const Store& store : stores) {
        SCOPED_TRACE(store.name);
        QDir(test::home() + QStringLiteral("/.config")).removeRecursively();
        store.write();
        const QString file = store.path();
        EXPECT_EQ(modeOf(file), 0600u);
        EXPECT_EQ(modeOf(QFileInfo(file).absolutePath()), 0700u);
        EXPECT_EQ(modeOf(test::home() + QStringLiteral("/.config")), 0700u) << "made by Melko, so its own";
    }
}

TEST(ConfigModes, AnOlderStoreOpenToOthersIsClosedOnTheNextWrite) {
    for (const Store& store : stores) {
        SCOPED_TRACE(store.name);
        const QString file = store.path();
        const QString folder = QFileInfo(file).absolutePath();
        ASSERT_TRUE(QDir().mkpath(folder));
        // ~/.config is the user's, as they keep it: it stays as it is.
        ::chmod(QFile::encodeName(test::home() + QStringLiteral("/.config")).constData(), 0755);
        ::chmod(QFile::encodeName(folder).constData(), 0755);
        store.write();
        ::chmod(QFile::encodeName(file).constData(), 0644);
        store.write();
        EXPECT_EQ(modeOf(file), 0600u);
        EXPECT_EQ(modeOf(folder), 0700u);
        EXPECT_EQ(modeOf(test::home() + QStringLiteral("/.config")), 0755u);
    }
}

}  // namespace
}  // namespace melko
