// What every tool says back, answers and refusals alike, in the ways a call goes
// wrong here: arguments missing, null, of the wrong type or unknown; Live answering
// every command with an error; and this platform's script runner, which drives no
// window. None of it names what only macOS has.

#include <gtest/gtest.h>

#include "LiveSetGenerator.h"
#include "LiveToolsFixture.h"
#include "common/MacOSWords.h"
#include "Platform/FileOpener.h"
#include "Support/Clock.h"
#include "Tools/ToolFailure.h"

using namespace melko;
using namespace melko::test;

namespace {

// The argument sets a sweep calls each tool with.
std::vector<Json> argumentSets(const ToolDef& tool) {
    std::vector<Json> sets = {Json::object(), Json{{"colour", 1}}};
    for (const Json& value : {Json(nullptr), Json("x"), Json(-1), Json(true)}) {
        Json args = Json::object();
        for (const ToolParam& p : tool.parameters) args[p.name] = value;
        sets.push_back(args);
    }
    // Each parameter with a value of its type: the call goes on to Live.
    Json plausible = Json::object();
    for (const ToolParam& p : tool.parameters) {
        if (p.enumValues && !p.enumValues->empty()) plausible[p.name] = p.enumValues->front();
        else if (p.type == "integer") plausible[p.name] = 1;
        else if (p.type == "number") plausible[p.name] = 1.5;
        else if (p.type == "boolean") plausible[p.name] = true;
        else if (p.type == "array") plausible[p.name] = Json::array();
        else if (p.type == "object") plausible[p.name] = Json::object();
        else if (p.name == "track_type") plausible[p.name] = "track";
        else plausible[p.name] = "Bass";
    }
    sets.push_back(plausible);
    // And for Logic Pro, which this registry has no transport for.
    if (plausible.contains("daw")) {
        plausible["daw"] = "logic";
        sets.push_back(plausible);
    }
    return sets;
}

// Every tool of `tools` called with every argument set, under each of Live's
// answers: the texts that name a word only macOS has.
QStringList macOSWordsInEveryToolsTexts(LiveTools& tools) {
    // Live answers as it should; refuses every command; cannot save through its API
    // (the save then falls back to pressing the keys in its window).
    const fakelive::Fault refused{.error = fakelive::CommandError("REFUSED", "Live refuses this")};
    const fakelive::Fault cannotSave{.error = fakelive::CommandError("SAVE_UNSUPPORTED", "cannot save")};
    const std::vector<std::pair<std::string, std::optional<fakelive::Fault>>> answers = {
        {"*", std::nullopt}, {"*", refused}, {"save_song", cannotSave}};
    // Each call on the set as it was: what one call changed (a track deleted)
    // leaves the next its own way to fail.
    const fakelive::LiveSet initial = tools.set();
    QStringList texts;
    for (const auto& [command, fault] : answers) {
        tools.live.clearFaults();
        if (fault) tools.live.setFault(command, *fault);
        for (const auto& [name, tool] : tools.registry->tools()) {
            for (const Json& args : argumentSets(tool)) {
                tools.set() = initial;
                texts << QString::fromStdString(tools.call(name, args));
            }
        }
    }
    tools.set() = initial;
    tools.live.clearFaults();
    return macOSOnlyWordsIn(texts);
}

// All the families as the MCP server has them, with nothing that reaches beyond
// the test: no file is opened, no port probed, the role file in the test's home.
struct TextedTools : LiveTools {
    TextedTools() : LiveTools({}, {.set = withWindowOnlySidechain()}) {
        registry->registerAll();
        ToolContext& context = registry->context();
        context.fileOpener = std::make_shared<ScriptedFileOpener>();
        context.diagnosisPorts = {test::freeTcpPort()};
        context.trackRolesStoragePath = test::home() + QStringLiteral("/roles.json");
    }

    // The demo set saved as a real file, with a device whose sidechain only Live's window reaches.
    static fakelive::LiveSet withWindowOnlySidechain() {
        fakelive::LiveSet set = fakelive::LiveSet::demo();
        set.filePath = (test::home() + QStringLiteral("/Song.als")).toStdString();
        liveset::writeLiveSet(set.filePath, liveset::sampleSet());
        fakelive::LiveDevice glue;
        glue.name = "Glue Compressor";
        glue.className = "GlueCompressor";
        glue.hasSidechain = true;
        glue.sidechainOnlyInWindow = true;
        set.tracks[0].devices.push_back(glue);
        return set;
    }
};

QCoro::Task<std::string> planted() {
    throw ToolFailure("AppleScript error: exit code 1");
    co_return std::string();
}

}  // namespace

TEST(ToolTexts, NoToolNamesWhatOnlyMacOSHas) {
#ifdef Q_OS_MACOS
    GTEST_SKIP() << "the macOS texts are macOS's own";
#else
    ScopedClock clock(std::make_shared<ScaledClock>(20));
    TextedTools tools;
    ASSERT_TRUE(std::dynamic_pointer_cast<UnavailableScriptRunner>(tools.registry->context().scriptRunner));
    EXPECT_EQ(macOSWordsInEveryToolsTexts(tools), QStringList());

    // The sweep reads refusals too: one planted in a tool's error text fails it.
    tools.registry->registerTool({"planted", "", "core", {}, [](Json) { return planted(); }});
    const QStringList found = macOSWordsInEveryToolsTexts(tools);
    EXPECT_FALSE(found.isEmpty());
    for (const QString& line : found)
        EXPECT_TRUE(line.startsWith(QStringLiteral("\"AppleScript\" in: error: {\"error\":\"AppleScript error")))
            << line.toStdString();
#endif
}
