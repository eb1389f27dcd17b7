// The options tools against fake-live: each get and set command, the value
// readers' conversions, refusals that send nothing, and Live's own refusals.

#include <gtest/gtest.h>

#include "LiveToolsFixture.h"

using namespace melko;

// The rows run in order against one fake set, so a get answers what the rows before it left
// behind. The get of midi_recording_quantization expects 2 because the row above it sent 2.9, and
// the first get expects 4 because nothing has been written yet. Moving or dropping a set row
// changes the replies expected further down.
TEST(OptionsViewTools, GetAndSetSendTheirCommandWithTheConvertedValue) {
    test::LiveTools tools(registerOptionsViewTools);
    // Each row holds the tool, its arguments, the command expected on the wire, that command's
    // parameters and the reply text. The set rows pin the conversions: the text "5" becomes the
    // integer 5, 2.9 is cut to 2 and not rounded to 3, "TRUE" counts as true in capitals, and 1
    // and 0 stand for true and false.
    const std::vector<test::ToolCase> cases = {
        // A get ignores the value and sends no parameters.
        {"clip_trigger_quantization",
         {{"action", "get"}, {"value", 4}},
         "get_clip_trigger_quantization",
         std::nullopt,
         R"({"value":4})"},
        {"clip_trigger_quantization",
         {{"action", "set"}, {"value", 7}},
         "set_clip_trigger_quantization",
         Json{{"value", 7}},
         R"({"value":7})"},
        {"midi_recording_quantization",
         {{"action", "set"}, {"value", "5"}},
         "set_midi_recording_quantization",
         Json{{"value", 5}},
         R"({"value":5})"},
        {"midi_recording_quantization",
         {{"action", "set"}, {"value", 2.9}},
         "set_midi_recording_quantization",
         Json{{"value", 2}},
         R"({"value":2})"},
        {"midi_recording_quantization",
         {{"action", "get"}},
         "get_midi_recording_quantization",
         std::nullopt,
         R"({"value":2})"},
        {"groove_amount",
         {{"action", "set"}, {"value", "0.5"}},
         "set_groove_amount",
         Json{{"value", 0.5}},
         R"({"value":0.5})"},
        // The wire reads a whole-valued number as an integer.
        {"groove_amount",
         {{"action", "set"}, {"value", 1}},
         "set_groove_amount",
         Json{{"value", 1.0}},
         R"({"value":1})"},
        {"exclusive_solo",
         {{"action", "set"}, {"enabled", "TRUE"}},
         "set_exclusive_solo",
         Json{{"enabled", true}},
         R"({"enabled":true})"},
        {"exclusive_solo",
         {{"action", "set"}, {"enabled", false}},
         "set_exclusive_solo",
         Json{{"enabled", false}},
         R"({"enabled":false})"},
        {"exclusive_solo", {{"action", "get"}}, "get_exclusive_solo", std::nullopt, R"({"enabled":false})"},
        {"draw_mode",
         {{"action", "set"}, {"enabled", 1}},
         "set_draw_mode",
         Json{{"enabled", true}},
         R"({"enabled":true})"},
        {"draw_mode",
         {{"action", "set"}, {"enabled", 0}},
         "set_draw_mode",
         Json{{"enabled", false}},
         R"({"enabled":false})"},
        {"draw_mode", {{"action", "get"}}, "get_draw_mode", std::nullopt, R"({"enabled":false})"},
    };
    for (const auto& c : cases) test::expectCase(tools, c);
    // Replies alone could echo the argument, so the state of the set is read as well. Each field
    // must hold what the last successful set row for it wrote: 7 for the clip quantization, 2
    // after the earlier 5, and 1.0 after the earlier 0.5.
    const auto& view = tools.set().view;
    EXPECT_EQ(view.clipTriggerQuantization, 7);
    EXPECT_EQ(view.midiRecordingQuantization, 2);
    EXPECT_EQ(view.grooveAmount, 1.0);
    EXPECT_FALSE(view.exclusiveSolo);
    EXPECT_FALSE(view.drawMode);
}

// A row with no expected command is refused by the tool itself, and nothing may reach Live. The
// last two rows do send their command, and the error text that comes back is handed on as it is.
TEST(OptionsViewTools, BadArgumentsSendNothingAndLiveRefusalsPassUnchanged) {
    test::LiveTools tools(registerOptionsViewTools);
    // The action is checked before the value: "toggle" without a value is answered with the action
    // error, not with a missing value. The action must match in case, so "Set" is refused although
    // "TRUE" is taken for a boolean. A null value counts as given, so it is reported as invalid
    // and not as missing.
    const std::vector<test::ToolCase> cases = {
        {"midi_recording_quantization",
         {{"action", "set"}},
         std::nullopt,
         std::nullopt,
         "error: Missing required parameter: value"},
        {"clip_trigger_quantization",
         {{"action", "set"}, {"value", "abc"}},
         std::nullopt,
         std::nullopt,
         "error: Invalid parameter 'value': must be an integer, got \"abc\""},
        {"clip_trigger_quantization",
         {{"action", "set"}, {"value", Json::array()}},
         std::nullopt,
         std::nullopt,
         "error: Invalid parameter 'value': must be an integer, got []"},
        {"groove_amount",
         {{"action", "set"}, {"value", nullptr}},
         std::nullopt,
         std::nullopt,
         "error: Invalid parameter 'value': must be a number, got null"},
        {"draw_mode",
         {{"action", "set"}, {"enabled", "yes"}},
         std::nullopt,
         std::nullopt,
         "error: Invalid parameter 'enabled': must be true or false, got \"yes\""},
        {"exclusive_solo",
         {{"enabled", true}},
         std::nullopt,
         std::nullopt,
         "error: Missing required parameter: action"},
        {"exclusive_solo",
         {{"action", "Set"}, {"enabled", true}},
         std::nullopt,
         std::nullopt,
         "error: Invalid parameter 'action': must be 'get' or 'set'"},
        {"groove_amount",
         {{"action", "toggle"}},
         std::nullopt,
         std::nullopt,
         "error: Invalid parameter 'action': must be 'get' or 'set'"},
        // No range check here: Live answers for itself.
        {"clip_trigger_quantization",
         {{"action", "set"}, {"value", 20}},
         "set_clip_trigger_quantization",
         Json{{"value", 20}},
         "error: [INVALID_VALUE] value must be between 0 and 13"},
        {"midi_recording_quantization",
         {{"action", "set"}, {"value", -1}},
         "set_midi_recording_quantization",
         Json{{"value", -1}},
         "error: [INVALID_VALUE] value must be between 0 and 8"},
    };
    for (const auto& c : cases) test::expectCase(tools, c);
    // Neither the refused arguments nor the values 20 and -1 that Live turned down may change
    // anything: 4 and 0 are what the set starts with.
    EXPECT_EQ(tools.set().view.clipTriggerQuantization, 4);
    EXPECT_EQ(tools.set().view.midiRecordingQuantization, 0);
}

TEST(OptionsViewTools, TheFiveToolsAreOptionsWithActionAndOneValue) {
    // Only the definitions are read here and no tool is executed, so a registry built on a null
    // pointer is enough.
    ToolRegistry registry(nullptr, "v1");
    registerOptionsViewTools(registry, registry.context());
    const std::vector<std::pair<std::string, std::string>> expected = {{"clip_trigger_quantization", "integer"},
                                                                       {"midi_recording_quantization", "integer"},
                                                                       {"exclusive_solo", "boolean"},
                                                                       {"groove_amount", "number"},
                                                                       {"draw_mode", "boolean"}};
    // The equal count together with the lookup of every expected name proves that the family
    // registers these five tools and no sixth.
    ASSERT_EQ(registry.tools().size(), expected.size());
    for (const auto& [name, type] : expected) {
        const ToolDef& tool = registry.tools().at(name);
        EXPECT_EQ(tool.category, "options");
        // This has to stop the test on a mismatch, because the lines below index both parameters.
        ASSERT_EQ(tool.parameters.size(), 2u);
        EXPECT_EQ(tool.parameters[0].name, "action");
        EXPECT_TRUE(tool.parameters[0].required);
        EXPECT_EQ(tool.parameters[1].type, type) << name;
        // The second parameter is optional in the definition because a get has no use for it. A
        // set without it is refused when the tool runs, as the first row of the test above shows.
        EXPECT_FALSE(tool.parameters[1].required);
    }
}
