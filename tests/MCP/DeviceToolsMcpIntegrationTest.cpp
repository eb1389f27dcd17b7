// The whole program: the fake-live executable on an ephemeral port and `Melko --mcp`
// as children, driven over JSON-RPC through the device, EQ Eight and browser tools,
// with the calibrations shipped beside the executable. What fake-live received is
// read from its log.

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>

#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QProcess>

#include "common/McpPrograms.h"
#include "common/TestSupport.h"
#include "Support/Json.h"

using namespace melko;

namespace {

// Drives the two child programs over JSON-RPC and checks each step from two sides: the text a tool
// returns, and the commands fake-live logged. Programs adds helpers for notifications, tool calls
// and log counting to the shared McpPrograms base, whose rpc and send carry the messages. The
// first test is one session run in order, so a later log count includes what earlier calls sent.
// The second starts fake-live in a list-indexed mode and checks that refused calls leave no
// command in that log.
class Programs : public test::McpPrograms {
public:
    Programs() = default;
    explicit Programs(Options options) : McpPrograms(std::move(options)) {}

    // A notification carries no id, so there is no reply to wait for; it goes through send instead
    // of rpc.
    void notify(const std::string& method) { send({{"jsonrpc", "2.0"}, {"method", method}}); }

    // The tool's text; `isError` tells whether the call failed.
    std::string call(const std::string& tool, Json arguments, bool* isError = nullptr) {
        // If the reply object has no result, as with a JSON-RPC error, the next line substitutes
        // an empty object. The caller then gets an empty string with isError false, so a
        // comparison with the expected text is what catches it.
        const Json reply = rpc("tools/call", {{"name", tool}, {"arguments", std::move(arguments)}});
        const Json result = reply.value("result", Json::object());
        if (isError) *isError = result.value("isError", false);
        if (!result.contains("content") || result["content"].empty()) return "";
        return result["content"][0].value("text", "");
    }

    // How often fake-live logged `fragment`, once its log has gone quiet.
    int received(const std::string& fragment) {
        const std::string& log = settledLog();
        int count = 0;
        // The search resumes one character after each hit, so overlapping matches would be counted
        // too.
        for (std::size_t at = log.find(fragment); at != std::string::npos; at = log.find(fragment, at + 1)) ++count;
        return count;
    }
};

}  // namespace

TEST(DeviceToolsMcp, DevicesEqEightAndDrumKitsThroughTheWholeProgram) {
    Programs p;
    const Json init = p.rpc("initialize", {{"protocolVersion", "2025-03-26"},
                                           {"capabilities", Json::object()},
                                           {"clientInfo", {{"name", "device-tools-test"}, {"version", "1"}}}});
    ASSERT_TRUE(init.contains("result")) << init.dump();
    p.notify("notifications/initialized");
    // Connected, and the browser cache warmed: one batch listing per category.
    ASSERT_TRUE(p.waitForLog([&] { return p.received("received get_category_all_items") >= 4; })) << p.liveLog();

    const Json listed = p.rpc("tools/list", Json::object());
    std::vector<std::string> names;
    for (const Json& tool : listed["result"]["tools"]) names.push_back(tool["name"]);
    for (const char* name : {"get_device_parameters", "set_device_parameter", "get_rack_contents", "list_devices",
                             "load_device_to_track", "delete_device", "load_device", "search_devices",
                             "invalidate_browser_cache", "get_eq8_settings", "set_eq8_band", "get_browser_tree",
                             "get_browser_items_at_path", "load_sample_to_arrangement", "load_drum_kit"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;

    // The name is given in lower case and the reply has the browser's spelling, so the lookup
    // ignores case.
    EXPECT_EQ(p.call("load_device", {{"category", "audio_effect"}, {"name", "eq eight"}, {"track_index", 3}}),
              "Loaded EQ Eight on track 3");
    // The name was turned into a browser URI, its space written as %20, before the command was
    // sent.
    EXPECT_EQ(p.received(R"("item_uri":"query:AudioFx#EQ%20Eight")"), 1);

    // Just two of the band's settings are given, and the reply lists just those two; 1200 Hz is
    // shown as 1.20 kHz.
    EXPECT_EQ(p.call("set_eq8_band",
                     {{"track_index", 3}, {"device_index", 2}, {"band", 3}, {"frequency_hz", 1200}, {"gain_db", -4.5}}),
              "EQ8 Band 3 on Track 3:\n  Frequency -> 1.20 kHz\n  Gain -> -4.5 dB");
    EXPECT_EQ(p.received(R"("value":-4.5)"), 1);

    // Here the target is display text, not a raw value. The result must report the calibrated
    // method and read back as 2.50 kHz.
    const Json calibrated = Json::parse(p.call(
        "set_device_parameter",
        {{"track_index", 3}, {"device_index", 2}, {"parameter_name", "3 Frequency A"}, {"display_value", "2.5 kHz"}}));
    EXPECT_EQ(calibrated["calibration_method"], "calibrated") << calibrated.dump();
    EXPECT_EQ(calibrated["display_value"], "2.50 kHz");

    // A baseline taken now lets the check below measure this one call, whatever sweeps came before
    // it.
    const int sweepsBefore = p.received("received sweep_parameter");
    // This parameter is expected to be reached by binary search instead of a calibration, at the
    // cost of exactly one more sweep command.
    const Json searched = Json::parse(p.call(
        "set_device_parameter",
        {{"track_index", 3}, {"device_index", 0}, {"parameter_name", "Threshold"}, {"display_value", "-15 dB"}}));
    EXPECT_EQ(searched["calibration_method"], "binary_search") << searched.dump();
    EXPECT_EQ(searched["status"], "success");
    EXPECT_EQ(searched["display_value"], "-15.0 dB");
    EXPECT_EQ(p.received("received sweep_parameter"), sweepsBefore + 1);

    // Loading a kit answers at once with a job id, and the outcome has to be fetched separately.
    const std::string submitted = p.call(
        "load_drum_kit", {{"track_index", 1}, {"rack_uri", "query:Synths#Drum%20Rack"}, {"kit_path", "drums/Kits"}});
    // The parentheses and full stops are escaped to match literally; the inner group captures the
    // id, eight lower-case hex digits.
    const std::regex job("^Submitted load_drum_kit \\(job ([0-9a-f]{8})\\)\\. Use get_job_status to check result\\.$");
    std::smatch id;
    ASSERT_TRUE(std::regex_match(submitted, id, job)) << submitted;
    // Waiting for up to the given timeout lets the job finish first, so the log counts below see
    // its commands.
    const Json status =
        Json::parse(p.call("get_job_status", {{"job_id", id[1].str()}, {"wait", true}, {"timeout", 10}}));
    EXPECT_EQ(status["status"], "completed") << status.dump();
    EXPECT_EQ(status["result"]["kit_name"], "808 Core Kit.adg");
    // The log covers the whole session, so this is the total of such loads since the start.
    EXPECT_EQ(p.received("received load_browser_item"), 2);
    EXPECT_EQ(p.received(R"(received get_browser_items_at_path {"path":"drums/Kits"})"), 1);

    bool isError = false;
    // A refused argument comes back as an ordinary tool result with isError set, not as a JSON-RPC
    // error; otherwise call would return an empty string here.
    EXPECT_EQ(p.call("set_eq8_band", {{"track_index", 3}, {"device_index", 2}, {"band", 9}}, &isError),
              "Invalid parameter 'band': must be 1-8, got 9");
    EXPECT_TRUE(isError);
}

// fake-live reading -1 as the last entry of a list, as a script indexing Python lists
// does: a refused number never reaches it, and -inf dB arrives as silence.
TEST(DeviceToolsMcp, ChangesWithNegativeNumbersAreErrorsThatReachNothing) {
    Programs p({.liveArguments = {QStringLiteral("--list-indexed")}});
    struct Case {
        const char* tool;
        Json args;
        const char* error;
    };
    // Send 0 belongs here because sends count from 1: as a zero-based index it would be -1. For
    // load_device, track 0 is the master, so -1 is the first number refused.
    const Case cases[] = {
        {"delete_device",
         {{"track_index", 2}, {"device_index", -1}},
         "Invalid parameter 'device_index': must be a device index from 0"},
        {"set_clip_name",
         {{"track_index", 1}, {"clip_index", -1}, {"name", "x"}},
         "Invalid parameter 'clip_index': must be a clip index from 0"},
        {"track_send",
         {{"action", "set"}, {"track_index", 1}, {"send_index", 0}, {"level_db", -6}},
         "Invalid parameter 'send_index': sends are numbered from 1 (1=A, 2=B)"},
        {"load_device",
         {{"category", "audio_effect"}, {"name", "Reverb"}, {"track_index", -1}},
         "Invalid parameter 'track_index': must be 0 (master) or a track number from 1"},
    };
    for (const Case& c : cases) {
        bool isError = false;
        EXPECT_EQ(p.call(c.tool, c.args, &isError), c.error) << c.tool;
        EXPECT_TRUE(isError) << c.tool;
    }
    // Starting from true means the check below proves that the call cleared it.
    bool isError = true;
    const Json silent =
        Json::parse(p.call("track_volume", {{"action", "set"}, {"track_index", 1}, {"volume_db", "-inf"}}, &isError));
    EXPECT_FALSE(isError);
    EXPECT_EQ(silent["volume_db"], "-inf");
    // Track 1 in the tool's numbering is index 0 in the command, and -inf dB is sent as volume
    // 0.0.
    EXPECT_EQ(
        p.received(
            R"(received set_track_volume {"track_index":0,"track_type":"track","volume":0.0,"volume_db":"-inf"})"),
        1)
        << p.liveLog();
    // The volume command above did reach the log, so a count of zero here means the command was
    // not sent, not that logging had stopped.
    for (const char* command :
         {"received delete_device", "received set_clip_name", "received track_send", "received load_device_to_track"})
        EXPECT_EQ(p.received(command), 0) << command;
}
