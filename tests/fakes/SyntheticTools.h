#pragma once
// A tool table of the size and shape the full product registers, for benchmarks and tests:
// tools of six parameters each, one with an enumeration, spread over the categories.

#include <string>
#include <vector>

#include "Tools/ToolRegistry.h"

namespace melko::test {

inline QCoro::Task<std::string> emptyResult() {
    co_return "{}";
}

inline void registerSyntheticTools(ToolRegistry& registry, int count) {
    const auto& categories = ToolRegistry::categoryDescriptions();
    auto category = categories.begin();
    for (int i = 0; i < count; ++i) {
        std::vector<ToolParam> params = {
            {"action", "string", "'get' or 'set'", true, std::vector<std::string>{"get", "set"}},
            {"track_index", "integer", "Track number (1-based; 0 = master)", true, std::nullopt},
            {"track_type", "string", "'track', 'return' or 'master'", false, std::nullopt},
            {"value", "number", "Required for 'set'", false, std::nullopt},
            {"enabled", "boolean", "Whether it is on", false, std::nullopt},
            {"notes", "array", "Notes to write", false, std::nullopt},
        };
        registry.registerTool({"tool_" + std::to_string(1000 + i), "Reads or changes one thing of a track in Live.",
                               category->first, std::move(params), [](Json) { return emptyResult(); }});
        if (++category == categories.end()) category = categories.begin();
    }
}

}  // namespace melko::test
