// `Melko --mcp` against the fake-live executable, spoken to as clients write: a
// call's arguments are taken as written or refused (then nothing reaches Live),
// and every array of every tool's schema says what it holds.

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/McpPrograms.h"
#include "common/TestSupport.h"
#include "Support/Json.h"

using namespace melko;

namespace {

class McpClient : public test::McpPrograms {
public:
    McpClient() {
        initialize();
        // The client connects in the background: wait for the first good answer.
        std::pair<std::string, bool> info;
        EXPECT_TRUE(test::waitUntil(
            [&] {
                info = call({{"name", "get_track_info"}, {"arguments", {{"track_index", 1}}}});
                return !info.second;
            },
            std::chrono::seconds(30)))
            << info.first;
    }

    // The tool's text and whether it is an error, for the params of a tools/call.
    std::pair<std::string, bool> call(Json params) {
        const Json reply = rpc("tools/call", std::move(params));
        const Json& result = reply.contains("result") ? reply["result"] : reply;
        return {result.value(Json::json_pointer("/content/0/text"), std::string()), result.value("isError", true)};
    }

    // The commands fake-live has received since the last call of this, up to and
    // including the one of a marker call made now (a rename to a name of its own):
    // whatever the calls before it sent is in by then, in order.
    std::vector<std::string> receivedSinceLast() {
        const std::string name = "marker-" + std::to_string(++m_markers);
        EXPECT_FALSE(call({{"name", "set_track_name"}, {"arguments", {{"track_index", 1}, {"name", name}}}}).second);
        const std::string needle = "\"" + name + "\"";
        EXPECT_TRUE(waitForLog([&] { return liveLog().find(needle, m_seen) != std::string::npos; })) << liveLog();
        const std::size_t end = liveLog().find(needle, m_seen);
        std::vector<std::string> commands;
        const std::string prefix = "fake-live: received ";
        for (std::size_t at = liveLog().find(prefix, m_seen); at < end; at = liveLog().find(prefix, at + 1)) {
            const std::size_t start = at + prefix.size();
            commands.push_back(liveLog().substr(start, liveLog().find_first_of(" \n", start) - start));
        }
        m_seen = end;
        return commands;
    }

private:
    std::size_t m_seen = 0;
    int m_markers = 0;
};

// Every node of a schema, nested ones included.
void eachSchema(const Json& schema, const std::function<void(const Json&)>& visit) {
    if (!schema.is_object()) return;
    visit(schema);
    if (auto properties = schema.find("properties"); properties != schema.end() && properties->is_object())
        for (const Json& property : *properties) eachSchema(property, visit);
    if (auto items = schema.find("items"); items != schema.end()) eachSchema(*items, visit);
}

}  // namespace

TEST(McpClientInput, ArgumentsThatAreNoObjectAreRefusedAndNothingReachesLive) {
    McpClient mcp;
    mcp.receivedSinceLast();
    const std::string refused = "Invalid parameter 'arguments': must be an object of delete_track's parameters, got ";
    const struct {
        Json arguments;
        std::string text;
    } cases[] = {
        {R"({"track_indexes":[1]})",
         refused + R"(the JSON text of an object, as a string; send the object itself ("{\"track_indexes\":[1]}"), )"
                   "so nothing was done."},
        {"1", refused + R"(a string ("1"), so nothing was done.)"},
        {Json::array({1}), refused + "an array ([1]), so nothing was done."},
        {1, refused + "a number (1), so nothing was done."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.dump());
        EXPECT_EQ(mcp.call({{"name", "delete_track"}, {"arguments", c.arguments}}), std::make_pair(c.text, true));
    }
    const std::vector<std::string> none = mcp.receivedSinceLast();
    EXPECT_EQ(std::count(none.begin(), none.end(), "delete_track"), 0) << none.size();

    // Without arguments the tool runs, as with an empty object.
    const auto session = mcp.call({{"name", "get_session_info"}});
    EXPECT_FALSE(session.second) << session.first;
    EXPECT_TRUE(Json::parse(session.first).contains("tracks")) << session.first;
    const std::vector<std::string> sent = mcp.receivedSinceLast();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "get_session_info"), 1);
}

// A key the tool does not read is refused by name; so is an alias whose canonical
// parameter the tool has not (it would be read by nobody).
TEST(McpClientInput, KeysTheToolDoesNotTakeAreNamed) {
    McpClient mcp;
    mcp.receivedSinceLast();
    const std::string parameters = "Its parameters are action, volume_db, track_index, track_type and daw.";
    const struct {
        Json arguments;
        std::string text;
    } cases[] = {
        {{{"action", "set"}, {"track_index", 1}, {"volume_db", -6}, {"volumeDb", -60}, {"colour", "red"}},
         "Invalid parameter 'colour': track_volume has no parameters 'colour' and 'volumeDb', so nothing was done. " +
             parameters},
        {{{"action", "set"}, {"track_index", 1}, {"volume_db", -6}, {"search", "x"}},
         "Invalid parameter 'search': track_volume has no parameter 'search', so nothing was done. " + parameters},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.dump());
        EXPECT_EQ(mcp.call({{"name", "track_volume"}, {"arguments", c.arguments}}), std::make_pair(c.text, true));
    }
    const std::vector<std::string> none = mcp.receivedSinceLast();
    EXPECT_EQ(std::count(none.begin(), none.end(), "set_track_volume"), 0) << none.size();
    // Where the tool has the canonical key, its alias is read as it.
    const auto found = mcp.call({{"name", "search_devices"}, {"arguments", {{"search", "Operator"}}}});
    EXPECT_FALSE(found.second) << found.first;
    EXPECT_NE(found.first.find("Operator"), std::string::npos) << found.first;
}

TEST(McpClientInput, EveryArrayOfEveryToolSaysWhatItHolds) {
    McpClient mcp;
    const Json list = mcp.rpc("tools/list", Json::object());
    const Json& tools = list["result"]["tools"];
    ASSERT_GT(tools.size(), 100u);
    int arrays = 0;
    for (const Json& tool : tools) {
        eachSchema(tool["inputSchema"], [&](const Json& schema) {
            if (schema.value("type", "") != "array") return;
            ++arrays;
            const auto items = schema.find("items");
            EXPECT_TRUE(items != schema.end() && items->is_object() && items->contains("type"))
                << tool["name"] << " " << schema.dump();
        });
    }
    EXPECT_GE(arrays, 4);
}

namespace {

// A value of a schema's property for a call that must pass the schema's own check:
// its first allowed value, else one of its type.
std::string sampleText(const Json& property) {
    if (const auto allowed = property.find("enum"); allowed != property.end() && !allowed->empty())
        return allowed->front().dump();
    const std::string type = property.value("type", "");
    if (type == "integer") return "1";
    if (type == "number") return "1.5";
    if (type == "boolean") return "false";
    if (type == "array") return property.value(Json::json_pointer("/items/type"), "") == "integer" ? "[1]" : "[]";
    if (type == "object") return "{}";
    return R"("x")";
}

// "Missing required parameter: a", or "...parameters: a, b and c".
std::string missingText(const std::vector<std::string>& keys) {
    std::string listed;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i > 0) listed += i + 1 == keys.size() ? " and " : ", ";
        listed += keys[i];
    }
    return std::string("Missing required parameter") + (keys.size() > 1 ? "s: " : ": ") + listed;
}

// The tool's text and whether it is an error, for a call whose arguments are written
// as given (numbers no JSON value holds).
std::pair<std::string, bool> callWritten(McpClient& mcp, const std::string& tool, const std::string& arguments) {
    static int calls = 0;
    const std::string id = "\"written-" + std::to_string(++calls) + "\"";
    const std::string reply =
        mcp.exchange(R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"tools/call","params":{"name":")" + tool +
                         R"(","arguments":)" + arguments + "}}",
                     id);
    const std::optional<Json> parsed = parseJson(reply);
    if (!parsed) return {reply, true};
    const Json& result = parsed->contains("result") ? (*parsed)["result"] : *parsed;
    return {result.value(Json::json_pointer("/content/0/text"), std::string()), result.value("isError", true)};
}

}  // namespace

// Read as no value, a number past 64 bits would address the master track, or
// another default: every integer of every tool, reading or changing, refuses it by
// name as the client wrote it, and nothing reaches Live.
TEST(McpClientInput, IntegersPastSixtyFourBitsAreRefusedByNameAsWritten) {
    McpClient mcp;
    const Json tools = mcp.rpc("tools/list", Json::object())["result"]["tools"];
    mcp.receivedSinceLast();
    const char* const pastRange[] = {"9223372036854775808", "18446744073709551616", "1e300", "-9223372036854775809"};
    int keys = 0;
    for (const Json& tool : tools) {
        const Json& schema = tool["inputSchema"];
        const std::vector<std::string> required = schema.value("required", std::vector<std::string>());
        for (const auto& [key, property] : schema["properties"].items()) {
            const bool list = property.value("type", "") == "array" &&
                              property.value(Json::json_pointer("/items/type"), "") == "integer";
            if (property.value("type", "") != "integer" && !list) continue;
            ++keys;
            for (const char* written : pastRange) {
                // What the schema requires is given, so only the number can be refused.
                std::string arguments = "{";
                for (const std::string& other : required) {
                    if (other == key) continue;
                    arguments += Json(other).dump() + ":" + sampleText(schema["properties"][other]) + ",";
                }
                arguments += Json(key).dump() + ":" + (list ? "[2," + std::string(written) + "]" : written) + "}";
                SCOPED_TRACE(tool["name"].get<std::string>() + " " + arguments);
                EXPECT_EQ(callWritten(mcp, tool["name"], arguments),
                          std::make_pair("Invalid parameter '" + key + "': " + key + " " + written + " is out of range",
                                         true));
            }
        }
    }
    EXPECT_GE(keys, 60);
    EXPECT_EQ(mcp.receivedSinceLast(), std::vector<std::string>{"set_track_name"});  // the marker alone
}

// The schema says what the handler needs: called with nothing, a tool that requires
// keys names exactly those, and one that requires none does what it does by
// default; given what its schema requires, no tool asks for more.
TEST(McpClientInput, EveryToolCalledWithNothingNamesExactlyWhatItsSchemaRequires) {
    McpClient mcp;
    const Json tools = mcp.rpc("tools/list", Json::object())["result"]["tools"];
    // Either of two keys names what to act on, which a schema's "required" cannot say.
    const std::map<std::string, std::string> eitherKey = {
        {"delete_track", "Missing required parameter: track_indexes (or track_index, for one track)"},
        {"set_device_parameter", "Missing required parameter: value or display_value"},
    };
    for (const Json& tool : tools) {
        const std::string name = tool["name"];
        SCOPED_TRACE(name);
        const Json& schema = tool["inputSchema"];
        const std::vector<std::string> required = schema.value("required", std::vector<std::string>());
        const auto [text, isError] = mcp.call({{"name", name}, {"arguments", Json::object()}});
        if (!required.empty()) {
            EXPECT_EQ(text, missingText(required));
            EXPECT_TRUE(isError);
        } else if (const auto either = eitherKey.find(name); either != eitherKey.end()) {
            EXPECT_EQ(text, either->second);
        } else {
            EXPECT_EQ(text.find("Missing required parameter"), std::string::npos) << text;
        }
        if (required.empty()) continue;
        std::string arguments = "{";
        for (const std::string& key : required)
            arguments +=
                (arguments.size() > 1 ? "," : "") + Json(key).dump() + ":" + sampleText(schema["properties"][key]);
        arguments += "}";
        const auto given = callWritten(mcp, name, arguments);
        if (const auto either = eitherKey.find(name); either != eitherKey.end()) {
            EXPECT_EQ(given.first, either->second) << arguments;
        } else {
            EXPECT_EQ(given.first.find("Missing required parameter"), std::string::npos)
                << arguments << ": " << given.first;
        }
    }
}

// A string cut in the middle of an emoji is grammatical JSON (a lone surrogate
// escape): the message is answered, its id as written, and a tool refuses such a
// name by its key, with nothing done; the whole character is taken.
TEST(McpClientInput, ALoneSurrogateEscapeIsAnsweredAndANameCutInTwoIsRefused) {
    McpClient mcp;
    const std::string pong = mcp.exchange(R"({"jsonrpc":"2.0","id":"\ud800","method":"ping"})", R"("\ud800")");
    EXPECT_EQ(pong, R"({"id":"\ud800","jsonrpc":"2.0","result":{}})");
    const auto name = [&] {
        return Json::parse(mcp.call({{"name", "get_track_info"}, {"arguments", {{"track_index", 2}}}}).first)["name"];
    };
    const Json before = name();
    mcp.receivedSinceLast();
    EXPECT_EQ(callWritten(mcp, "set_track_name", R"({"track_index":2,"name":"Vox \ud83d"})"),
              std::make_pair(std::string("Invalid parameter 'name': holds half of a character (\\ud83d, a UTF-16 "
                                         "surrogate without its other half), so nothing was done. Send the whole "
                                         "character."),
                             true));
    EXPECT_EQ(callWritten(mcp, "set_track_name", R"({"track_index":2,"name":"\udfb8 Vox"})").second, true);
    EXPECT_EQ(mcp.receivedSinceLast(), std::vector<std::string>{"set_track_name"});  // the marker alone
    EXPECT_EQ(name(), before);
    // The two halves together are one character, and a name.
    EXPECT_FALSE(callWritten(mcp, "set_track_name", R"({"track_index":2,"name":"Vox \ud83c\udfb8"})").second);
    EXPECT_EQ(name(), "Vox \U0001F3B8");
}
