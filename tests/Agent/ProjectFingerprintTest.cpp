// The pure parts of the project identity: instance ids, paths of sets and their
// injected copies, display names, the session payload and the coercions.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "Agent/Loop/ProjectFingerprint.h"
#include "common/TestSupport.h"

using namespace melko;
namespace PF = melko::ProjectFingerprint;

namespace {

// Creates an empty file, or empties one that exists. ASSERT_TRUE only leaves the function it
// stands in: if the file can't be opened, the failure is recorded but the calling test goes on.
void touch(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << qPrintable(path);
}

}  // namespace

TEST(ProjectFingerprint, HashesAreLowerCaseSha256) {
    EXPECT_EQ(PF::sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // The ids are sorted by value, so 10 comes after 3, and are joined with commas before hashing.
    // The same ids in another order give the same fingerprint.
    EXPECT_EQ(PF::mappingFingerprint(PF::sortedInstanceIdentifiers({"10", "2", "3"})), PF::sha256Hex("2,3,10"));
    // A fixed prefix is hashed together with the path, so changing it would change the fingerprint
    // of each project known by its path.
    EXPECT_EQ(PF::projectPathFingerprint(std::string("/music/Song.als")),
              PF::sha256Hex("quivers-mondarf-wick:/music/Song.als"));
}

TEST(ProjectFingerprint, InstanceIdentifiersSortAndUUIDs) {
    const struct {
        std::vector<std::string> ids;
        std::vector<std::string> sorted;
    } cases[] = {
        {{"10", "2", "3"}, {"2", "3", "10"}},
        {{"b", "10", "-3", "+4", "a"}, {"-3", "+4", "10", "a", "b"}},
        {{"99999999999999999999", "5"}, {"5", "99999999999999999999"}},  // out of range: compared as text
    };
    for (const auto& c : cases) EXPECT_EQ(PF::sortedInstanceIdentifiers(c.ids), c.sorted);

    // Only the first entry is a UUID once it is trimmed, and it comes back in lower case. The
    // third is one digit short in its last group and is dropped like the others.
    const std::vector<std::string> ids = {" 0A1B2C3D-4E5F-6789-ABCD-EF0123456789\n", "12",
                                          "0a1b2c3d-4e5f-6789-abcd-ef012345678", "x\r\ny"};
    EXPECT_EQ(PF::projectUUIDs(ids), (std::vector<std::string>{"0a1b2c3d-4e5f-6789-abcd-ef0123456789"}));
}

TEST(ProjectFingerprint, PathsNamesAndInjectedCopies) {
    const QString folder = test::home() + "/sets";
    ASSERT_TRUE(QDir().mkpath(folder));
    const std::string dir = folder.toStdString();
    // Surrounding blanks are removed and "a/.." is resolved, although no folder "a" was created.
    EXPECT_EQ(PF::canonicalProjectPath(std::string(" " + dir + "/a/../Song.als\n")), dir + "/Song.als");
    EXPECT_EQ(PF::canonicalProjectPath(std::string("  ")), std::nullopt);
    EXPECT_EQ(PF::canonicalProjectPath(std::nullopt), std::nullopt);
    EXPECT_EQ(PF::projectDisplayName(std::string(dir + "/Song.als")), "Song");
    // A name made only of blanks counts as no name at all.
    EXPECT_EQ(PF::projectDisplayName(std::string(dir + "/   .als")), std::nullopt);

    // A copy of generation 2 stands for the set it came from while that exists.
    const std::string copy = dir + "/Song - with melko 2.als";
    // The order in which files appear matters from here on. While Song.als is missing, the copy is
    // traced to the unnumbered copy; as soon as Song.als exists, it takes precedence.
    touch(folder + "/Song - with melko 2.als");
    touch(folder + "/Song - with melko.als");
    EXPECT_EQ(PF::canonicalProjectPath(copy), dir + "/Song - with melko.als");  // the oldest earlier copy
    touch(folder + "/Song.als");
    EXPECT_EQ(PF::canonicalProjectPath(copy), dir + "/Song.als");
    EXPECT_EQ(PF::projectDisplayName(copy), "Song");
    // The fingerprint is taken from the canonical path, so a set and its injected copy count as
    // the same project.
    EXPECT_EQ(PF::projectPathFingerprint(copy), PF::projectPathFingerprint(std::string(dir + "/Song.als")));

    // Only later generations present: the copy is itself.
    touch(folder + "/Take - with melko 3.als");
    EXPECT_EQ(PF::canonicalProjectPath(std::string(dir + "/Take - with melko 2.als")),
              dir + "/Take - with melko 2.als");
    // Capitals in the extension are kept for the candidate.
    touch(folder + "/Loud.ALS");
    EXPECT_EQ(PF::canonicalProjectPath(std::string(dir + "/Loud - with melko.ALS")), dir + "/Loud.ALS");
}

TEST(ProjectFingerprint, SessionPayload) {
    // Texts are trimmed and put in lower case, and is_group is understood as "Yes" or 1 as well.
    // Missing fields, and a name that isn't a string, become empty text or false. The 7 among the
    // return tracks is not an object, and it empties that whole list, "A" included.
    const Json session = {
        {"tracks",
         {{{"name", "  Kick \n"}, {"type", "MIDI"}, {"group_track_name", "Drums"}, {"is_group", "Yes"}},
          {{"name", "Bass"}, {"is_group", 1}},
          {{"name", 3}}}},
        {"return_tracks", {{{"name", "A"}}, 7}},
        {"master_track", {{"name", "Master"}}}};
    const auto payload = PF::sessionIdentityPayload(session);
    ASSERT_TRUE(payload);
    EXPECT_EQ(*payload,
              (Json{{"tracks",
                     {{{"name", "kick"}, {"type", "midi"}, {"group", "drums"}, {"is_group", true}},
                      {{"name", "bass"}, {"type", ""}, {"group", ""}, {"is_group", true}},
                      {{"name", ""}, {"type", ""}, {"group", ""}, {"is_group", false}}}},
                    {"return_tracks", Json::array()},
                    {"master_track", {{"name", "master"}, {"type", ""}, {"group", ""}, {"is_group", false}}}}));
    EXPECT_EQ(PF::sessionFingerprint(*payload), PF::sha256Hex("quivers-lantrim-dowgeful:" + jsonWireText(*payload)));
    // Without tracks, or when the session isn't an object, there is no payload, so callers must
    // check the result before hashing it.
    EXPECT_EQ(PF::sessionIdentityPayload(Json{{"tracks", Json::array()}}), std::nullopt);
    EXPECT_EQ(PF::sessionIdentityPayload(Json::array()), std::nullopt);
}

TEST(ProjectFingerprint, Coercions) {
    // Text counts as a number only if the whole of it is one: the leading blank in " 4" is enough
    // to refuse it. A bool is not taken as 1 or 0.
    const Json values[] = {Json(2.5), Json(3), Json("4.5"), Json(" 4"), Json("x"), Json(true), Json("nan")};
    EXPECT_EQ(PF::numericValue(&values[0]), 2.5);
    EXPECT_EQ(PF::numericValue(&values[1]), 3.0);
    EXPECT_EQ(PF::numericValue(&values[2]), 4.5);
    EXPECT_EQ(PF::numericValue(&values[3]), std::nullopt);
    EXPECT_EQ(PF::numericValue(&values[4]), std::nullopt);
    EXPECT_EQ(PF::numericValue(&values[5]), std::nullopt);
    EXPECT_EQ(PF::numericValue(nullptr), std::nullopt);

    // Unlike numbers, words are trimmed and their case is ignored. Values that can't be read give
    // nullopt, which keeps "unknown" apart from false.
    const struct {
        Json value;
        std::optional<bool> expected;
    } bools[] = {{true, true},
                 {0, false},
                 {2.5, true},
                 {" YES ", true},
                 {"no", false},
                 {"0", false},
                 {"maybe", std::nullopt},
                 {Json::array(), std::nullopt}};
    for (const auto& c : bools) EXPECT_EQ(PF::boolValue(&c.value), c.expected) << c.value.dump();
}
