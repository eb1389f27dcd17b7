// set_track_roles and get_track_roles against fake-live, with the role file in the
// test's HOME: confirming, reading back, healing a moved track, reporting a renamed
// one, refusals that store nothing, and files that do not read.

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include "Config/TrackRoleStore.h"
#include "LiveToolsFixture.h"
#include "common/MacOSWords.h"
#include "Support/Files.h"
#include "common/SmallDisk.h"

using namespace melko;
using test::LiveTools;

namespace {

// The key under which the fake set's roles are stored. It must equal the path that the demo set
// reports, because the tests look it up in tool answers and in the file itself.
const std::string demoPath = "/Users/producer/Music/Demo Project/Demo.als";

// Puts the role tools on a fake set of five tracks. The tools count tracks from one, while
// set().tracks counts from zero: Lead is track 4 to a tool and tracks[3] here.
class Roles : public LiveTools {
public:
    Roles() : LiveTools(registerRoleTools) {
        // Drums, Bass, Vocals, then Lead and Keys: five regular tracks.
        set().tracks.push_back(fakelive::LiveTrack{"Lead", "midi"});
        set().tracks.push_back(fakelive::LiveTrack{"Keys", "midi"});
    }
    // For answers that are JSON. A plain "error: ..." text does not parse, which fails the test
    // here and yields an empty object, so refusals go through call() instead.
    Json json(const std::string& tool, Json args = Json::object()) {
        const std::string text = call(tool, std::move(args));
        auto parsed = parseJson(text);
        EXPECT_TRUE(parsed) << text;
        return parsed ? *parsed : Json::object();
    }
    static QString file() { return TrackRoleStore::storagePath(); }
    // Gives empty bytes when the file cannot be opened, so a missing file and an empty one look
    // alike. A before-and-after comparison means something only if the first reading had content.
    static QByteArray fileBytes() {
        QFile f(file());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Both positions count from zero, and "to" is a position in the list after the track was taken
    // out: with five tracks, moveTrack(1, 4) puts the second one last. The track is copied first,
    // since erase would leave a reference pointing at its neighbour.
    void moveTrack(std::size_t from, std::size_t to) {
        auto& tracks = set().tracks;
        auto track = tracks[from];
        tracks.erase(tracks.begin() + static_cast<long>(from));
        tracks.insert(tracks.begin() + static_cast<long>(to), track);
    }
};

}  // namespace

TEST(RoleTools, ConfirmedRolesReadBackAndAnAbsentRoleStaysDistinct) {
    Roles r;
    EXPECT_EQ(r.json("set_track_roles", {{"kick", -1}}),
              Json({{"project", demoPath}, {"roles", {{"kick", "confirmed_absent"}}}, {"status", "saved"}}));
    // One unconfirmed role is enough for needs_confirmation overall. A role confirmed absent
    // counts as settled: below, the status becomes confirmed while kick is still absent.
    EXPECT_EQ(r.json("get_track_roles"), Json({{"project", demoPath},
                                               {"roles",
                                                {{"kick", {{"status", "confirmed_absent"}}},
                                                 {"bass", {{"status", "unconfirmed"}}},
                                                 {"synth_lead", {{"status", "unconfirmed"}}}}},
                                               {"status", "needs_confirmation"}}));
    // An index may come as a number or as numeric text. Only the roles named in the call are
    // written, so kick keeps its earlier answer.
    const Json saved = r.json("set_track_roles", {{"bass", 2}, {"synth_lead", "4"}});
    EXPECT_EQ(saved["roles"]["synth_lead"], Json({{"track_index", 4}, {"track_name", "Lead"}}));
    const Json all = r.json("get_track_roles");
    EXPECT_EQ(all["status"], "confirmed");
    EXPECT_EQ(all["roles"]["bass"], Json({{"status", "valid"}, {"track_index", 2}, {"track_name", "Bass"}}));
    EXPECT_EQ(all["roles"]["kick"]["status"], "confirmed_absent");  // untouched by the second call

    // The file as the store writes it: null for the absent kick, dates in whole UTC seconds.
    const Json onDisk = Json::parse(Roles::fileBytes().toStdString());
    const Json roles = onDisk["projects"][demoPath]["roles"];
    EXPECT_TRUE(roles["kick"].is_null());
    EXPECT_EQ(roles["bass"]["trackName"], "Bass");
    EXPECT_TRUE(parseIsoDate(roles["bass"]["confirmedAt"].get<std::string>()));
    EXPECT_TRUE(roles["bass"]["confirmedAt"].get<std::string>().ends_with("Z"));
}

TEST(RoleTools, AMovedTrackIsHealedOnceAndARenamedOneGoesStale) {
    Roles r;
    r.json("set_track_roles", {{"kick", 1}, {"bass", 2}, {"synth_lead", 4}});
    // Kept from before the move, to show that healing corrects the index but leaves the user's
    // confirmation date alone.
    const auto confirmedAt = TrackRoleStore::load().projects.at(demoPath).roles.at("bass")->confirmedAt;

    r.moveTrack(1, 4);  // Bass to the end: Drums, Vocals, Lead, Keys, Bass
    const Json moved = r.json("get_track_roles");
    EXPECT_EQ(moved["roles"]["bass"], Json({{"status", "moved"}, {"track_index", 5}, {"track_name", "Bass"}}));
    // Taking Bass out shifts Lead from 4 to 3, so a role can count as moved although nobody
    // touched its track.
    EXPECT_EQ(moved["roles"]["synth_lead"]["status"], "moved");
    EXPECT_EQ(moved["status"], "confirmed");
    // Loaded from the file, not from the answer: get_track_roles itself writes the new index when
    // it finds the stored name at another place.
    const auto healed = TrackRoleStore::load().projects.at(demoPath).roles.at("bass");
    EXPECT_EQ(healed->trackIndex, 5);
    EXPECT_EQ(healed->confirmedAt, confirmedAt);
    EXPECT_EQ(r.json("get_track_roles")["roles"]["bass"]["status"], "valid");

    // Taken after the healing write, so any difference later comes from the stale reading.
    const QByteArray before = Roles::fileBytes();
    // Position 4 is Bass, now last. With that name gone no track matches, so the role keeps its
    // last known place and name and the file is not rewritten.
    r.set().tracks[4].name = "Sub";
    const Json stale = r.json("get_track_roles");
    EXPECT_EQ(stale["roles"]["bass"],
              Json({{"status", "stale"}, {"last_known_index", 5}, {"last_known_name", "Bass"}}));
    EXPECT_EQ(stale["status"], "needs_confirmation");
    EXPECT_EQ(Roles::fileBytes(), before);

    // Two tracks under the stored name, neither where it was: stale too.
    r.set().tracks[2].name = "Drums";
    // The order is now Vocals, Drums, Keys, Sub, Drums. Kick was stored as Drums at 1, where
    // Vocals stands, and the name fits both 2 and 5, so no single track can be picked for healing.
    r.moveTrack(0, 4);
    EXPECT_EQ(r.json("get_track_roles")["roles"]["kick"]["status"], "stale");
    // A session without a track list: every assignment is stale.
    r.live.setFault("get_session_info",
                    fakelive::Fault{.reply = Json{{"status", "success"}, {"result", {{"tempo", 120}}}}});
    const Json none = r.json("get_track_roles");
    for (const char* role : {"kick", "bass", "synth_lead"}) EXPECT_EQ(none["roles"][role]["status"], "stale") << role;
}

TEST(RoleTools, RefusalsStoreNothing) {
    Roles r;
    // Gives the file real content, so that the byte comparisons below would notice a change.
    r.json("set_track_roles", {{"kick", 1}});
    const QByteArray before = Roles::fileBytes();
    const std::string tail =
        ". 0 (master) and return tracks cannot hold a role; use -1 for a role the project doesn't have.";
    struct Case {
        Json args;
        std::string error;
        // Whether the refusal needs the track list. The range 1-5 comes from Live, while missing,
        // unusable or oversized numbers are refused before anything is sent.
        bool reachesLive;
    };
    // Values that are no index, such as "loud" or an array, count as not given. Where kick 2 is
    // valid but bass 99 is not, the whole call is refused: a stored kick 2 would differ from the
    // saved kick 1.
    const std::vector<Case> cases = {
        {Json::object(),
         "error: Invalid parameter 'kick/bass/synth_lead': provide at least one role index (-1 = role absent)", false},
        {{{"kick", "loud"}, {"bass", Json::array()}},
         "error: Invalid parameter 'kick/bass/synth_lead': provide at least one role index (-1 = role absent)",
         false},
        {{{"kick", 2}, {"bass", 99}}, "error: Invalid parameter 'bass': track index 99 out of range 1-5" + tail, true},
        {{{"bass", 0}}, "error: Invalid parameter 'bass': track index 0 out of range 1-5" + tail, true},
        {{{"kick", -2}}, "error: Invalid parameter 'kick': track index -2 out of range 1-5" + tail, true},
        {{{"kick", 1e300}}, "error: Invalid parameter 'kick': kick 1e+300 is out of range", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(r.call("set_track_roles", c.args), c.error) << c.args.dump();
        // Relies on sent() covering the latest call alone: the 1e300 case expects it empty right
        // after three cases that reached Live.
        EXPECT_EQ(r.sent().empty(), !c.reachesLive) << c.args.dump();
    }
    EXPECT_EQ(Roles::fileBytes(), before);

    // An unsaved set: nothing stored, and get asks nothing more.
    r.set().filePath.clear();
    // Roles are keyed by the project's path, so a set without one has nowhere to keep them. The
    // answer is JSON with a status, not an error text.
    const Json refused = r.json("set_track_roles", {{"kick", 1}});
    EXPECT_EQ(refused["status"], "unsaved_project");
#ifndef Q_OS_MACOS
    // The note the model passes on names this platform's keys.
    const QString note = QString::fromStdString(refused["note"].get<std::string>());
    EXPECT_TRUE(note.contains(QStringLiteral("(Ctrl+S)"))) << note.toStdString();
    EXPECT_EQ(test::macOSOnlyWordsIn({note}), QStringList());
#endif
    const Json unsaved = r.json("get_track_roles");
    EXPECT_EQ(unsaved["status"], "unsaved_project");
    // Empty, rather than three roles marked unconfirmed.
    EXPECT_EQ(unsaved["roles"], Json::object());
    EXPECT_EQ(r.sent("get_session_info").size(), 0u);
    EXPECT_EQ(Roles::fileBytes(), before);
}

TEST(RoleTools, FilesThatDoNotReadAreEmptyAndAreMovedAsideBeforeAWrite) {
    struct Case {
        const char* label;
        QByteArray content;
    };
    // Each is unreadable in its own way. One wrong field, here a numeric date under another
    // project, makes the whole file count as unreadable.
    const std::vector<Case> cases = {
        {"empty", ""},
        {"not an object", "[1, 2]"},
        {"no projects", R"({"roles": {}})"},
        {"a date as a number",
         R"({"projects": {"/x.als": {"roles": {"kick": {"trackName": "K", "trackIndex": 1, "confirmedAt": 5}}}}})"},
        {"huge", QByteArray(17 * 1024 * 1024, ' ')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Clears what the previous case left, or its moved-aside copy would be counted in the
        // check for exactly one below.
        QDir(configDirectory()).removeRecursively();
        ASSERT_TRUE(ensurePrivateDirectory(configDirectory()));
        ASSERT_TRUE(writeFileAtomically(Roles::file(), c.content));
        Roles r;
        EXPECT_EQ(r.json("get_track_roles")["roles"]["kick"]["status"], "unconfirmed");
        EXPECT_EQ(r.json("set_track_roles", {{"kick", 1}})["status"], "saved");
        EXPECT_TRUE(TrackRoleStore::load().projects.count(demoPath));
        const QStringList aside = QDir(configDirectory()).entryList({"track_roles.json.unreadable-*"}, QDir::Files);
        ASSERT_EQ(aside.size(), 1);
        QFile kept(configDirectory() + "/" + aside.front());
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        // The old content survives unchanged under its new name, even the 17 MiB one.
        EXPECT_EQ(kept.readAll(), c.content);
    }
}

TEST(RoleTools, AFileThatCannotBeWrittenIsReportedAndNothingElseChanges) {
    {
        // The file's place is a folder.
        QDir(configDirectory()).removeRecursively();
        // Makes a folder at the very path of the role file, so reading finds no roles and writing
        // has to fail.
        ASSERT_TRUE(QDir().mkpath(Roles::file()));
        Roles r;
        EXPECT_EQ(r.json("get_track_roles")["status"], "needs_confirmation");
        EXPECT_TRUE(r.call("set_track_roles", {{"kick", 1}}).starts_with("error: "));
        EXPECT_TRUE(QFileInfo(Roles::file()).isDir());
        // No type filter is given, so a renamed folder would show up here as well as a file.
        EXPECT_EQ(QDir(configDirectory()).entryList({"track_roles.json.unreadable-*"}).size(), 0);
    }
    {
        // A folder that cannot be made: a plain file holds its name.
        const QString blocker = test::home() + "/blocker";
        ASSERT_TRUE(writeFileAtomically(blocker, "x"));
        Roles r;
        // Set after the tools were registered, so they must look the path up when they are called.
        r.registry->context().trackRolesStoragePath = blocker + "/roles.json";
        EXPECT_EQ(r.json("get_track_roles")["status"], "needs_confirmation");
        // The lock comes before the write, and fails first because its folder cannot exist beneath
        // a plain file.
        EXPECT_TRUE(r.call("set_track_roles", {{"kick", 1}}).starts_with("error: Could not lock"));
        EXPECT_TRUE(QFileInfo(blocker).isFile());
    }
    {
        // Another place for the file, and the default one left alone.
        QDir(configDirectory()).removeRecursively();
        Roles r;
        const QString elsewhere = test::home() + "/elsewhere/roles.json";
        r.registry->context().trackRolesStoragePath = elsewhere;
        r.json("set_track_roles", {{"bass", 2}});
        EXPECT_TRUE(TrackRoleStore::load(elsewhere).projects.count(demoPath));
        EXPECT_FALSE(QFileInfo::exists(Roles::file()));
    }
}

// On a full disk a role write leaves the file byte for byte and says why; once there
// is room the next write takes.
TEST(RoleTools, ARoleWriteOnAFullDiskKeepsTheFileAndSaysWhy) {
    test::SmallDisk disk;
    // Without a usable small disk the test ends here and passes, having checked nothing.
    if (!disk.ready()) return;
    Roles r;
    EXPECT_EQ(r.json("set_track_roles", {{"kick", 1}})["status"], "saved");
    const QByteArray before = Roles::fileBytes();
    // Rules out two empty readings passing as an unchanged file further down.
    ASSERT_FALSE(before.isEmpty());
    disk.fill();
    const std::string said = r.call("set_track_roles", {{"bass", 2}});
    EXPECT_TRUE(said.starts_with("error: ")) << said;
    // The reason is checked only when the small disk is a filesystem of its own; otherwise the
    // error prefix has to do.
    if (disk.isFilesystem()) {
        EXPECT_NE(said.find("the disk is full"), std::string::npos) << said;
    }
    EXPECT_EQ(Roles::fileBytes(), before);
    // The failed role must not linger in memory either: reading still finds bass unconfirmed.
    EXPECT_EQ(r.json("get_track_roles")["roles"]["bass"]["status"], "unconfirmed");
    disk.free();
    EXPECT_EQ(r.json("set_track_roles", {{"bass", 2}})["status"], "saved");
    EXPECT_EQ(r.json("get_track_roles")["roles"]["bass"]["status"], "valid");
    EXPECT_EQ(r.json("get_track_roles")["roles"]["kick"]["status"], "valid");
}
