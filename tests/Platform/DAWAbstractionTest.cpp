/*
 * Checks how the program names a DAW, its capabilities and the open project, from plain values up
 * to a query over a connection. The first tests pin the raw strings, the JSON form and the
 * equality that other code can rely on. The AbletonBackend tests then take a project identity out
 * of a reply, first from hand-written JSON and then through an AbletonClient connected to a
 * FakeLive on its own port. A reply without a usable path and a failed request both end as
 * ProjectIdentity::unknown, not as an error.
 */
#include <unordered_set>

#include <gtest/gtest.h>

#include "FakeLive.h"
#include "Networking/AbletonClient.h"
#include "Support/CodingError.h"
#include "Platform/AbletonBackend.h"
#include "Platform/DAW.h"
#include "Platform/ProjectIdentity.h"
#include "Platform/ToolCapability.h"
#include "common/TestSupport.h"

using namespace melko;

TEST(DAW, RawValuesAreExactAndLowerCase) {
    EXPECT_EQ(dawRawValue(DAW::ableton), "ableton");
    EXPECT_EQ(dawRawValue(DAW::logic), "logic");
    EXPECT_EQ(dawFromRawValue("logic"), DAW::logic);
    // Matching is by exact case. The plain lookup answers nullopt for a bad name, while reading
    // the same kind of value from JSON throws DecodingError.
    EXPECT_EQ(dawFromRawValue("Logic"), std::nullopt);
    EXPECT_EQ(dawFromRawValue(""), std::nullopt);
    EXPECT_EQ(Json(DAW::ableton), Json("ableton"));
    EXPECT_EQ(Json("logic").get<DAW>(), DAW::logic);
    EXPECT_THROW(Json("Ableton").get<DAW>(), DecodingError);
}

TEST(ToolCapability, AllTenInOrderWithTheirCaseNames) {
    std::vector<std::string> names;
    for (auto capability : allToolCapabilities) names.push_back(toolCapabilityRawValue(capability));
    // The vectors are compared in order, so moving a capability breaks this test as much as
    // renaming one.
    EXPECT_EQ(names, (std::vector<std::string>{"transport", "tracks", "clips", "devices", "mixing", "browser",
                                               "audioAnalysis", "arrangement", "session", "als"}));
    EXPECT_EQ(toolCapabilityFromRawValue("audioAnalysis"), ToolCapability::audioAnalysis);
    EXPECT_EQ(toolCapabilityFromRawValue("audio_analysis"), std::nullopt);
}

TEST(ProjectIdentity, UnknownEqualsAbsentAndDiffersFromEmpty) {
    EXPECT_EQ(ProjectIdentity::unknown, (ProjectIdentity{std::nullopt, std::nullopt}));
    // An empty string is a known value and nullopt is none, so the two must not compare equal.
    EXPECT_NE(ProjectIdentity::unknown, (ProjectIdentity{std::string(), std::nullopt}));
    // The three members differ only in which field holds an empty string. If equality or the set
    // took empty for absent, fewer than three would remain.
    std::unordered_set<ProjectIdentity> set{
        ProjectIdentity::unknown, {std::string(), std::nullopt}, {std::nullopt, std::string()}};
    EXPECT_EQ(set.size(), 3u);
}

TEST(AbletonBackend, ParsesTheProjectIdentityFromTheReply) {
    struct Case {
        const char* name;
        Json result;
        ProjectIdentity expected;
    };
    // The name is the last part of the path with trailing slashes ignored, while the path is kept
    // as it came: "/Users/me/Song//" gives the name "Song" and keeps both slashes. For "/" alone
    // the name is "/" itself.
    const Case cases[] = {
        {"full path",
         {{"file_path", "/Users/me/Music/Song Project/Song.als"}},
         {"Song.als", "/Users/me/Music/Song Project/Song.als"}},
        {"folder path",
         {{"file_path", "/Users/me/Music/Song Project/"}},
         {"Song Project", "/Users/me/Music/Song Project/"}},
        {"several slashes", {{"file_path", "/Users/me/Song//"}}, {"Song", "/Users/me/Song//"}},
        {"root", {{"file_path", "/"}}, {"/", "/"}},
        {"empty path", {{"file_path", ""}}, ProjectIdentity::unknown},
        {"no key", Json::object(), ProjectIdentity::unknown},
        {"a number", {{"file_path", 3}}, ProjectIdentity::unknown},
        {"not an object", Json::array(), ProjectIdentity::unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AbletonBackend::parseProjectIdentity(c.result), c.expected);
    }
}

TEST(AbletonBackend, AsksLiveAndGivesUnknownWhenTheTransportFails) {
    fakelive::FakeLive live;
    ASSERT_TRUE(live.listen());
    AbletonClientConfig config;
    config.ports = {live.port()};
    auto client = std::make_shared<AbletonClient>(config);
    AbletonBackend backend(client);
    EXPECT_EQ(backend.daw(), DAW::ableton);
    EXPECT_EQ(backend.capabilities().size(), 10u);
    EXPECT_FALSE(client->isConnected());  // making a backend connects nothing
    EXPECT_EQ(live.totalConnections(), 0);

    // Nothing was connected until here, so asking for the identity is what opens the connection.
    const ProjectIdentity identity = test::run(backend.projectIdentity());
    EXPECT_EQ(identity.name, "Demo.als");
    EXPECT_EQ(identity.path, live.set().filePath);
    ASSERT_EQ(live.receivedCount("get_song_file_path"), 1);
    for (const auto& r : live.received())
        if (r.type == "get_song_file_path") {
            // The command goes out with no params at all, which is not the same as an empty
            // object.
            EXPECT_EQ(r.params, std::nullopt);
        }

    // From here the command is answered with an error, which the backend turns into unknown
    // instead of throwing. A closed client gives the same result below.
    live.setFault("get_song_file_path", fakelive::Fault{.error = fakelive::CommandError("SAVE_UNSUPPORTED", "no")});
    EXPECT_EQ(test::run(backend.projectIdentity()), ProjectIdentity::unknown);
    client->close();
    EXPECT_EQ(test::run(backend.projectIdentity()), ProjectIdentity::unknown);
}
