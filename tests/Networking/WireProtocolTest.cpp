/*
 * Pins the text and rules of the wire protocol, from the exact bytes of a command line to the
 * result or error read from a reply. Commands are written with line(); replies go through
 * Response::decode, which judges their form, and then interpret, which returns the result or
 * throws AbletonError. Other tests cover the comparison of JSON values, the decoding of a health
 * status, and the tables that decide how long a command may take and whether it waits for a
 * reconnect.
 */
#include <regex>

#include <gtest/gtest.h>

#include "Networking/AbletonError.h"
#include "Networking/AnyCodable.h"
#include "Support/CodingError.h"
#include "Networking/Command.h"
#include "Networking/CommandTimeouts.h"
#include "Networking/ConnectionError.h"
#include "Platform/HealthStatus.h"
#include "Networking/ReconnectError.h"
#include "Networking/Response.h"

using namespace melko;

TEST(Command, LineWithoutParamsHoldsOnlyIdAndType) {
    const std::string line = Command{Command::makeId(), "health_check", std::nullopt}.line();
    // Without params the key is left out, not written as null. The id is five groups of upper-case
    // hex digits, and the line feed belongs to the line.
    EXPECT_TRUE(std::regex_match(
        line,
        std::regex(
            R"(\{"id":"[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}","type":"health_check"\}\n)")))
        << line;
}

TEST(Command, KeysAreSortedAndSolidusEscapedAndNonAsciiKept) {
    const Json params = {{"track_index", 1}, {"name", "Bass/Sub \xC3\xA9"}, {"nested", {{"b", 1}, {"a", 2}}}};
    const std::string line = Command{"ID", "set_track_name", params}.line();
    // Sorting holds at each level: "params" stands between "id" and "type", and "a" before "b" in
    // the nested object. The solidus becomes \/ while the two bytes of the accented letter pass
    // unchanged.
    EXPECT_EQ(line, "{\"id\":\"ID\",\"params\":{\"name\":\"Bass\\/Sub \xC3\xA9\",\"nested\":{\"a\":2,\"b\":1},"
                    "\"track_index\":1},\"type\":\"set_track_name\"}\n");
    // An empty object is still written as {}, but a JSON null counts as no params, like nullopt.
    EXPECT_EQ(Command({"ID", "x", Json::object()}).line(), "{\"id\":\"ID\",\"params\":{},\"type\":\"x\"}\n");
    EXPECT_EQ(Command({"ID", "x", Json(nullptr)}).line(), "{\"id\":\"ID\",\"type\":\"x\"}\n");
    // The line is the wire form of the command's object, whatever it holds.
    for (const Command& command : {Command{std::nullopt, "a/b", params}, Command{"I/D \"", "x", std::nullopt},
                                   Command{Command::makeId(), "set", Json{{"v", {1.5, "\u00e9/", nullptr}}}}}) {
        Json object;
        to_json(object, command);
        EXPECT_EQ(command.line(), jsonWireText(object) + "\n");
    }
    EXPECT_NE(Command::makeId(), Command::makeId());
}

TEST(Command, UnwritableParamsFailBeforeAnythingIsSent) {
    struct Case {
        const char* name;
        Json params;
    };
    // JSON has no form for NaN, infinity or binary data, and the search for them goes into arrays.
    // The last case could be written as JSON, but params must be an object.
    const Case cases[] = {
        {"NaN", {{"v", std::nan("")}}},
        {"infinity inside an array", {{"v", Json::array({1.0, HUGE_VAL})}}},
        {"binary", {{"v", Json::binary({1, 2, 3})}}},
        {"not an object", Json::array({1})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW((void)Command({"ID", "x", c.params}).line(), EncodingError);
    }
    try {
        (void)Command({"ID", "x", Json{{"v", Json::binary({1})}}}).line();
    } catch (const EncodingError& e) {
        // The message names the kind of value at fault, not the key that holds it.
        EXPECT_EQ(std::string(e.what()), "AnyCodable: unsupported type binary");
    }
}

TEST(Response, DecodingTable) {
    struct Case {
        const char* line;
        bool decodes;
    };
    // Only "status" is shown to be required: an id, result or code that is null passes. A result
    // that is present must be an object, an id a string and "recoverable" a boolean, so 1 is
    // refused. Text after the object spoils the whole line.
    const Case cases[] = {
        {R"({"id":"a","status":"success","result":{"x":1}})", true},
        {R"({"id":"a","status":"ok"})", true},
        {R"({"id":null,"status":"success","result":null,"code":null})", true},
        {R"({"id":"a","status":"success","result":[1,2]})", false},
        {R"({"id":"a","status":"error","recoverable":1})", false},
        {R"({"id":"a","result":{}})", false},
        {R"([1,2,3])", false},
        {R"({"id":5,"status":"success"})", false},
        {"not json", false},
        {"{\"id\":\"a\",\"status\":\"\xff\"}", false},  // invalid UTF-8
        {R"({"id":"a","status":"success"} trailing)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        if (c.decodes) EXPECT_NO_THROW(Response::decode(c.line));
        else EXPECT_THROW(Response::decode(c.line), DecodingError);
    }
}

TEST(Response, InterpretSuccessAndErrorDefaults) {
    EXPECT_EQ(Response::decode(R"({"id":"a","status":"success"})").interpret(), Json::object());
    // A code beside a status other than "error" is ignored, and a status the protocol tests use
    // nowhere else, "fine", still gives its result. A missing result reads as an empty object, so
    // callers need not check for null.
    EXPECT_EQ(Response::decode(R"({"id":"a","status":"ok","code":"X"})").interpret(), Json::object());
    EXPECT_EQ(Response::decode(R"({"id":"a","status":"fine","result":{"k":"v"}})").interpret(), (Json{{"k", "v"}}));
    try {
        // A bare error decodes; interpret fills in the code and message and treats the error as
        // not recoverable.
        Response::decode(R"({"id":"a","status":"error"})").interpret();
        FAIL();
    } catch (const AbletonError& e) {
        EXPECT_EQ(e.code(), "UNKNOWN");
        EXPECT_EQ(e.message(), "Unknown error");
        EXPECT_EQ(e.guidance(), std::nullopt);
        EXPECT_FALSE(e.recoverable());
        EXPECT_STREQ(e.what(), "[UNKNOWN] Unknown error");
    }
    try {
        Response::decode(
            R"({"id":"a","status":"error","code":"NO_TRACK","message":"No track 9","guidance":"List tracks first","recoverable":true})")
            .interpret();
        FAIL();
    } catch (const AbletonError& e) {
        EXPECT_TRUE(e.recoverable());
        // what() is built as "[code] message", and ". Guidance: " with its text follows only when
        // the reply carries guidance.
        EXPECT_STREQ(e.what(), "[NO_TRACK] No track 9. Guidance: List tracks first");
    }
}

TEST(AnyCodable, ReadingNormalisesNumbersAndUnwrapsContainers) {
    const Json result =
        Response::decode(
            R"({"id":"a","status":"success","result":{"i":3,"f":3.0,"d":2.5,"b":true,"n":null,"big":1e300,"list":[{"x":1.0}]}})")
            .interpret();
    // A float with a whole value becomes an integer, so 3.0 reads as 3, and so does the 1.0 inside
    // a list's object. 2.5 has a fraction and stays a float; 1e300 is whole but far beyond any
    // integer type, so it stays one too.
    EXPECT_TRUE(result["i"].is_number_integer());
    EXPECT_TRUE(result["f"].is_number_integer());
    EXPECT_EQ(result["f"].get<int>(), 3);
    EXPECT_TRUE(result["d"].is_number_float());
    EXPECT_TRUE(result["b"].is_boolean());
    EXPECT_TRUE(result["n"].is_null());
    EXPECT_TRUE(result["big"].is_number_float());
    EXPECT_TRUE(result["list"][0]["x"].is_number_integer());
}

TEST(AnyCodable, EqualityIsByKindAndNeverForContainers) {
    EXPECT_TRUE(anyCodableEquals(Json(nullptr), Json(nullptr)));
    EXPECT_TRUE(anyCodableEquals(Json(3), Json(3)));
    // Kind is compared before value: 3 and 3.0 differ, as do true and 1. Arrays and objects are
    // unequal even with the same contents, so this comparison can't tell whether a container has
    // changed.
    EXPECT_FALSE(anyCodableEquals(Json(3), Json(3.0)));
    EXPECT_TRUE(anyCodableEquals(Json("a"), Json("a")));
    EXPECT_FALSE(anyCodableEquals(Json(true), Json(1)));
    EXPECT_FALSE(anyCodableEquals(Json::array({1}), Json::array({1})));
    EXPECT_FALSE(anyCodableEquals(Json{{"a", 1}}, Json{{"a", 1}}));
    // Binary is refused on reading as well, here with DecodingError where writing throws
    // EncodingError.
    EXPECT_THROW(readAnyCodable(Json::binary({1})), DecodingError);
}

TEST(HealthStatus, DecodesAndRejectsMissingOrMistypedKeys) {
    const Json full = {{"healthy", true},          {"protocol_version", 2},       {"port", 9780},
                       {"uptime_seconds", 12},     {"server_thread_alive", true}, {"client_count", 1},
                       {"last_heartbeat_age", 0.5}};
    HealthStatus status;
    from_json(full, status);
    EXPECT_TRUE(status.healthy);
    EXPECT_EQ(status.port, 9780);
    EXPECT_DOUBLE_EQ(status.uptimeSeconds, 12);
    // "version" is the one optional key here: its absence decodes to nullopt, and writing leaves
    // the key out again instead of writing null. The uptime is given as the integer 12 and is
    // accepted for a floating-point field.
    EXPECT_EQ(status.version, std::nullopt);
    Json back;
    to_json(back, status);
    EXPECT_FALSE(back.contains("version"));

    for (const char* key : {"healthy", "protocol_version", "port", "uptime_seconds", "server_thread_alive",
                            "client_count", "last_heartbeat_age"}) {
        SCOPED_TRACE(key);
        // Both copies start from the full object, so exactly one key is wrong at a time. "text" is
        // a wrong type for all seven keys, which hold booleans and numbers.
        Json missing = full;
        missing.erase(key);
        EXPECT_THROW(from_json(missing, status), DecodingError);
        Json mistyped = full;
        mistyped[key] = "text";
        EXPECT_THROW(from_json(mistyped, status), DecodingError);
    }
}

TEST(CommandTimeouts, TableOfTimeouts) {
    struct Case {
        const char* command;
        double read;
        double modifying;
        double expected;
    };
    // play_and_capture keeps its 120 even when the modifying timeout is 500. setup_melko and
    // load_melko_to_track take the larger of their own time and the modifying one: 300 against 15
    // gives 300, against 400 gives 400. Other commands get the modifying timeout if they are known
    // to modify and the read timeout otherwise. Names are case-sensitive, so "Create_midi_track"
    // gets 10.
    const Case cases[] = {
        {"play_and_capture", 10, 15, 120},
        {"play_and_capture", 10, 500, 120},
        {"setup_melko", 10, 15, 300},
        {"setup_melko", 10, 400, 400},
        {"load_melko_to_track", 10, 15, 60},
        {"load_melko_to_track", 10, 90, 90},
        {"create_midi_track", 10, 15, 15},
        {"fold_track", 10, 15, 15},
        {"get_session_info", 10, 15, 10},
        {"health_check", 10, 15, 10},
        {"tempo", 10, 15, 10},
        {"Create_midi_track", 10, 15, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_DOUBLE_EQ(abletonCommandTimeout(c.command, c.read, c.modifying), c.expected);
    }
    // Pins the size of the list, so adding or removing a modifying command means changing this
    // number too. A command left off the list gets the shorter read timeout.
    EXPECT_EQ(modifyingCommands().size(), 39u);
}

TEST(CommandTimeouts, OnlyReadsMayBeSentAgainAndOnlyReadsWaitForReconnect) {
    EXPECT_TRUE(isReadOnlyCommand("health_check"));
    EXPECT_TRUE(isReadOnlyCommand("get_track_info"));
    // "tempo" gets the read timeout in the table above and yet is not read-only: a name in neither
    // group is never taken as fit to send again.
    EXPECT_FALSE(isReadOnlyCommand("tempo"));
    EXPECT_FALSE(isReadOnlyCommand("create_midi_track"));
    const ReconnectError reconnect(1, 5, 0);
    const auto timeout = ConnectionError::timeout("x", 1);
    // Waiting needs both a read-only command and a ReconnectError; the next two lines each take
    // one of them away.
    EXPECT_TRUE(shouldWaitForReconnectBeforeCommandRetry("get_session_info", reconnect));
    EXPECT_FALSE(shouldWaitForReconnectBeforeCommandRetry("delete_track", reconnect));
    EXPECT_FALSE(shouldWaitForReconnectBeforeCommandRetry("get_session_info", timeout));
}
