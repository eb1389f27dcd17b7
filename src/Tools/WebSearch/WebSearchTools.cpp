// The web-search tool: music-production look-ups on the web through the search
// service, registered only for a registry given a search key.

#include <algorithm>

#include "Tools/ToolFailure.h"
#include "Tools/ToolFamilies.h"
#include "Tools/ToolRegistry.h"
#include "Tools/WebSearch/BraveSearchClient.h"

namespace melko {

namespace {

QCoro::Task<std::string> webSearch(std::shared_ptr<BraveSearchClient> client, Json args) {
    // Read as given: no alias stands for the query here.
    const auto query = args.is_object() ? args.find("query") : args.end();
    if (!args.is_object() || query == args.end() || !query->is_string() || query->get_ref<const std::string&>().empty())
        throw ToolFailure::spaced("query parameter is required");
    const std::int64_t count = std::clamp<std::int64_t>(ToolRegistry::optionalInt(args, "count").value_or(5), 1, 10);
    std::string text = query->get<std::string>();
    co_return co_await client->search(std::move(text), static_cast<int>(count));
}

}  // namespace

void registerWebSearchTools(ToolRegistry& registry, const ToolContext& context) {
    if (!context.searchAPIKey || context.searchAPIKey->empty()) return;
    auto client = std::make_shared<BraveSearchClient>(*context.searchAPIKey, context.searchEndpoint);
    registry.registerTool({"web_search",
                           "Search web for music production info.",
                           "advanced",
                           {{"query", "string", "Search query", true, std::nullopt},
                            {"count", "integer", "Results to return, 1-10 (default 5)", false, std::nullopt}},
                           [client](Json args) { return webSearch(client, std::move(args)); }});
}

}  // namespace melko
