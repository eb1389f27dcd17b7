#pragma once
// One tool family against fake-live: a real client on an ephemeral port, a
// registry holding that family alone, and what each call sent to Live.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "FakeLive.h"
#include "Networking/AbletonClient.h"
#include "Tools/ToolFamilies.h"
#include "Tools/ToolRegistry.h"

namespace melko::test {

class LiveTools {
public:
    using Family = void (*)(ToolRegistry&, const ToolContext&);

    explicit LiveTools(Family family, fakelive::LiveSet set = fakelive::LiveSet::demo()) : live(std::move(set)) {
        EXPECT_TRUE(live.listen(0));
        AbletonClientConfig config;
        config.ports = {live.port()};
        config.warmBrowserCache = false;  // the commands a test sees are its own
        client = std::make_shared<AbletonClient>(config);
        registry = std::make_unique<ToolRegistry>(client, "v1");
        registry->context().isAbletonRunning = [] { return liveRuns(); };
        family(*registry, registry->context());
        test::run(client->connect());
    }
    ~LiveTools() { client->close(); }

    // The tool's text, or "error: " and the text of what it threw. Either way the
    // commands it sent are in sent() afterwards.
    std::string call(const std::string& tool, Json args = Json::object()) {
        live.clearReceived();
        try {
            return test::run(registry->execute(tool, std::move(args)));
        } catch (const std::exception& e) {
            return std::string("error: ") + e.what();
        }
    }

    // The commands of the last call, health checks left out.
    std::vector<fakelive::ReceivedCommand> sent() const {
        std::vector<fakelive::ReceivedCommand> commands;
        for (const auto& command : live.received())
            if (command.type != "health_check") commands.push_back(command);
        return commands;
    }

    fakelive::LiveSet& set() { return live.set(); }

    fakelive::FakeLive live;
    std::shared_ptr<AbletonClient> client;
    std::unique_ptr<ToolRegistry> registry;

private:
    static QCoro::Task<bool> liveRuns() { co_return true; }
};

// One call of a case table: the tool and its arguments, the one command it must
// send (none: nothing reaches Live) with its parameters (none: no parameter
// object at all), and the text it must return, or "error: " and its error.
struct ToolCase {
    std::string tool;
    Json args;
    std::optional<std::string> command;
    std::optional<Json> params;
    std::string outcome;
};

inline void expectCase(LiveTools& tools, const ToolCase& c) {
    SCOPED_TRACE(c.tool + " " + c.args.dump());
    EXPECT_EQ(tools.call(c.tool, c.args), c.outcome);
    const auto sent = tools.sent();
    if (!c.command) {
        EXPECT_TRUE(sent.empty()) << sent.front().type;
        return;
    }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, *c.command);
    EXPECT_EQ(sent[0].params, c.params) << (sent[0].params ? sent[0].params->dump() : "no parameters");
}

}  // namespace melko::test
