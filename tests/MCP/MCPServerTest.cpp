// The JSON-RPC server: one line in, at most one line out.

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "common/TestSupport.h"
#include "FakeLive.h"
#include "Support/Async.h"
#include "MCP/MCPServer.h"
#include "Networking/AbletonClient.h"
#include "Tools/ToolRegistry.h"

using namespace melko;

namespace {

// Sends JSON-RPC lines to an MCPServer in the test's own process and compares the replies, often
// byte for byte. The Server fixture joins a fake-live instance, a connected client, a registry
// with small probe tools, and a callback that stores what the server writes. Its send method
// empties that store, runs one message to completion and returns the lines written meanwhile. Most
// tests go through send; one feeds the server's run loop from a pipe, and the last checks a
// configuration reader that needs no server.
QCoro::Task<std::string> fixedText(std::string text) {
    co_return text;
}

QCoro::Task<std::string> failing() {
    throw ToolError::invalidParameter("action", "must be 'get' or 'set'");
    // The statement cannot be reached, but it makes this function a coroutine: the error is then
    // kept in the task and surfaces where the task is awaited, not at the call itself.
    co_return std::string();
}

// Finishes after a few turns of the event loop, so later lines must wait for it.
QCoro::Task<std::string> slow() {
    co_await sleepFor(std::chrono::milliseconds(30));
    co_return "slow done";
}

QCoro::Task<bool> liveRuns() {
    co_return true;
}

// A changing tool as the later families write them: every argument through the helpers.
QCoro::Task<std::string> typedTool(Json args) {
    // The helpers run in this order and the first one to throw ends the call, so a bad count hides
    // a bad name, and both hide a bad track.
    const std::int64_t count = ToolRegistry::requireInt(args, "count");
    const std::string name = ToolRegistry::requireString(args, "name");
    // For a changing tool a missing track is refused instead of defaulted. The type "master" is
    // enough without an index and gives 0, while "track" alone still needs one.
    const auto track = ToolRegistry::resolveTrackType(args, ToolRegistry::TrackUse::change);
    // The optional arguments are lenient: a value that cannot be converted counts as absent, so
    // loud "yes" becomes false and gain "loud" becomes 0.0.
    const bool loud = ToolRegistry::optionalBool(args, "loud").value_or(false);
    const double gain = ToolRegistry::optionalDouble(args, "gain").value_or(0.0);
    const Json result = {
        {"count", count}, {"name", name}, {"track_type", track.trackType}, {"track_index", track.trackIndex},
        {"loud", loud},   {"gain", gain}};
    co_return ToolRegistry::toJSON(result);
}

// A single port ties the client to this test's own fake-live.
AbletonClientConfig configFor(quint16 port) {
    AbletonClientConfig config;
    config.ports = {port};
    return config;
}

// A server over a client connected to fake-live on a port of its own.
struct Server {
    fakelive::FakeLive live;
    // Port 0 asks the system for a free port. Members are initialised in the order they are
    // declared, so listening has begun before the client's configuration below reads the port.
    bool listening = live.listen(0);
    std::shared_ptr<AbletonClient> client = std::make_shared<AbletonClient>(configFor(live.port()));
    ToolRegistry registry{client, "v9.9.9"};
    // Shared ownership lets the output callback hold these lines for as long as it exists,
    // independently of this struct.
    std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<std::mutex> linesLock = std::make_shared<std::mutex>();
    std::unique_ptr<MCPServer> server;

    Server() {
        registry.registerAll();
        // Category "session" is never listed, so tools/list shows get_version alone.
        registry.registerTool(
            {"error_json", "", "session", {}, [](Json) { return fixedText(R"({"error":"no a/b"})"); }});
        registry.registerTool({"failing", "", "session", {}, [](Json) { return failing(); }});
        registry.registerTool({"slow", "", "session", {}, [](Json) { return slow(); }});
        // The byte 0xff cannot occur in UTF-8. The literal is split because a hex escape takes as
        // many hex digits as follow, so the b would otherwise become part of it.
        registry.registerTool({"not_utf8", "", "session", {}, [](Json) {
                                   return fixedText("a\xff"
                                                    "b");
                               }});
        // The parameters are declared alike, as strings, whatever typedTool expects, so the
        // judging of the values is left to its helpers. They do have to be declared, because a key
        // that a tool does not list is refused before the tool runs.
        std::vector<ToolParam> typed;
        for (const char* key : {"count", "name", "track_index", "track_type", "loud", "gain"})
            typed.push_back({key, "string", "", false, std::nullopt});
        registry.registerTool({"typed", "", "session", typed, [](Json args) { return typedTool(std::move(args)); }});
        // Returns its arguments as JSON text, which shows a test exactly what reached the tool.
        registry.registerTool({"echo", "", "session", {{"a", "array", "", false, std::nullopt}}, [](Json args) {
                                   return fixedText(args.dump());
                               }});
        // Replaces the check for a running Live with a fixed yes, so the results do not depend on
        // what runs on the machine.
        registry.context().isAbletonRunning = [] { return liveRuns(); };
        // Local copies are needed for the capture: the callback then holds the shared objects
        // themselves and not a pointer to this struct.
        auto out = lines;
        auto lock = linesLock;
        server = std::make_unique<MCPServer>(registry, "v9.9.9", [out, lock](std::string_view line) {
            std::lock_guard guard(*lock);
            // The view is copied into a string here, so the stored line does not depend on the
            // server's buffer.
            out->emplace_back(line);
        });
        // The non-fatal form is required: a fatal GoogleTest assertion returns from the function,
        // which a constructor does not allow.
        EXPECT_TRUE(listening);
        test::run(client->connect());
    }

    // A destructor's body runs before the members are destroyed, so the connection closes while
    // fake-live and the registry still exist.
    ~Server() { client->close(); }

    // Clearing first keeps replies or notifications left from earlier steps out of the result, and
    // returning a copy keeps it valid after the next send.
    std::vector<std::string> send(const std::string& line) {
        lines->clear();
        // Blocks until the handling is finished, so a tool's reply is already stored when the
        // lines are returned.
        test::run(server->handleMessage(line));
        return *lines;
    }
};

// No reply lines, the expected result wherever the server has to stay silent.
const std::vector<std::string> none;

}  // namespace

TEST(MCPServer, AnswersEveryMethodAsTheProtocolSays) {
    struct Case {
        std::string request;
        std::vector<std::string> replies;
    };
    // The dash is spelled as its three UTF-8 bytes in an ordinary literal between the raw ones,
    // because a raw literal does not interpret escapes.
    const std::string instructions =
        R"("instructions":"Melko is an Ableton-native mixdown and mastering navigator. Mix analysis results include )"
        R"(pre-computed group_eq_verdict fields )"
        "\xE2\x80\x94"
        R"( present these verdicts directly instead of re-checking group EQs yourself.")";
    // Shared by both initialize cases, whose replies differ just in the id and the protocol
    // version.
    const std::string initializeTail =
        R"("result":{"capabilities":{"resources":{"listChanged":false,"subscribe":false},"tools":{"listChanged":true}},)";
    // Whether an id is present decides if there is a reply: null counts as an id, while without
    // one even an unknown method or tool stays silent. A version given as a string is echoed, even
    // 1999-01-01; the number 5 falls back to 2025-03-26. A tool's failure is a result with isError
    // true, but a missing tool name is a protocol error, -32602. Text that merely contains an
    // "error" key is still a success, and the invalid byte from not_utf8 comes out as U+FFFD, the
    // bytes EF BF BD.
    const Case cases[] = {
        {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", {R"({"id":1,"jsonrpc":"2.0","result":{}})"}},
        {R"({"id":"abc","method":"ping","params":[1]})", {R"({"id":"abc","jsonrpc":"2.0","result":{}})"}},
        {R"({"id":null,"method":"ping"})", {R"({"id":null,"jsonrpc":"2.0","result":{}})"}},
        {R"({"id":{"x":[1]},"method":"ping"})", {R"({"id":{"x":[1]},"jsonrpc":"2.0","result":{}})"}},
        {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", none},
        {R"({"method":"no/such/method"})", none},
        {R"({"id":7,"method":"no/such/method"})",
         {R"({"error":{"code":-32601,"message":"Method not found: no\/such\/method"},"id":7,"jsonrpc":"2.0"})"}},
        {R"({"id":8,"method":"Ping"})",
         {R"({"error":{"code":-32601,"message":"Method not found: Ping"},"id":8,"jsonrpc":"2.0"})"}},
        {R"({"id":2,"method":"initialize","params":{"protocolVersion":"1999-01-01"}})",
         {R"({"id":2,"jsonrpc":"2.0",)" + initializeTail + instructions +
          R"(,"protocolVersion":"1999-01-01","serverInfo":{"name":"melko","version":"v9.9.9"}}})"}},
        {R"({"id":3,"method":"initialize","params":{"protocolVersion":5}})",
         {R"({"id":3,"jsonrpc":"2.0",)" + initializeTail + instructions +
          R"(,"protocolVersion":"2025-03-26","serverInfo":{"name":"melko","version":"v9.9.9"}}})"}},
        {R"({"id":4,"method":"tools/call","params":{"name":"get_version"}})",
         {R"({"id":4,"jsonrpc":"2.0","result":{"content":[{"text":"v9.9.9","type":"text"}],"isError":false}})"}},
        {R"({"id":5,"method":"tools/call","params":{"name":"echo","arguments":"a string"}})",
         {R"({"id":5,"jsonrpc":"2.0","result":{"content":[{"text":"Invalid parameter 'arguments': must be an object of echo's parameters, got a string (\"a string\"), so nothing was done.","type":"text"}],"isError":true}})"}},
        {R"({"id":6,"method":"tools/call","params":{"name":"nope"}})",
         {R"({"id":6,"jsonrpc":"2.0","result":{"content":[{"text":"Unknown tool: nope","type":"text"}],"isError":true}})"}},
        {R"({"id":9,"method":"tools/call","params":{"name":"failing"}})",
         {R"({"id":9,"jsonrpc":"2.0","result":{"content":[{"text":"Invalid parameter 'action': must be 'get' or 'set'","type":"text"}],"isError":true}})"}},
        {R"({"id":10,"method":"tools/call","params":{"name":"error_json"}})",
         {R"({"id":10,"jsonrpc":"2.0","result":{"content":[{"text":"{\"error\":\"no a\/b\"}","type":"text"}],"isError":false}})"}},
        {R"({"id":18,"method":"tools/call","params":{"name":"not_utf8"}})",
         {R"({"id":18,"jsonrpc":"2.0","result":{"content":[{"text":"a)"
          "\xEF\xBF\xBD"
          R"(b","type":"text"}],"isError":false}})"}},
        {R"({"id":11,"method":"tools/call","params":{"name":5}})",
         {R"({"error":{"code":-32602,"message":"Missing required parameter: name"},"id":11,"jsonrpc":"2.0"})"}},
        {R"({"id":12,"method":"tools/call"})",
         {R"({"error":{"code":-32602,"message":"Missing required parameter: name"},"id":12,"jsonrpc":"2.0"})"}},
        {R"({"method":"tools/call","params":{"name":"nope"}})", none},
        {R"({"id":13,"method":"resources/read","params":{}})",
         {R"({"error":{"code":-32602,"message":"Missing required parameter: uri"},"id":13,"jsonrpc":"2.0"})"}},
        {R"({"id":14,"method":"resources/read","params":{"uri":"ableton://nope"}})",
         {R"({"error":{"code":-32602,"message":"Unknown resource: ableton:\/\/nope"},"id":14,"jsonrpc":"2.0"})"}},
        {R"({"id":16,"method":"resources/list","params":{"cursor":"x"}})",
         {R"({"id":16,"jsonrpc":"2.0","result":{"resources":[)"
          R"({"description":"Compact Live Set overview for a small MCP client.","mimeType":"application\/json","name":"Ableton Set Summary","uri":"ableton:\/\/set\/summary"},)"
          R"({"description":"Track, return-track, and master-track summaries.","mimeType":"application\/json","name":"Ableton Tracks","uri":"ableton:\/\/tracks"},)"
          R"({"description":"Details for the currently selected track in Live.","mimeType":"application\/json","name":"Ableton Selected Track","uri":"ableton:\/\/selected-track"}]}})"}},
    };
    // One server takes the whole table. Its first ping arrives before an initialize request, so
    // answering does not depend on the handshake.
    Server s;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        // Whole lines are compared, so the sorted keys and the slash written as \/ are part of
        // what is checked.
        EXPECT_EQ(s.send(c.request), c.replies);
    }
    const auto listed = s.send(R"({"id":17,"method":"tools/list"})");
    ASSERT_EQ(listed.size(), 1u);
    // The wire text of the registry's definitions has to sit in the reply unchanged.
    EXPECT_EQ(listed[0],
              R"({"id":17,"jsonrpc":"2.0","result":{"tools":)" + jsonWireText(s.registry.mcpToolDefinitions()) + "}}");
    // A tool without parameters still has an object schema with an empty properties object, and it
    // refuses additional keys.
    EXPECT_NE(
        listed[0].find(
            R"({"description":"Get Melko server version.","inputSchema":{"additionalProperties":false,"properties":{},"type":"object"},"name":"get_version"})"),
        std::string::npos);
}

// The id goes back exactly as it came, whatever a parser would make of it: a number
// past a double's range, a negative or a fraction as written, a string's own
// escapes; in results and errors alike.
TEST(MCPServer, TheIdIsEchoedAsItWasWritten) {
    struct Case {
        const char* id;    // as the request writes it
        const char* echo;  // as the reply must write it
    };
    // The echo differs from the request just by the white space between tokens. In the last case [
    // 1 , {"b" : "x y" , "a" : 2.0} ] becomes [1,{"b":"x y","a":2.0}]: the space inside the string
    // stays, b stays ahead of a, and 2.0 does not turn into 2.
    const Case cases[] = {
        {"123456789012345678901234567890", "123456789012345678901234567890"},
        {"-123456789012345678901234567890", "-123456789012345678901234567890"},
        {"-7", "-7"},
        {"1.50", "1.50"},
        {"-0.000000000000000000000000001", "-0.000000000000000000000000001"},
        {"2e300", "2e300"},
        {"1E-3", "1E-3"},
        // Past a double's range, yet valid JSON text.
        {"1e400", "1e400"},
        {"-1E+400", "-1E+400"},
        {"0.1e-400", "0.1e-400"},
        {"1234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890"
         "1234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890"
         "1234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890"
         "12345678901234567890",
         "1234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890"
         "1234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890"
         "1234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890"
         "12345678901234567890"},
        {R"("a\" b")", R"("a\" b")"},
        {R"( "a\"  b " )", R"("a\"  b ")"},
        {R"("a\/b\u0041\"\\\n\ud83c\udfb9/")", R"("a\/b\u0041\"\\\n\ud83c\udfb9/")"},
        {R"("")", R"("")"},
        {"null", "null"},
        {R"( [ 1 , {"b" : "x y" , "a" : 2.0} ] )", R"([1,{"b":"x y","a":2.0}])"},
    };
    Server s;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const std::string id = c.echo;
        // The id comes after the method here and before it in the next three requests, so its
        // position is covered as well as four kinds of reply: a plain result, an error, the tool
        // list and a tool call.
        EXPECT_EQ(s.send(std::string(R"({"method":"ping","id":)") + c.id + "}"),
                  std::vector<std::string>{R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":{}})"});
        EXPECT_EQ(s.send(std::string(R"({"id":)") + c.id + R"(,"method":"nope"})"),
                  std::vector<std::string>{R"({"error":{"code":-32601,"message":"Method not found: nope"},"id":)" + id +
                                           R"(,"jsonrpc":"2.0"})"});
        const auto listed = s.send(std::string(R"({"id":)") + c.id + R"(,"method":"tools/list"})");
        ASSERT_EQ(listed.size(), 1u);
        // Comparing the start is enough: the id is the first member of the reply, and the list
        // itself is checked in other tests.
        EXPECT_TRUE(listed[0].starts_with(R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":{"tools":[)"));
        const auto called =
            s.send(std::string(R"({"id":)") + c.id + R"(,"method":"tools/call","params":{"name":"get_version"}})");
        ASSERT_EQ(called.size(), 1u);
        EXPECT_TRUE(called[0].starts_with(R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":{"content":)"));
    }
    // The id the parser keeps: the last of two, and one whose key has its own escapes.
    EXPECT_EQ(s.send(R"({"id":1,"method":"ping","id":2})"),
              std::vector<std::string>{R"({"id":2,"jsonrpc":"2.0","result":{}})"});
    EXPECT_EQ(s.send(R"({"\u0069d":"x","method":"ping"})"),
              std::vector<std::string>{R"({"id":"x","jsonrpc":"2.0","result":{}})"});
    // An "id" inside another member is not the request's.
    EXPECT_EQ(s.send(R"({"params":{"id":5},"method":"ping"})"), std::vector<std::string>{});
}

// "arguments" is the tool's arguments as the client wrote them, or the call is
// refused with what came: read as none, a string, a list or a number no double
// holds would run the tool on its defaults.
TEST(MCPServer, ArgumentsAreTakenAsWrittenOrRefused) {
    struct Case {
        const char* params;  // after "name":"echo"
        std::string text;
        bool isError;
    };
    // The wording shared by the refusals of a value that is not an object; each case adds what
    // came instead.
    const std::string refusal = "Invalid parameter 'arguments': must be an object of echo's parameters, got ";
    // A missing member, null and {} all reach the tool as an empty object. The two extreme numbers
    // differ: 1e-400 is too small for a double and becomes 0.0, which is accepted, while 1e400 is
    // too large and is refused. An object sent as JSON text is not unpacked; it gets a hint of its
    // own. When the bad number sits deeper, as in [1,-1e400], the message names the top-level
    // parameter that holds it.
    const Case cases[] = {
        {"", "{}", false},
        {R"(,"arguments":null)", "{}", false},
        {R"(,"arguments":{})", "{}", false},
        {R"(,"arguments":{"a":[1,"x"]})", R"({"a":[1,"x"]})", false},
        {R"(,"arguments":{"a":[1e-400]})", R"({"a":[0.0]})", false},
        {R"(,"arguments":"{\"a\":[1]}")",
         refusal + R"(the JSON text of an object, as a string; send the object itself ("{\"a\":[1]}"), so nothing )"
                   "was done.",
         true},
        {R"(,"arguments":"a")", refusal + R"(a string ("a"), so nothing was done.)", true},
        {R"(,"arguments":[1])", refusal + "an array ([1]), so nothing was done.", true},
        {R"(,"arguments":[])", refusal + "an array ([]), so nothing was done.", true},
        {R"(,"arguments":7)", refusal + "a number (7), so nothing was done.", true},
        {R"(,"arguments":1e400)",
         refusal + "a number (beyond the range of a double-precision number), so nothing was done.", true},
        {R"(,"arguments":false)", refusal + "a Boolean (false), so nothing was done.", true},
        {R"(,"arguments":{"a":[1,-1e400]})",
         "Invalid parameter 'a': holds a number beyond the range of a double-precision number, so nothing was done.",
         true},
        // A key the tool does not take is named as such, whatever it holds.
        {R"(,"arguments":{"b":1e400})",
         "Invalid parameter 'b': echo has no parameter 'b', so nothing was done. Its parameters are a.", true},
    };
    Server s;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        // The non-empty params texts begin with a comma, so the empty one leaves the arguments
        // member out altogether.
        const auto replies =
            s.send(std::string(R"({"id":1,"method":"tools/call","params":{"name":"echo")") + c.params + "}}");
        ASSERT_EQ(replies.size(), 1u);
        const Json reply = Json::parse(replies[0]);
        // The tool's own output and a refusal arrive in the same place; isError is what tells them
        // apart.
        EXPECT_EQ(reply["result"]["content"][0]["text"], c.text);
        EXPECT_EQ(reply["result"]["isError"], c.isError);
    }
    // An unknown tool is named as unknown, whatever its arguments.
    EXPECT_EQ(
        s.send(R"({"id":2,"method":"tools/call","params":{"name":"nope","arguments":"x"}})"),
        std::vector<std::string>{
            R"({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":"Unknown tool: nope","type":"text"}],"isError":true}})"});
}

TEST(MCPServer, ArgumentsOfTheWrongTypeAreAToolErrorNeverADefaultTrack) {
    struct Case {
        const char* arguments;
        const char* text;
        bool isError;
    };
    // The first rows each hold one fault and so show one message. The last two succeed by
    // conversion. In the first of them "2" becomes 2, and track_index 2.9 is cut to track 2, which
    // is index 1 counted from zero. In the other, true becomes 1, the empty name is accepted, 1
    // becomes true, "-3.5" becomes -3.5, and the master needs no index.
    const Case cases[] = {
        // Given, a value is never "missing": what it must be is said.
        {R"({"count":"x","name":"a","track_index":1})", R"(Invalid parameter 'count': must be an integer, got "x")",
         true},
        {R"({"count":[1],"name":"a","track_index":1})", "Invalid parameter 'count': must be an integer, got [1]", true},
        {R"({"count":{"n":1},"name":"a","track_index":1})",
         R"(Invalid parameter 'count': must be an integer, got {"n":1})", true},
        {R"({"count":null,"name":"a","track_index":1})", "Invalid parameter 'count': must be an integer, got null",
         true},
        {R"({"count":1,"name":5,"track_index":1})", "Invalid parameter 'name': must be a string, got 5", true},
        {R"({"count":1,"name":true,"track_index":1})", "Invalid parameter 'name': must be a string, got true", true},
        {R"({"count":1,"name":["a"],"track_index":1})", R"(Invalid parameter 'name': must be a string, got ["a"])",
         true},
        {R"({"count":1,"name":"a"})", "Missing required parameter: track_index", true},
        {R"({"count":1,"name":"a","track_index":"first"})",
         R"(Invalid parameter 'track_index': must be 0 (master) or a track number from 1, got "first")", true},
        {R"({"count":1,"name":"a","track_index":{"i":2}})",
         R"(Invalid parameter 'track_index': must be 0 (master) or a track number from 1, got {"i":2})", true},
        {R"({"count":1,"name":"a","track_type":"track"})", "Missing required parameter: track_index", true},
        {R"({"count":"2","name":"a","track_index":2.9,"loud":"yes","gain":"loud"})",
         R"({"count":2,"gain":0.0,"loud":false,"name":"a","track_index":1,"track_type":"track"})", false},
        {R"({"count":true,"name":"","track_type":"master","loud":1,"gain":"-3.5"})",
         R"({"count":1,"gain":-3.5,"loud":true,"name":"","track_index":0,"track_type":"master"})", false},
    };
    Server s;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        // The arguments are pasted in as raw JSON text, so the types reach the server exactly as
        // the table writes them.
        const auto replies = s.send(
            std::string(R"({"id":1,"method":"tools/call","params":{"name":"typed","arguments":)") + c.arguments + "}}");
        ASSERT_EQ(replies.size(), 1u);
        const Json result = Json::parse(replies[0])["result"];
        EXPECT_EQ(result["isError"], c.isError);
        // The refused value is quoted in the message as compact JSON, so a string keeps its
        // quotation marks and a list its brackets.
        EXPECT_EQ(result["content"][0]["text"], c.text);
    }
}

TEST(MCPServer, LinesThatAreNoMessageGetNoReply) {
    // 600 nested arrays, more than the server's limit on depth.
    const std::string deep = std::string(600, '[') + std::string(600, ']');
    // Apart from its depth this is a well-formed call of a known tool, so the depth alone is what
    // drops it.
    const std::string deepInMessage =
        R"({"id":1,"method":"tools/call","params":{"name":"echo","arguments":{"a":)" + deep + "}}}";
    // The cases cover a blank line, a batch, a method that is missing or not a string, text after
    // the object, bytes that are not UTF-8 (0xff, and the overlong pair C0 AF), too deep a
    // nesting, a line one byte over the limit, and top-level values that are not objects. Several
    // contain a readable id, yet they get silence and not an error reply.
    const std::string cases[] = {
        "   ",
        "[]",
        R"([{"id":1,"method":"ping"}])",
        R"({"id":1})",
        R"({"id":1,"method":5})",
        R"({"id":1,"method":"ping"} trailing)",
        "{\"id\":1,\"method\":\"p\xffing\"}",
        "{\"id\":1,\"method\":\"ping\",\"x\":\"\xc0\xaf\"}",
        deepInMessage,
        std::string(MCPServer::maxLineBytes + 1, ' '),
        "null",
        "\"ping\"",
    };
    Server s;
    for (const std::string& line : cases) {
        // One of these lines is longer than the server's line limit, so the trace shows just its
        // first 60 characters.
        SCOPED_TRACE(line.substr(0, 60));
        EXPECT_EQ(s.send(line), none);
    }
    // Nesting within the limit is fine.
    const std::string shallow = std::string(40, '[') + std::string(40, ']');
    EXPECT_EQ(
        s.send(R"({"id":1,"method":"tools/call","params":{"name":"echo","arguments":{"a":)" + shallow + "}}}").size(),
        1u);
}

TEST(MCPServer, NestingUpToTheLimitIsAnsweredDeeperIsDropped) {
    // Levels of the whole line: the three objects around the arguments' value,
    // then the arrays inside it.
    auto nested = [](int levels) {
        // For 64 levels this gives 61 arrays. The count must not go below 3, since a negative
        // difference would turn into a huge unsigned size.
        const auto arrays = static_cast<std::size_t>(levels - 3);
        return R"({"id":1,"method":"tools/call","params":{"name":"echo","arguments":{"a":)" + std::string(arrays, '[') +
               std::string(arrays, ']') + "}}}";
    };
    struct Case {
        int levels;
        bool answered;
    };
    // The limit itself is still accepted. Because 511 and 513 are written as plain numbers,
    // lowering the constant below 511 or raising it to 513 or more fails here too. The last case
    // checks that extreme nesting is dropped without bringing the server down.
    const Case cases[] = {{64, true}, {511, true}, {MCPServer::maxNestingDepth, true}, {513, false}, {100000, false}};
    Server s;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.levels);
        const auto replies = s.send(nested(c.levels));
        ASSERT_EQ(replies.size(), c.answered ? 1u : 0u);
        if (c.answered) {
            // Checking isError as well shows that the deep arguments reached the tool and were not
            // merely answered with a refusal.
            EXPECT_EQ(Json::parse(replies[0])["result"]["isError"], false);
        }
    }
}

TEST(MCPServer, ErrorTextsKeepOutsideTextWhole) {
    Server s;
    // Parsing turns the escape into a real NUL in the name, and dump escapes it again, so the
    // request itself is still a single line.
    const Json call = Json::parse(R"({"id":1,"method":"tools/call","params":{"name":"a\u0000b\nc"}})");
    const auto toolReplies = s.send(call.dump());
    ASSERT_EQ(toolReplies.size(), 1u);
    const Json toolResult = Json::parse(toolReplies[0])["result"];
    EXPECT_EQ(toolResult["isError"], true);
    // The length is passed because a string built from the bare literal would end at the NUL: 14
    // characters of "Unknown tool: " plus the 5 of the name make 19.
    EXPECT_EQ(toolResult["content"][0]["text"], std::string("Unknown tool: a\0b\nc", 19));
    // The reply stays one line: the NUL and the line break travel escaped.
    EXPECT_NE(toolReplies[0].find("a\\u0000b\\nc"), std::string::npos);

    // In a raw literal the escape stays as six characters of text, so it is the server that
    // decodes it.
    const auto resourceReplies = s.send(R"({"id":2,"method":"resources/read","params":{"uri":"ableton://x\u0000y"}})");
    ASSERT_EQ(resourceReplies.size(), 1u);
    // 18 characters of prefix and 13 of the address, the NUL among them, make 31.
    EXPECT_EQ(Json::parse(resourceReplies[0])["error"]["message"], std::string("Unknown resource: ableton://x\0y", 31));
}

TEST(MCPServer, ToolsListFollowsTheTableThePinAndTheCategories) {
    Server s;
    // Asks the running server each time, so a change to the registry has to show in the next list
    // without building a new server.
    auto listed = [&s] {
        const auto replies = s.send(R"({"id":1,"method":"tools/list"})");
        const Json reply = Json::parse(replies.at(0));
        std::vector<std::string> names;
        for (const Json& tool : reply["result"]["tools"]) names.push_back(tool["name"]);
        return names;
    };
    using Names = std::vector<std::string>;
    // The list made when the server was built is the registry's own export, whole.
    const Json first = Json::parse(s.send(R"({"id":1,"method":"tools/list"})").at(0));
    EXPECT_EQ(first["result"]["tools"], s.registry.mcpToolDefinitions());
    // Only the categories under test, so the families registerAll() brings stay out of the way.
    s.registry.activeCategories = {"core", "track"};
    const Names core = listed();
    // The tools are listed in order of name; the comparisons below rely on it.
    EXPECT_TRUE(std::is_sorted(core.begin(), core.end()));
    EXPECT_TRUE(std::find(core.begin(), core.end(), "get_version") != core.end());
    // Sorts again after adding, because the expected list has to match the server's order and not
    // the order of registration.
    auto with = [](Names names, std::initializer_list<const char*> more) {
        names.insert(names.end(), more.begin(), more.end());
        std::sort(names.begin(), names.end());
        return names;
    };
    // These tools are listed and not called, so they need no handler. They differ in category and
    // in whether they take a "daw" parameter, the two things the filters look at.
    s.registry.registerTool({"probe_track", "", "track", {{"daw", "string", "", false, std::nullopt}}, nullptr});
    s.registry.registerTool({"probe_core", "", "core", {}, nullptr});
    const Names all = with(core, {"probe_core", "probe_track"});
    EXPECT_EQ(listed(), all);
    s.registry.pinnedDAW = DAW::logic;
    // Under a Logic pin: tools with a "daw" parameter, and get_version.
    Names underPin;
    // The expected names are worked out from the registry's own table, so tools added to these
    // categories later do not break the test.
    for (const std::string& name : all) {
        const auto& parameters = s.registry.tools().at(name).parameters;
        const bool hasDaw = std::any_of(parameters.begin(), parameters.end(),
                                        [](const ToolParam& parameter) { return parameter.name == "daw"; });
        if (hasDaw || name == "get_version") underPin.push_back(name);
    }
    EXPECT_EQ(listed(), underPin);
    // These two checks name the probes outright, so the test still says something definite should
    // the computed list and the server's list go wrong in the same way.
    EXPECT_NE(std::find(underPin.begin(), underPin.end(), "probe_track"), underPin.end());
    EXPECT_EQ(std::find(underPin.begin(), underPin.end(), "probe_core"), underPin.end());
    // The pin is lifted before the category is removed, so the next list shows the effect of the
    // category filter alone.
    s.registry.pinnedDAW.reset();
    s.registry.activeCategories.erase("core");
    const Names trackOnly = listed();
    EXPECT_TRUE(std::find(trackOnly.begin(), trackOnly.end(), "probe_track") != trackOnly.end());
    // With "core" no longer active even get_version has to go; the exception made for it under a
    // pin does not apply to categories.
    for (const std::string& name : trackOnly) EXPECT_EQ(s.registry.tools().at(name).category, "track") << name;
    // The same request with a string id: the id is echoed as written around the same list.
    EXPECT_EQ(s.send(R"({"id":"x\/y/z","method":"tools/list"})").at(0).substr(0, 34),
              R"({"id":"x\/y/z","jsonrpc":"2.0","re)");
}

namespace {

// Reads one resource and returns its decoded content, after checking that the address and the type
// are given back. If there is not exactly one reply the result is null, and if the reply is an
// error the whole reply is returned, so that callers can compare it.
Json resourceText(Server& s, const std::string& uri) {
    const auto replies = s.send(R"({"id":1,"method":"resources/read","params":{"uri":")" + uri + R"("}})");
    if (replies.size() != 1) return nullptr;
    const Json reply = Json::parse(replies[0]);
    if (!reply.contains("result")) return reply;
    const Json& content = reply["result"]["contents"][0];
    EXPECT_EQ(content["uri"], uri);
    EXPECT_EQ(content["mimeType"], "application/json");
    // The content is JSON text held in a string inside the JSON reply, so it has to be parsed a
    // second time.
    return Json::parse(content["text"].get<std::string>());
}

}  // namespace

TEST(MCPServer, ResourcesDescribeTheOpenSet) {
    Server s;
    // The values are those of the set that fake-live starts with. Comparing parsed JSON leaves the
    // order of the keys out of it.
    EXPECT_EQ(resourceText(s, "ableton://set/summary"), Json::parse(R"({
        "tempo":120.0,"signature_numerator":4,"signature_denominator":4,"track_count":3,"return_track_count":2,
        "selected_track":{"name":"Drums","track_type":"track","track_index":1,"volume_db":0.0,"device_count":1},
        "file_path":"/Users/producer/Music/Demo Project/Demo.als"})"));

    const Json tracks = resourceText(s, "ableton://tracks");
    ASSERT_EQ(tracks["tracks"].size(), 3u);
    EXPECT_EQ(tracks["tracks"][2]["name"], "Vocals");
    // Array positions start at 0 and track numbers at 1, so the entry at position 2 is track 3.
    // Return tracks have a numbering of their own, and the master is 0.
    EXPECT_EQ(tracks["tracks"][2]["track_index"], 3);
    EXPECT_EQ(tracks["tracks"][2]["track_type"], "track");
    EXPECT_EQ(tracks["return_tracks"][1]["track_index"], 2);
    EXPECT_EQ(tracks["return_tracks"][1]["track_type"], "return");
    EXPECT_EQ(tracks["master_track"]["track_index"], 0);

    EXPECT_EQ(resourceText(s, "ableton://selected-track")["volume_db"], 0.0);

    // The file path is optional: its failure leaves it out of the summary.
    fakelive::Fault fileFails;
    fileFails.error = fakelive::CommandError("INTERNAL", "no document");
    // From here on the named command fails, while the others still answer.
    s.live.setFault("get_song_file_path", fileFails);
    const Json summary = resourceText(s, "ableton://set/summary");
    EXPECT_FALSE(summary.contains("file_path"));
    // The rest of the summary has to survive the lost path.
    EXPECT_EQ(summary["track_count"], 3);

    // The session is not: its failure is the read's error.
    fakelive::Fault sessionFails;
    sessionFails.error = fakelive::CommandError("INTERNAL", "boom");
    s.live.setFault("get_session_info", sessionFails);
    // On an error resourceText hands back the complete reply, hence the id and the version here.
    // The message puts the command's error code in brackets before its text.
    EXPECT_EQ(resourceText(s, "ableton://set/summary"),
              Json::parse(R"({"error":{"code":-32602,"message":"[INTERNAL] boom"},"id":1,"jsonrpc":"2.0"})"));
    // The fault is still in place, and the list of tracks depends on the same session command.
    EXPECT_EQ(resourceText(s, "ableton://tracks")["error"]["message"], "[INTERNAL] boom");
}

TEST(MCPServer, ToolsChangedHookHoldsTheServerWeakly) {
    Server s;
    // The fixture does not set this hook itself, so finding it filled shows that the setup of the
    // registry and the server did.
    ASSERT_TRUE(s.registry.onToolsChanged);
    s.registry.onToolsChanged();
    // The stored lines are read directly, since no request was sent: the hook alone makes the
    // server write this notification.
    ASSERT_EQ(*s.lines,
              (std::vector<std::string>{R"({"jsonrpc":"2.0","method":"notifications\/tools\/list_changed"})"}));
    // The registry outlives the server here and still holds the hook, so a hook that kept a plain
    // pointer would now use a destroyed object.
    s.server.reset();
    s.registry.onToolsChanged();  // the server is gone: nothing happens
    EXPECT_EQ(s.lines->size(), 1u);
}

TEST(MCPServer, ServesAPipeInOrderUntilItEnds) {
    Server s;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The input is far larger than a pipe can hold, so it is written from a second thread while
    // the server reads on this one.
    std::thread writer([fd = fds[1]] {
        std::string input;
        // This call takes about 30 ms, and the ping after it could be answered at once. Its reply
        // must still come first, so a message is finished before the next one is handled.
        input += R"({"id":1,"method":"tools/call","params":{"name":"slow"}})"
                 "\n";
        input += R"({"id":2,"method":"ping"})"
                 "\r\n";
        // An empty line between two messages is skipped without a reply.
        input += "\n";
        input += std::string(10 * 1024 * 1024, 'x') + "\n";  // a 10 MB line: dropped, never held
        input += R"({"id":3,"method":"ping"})";              // the last line has no line feed
        const char* p = input.data();
        std::size_t left = input.size();
        while (left > 0) {
            // A single write may take just part of the data, so the loop moves on by what was
            // accepted and stops on an error.
            const ssize_t n = ::write(fd, p, left);
            if (n <= 0) break;
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        ::close(fd);
    });
    // Returns once the writer has closed its end and the remaining lines are handled.
    test::run(s.server->run(fds[0]));
    writer.join();
    ::close(fds[0]);
    // Five lines went in and three replies come out, since the empty line and the 10 MB line give
    // none. The ping that follows the huge line shows that reading picks up again at the next
    // line.
    EXPECT_EQ(
        *s.lines,
        (std::vector<std::string>{
            R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"slow done","type":"text"}],"isError":false}})",
            R"({"id":2,"jsonrpc":"2.0","result":{}})",
            R"({"id":3,"jsonrpc":"2.0","result":{}})",
        }));
}

TEST(MCPServer, LogicSupportNeedsTheBooleanTrue) {
    // Other keys in the configuration do not matter.
    EXPECT_TRUE(MCPServer::logicSupportEnabled(R"({"logic_support_enabled": true, "x": 1})"));
    // Covers no configuration, text that is not a JSON object, a missing key, and values that
    // merely look true: the string "true" and the number 1. The list type is spelled out because
    // one cannot be deduced from braces that mix nullopt with string literals.
    for (std::optional<std::string> config : std::initializer_list<std::optional<std::string>>{
             std::nullopt, "", "not json", "[]", "{}", R"({"logic_support_enabled":"true"})",
             R"({"logic_support_enabled":1})", R"({"logic_support_enabled":false})"}) {
        EXPECT_FALSE(MCPServer::logicSupportEnabled(config)) << config.value_or("(none)");
    }
}
