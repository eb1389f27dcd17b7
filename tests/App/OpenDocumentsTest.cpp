// Live Sets opened with the application: the delegate's filter and its pending
// list, the local socket that a second copy forwards them over (with garbage and
// oversize messages dropped), and the Linux launch registration's files.

#include <thread>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSignalSpy>

#include "App/AppDelegate.h"
#include "App/OpenDocumentEvents.h"
#include "App/SingleInstance.h"
#include "Platform/LaunchRegistration.h"
#include "Support/Files.h"
#include "common/TestSupport.h"

namespace melko {
namespace {

using namespace std::chrono_literals;

QString touch(const QString& name) {
    const QString path = test::home() + QLatin1Char('/') + name;
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    return path;
}

TEST(AppDelegate, OnlyExistingLiveSetsPassAndWaitUntilTheViewIsReady) {
    const QString set = touch(QStringLiteral("Song.als"));
    const QString capitals = touch(QStringLiteral("LOUD.ALS"));
    const QString text = touch(QStringLiteral("notes.txt"));
    QDir().mkpath(test::home() + QStringLiteral("/Folder.als"));
    const QStringList given = {
        text,
        set,
        test::home() + QStringLiteral("/Missing.als"),
        test::home() + QStringLiteral("/Folder.als"),
        test::home() + QStringLiteral("/Line\nbreak.als"),
        test::home() + QStringLiteral("/Bad\uFFFDbytes.als"),
        capitals,
    };
    EXPECT_EQ(AppDelegate::liveSetsAmong(given), (QStringList{set, capitals}));

    AppDelegate delegate;
    delegate.openFiles({text});
    EXPECT_TRUE(delegate.pendingALSFiles().isEmpty());
    delegate.openFiles({set});
    delegate.openFiles({capitals});
    EXPECT_EQ(delegate.pendingALSFiles(), (QStringList{set, capitals}));
    EXPECT_EQ(delegate.takePendingALSFiles(), (QStringList{set, capitals}));
    EXPECT_TRUE(delegate.pendingALSFiles().isEmpty());

    QStringList received;
    delegate.onFilesReceived = [&](const QStringList& paths) { received += paths; };
    delegate.openFiles({set});
    EXPECT_EQ(received, QStringList{set});
    EXPECT_TRUE(delegate.pendingALSFiles().isEmpty());
}

TEST(OpenDocumentEvents, TheCommandLinesDocumentsAreAbsoluteAndSkipFlags) {
    const QStringList arguments = {
        QStringLiteral("/opt/Melko"),     QStringLiteral("song.als"),  QStringLiteral("--eject-installer-volume"),
        QStringLiteral("/media/u/Melko"), QStringLiteral("-platform"), QStringLiteral("/abs/../Other.als")};
    EXPECT_EQ(LocalOpenDocumentEvents::documentArguments(arguments, QStringLiteral("/home/u")),
              (QStringList{QStringLiteral("/home/u/song.als"), QStringLiteral("/Other.als")}));
    // After the "--" that ends the options every argument is a document, however it is spelled.
    const QStringList ended = {
        QStringLiteral("/opt/Melko"), QStringLiteral("-x"),    QStringLiteral("--eject-installer-volume"),
        QStringLiteral("--"),         QStringLiteral("a.als"), QStringLiteral("--"),
        QStringLiteral("-x.als"),     QStringLiteral("--"),    QStringLiteral("--eject-installer-volume"),
        QStringLiteral("b.als")};
    EXPECT_EQ(
        LocalOpenDocumentEvents::documentArguments(ended, QStringLiteral("/home/u")),
        (QStringList{QStringLiteral("/home/u/a.als"), QStringLiteral("/home/u/-x.als"), QStringLiteral("/home/u/--"),
                     QStringLiteral("/home/u/--eject-installer-volume"), QStringLiteral("/home/u/b.als")}));
}

TEST(OpenDocumentEvents, MessagesDecodeOnlyInTheirOwnForm) {
    using Request = LocalOpenDocumentEvents::Request;
    const QStringList paths = {QStringLiteral("/a/Song.als"), QStringLiteral("/b/Über.als")};
    for (const Request& request : {Request{paths, {}}, Request{paths, {QStringLiteral("/c/Gone.als")}}, Request{}}) {
        EXPECT_EQ(LocalOpenDocumentEvents::decode(LocalOpenDocumentEvents::encode(request)), request);
    }
    // A request without its "missing" list, as an older copy sends it.
    EXPECT_EQ(LocalOpenDocumentEvents::decode("{\"open\": [\"/a.als\"]}\n"), (Request{{QStringLiteral("/a.als")}, {}}));
    const QByteArray bad[] = {
        "",
        "garbage\n",
        "{\"open\": \"x\"}\n",
        "{\"open\": [1]}\n",
        "[\"x\"]\n",
        "{\"open\": [\"a\"]}\n{}\n",
        QByteArray("{\"open\": [\"\xff\xfe\"]}\n"),
        "{\"missing\": [\"a\"]}\n",
        "{\"open\": [], \"missing\": \"a\"}\n",
        "{\"open\": [], \"missing\": [2]}\n",
    };
    for (const QByteArray& message : bad) EXPECT_FALSE(LocalOpenDocumentEvents::decode(message)) << message.data();
}

TEST(OpenDocumentEvents, ASecondCopyForwardsOverTheSocketAndGarbageIsDropped) {
    const QString name = QStringLiteral("melko-open-test-%1").arg(QCoreApplication::applicationPid());
    EXPECT_FALSE(LocalOpenDocumentEvents::forwardToRunningInstance({{QStringLiteral("/x.als")}, {}}, name, 300));

    LocalOpenDocumentEvents running(name);
    ASSERT_TRUE(running.listen());
    QSignalSpy opened(&running, &OpenDocumentEvents::filesOpened);
    QSignalSpy again(&running, &OpenDocumentEvents::startedAgain);

    // Garbage, and a message over the limit: dropped, the connection closed.
    for (const QByteArray& message : {QByteArray("not json\n"), QByteArray(70 * 1024, 'x')}) {
        QLocalSocket socket;
        socket.connectToServer(name);
        ASSERT_TRUE(socket.waitForConnected(2000));
        socket.write(message);
        socket.flush();
        EXPECT_TRUE(test::waitUntil([&] { return socket.state() == QLocalSocket::UnconnectedState; }, 3s));
    }
    EXPECT_EQ(opened.count(), 0);
    EXPECT_EQ(again.count(), 0);

    // The real thing, from a thread of its own as a second process would: Live Sets
    // and the ones it could not find, then a start that only asks for the window.
    bool forwarded = false;
    std::thread second([&] {
        forwarded = LocalOpenDocumentEvents::forwardToRunningInstance(
            {{QStringLiteral("/music/Song.als")}, {QStringLiteral("/music/Gone.als")}}, name);
    });
    EXPECT_TRUE(test::waitUntil([&] { return opened.count() == 1 && again.count() == 1; }));
    second.join();
    EXPECT_TRUE(forwarded);
    EXPECT_EQ(opened.at(0).at(0).toStringList(), QStringList{QStringLiteral("/music/Song.als")});
    EXPECT_EQ(again.at(0).at(0).toStringList(), QStringList{QStringLiteral("/music/Gone.als")});
    std::thread third([&] { forwarded = LocalOpenDocumentEvents::forwardToRunningInstance({}, name); });
    EXPECT_TRUE(test::waitUntil([&] { return again.count() == 2; }));
    third.join();
    EXPECT_TRUE(forwarded);
    EXPECT_EQ(opened.count(), 1);
    EXPECT_EQ(again.at(1).at(0).toStringList(), QStringList{});

    // Once it stops listening (its quit has begun), a start finds nobody there.
    running.close();
    EXPECT_EQ(LocalOpenDocumentEvents::handOver({}, name), LocalOpenDocumentEvents::Handover::nobodyListens);
}

// The home folder's lock keeps a second running copy out: a start while one holds
// it hands its request over; a copy that holds it without listening (starting, or
// quitting) is waited for within the bound, and its lock, once free, is taken.
TEST(SingleInstance, OneRunningCopyPerLock) {
    const QString lock = test::home() + QStringLiteral("/.config/melko/window.lock");
    const QString name = QStringLiteral("melko-single-test-%1").arg(QCoreApplication::applicationPid());
    LocalOpenDocumentEvents firstEvents(name);
    auto first = std::make_unique<SingleInstance>(firstEvents, lock);
    ASSERT_EQ(first->claim({}, 1s), SingleInstance::Outcome::claimed);
    EXPECT_TRUE(firstEvents.isListening());
    QSignalSpy again(&firstEvents, &OpenDocumentEvents::startedAgain);

    // A second start, from a thread of its own as another process would.
    SingleInstance::Outcome outcome = SingleInstance::Outcome::claimed;
    LocalOpenDocumentEvents secondEvents(name);
    std::thread second([&] {
        SingleInstance instance(secondEvents, lock);
        outcome = instance.claim({{}, {QStringLiteral("/gone.als")}}, 10s);
    });
    EXPECT_TRUE(test::waitUntil([&] { return again.count() == 1; }));
    second.join();
    EXPECT_EQ(outcome, SingleInstance::Outcome::handedOver);
    EXPECT_FALSE(secondEvents.isListening());

    // Holding the lock but not listening: waited for within the bound.
    firstEvents.close();
    LocalOpenDocumentEvents thirdEvents(name);
    SingleInstance third(thirdEvents, lock);
    EXPECT_EQ(third.claim({}, 300ms), SingleInstance::Outcome::unanswered);
    EXPECT_FALSE(thirdEvents.isListening());
    // The copy ends: its lock is free, and the next start is the running copy.
    first.reset();
    EXPECT_EQ(third.claim({}, 1s), SingleInstance::Outcome::claimed);
    EXPECT_TRUE(thirdEvents.isListening());
}

TEST(LaunchRegistration, WritesTheDesktopEntryAndGlobOnlyWhenChanged) {
    const QString dataHome = test::home() + QStringLiteral("/data");
    SystemLaunchRegistration registration(QStringLiteral("/opt/My \"Apps\"/100% $Melko"), dataHome);
    registration.registerRunningApplication();
    const auto entry = readWholeFile(registration.desktopEntryPath());
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->contains(R"(Exec="/opt/My \\"Apps\\"/100%% \\$Melko" %F)")) << entry->toStdString();
    EXPECT_TRUE(entry->contains("MimeType=application/x-ableton-live-set;"));
    const auto glob = readWholeFile(registration.mimePackagePath());
    ASSERT_TRUE(glob);
    EXPECT_TRUE(glob->contains("pattern=\"*.als\""));

    // Unchanged content is not written again.
    QFile::setPermissions(registration.desktopEntryPath(), QFile::ReadOwner);
    const auto before = QFileInfo(registration.desktopEntryPath()).lastModified();
    registration.registerRunningApplication();
    EXPECT_EQ(QFileInfo(registration.desktopEntryPath()).lastModified(), before);

    EXPECT_FALSE(entry->contains("Icon=")) << "a program that carries no icon names none";

    // A folder that cannot be written is no failure.
    SystemLaunchRegistration blocked(QStringLiteral("/opt/Melko"), QStringLiteral("/proc/no-such-place"));
    blocked.registerRunningApplication();
}

// The icon a bundle carries goes into the data folder's icon theme, which the entry names.
TEST(LaunchRegistration, TheCarriedIconJoinsTheIconThemeAndTheEntry) {
    const QString bundle = test::home() + QStringLiteral("/Applications/Melko.app");
    const QString carried = bundle + QStringLiteral("/Contents/Resources/icons/hicolor");
    QDir().mkpath(carried + QStringLiteral("/48x48/apps"));
    QDir().mkpath(carried + QStringLiteral("/scalable/apps"));
    ASSERT_TRUE(writeFileAtomically(carried + QStringLiteral("/48x48/apps/melko.png"), QByteArray("png 48")));
    ASSERT_TRUE(writeFileAtomically(carried + QStringLiteral("/scalable/apps/melko.svg"), QByteArray("<svg/>")));
    ASSERT_TRUE(writeFileAtomically(carried + QStringLiteral("/48x48/apps/other.png"), QByteArray("not ours")));
    const QString dataHome = test::home() + QStringLiteral("/data");
    SystemLaunchRegistration registration(bundle + QStringLiteral("/Contents/MacOS/Melko"), dataHome);
    registration.registerRunningApplication();

    const QString theme = dataHome + QStringLiteral("/icons/hicolor");
    EXPECT_EQ(readWholeFile(theme + QStringLiteral("/48x48/apps/melko.png")), QByteArray("png 48"));
    EXPECT_EQ(readWholeFile(theme + QStringLiteral("/scalable/apps/melko.svg")), QByteArray("<svg/>"));
    EXPECT_FALSE(QFileInfo::exists(theme + QStringLiteral("/48x48/apps/other.png")));
    const auto entry = readWholeFile(registration.desktopEntryPath());
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->contains("\nIcon=melko\n")) << entry->toStdString();
}

}  // namespace
}  // namespace melko
