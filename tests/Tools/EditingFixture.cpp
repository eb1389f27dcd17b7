/*
 * Runs a table of tool calls, each against its own fresh fixture, and compares the reply text, the
 * exact commands sent and, where a case asks for it, the set left behind.
 */
#include "EditingFixture.h"

#include "common/TestSupport.h"

namespace melko::test {

void runCases(Family family, const std::vector<EditingCase>& cases) {
    for (const EditingCase& c : cases) {
        SCOPED_TRACE(c.label + ": " + c.tool + " " + c.args.dump());
        Editing editing(family);
        if (c.setup) c.setup(editing.live, *editing.registry);
        // Whatever was received up to here, the setup's commands included, is dropped, so the
        // comparison below sees only what the call sent.
        editing.live.clearReceived();
        const std::string text = editing.call(c.tool, c.args);
        if (c.error.empty()) {
            EXPECT_FALSE(text.starts_with("error: ")) << text;
        } else {
            EXPECT_TRUE(text.starts_with("error: " + c.error)) << text;
        }
        const auto sent = editing.sent();
        std::string sentTypes;
        for (const auto& command : sent) sentTypes += " " + command.type;
        // The loop below indexes both lists by one size, so they must match. A mismatch returns
        // from runCases and leaves the remaining cases unrun.
        ASSERT_EQ(sent.size(), c.sent.size()) << text << "\nsent:" << sentTypes;
        for (std::size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].type, c.sent[i].command) << "command " << i;
            if (!c.sent[i].params) continue;
            if (c.sent[i].params->is_null()) {
                EXPECT_FALSE(sent[i].params.has_value()) << sent[i].type << " " << sent[i].params->dump();
            } else {
                EXPECT_EQ(sent[i].params.value_or(Json()), *c.sent[i].params) << sent[i].type;
            }
        }
        if (c.check) {
            std::optional<Json> parsed = text.starts_with("error: ") ? std::nullopt : parseJson(text);
            c.check(parsed.value_or(Json(text)), editing.live.set());
        }
    }
}

}  // namespace melko::test
