// Live Sets opened with the application: the delegate's filter and its pending
// list, the private channel that a second copy forwards them over (with garbage,
// oversize and unconfirmed messages dropped), and the Linux launch registration's
// files.

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSignalSpy>

#include "App/AppDelegate.h"
#include "App/OpenDocumentEvents.h"
#include "App/SingleInstance.h"
#include "Platform/LaunchRegistration.h"
#include "Support/Files.h"
#include "common/LogCapture.h"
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

// The channel of a lock in the test's HOME.
QString lockPath() {
    return test::home() + QStringLiteral("/.config/melko/window.lock");
}

QString channelFolder() {
    QDir().mkpath(QFileInfo(lockPath()).path());
    return LocalOpenDocumentEvents::channelFolderBeside(lockPath());
}

// A connection to the channel's socket, as another start makes it by hand.
struct RawStart {
    QLocalSocket socket;
    explicit RawStart(const LocalOpenDocumentEvents& running) {
        socket.connectToServer(running.socketPath());
        EXPECT_TRUE(socket.waitForConnected(2000)) << socket.errorString().toStdString();
    }
    bool closedByTheOtherEnd() {
        return test::waitUntil([&] { return socket.state() == QLocalSocket::UnconnectedState; }, 10s);
    }
};

TEST(OpenDocumentEvents, ASecondCopyForwardsOverTheChannelAndGarbageIsDropped) {
    using Handover = LocalOpenDocumentEvents::Handover;
    const QString folder = channelFolder();
    EXPECT_EQ(LocalOpenDocumentEvents::handOver({{QStringLiteral("/x.als")}, {}}, folder, 300ms),
              Handover::nobodyListens);

    LocalOpenDocumentEvents running(folder);
    ASSERT_TRUE(running.listen()) << running.listenProblem().toStdString();
    QSignalSpy opened(&running, &OpenDocumentEvents::filesOpened);
    QSignalSpy again(&running, &OpenDocumentEvents::startedAgain);

    // Garbage, and a message over the limit: dropped, the connection closed.
    for (const QByteArray& message : {QByteArray("not json\n"), QByteArray(70 * 1024, 'x')}) {
        RawStart start(running);
        start.socket.write(message);
        start.socket.flush();
        EXPECT_TRUE(start.closedByTheOtherEnd());
    }
    // A request answered but never confirmed (the start gave up, or says something
    // else) is not carried out.
    for (const QByteArray& after : {QByteArray(), QByteArray("no\n")}) {
        test::LogCapture log;
        RawStart start(running);
        start.socket.write(LocalOpenDocumentEvents::encode({{QStringLiteral("/music/Song.als")}, {}}));
        ASSERT_TRUE(test::waitUntil([&] { return start.socket.bytesAvailable() >= 3; }, 10s));
        EXPECT_EQ(start.socket.readAll(), QByteArray("ok\n"));
        if (after.isEmpty()) start.socket.disconnectFromServer();
        else start.socket.write(after);
        EXPECT_TRUE(test::waitUntil([&] { return log.contains("gave up before it confirmed its request"); }, 10s));
    }
    test::spin(100ms);
    EXPECT_EQ(opened.count(), 0);
    EXPECT_EQ(again.count(), 0);

    // The real thing, from a thread of its own as a second process would: Live Sets
    // and the paths that are not Live Sets, then a start that only asks for the window.
    Handover handover = Handover::nobodyListens;
    std::thread second([&] {
        handover = LocalOpenDocumentEvents::handOver(
            {{QStringLiteral("/music/Song.als")}, {QStringLiteral("/music/Gone.als")}}, folder);
    });
    EXPECT_TRUE(test::waitUntil([&] { return opened.count() == 1 && again.count() == 1; }));
    second.join();
    EXPECT_EQ(handover, Handover::taken);
    EXPECT_EQ(opened.at(0).at(0).toStringList(), QStringList{QStringLiteral("/music/Song.als")});
    EXPECT_EQ(again.at(0).at(0).toStringList(), QStringList{QStringLiteral("/music/Gone.als")});
    std::thread third([&] { handover = LocalOpenDocumentEvents::handOver({}, folder); });
    EXPECT_TRUE(test::waitUntil([&] { return again.count() == 2; }));
    third.join();
    EXPECT_EQ(handover, Handover::taken);
    EXPECT_EQ(opened.count(), 1);
    EXPECT_EQ(again.at(1).at(0).toStringList(), QStringList{});

    // Once it stops listening (its quit has begun), a start finds nobody there, and
    // the socket is gone.
    running.close();
    EXPECT_EQ(LocalOpenDocumentEvents::handOver({}, folder), Handover::nobodyListens);
    EXPECT_FALSE(QFileInfo::exists(running.socketPath()));
}

// The channel lives beside the lock, by the lock folder's real path, in a folder
// only its user may enter, whatever the home folder's spelling and length; what
// stands in that folder's place and is not a folder of this user's is neither
// listened in nor handed anything.
TEST(OpenDocumentEvents, TheChannelIsPrivateAndBesideTheLock) {
    using Handover = LocalOpenDocumentEvents::Handover;
    const QString real = QFileInfo(test::home()).canonicalFilePath();
    // A home folder far longer than a local socket's path may be, reached through a link.
    const QString longHome =
        real + QLatin1Char('/') + QString(60, QLatin1Char('h')) + QLatin1Char('/') + QString(60, QLatin1Char('o'));
    ASSERT_TRUE(QDir().mkpath(longHome + QStringLiteral("/.config/melko")));
    const QString link = real + QStringLiteral("/home-link");
    ASSERT_TRUE(QFile::link(longHome, link));
    const QString folder =
        LocalOpenDocumentEvents::channelFolderBeside(link + QStringLiteral("/.config/melko/window.lock"));
    EXPECT_EQ(folder, longHome + QStringLiteral("/.config/melko/run"));

    // A folder of this user's left open to others is closed before it is used.
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
    LocalOpenDocumentEvents running(folder);
    ASSERT_TRUE(running.listen()) << running.listenProblem().toStdString();
    struct stat entry {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &entry), 0);
    EXPECT_EQ(entry.st_mode & 07777, 0700u);
    EXPECT_EQ(entry.st_uid, ::geteuid());
    ASSERT_EQ(::lstat(QFile::encodeName(running.socketPath()).constData(), &entry), 0);
    EXPECT_TRUE(S_ISSOCK(entry.st_mode));
    EXPECT_EQ(entry.st_mode & 0777, 0600u);
    EXPECT_GT(running.socketPath().toUtf8().size(), 108) << "the path is longer than a local socket's may be";
    QSignalSpy again(&running, &OpenDocumentEvents::startedAgain);
    Handover handover = Handover::nobodyListens;
    std::thread start([&] {
        handover = LocalOpenDocumentEvents::handOver(
            {}, LocalOpenDocumentEvents::channelFolderBeside(link + QStringLiteral("/.config/melko/window.lock")));
    });
    EXPECT_TRUE(test::waitUntil([&] { return again.count() == 1; }));
    start.join();
    EXPECT_EQ(handover, Handover::taken);
    running.close();

    // In the folder's place: a link (to a folder where a copy of another home
    // listens), a plain file. Neither is listened in nor handed anything.
    const QString otherFolder = real + QStringLiteral("/other-home/.config/melko/run");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(otherFolder).path()));
    LocalOpenDocumentEvents other(otherFolder);
    ASSERT_TRUE(other.listen());
    QSignalSpy otherAgain(&other, &OpenDocumentEvents::startedAgain);
    const struct {
        const char* what;
        std::function<bool(const QString&)> place;
        std::string problem;
    } cases[] = {
        {"a link", [&](const QString& at) { return QFile::link(otherFolder, at); }, " is a link, not a folder"},
        {"a file",
         [](const QString& at) {
             QFile file(at);
             return file.open(QIODevice::WriteOnly);
         },
         " is not a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString mine = real + QStringLiteral("/home-with-") + QString::fromLatin1(c.what).mid(2) +
                             QStringLiteral("/.config/melko/run");
        ASSERT_TRUE(QDir().mkpath(QFileInfo(mine).path()));
        ASSERT_TRUE(c.place(mine));
        LocalOpenDocumentEvents blocked(mine);
        EXPECT_FALSE(blocked.listen());
        EXPECT_EQ(blocked.listenProblem().toStdString(), mine.toStdString() + c.problem);
        QString problem;
        EXPECT_EQ(LocalOpenDocumentEvents::handOver({{QStringLiteral("/music/Song.als")}, {}}, mine, 2s, &problem),
                  Handover::unreachable);
        EXPECT_EQ(problem.toStdString(), mine.toStdString() + c.problem);
    }
    test::spin(100ms);
    EXPECT_EQ(otherAgain.count(), 0) << "the other home's copy was handed a request";
}

// The paths on a command line that are not Live Sets as the application opens them.
TEST(OpenDocumentEvents, PathsThatAreNotLiveSetsAreTold) {
    const QString set = touch(QStringLiteral("Song.als"));
    const QString text = touch(QStringLiteral("notes.txt"));
    const QString folder = test::home() + QStringLiteral("/Folder.als");
    QDir().mkpath(folder);
    const QString gone = test::home() + QStringLiteral("/Gone.als");
    EXPECT_EQ(LocalOpenDocumentEvents::notLiveSetsAmong({set, text, folder, gone, set}),
              (QStringList{text, folder, gone}));
}

// The home folder's lock keeps a second running copy out: a start while one holds
// it hands its request over; a copy that holds it without listening (starting, or
// quitting) is waited for within the bound, and its lock, once free, is taken. A
// start that may only hand over hands nothing to anyone while no copy holds it.
TEST(SingleInstance, OneRunningCopyPerLock) {
    const QString lock = lockPath();
    const QString folder = channelFolder();
    {
        // Where no copy ever ran: nothing handed, nothing made.
        LocalOpenDocumentEvents events(folder);
        SingleInstance reporting(events, lock);
        EXPECT_EQ(reporting.handOverOnly({{}, {QStringLiteral("/gone.als")}}, 1s), SingleInstance::Outcome::noneRuns);
        EXPECT_FALSE(QFileInfo::exists(lock));
    }
    LocalOpenDocumentEvents firstEvents(folder);
    auto first = std::make_unique<SingleInstance>(firstEvents, lock);
    ASSERT_EQ(first->claim({}, 1s), SingleInstance::Outcome::claimed);
    EXPECT_TRUE(firstEvents.isListening());
    EXPECT_EQ(first->problem(), QString());
    QSignalSpy again(&firstEvents, &OpenDocumentEvents::startedAgain);

    // A second start, from a thread of its own as another process would; then one
    // that only reports paths.
    for (const bool mayRun : {true, false}) {
        SingleInstance::Outcome outcome = SingleInstance::Outcome::claimed;
        LocalOpenDocumentEvents secondEvents(folder);
        std::thread second([&] {
            SingleInstance instance(secondEvents, lock);
            const LocalOpenDocumentEvents::Request request{{}, {QStringLiteral("/gone.als")}};
            outcome = mayRun ? instance.claim(request, 10s) : instance.handOverOnly(request, 10s);
        });
        const int before = again.count();
        EXPECT_TRUE(test::waitUntil([&] { return again.count() == before + 1; }));
        second.join();
        EXPECT_EQ(outcome, SingleInstance::Outcome::handedOver);
        EXPECT_FALSE(secondEvents.isListening());
    }

    // Holding the lock but not listening: waited for within the bound, handed nothing.
    firstEvents.close();
    LocalOpenDocumentEvents thirdEvents(folder);
    SingleInstance third(thirdEvents, lock);
    EXPECT_EQ(third.claim({}, 300ms), SingleInstance::Outcome::unanswered);
    EXPECT_FALSE(thirdEvents.isListening());
    // The copy ends: its lock is free. A start that may only hand over finds nobody,
    // and leaves the lock free; the next start is the running copy.
    first.reset();
    LocalOpenDocumentEvents reportingEvents(folder);
    SingleInstance reporting(reportingEvents, lock);
    EXPECT_EQ(reporting.handOverOnly({{}, {QStringLiteral("/gone.als")}}, 1s), SingleInstance::Outcome::noneRuns);
    EXPECT_FALSE(reportingEvents.isListening());
    EXPECT_EQ(third.claim({}, 1s), SingleInstance::Outcome::claimed);
    EXPECT_TRUE(thirdEvents.isListening());
}

// A request counts as taken once the running copy says it holds it ("taken"); a copy
// whose quit begins between its answer and the confirmation takes nothing, and the
// start hears no receipt, so it keeps its Live Sets.
TEST(OpenDocumentEvents, ARequestIsTakenOnlyWhileTheCopyRuns) {
    const QString folder = channelFolder();
    const QByteArray request = LocalOpenDocumentEvents::encode({{QStringLiteral("/music/Song.als")}, {}});
    for (const bool quitFirst : {false, true}) {
        SCOPED_TRACE(quitFirst ? "the quit begins after the answer" : "the copy runs on");
        LocalOpenDocumentEvents running(folder);
        ASSERT_TRUE(running.listen()) << running.listenProblem().toStdString();
        QSignalSpy opened(&running, &OpenDocumentEvents::filesOpened);
        RawStart start(running);
        start.socket.write(request);
        ASSERT_TRUE(test::waitUntil([&] { return start.socket.bytesAvailable() >= 3; }, 10s));
        EXPECT_EQ(start.socket.readAll(), QByteArray("ok\n"));
        if (quitFirst) {
            // The application's quit request, as the window's end or a SIGTERM sends it.
            QEvent quit(QEvent::Quit);
            QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
            EXPECT_FALSE(running.isListening());
        }
        start.socket.write("go\n");
        start.socket.flush();
        if (quitFirst) {
            EXPECT_TRUE(start.closedByTheOtherEnd());
            EXPECT_EQ(start.socket.readAll(), QByteArray());
            test::spin(100ms);
            EXPECT_EQ(opened.count(), 0);
        } else {
            ASSERT_TRUE(test::waitUntil([&] { return start.socket.bytesAvailable() >= 6; }, 10s));
            EXPECT_EQ(start.socket.readAll(), QByteArray("taken\n"));
            EXPECT_EQ(opened.count(), 1);
        }
    }
}

// What stands in the socket's place and is no socket never becomes one by waiting:
// a start says so at once.
TEST(OpenDocumentEvents, WhatIsNoSocketInTheSocketsPlaceIsSaidAtOnce) {
    using Handover = LocalOpenDocumentEvents::Handover;
    const QString folder = channelFolder();
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString socket = folder + QStringLiteral("/window.socket");
    const struct {
        const char* what;
        std::function<bool()> place;
        const char* problem;
    } cases[] = {
        {"a folder", [&] { return QDir().mkpath(socket); }, " is a folder, not a socket"},
        {"a file",
         [&] {
             QFile file(socket);
             return file.open(QIODevice::WriteOnly);
         },
         " is a file, not a socket"},
        {"a link", [&] { return QFile::link(test::home(), socket); }, " is a link, not a socket"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(socket);
        QDir(socket).removeRecursively();
        ASSERT_TRUE(c.place());
        QString problem;
        EXPECT_EQ(LocalOpenDocumentEvents::handOver({{QStringLiteral("/music/Song.als")}, {}}, folder, 10s, &problem),
                  Handover::unreachable);
        EXPECT_EQ(problem, socket + QLatin1String(c.problem));
    }
}

// Another user's lock tells nothing of this user's copies: it is said at once, and
// nothing is handed over or started.
TEST(SingleInstance, AnotherUsersLockIsSaidAtOnce) {
    if (::geteuid() != 0) GTEST_SKIP() << "a lock of another user's needs root to make";
    const QString lock = lockPath();
    const QString folder = channelFolder();
    {
        QFile file(lock);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    ASSERT_EQ(::chown(QFile::encodeName(lock).constData(), 65534, 65534), 0);
    for (const bool mayRun : {true, false}) {
        LocalOpenDocumentEvents events(folder);
        SingleInstance instance(events, lock);
        const auto outcome = mayRun ? instance.claim({{QStringLiteral("/music/Song.als")}, {}}, 60s)
                                    : instance.handOverOnly({{}, {QStringLiteral("/gone.als")}}, 60s);
        EXPECT_EQ(outcome, SingleInstance::Outcome::foreignLock);
        EXPECT_EQ(instance.problem(), lock + QStringLiteral(" belongs to another user"));
        EXPECT_FALSE(events.isListening());
    }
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
