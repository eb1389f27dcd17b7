// Every tool of the registry against fake-live: a key it does not take is refused
// with its name and the tool's parameters, and nothing reaches Live; what it does
// take (declared, aliased, read although undeclared, "daw" where it has one) still
// does.

#include <algorithm>

#include <gtest/gtest.h>

#include "LiveToolsFixture.h"
#include "Tools/JobManager.h"

using namespace melko;
using namespace melko::test;

namespace {

// All the families, as the chat and the MCP server have them.
struct AllTools : LiveTools {
    AllTools() : LiveTools({}, {}) { registry->registerAll(); }
};

// A key one letter short of the tool's first parameter, or a new one for a tool
// without parameters.
std::string misspeltKey(const ToolDef& tool) {
    if (tool.parameters.empty()) return "dryRun";
    std::string key = tool.parameters.front().name;
    key.pop_back();
    return key;
}

}  // namespace

TEST(ToolArgumentKeys, EveryToolRefusesAKeyItDoesNotTakeAndSendsNothing) {
    AllTools tools;
    ASSERT_GT(tools.registry->tools().size(), 100u);
    for (const auto& [name, tool] : tools.registry->tools()) {
        for (const std::string& key : {misspeltKey(tool), std::string("colour")}) {
            SCOPED_TRACE(name + " " + key);
            ASSERT_FALSE(ToolRegistry::takesArgument(tool, key, false));
            // The declared arguments a caller would send beside the mistake.
            Json args = Json::object();
            for (const ToolParam& p : tool.parameters)
                if (p.required) args[p.name] = p.type == "string" ? Json("1") : Json(1);
            args[key] = true;
            const std::string text = tools.call(name, args);
            EXPECT_TRUE(text.starts_with("error: Invalid parameter '" + key + "': " + name + " has no parameter '" +
                                         key + "', so nothing was done. "))
                << text;
            for (const ToolParam& p : tool.parameters)
                EXPECT_NE(text.find(p.name, text.find("nothing was done")), std::string::npos) << p.name;
            EXPECT_TRUE(tools.sent().empty()) << tools.sent().front().type;
        }
    }
    EXPECT_TRUE(tools.registry->context().jobManager->list().empty());
}

TEST(ToolArgumentKeys, WhatAToolTakesStillReachesLive) {
    struct Case {
        const char* label;
        const char* tool;
        Json args;
        std::optional<DAW> pin;
        const char* command;  // what reaches Live, or none when the call is refused
        Json params;          // some of its parameters
    };
    const Case cases[] = {
        {"declared",
         "track_volume",
         {{"action", "set"}, {"track_index", 2}, {"volume_db", 0}},
         std::nullopt,
         "set_track_volume",
         {{"track_index", 1}}},
        {"daw where the tool has it",
         "track_volume",
         {{"action", "set"}, {"track_index", 2}, {"volume_db", 0}, {"daw", "ableton"}},
         std::nullopt,
         "set_track_volume",
         {{"track_index", 1}}},
        {"daw where it has none",
         "create_clip",
         {{"track_index", 1}, {"clip_index", 3}, {"daw", "ableton"}},
         std::nullopt,
         nullptr,
         {}},
        {"daw under a pin, set by the registry",
         "create_clip",
         {{"track_index", 1}, {"clip_index", 3}, {"daw", "logic"}},
         DAW::ableton,
         "create_clip",
         {{"track_index", 0}, {"clip_index", 3}}},
        {"read although undeclared",
         "get_arrangement_clips",
         {{"track_index", 1}, {"track_type", "return"}},
         std::nullopt,
         "get_arrangement_clips",
         {{"track_type", "return"}, {"track_index", 0}}},
        {"an alias of a parameter",
         "create_track",
         {{"track_type", "audio"}},
         std::nullopt,
         "create_audio_track",
         Json::object()},
        {"a misspelt alias", "create_track", {{"track_typ", "audio"}}, std::nullopt, nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        AllTools tools;
        tools.registry->pinnedDAW = c.pin;
        const std::string text = tools.call(c.tool, c.args);
        std::vector<fakelive::ReceivedCommand> sent = tools.sent();
        if (!c.command) {
            EXPECT_TRUE(text.starts_with("error: Invalid parameter '")) << text;
            EXPECT_TRUE(sent.empty()) << sent.front().type;
            continue;
        }
        EXPECT_FALSE(text.starts_with("error: ")) << text;
        const auto it = std::find_if(sent.begin(), sent.end(), [&](const auto& s) { return s.type == c.command; });
        ASSERT_NE(it, sent.end()) << text;
        for (auto p = c.params.begin(); p != c.params.end(); ++p)
            EXPECT_EQ(it->params.value_or(Json::object()).value(p.key(), Json()), p.value()) << p.key();
    }
}
