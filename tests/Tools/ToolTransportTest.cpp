// The helpers that reach TransportLive, against fake-live.

#include <memory>

#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "FakeLive.h"
#include "Networking/AbletonClient.h"
#include "Tools/ToolRegistry.h"

using namespace melko;

namespace {

// A coroutine only because the registry's isAbletonRunning callback returns a task; the answer is
// ready at once and is no, whatever runs on the test machine.
QCoro::Task<bool> liveIsAway() {
    co_return false;
}

// The command and parameters are taken by value so that they live in the coroutine's frame, since
// a reference could dangle once the call suspends. The client is held there as a shared pointer
// too, so the transport stays alive until the reply arrives.
QCoro::Task<std::string> sendVia(QPointer<ToolRegistry> weak, std::string command, Json params) {
    const std::shared_ptr<AbletonTransport> client = ToolRegistry::require(weak).context().client;
    co_return co_await ToolRegistry::sendAndFormat(client, std::move(command), std::move(params));
}

// Member order matters: the fake is built first, so its port exists when the constructor reads it,
// and destroyed last, after the registry and client that talk to it.
struct TransportLive {
    fakelive::FakeLive live;
    // Port 0 asks the system for a free port, which the constructor then reads back with
    // live.port(). The result is kept because an initializer cannot report a failure.
    bool listening = live.listen(0);
    std::shared_ptr<AbletonClient> client;
    std::unique_ptr<ToolRegistry> registry;

    // The check is an EXPECT because gtest's fatal ASSERT macros cannot be used in a constructor.
    TransportLive() {
        AbletonClientConfig config;
        config.ports = {live.port()};
        client = std::make_shared<AbletonClient>(config);
        registry = std::make_unique<ToolRegistry>(client, "v1");
        EXPECT_TRUE(listening);
        test::run(client->connect());
    }
    ~TransportLive() { client->close(); }
};

}  // namespace

TEST(ToolTransport, SendAndFormatGivesTheModelsNumbering) {
    TransportLive l;
    const Json created =
        Json::parse(test::run(ToolRegistry::sendAndFormat(l.client, "create_midi_track", Json{{"index", -1}})));
    EXPECT_EQ(created["track_type"], "track");
    // Both fields must be shifted together: left at Live's own 3, either would name a different
    // track from the other.
    EXPECT_EQ(created["track_index"], created["index"]);
    EXPECT_EQ(created["index"], 4);  // appended after the three demo tracks, counted from 1
    EXPECT_EQ(test::run(ToolRegistry::sendAndFormat(l.client, "get_song_file_path")),
              R"({"file_path":"/Users/producer/Music/Demo Project/Demo.als"})");
}

TEST(ToolTransport, TheSelectedTrackInTheRemoteScriptsNumbering) {
    TransportLive l;
    EXPECT_EQ(test::run(ToolRegistry::resolveSelectedTrackType(l.client)), (ToolRegistry::ResolvedTrack{"track", 0}));
    // Replaces the fake's own answer with one that has a name but no track_type, which must be
    // refused rather than taken for a regular track.
    l.live.addCommand("get_selected_track", [](fakelive::FakeLive&, const Json&) { return Json{{"name", "x"}}; });
    try {
        test::run(ToolRegistry::resolveSelectedTrackType(l.client));
        FAIL();
    } catch (const ToolError& e) {
        EXPECT_STREQ(e.what(), "Invalid parameter 'track_type': selected track response missing track_type");
    }
}

TEST(ToolTransport, ARemoteErrorPassesUnchangedAndALostLinkSaysLiveIsNotRunning) {
    TransportLive l;
    l.registry->context().isAbletonRunning = [] { return liveIsAway(); };
    // The registry owns the handler that captures this pointer, so a weak one is enough.
    QPointer<ToolRegistry> weak = l.registry.get();
    l.registry->registerTool({"send", "", "core", {{"command", "string", "", true, std::nullopt}}, [weak](Json args) {
                                  return sendVia(weak, ToolRegistry::requireString(args, "command"), Json::object());
                              }});
    try {
        test::run(l.registry->execute("send", Json{{"command", "no_such_command"}}));
        FAIL();
    } catch (const std::exception& e) {
        // The link is still open here, so the error comes from the remote side and keeps its code,
        // although isAbletonRunning already answers no.
        EXPECT_TRUE(std::string(e.what()).starts_with("[UNKNOWN_COMMAND]")) << e.what();
    }

    l.client->close();  // the link is gone for good
    try {
        test::run(l.registry->execute("send", Json{{"command", "get_session_info"}}));
        FAIL();
    } catch (const ToolError& e) {
        EXPECT_EQ(e.kind(), ToolError::Kind::abletonNotRunning);
    }
}
