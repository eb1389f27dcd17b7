// The scene and locator tools: capturing playing clips or recent MIDI, and the
// arrangement's cue points.

#include "Platform/AbletonTransport.h"
#include "Tools/ToolFamilies.h"
#include "Tools/ToolRegistry.h"

namespace melko {

namespace {

// A tool that sends its own name with no parameter dictionary, whatever it is given.
ToolRegistry::ContextHandler bare(const char* command) {
    // The handler keeps just the pointer, so the command text has to outlive it; string literals
    // do. The lambda is a plain function that returns the task, not a coroutine itself, so its
    // capture is read before it returns.
    return [command](std::shared_ptr<const ToolContext> context, Json) {
        return ToolRegistry::sendAndFormat(context->client, command);
    };
}

QCoro::Task<std::string> addLocator(std::shared_ptr<const ToolContext> context, Json args) {
    const std::optional<double> time = ToolRegistry::optionalDouble(args, "time");
    // The value is dereferenced right after this, so the code relies on refuseRequired not
    // returning. The test is for presence, so a time of 0 is accepted.
    if (!time) ToolRegistry::refuseRequired(args, "time", "must be a time in beats");
    const Json params{{"time", *time}};
    co_return co_await ToolRegistry::sendAndFormat(context->client, "add_locator", params);
}

}  // namespace

// For the tools built with bare, the name is written twice: once as the tool's own name and once
// as the command that is sent. Keep both the same when renaming.
void registerSceneTools(ToolRegistry& registry, const ToolContext&) {
    registry.registerTool({"capture_and_insert_scene",
                           "Capture playing clips into a new scene.",
                           "scene",
                           {},
                           registry.handler(bare("capture_and_insert_scene"))});
    registry.registerTool({"capture_midi",
                           "Capture recent MIDI input into a clip.",
                           "scene",
                           {},
                           registry.handler(bare("capture_midi"))});
    registry.registerTool({"add_locator",
                           "Add a cue point at a beat position.",
                           "scene",
                           {{"time", "number", "Position in beats", true}},
                           registry.handler(addLocator)});
    registry.registerTool({"get_locators",
                           "List all arrangement cue points/locators.",
                           "scene",
                           {},
                           registry.handler(bare("get_locators"))});
}

}  // namespace melko
