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

#include "FakeLive.h"
#include "Networking/AbletonClient.h"
#include "Support/Json.h"
#include "Tools/ToolContext.h"
#include "Tools/ToolRegistry.h"

namespace melko::test {

using Family = void (*)(ToolRegistry&, const ToolContext&);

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

class Editing {
public:
    explicit Editing(Family family);
    ~Editing();

    fakelive::FakeLive live;
    std::shared_ptr<AbletonClient> client;
    std::unique_ptr<ToolRegistry> registry;

    // The call's text, or its error's text (prefixed "error: ").
    std::string call(const std::string& tool, Json args = Json::object());
    // What reached fake-live since the last clear, without the client's health checks.
    std::vector<fakelive::ReceivedCommand> sent() const;
};

// Runs each case on a fresh set and fixture.
void runCases(Family family, const std::vector<EditingCase>& cases);

}  // namespace melko::test
