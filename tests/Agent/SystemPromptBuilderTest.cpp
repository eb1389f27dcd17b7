// The two prompt layers: golden base prompts, the session and roles sections as the
// registry's tools answer, the not-connected texts and the outdated notice.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>

#include <QFile>

#include "Agent/SystemPromptBuilder.h"
#include "Support/Graphemes.h"
#include "Tools/ToolRegistry.h"
#include "common/TestSupport.h"

using namespace melko;

namespace {

// Opened without the text flag, so line ends reach the comparison as they are stored and the byte
// counts hold. EXPECT is used because ASSERT works only in functions that return void.
std::string golden(const char* name) {
    QFile file(test::binary(QStringLiteral(MELKO_AGENT_TEST_DATA "/")) + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll().toStdString();
}

// A reply of a tool: its text, or none to fail.
using Reply = std::optional<std::string>;

// Both parameters are taken by value so that the coroutine keeps its own copies for as long as it
// lives. The throw happens inside the coroutine, so the error reaches whoever awaits the task and
// not the code that calls this function.
QCoro::Task<std::string> answer(Reply reply, std::string name) {
    if (!reply) throw std::runtime_error(name + " failed");
    co_return *reply;
}

struct PromptFixture {
    std::unique_ptr<ToolRegistry> registry;
    std::vector<std::string> calls;
    std::vector<Json> arguments;

    PromptFixture(Reply session, Reply roles, std::optional<DAW> pin = std::nullopt) {
        registry = std::make_unique<ToolRegistry>(nullptr, "1.0");
        registry->pinnedDAW = pin;
        // Only the session tool declares a "daw" parameter. The test of the Logic chat depends on
        // that difference. The name and reply are copied into the handler so that it can answer
        // more than once, and the call is recorded before the answer, so a failing tool is listed
        // too.
        auto tool = [this](std::string name, Reply reply, bool hasDaw) {
            std::vector<ToolParam> params;
            if (hasDaw) params.push_back({"daw", "string", "The DAW", false, std::nullopt});
            registry->registerTool({name, "test tool", "session", params, [this, name, reply](Json args) {
                                        calls.push_back(name);
                                        arguments.push_back(args);
                                        return answer(reply, name);
                                    }});
        };
        tool("get_session_info", std::move(session), true);
        tool("get_track_roles", std::move(roles), false);
    }

    // The builder is made anew for each call, so changes a test makes to the registry beforehand
    // are seen.
    SystemPromptBuilder::Layers layers(DAW daw) {
        SystemPromptBuilder builder(*registry);
        return test::run(builder.buildLayers(daw));
    }
};

// The text opens with its own blank line because sections are joined without a separator.
const std::string abletonNotConnected =
    "\n\n## Current Session State\nAbleton is not currently connected. Use check_connection or "
    "diagnose_connection first.";
const std::string logicNotConnected =
    "\n\n## Current Session State\nLogic Pro is not currently connected. Ask the user to check that the "
    "\"Melko Control\" surface is set up in Logic's Settings \u2192 Control Surfaces (input AND output ports).";

}  // namespace

// Characters are counted as graphemes, so a character of several bytes counts once: 6219
// characters take 6237 bytes in the Ableton prompt. Changing a prompt means changing its golden
// file and both counts.
TEST(SystemPromptBuilder, BasePromptsMatchTheirGoldenTexts) {
    const struct {
        DAW daw;
        const char* file;
        std::size_t characters;
        std::size_t bytes;
    } cases[] = {{DAW::ableton, "base-prompt-ableton.txt", 6219, 6237},
                 {DAW::logic, "base-prompt-logic.txt", 4526, 4538}};
    for (const auto& c : cases) {
        const std::string& prompt = SystemPromptBuilder::basePrompt(c.daw);
        EXPECT_EQ(prompt, golden(c.file)) << c.file;
        EXPECT_EQ(graphemeCount(prompt), c.characters) << c.file;
        EXPECT_EQ(prompt.size(), c.bytes) << c.file;
        // The layer that follows brings its own two newlines, so a newline at the prompt's end
        // would widen the gap between them.
        EXPECT_NE(prompt.front(), '\n');
        EXPECT_NE(prompt.back(), '\n');
        EXPECT_EQ(prompt.find("\n\n\n"), std::string::npos);
    }
    // Compares addresses: both functions must return the same string object, not just equal text.
    EXPECT_EQ(&SystemPromptBuilder::baseSystemPrompt(), &SystemPromptBuilder::basePrompt(DAW::ableton));
}

// The stable layer is exactly the base prompt; whatever the tools answer goes into the volatile
// one. The session is asked before the roles, and the roles tool gets an empty object as its
// arguments.
TEST(SystemPromptBuilder, SessionAndRolesAreFencedInOrder) {
    PromptFixture f(R"({"tracks":[]})", R"({"roles":{"kick":1}})");
    const auto layers = f.layers(DAW::ableton);
    EXPECT_EQ(layers.stable, SystemPromptBuilder::basePrompt(DAW::ableton));
    EXPECT_EQ(layers.volatileLayer, "\n\n## Current Session State\n```json\n{\"tracks\":[]}\n```"
                                    "\n\n## Track Roles\n```json\n{\"roles\":{\"kick\":1}}\n```");
    EXPECT_EQ(f.calls, (std::vector<std::string>{"get_session_info", "get_track_roles"}));
    EXPECT_EQ(f.arguments.at(1), Json::object());
}

// The two failures are handled differently: a session tool that throws is replaced by a fixed text
// for its DAW, while a roles tool that throws loses its whole section, heading included.
TEST(SystemPromptBuilder, NotConnectedTextsReplaceAFailingSession) {
    PromptFixture ableton(std::nullopt, std::nullopt);
    EXPECT_EQ(ableton.layers(DAW::ableton).volatileLayer, abletonNotConnected);
    PromptFixture logic(std::nullopt, std::nullopt, DAW::logic);
    EXPECT_EQ(logic.layers(DAW::logic).volatileLayer, logicNotConnected);

    // Roles still answer while the session does not.
    PromptFixture rolesOnly(std::nullopt, R"({"roles":{}})");
    EXPECT_EQ(rolesOnly.layers(DAW::ableton).volatileLayer,
              abletonNotConnected + "\n\n## Track Roles\n```json\n{\"roles\":{}}\n```");
}

// Only a throw counts as a failure. Text that a tool returns is fenced without being parsed, so
// even "Error: ..." lands in a json block and does not bring up the not-connected text.
TEST(SystemPromptBuilder, ErrorTextFromAToolIsEmbeddedAsIs) {
    PromptFixture f("Error: something odd", "Error: roles odd");
    EXPECT_EQ(f.layers(DAW::ableton).volatileLayer, "\n\n## Current Session State\n```json\nError: something odd\n```"
                                                    "\n\n## Track Roles\n```json\nError: roles odd\n```");
}

// Either marker is enough: needs_confirmation set to true, or the status "unsaved_project". The
// note comes right after the closing fence of the roles. The whole layer is compared, so the
// confirmed case also proves that nothing is added.
TEST(SystemPromptBuilder, UnconfirmedRolesNoteFollowsEitherMarker) {
    const std::string note =
        "\n\n\u26a0\ufe0f Track roles above are unconfirmed. In your FIRST reply to any mix request: state your best "
        "guesses for ALL THREE roles \u2014 kick, bass, and synth/lead \u2014 each as a SINGLE track index (when a "
        "role spans several tracks, use its GROUP track's index; groups appear in the session state as tracks), then "
        "ask \"To better help you, can you confirm...\" via <suggested_actions>, BEFORE calling analysis tools or "
        "making EQ/level moves. Once the producer answers, immediately call set_track_roles (-1 for a role this "
        "project doesn't have) and tell them the roles are saved for future sessions. Exception: if the producer "
        "explicitly names the target track, proceed directly. This is a confirmation step, not a gate \u2014 never "
        "refuse an action.";
    const struct {
        const char* roles;
        bool noted;
    } cases[] = {{R"({"needs_confirmation":true})", true},
                 {R"({"status":"unsaved_project","roles":{}})", true},
                 {R"({"status":"confirmed"})", false}};
    for (const auto& c : cases) {
        PromptFixture f("{}", std::string(c.roles));
        const std::string layer = f.layers(DAW::ableton).volatileLayer;
        const std::string section = std::string("\n\n## Track Roles\n```json\n") + c.roles + "\n```";
        EXPECT_EQ(layer, "\n\n## Current Session State\n```json\n{}\n```" + section + (c.noted ? note : "")) << c.roles;
    }
}

TEST(SystemPromptBuilder, OutdatedNoticeNamesEachComponent) {
    // Starts at "older" because the verb before it changes: "is" for one component, "are" for
    // both. With neither outdated there is no notice at all, not an empty string.
    const std::string tail =
        " older than this version of Melko. Tools may fail in ways that look like session or project problems but "
        "are not: missing analyzers, unrecognized commands, raw Python errors, or errors whose guidance is "
        "`[UNKNOWN]`.\n\nWhen a tool fails unexpectedly, do NOT theorize about the user's project or retry the same "
        "call. Say the components are out of date, tell the user to open Melko Setup and click Update (then restart "
        "Ableton \u2014 the Remote Script only reloads at startup), and stop that line of work until they confirm.";
    const std::string head = "\n\n## \u26a0\ufe0f Installed Components Are Out Of Date\n\nThe user's ";
    EXPECT_EQ(SystemPromptBuilder::staleComponentNotice(false, false), std::nullopt);
    EXPECT_EQ(SystemPromptBuilder::staleComponentNotice(true, false), head + "Ableton Remote Script is" + tail);
    EXPECT_EQ(SystemPromptBuilder::staleComponentNotice(false, true), head + "Melko VST3 plugin is" + tail);
    EXPECT_EQ(SystemPromptBuilder::staleComponentNotice(true, true),
              head + "Ableton Remote Script and Melko VST3 plugin are" + tail);

    // Read from the registry at every build, between the session and the roles.
    PromptFixture f("{}", std::nullopt);
    f.registry->context().vst3Outdated = true;
    EXPECT_EQ(f.layers(DAW::ableton).volatileLayer,
              "\n\n## Current Session State\n```json\n{}\n```" + head + "Melko VST3 plugin is" + tail);
}

// The roles reply would bring both the section and the unconfirmed note if it were read, so their
// absence shows that the call was refused.
TEST(SystemPromptBuilder, LogicChatHasNoRolesSection) {
    // The Logic pin refuses "get_track_roles", which has no "daw" parameter.
    PromptFixture f(R"({"tracks":[]})", R"({"needs_confirmation":true})", DAW::logic);
    f.registry->context().remoteScriptOutdated = true;
    const auto layers = f.layers(DAW::logic);
    EXPECT_EQ(layers.stable, SystemPromptBuilder::basePrompt(DAW::logic));
    // A search from the end limited to position 0 tests for a prefix; the outdated notice follows
    // the session here.
    EXPECT_EQ(layers.volatileLayer.rfind("\n\n## Current Session State\n```json\n{\"tracks\":[]}\n```", 0), 0u);
    EXPECT_EQ(layers.volatileLayer.find("## Track Roles"), std::string::npos);
    EXPECT_NE(layers.volatileLayer.find("Ableton Remote Script is older"), std::string::npos);
    // The session tool does declare "daw", and its call arrives with "logic" filled in.
    EXPECT_EQ(f.arguments.at(0).value("daw", ""), "logic");
}

// The layers are joined with nothing between them. The failing roles tool leaves the session as
// the only section.
TEST(SystemPromptBuilder, BuildJoinsTheLayers) {
    PromptFixture f("{}", std::nullopt);
    SystemPromptBuilder builder(*f.registry);
    EXPECT_EQ(test::run(builder.build(DAW::ableton)),
              SystemPromptBuilder::basePrompt(DAW::ableton) + "\n\n## Current Session State\n```json\n{}\n```");
}
