#pragma once
// One tool family against fake-live: a registry holding only that family, its
// client connected to a FakeLive on an ephemeral port, and a case table runner
// that checks what a call sent and what it left in the set.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LiveToolsFixture.h"
#include "Support/Json.h"
#include "Tools/ToolContext.h"
#include "Tools/ToolRegistry.h"

namespace melko::test {

using Family = LiveTools::Family;

// A command the call must send: its name and its parameters; `params` null means
// "sent with no dictionary at all", absent means "any".
struct Sent {
    std::string command;
    std::optional<Json> params = std::nullopt;
};

inline Sent noParams(std::string command) {
    return {std::move(command), Json()};
}

struct EditingCase {
    std::string label;
    std::string tool;
    Json args = Json::object();
    std::vector<Sent> sent;  // exactly these, in order (health checks aside)
    std::string error;       // the call's error text starts with this; empty: it succeeds
    // Checks the result (parsed when it is JSON, else a string) and the set afterwards.
    std::function<void(const Json& result, fakelive::LiveSet& set)> check = nullptr;
    std::function<void(fakelive::FakeLive& live, ToolRegistry& registry)> setup = nullptr;
};

// A call's commands accumulate until the test clears them.
class Editing : public LiveTools {
public:
    explicit Editing(Family family) : LiveTools(family) {}
    std::string call(const std::string& tool, Json args = Json::object()) { return attempt(tool, std::move(args)); }
};

// Runs each case on a fresh set and fixture.
void runCases(Family family, const std::vector<EditingCase>& cases);

// The arguments that address a track of a kind.
inline Json at(const char* type, long long index) {
    return Json{{"track_type", type}, {"track_index", index}};
}

// `base` with the keys of `extra` added or replaced.
inline Json with(Json base, const Json& extra) {
    for (auto it = extra.begin(); it != extra.end(); ++it) base[it.key()] = it.value();
    return base;
}

}  // namespace melko::test
