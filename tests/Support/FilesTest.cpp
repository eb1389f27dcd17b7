#include <thread>

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "common/TestSupport.h"
#include "Support/Files.h"
#include "common/SmallDisk.h"

using namespace melko;

TEST(Files, ConfigDirectoryFollowsHome) {
    EXPECT_EQ(configDirectory(), test::home() + "/.config/melko");
}

TEST(Files, CreatedFoldersArePrivate) {
    const QString path = configDirectory() + "/chats";
    ASSERT_TRUE(ensurePrivateDirectory(path));
    for (const QString& folder : {test::home() + "/.config", configDirectory(), path}) {
        const auto permissions = QFileInfo(folder).permissions();
        EXPECT_TRUE(permissions & QFile::ReadOwner) << folder.toStdString();
        EXPECT_FALSE(permissions & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther)) << folder.toStdString();
    }
    EXPECT_TRUE(ensurePrivateDirectory(path));  // already there
}

TEST(Files, AFileInTheWayOfAFolderIsAnError) {
    QFile blocker(test::home() + "/.config");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QString error;
    EXPECT_FALSE(ensurePrivateDirectory(configDirectory(), &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(Files, AtomicWriteReplacesWholeFileAndKeepsOldOnFailure) {
    const QString path = configDirectory() + "/x.json";
    ASSERT_TRUE(writeFileAtomically(path, "first version, long"));
    ASSERT_TRUE(writeFileAtomically(path, "second"));
    EXPECT_EQ(readWholeFile(path).value(), QByteArray("second"));

    // A folder where the file should be: the write fails and nothing is lost.
    const QString blocked = configDirectory() + "/dir.json";
    ASSERT_TRUE(QDir().mkpath(blocked));
    QString error;
    EXPECT_FALSE(writeFileAtomically(blocked, "data", &error));
    EXPECT_TRUE(QFileInfo(blocked).isDir());
    EXPECT_EQ(readWholeFile(path).value(), QByteArray("second"));
}

TEST(Files, ReadRefusesMissingAndOversizeFiles) {
    const QString path = test::home() + "/big";
    EXPECT_FALSE(readWholeFile(path).has_value());
    ASSERT_TRUE(writeFileAtomically(path, QByteArray(100, 'a')));
    EXPECT_FALSE(readWholeFile(path, 99).has_value());
    EXPECT_EQ(readWholeFile(path, 100)->size(), 100);

    // Files of several read slices come back whole, and the limit holds past the first slice.
    QByteArray large(300 * 1024 + 7, '\0');
    for (qsizetype i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 31);
    ASSERT_TRUE(writeFileAtomically(path, large));
    EXPECT_EQ(readWholeFile(path, large.size()), large);
    EXPECT_FALSE(readWholeFile(path, large.size() - 1).has_value());
    // A file whose size reads as zero is still read to its end.
    EXPECT_TRUE(readWholeFile(QStringLiteral("/proc/self/status"), 1 << 20)->contains("Name:"));
}

TEST(Files, LockExcludesASecondHolderUntilReleased) {
    const QString path = configDirectory() + "/config.json";
    FileLock first(path);
    ASSERT_TRUE(first.lock());
    FileLock second(path);
    EXPECT_FALSE(second.lock(std::chrono::milliseconds(50)));
    first.unlock();
    EXPECT_TRUE(second.lock(std::chrono::milliseconds(50)));
}

// Writes on a full disk, small and large, fail and leave the old file byte for byte:
// nothing renames a short copy over it. The failure names the full disk, and the
// next write after space is freed takes.
TEST(Files, AWriteOnAFullDiskKeepsTheOldFileAndSaysSo) {
    test::SmallDisk disk;
    if (!disk.ready()) return;
    const QString path = configDirectory() + "/config.json";
    const QByteArray old = "{\n    \"model_provider\": \"lmStudio\"\n}\n";
    ASSERT_TRUE(writeFileAtomically(path, old));
    disk.fill();
    for (const qsizetype size : {qsizetype(12), qsizetype(5000), qsizetype(64 * 1024), qsizetype(300 * 1024)}) {
        SCOPED_TRACE(size);
        QString error;
        EXPECT_FALSE(writeFileAtomically(path, QByteArray(size, 'n'), &error));
        EXPECT_EQ(readWholeFile(path), old);
        if (disk.isFilesystem()) EXPECT_EQ(error, disk.reason());
        else EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(QDir(configDirectory()).entryList(QDir::Files), QStringList{"config.json"})
            << "no temporary file is left behind";
    }
    // The lock beside the file cannot be made either, and says why.
    FileLock lock(path);
    EXPECT_FALSE(lock.lock(std::chrono::milliseconds(50)));
    EXPECT_EQ(lock.failure(), FileLock::Failure::other);
    if (disk.isFilesystem()) EXPECT_EQ(lock.reason(), disk.reason());
    else EXPECT_FALSE(lock.reason().isEmpty());

    disk.free();
    EXPECT_TRUE(writeFileAtomically(path, "new"));
    EXPECT_EQ(readWholeFile(path), QByteArray("new"));
}
