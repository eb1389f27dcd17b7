#pragma once
// Tool families against fake-live: a real client on an ephemeral port, a
// registry holding only the families under test, and what each call sent to Live.

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "FakeLive.h"
#include "Networking/AbletonClient.h"
#include "Platform/BrowserCache.h"
#include "Tools/ToolFamilies.h"
#include "Tools/ToolRegistry.h"

namespace melko::test {

class LiveTools {
public:
    using Family = void (*)(ToolRegistry&, const ToolContext&);

    struct Options {
        fakelive::LiveSet set = fakelive::LiveSet::demo();
        // Lets the client's browser-cache warm-up run, and waits for it, before the
        // test; off, the commands a test sees are its own.
        bool warmBrowserCache = false;
        // Runs on fake-live before the client connects.
        std::function<void(fakelive::FakeLive&)> setup = nullptr;
    };

    explicit LiveTools(Family family, fakelive::LiveSet set = fakelive::LiveSet::demo())
        : LiveTools({family}, Options{.set = std::move(set)}) {}

    LiveTools(std::initializer_list<Family> families, Options options) : live(std::move(options.set)) {
        EXPECT_TRUE(live.listen(0));
        if (options.setup) options.setup(live);
        AbletonClientConfig config;
        config.ports = {live.port()};
        config.warmBrowserCache = options.warmBrowserCache;
        client = std::make_shared<AbletonClient>(config);
        registry = std::make_unique<ToolRegistry>(client, "v1");
        registry->context().isAbletonRunning = [] { return liveRuns(); };
        for (Family family : families) family(*registry, registry->context());
        test::run(client->connect());
        if (options.warmBrowserCache) awaitWarmUp();
        live.clearReceived();
    }
    ~LiveTools() { client->close(); }

    // The tool's text, or "error: " and the text of what it threw. The commands
    // it sent, and only those, are in sent() afterwards.
    std::string call(const std::string& tool, Json args = Json::object()) {
        live.clearReceived();
        return attempt(tool, std::move(args));
    }
    // The same, keeping what earlier calls sent.
    std::string attempt(const std::string& tool, Json args = Json::object()) {
        try {
            return test::run(registry->execute(tool, std::move(args)));
        } catch (const std::exception& e) {
            return std::string("error: ") + e.what();
        }
    }

    // The commands received since the last clear, health checks left out.
    std::vector<fakelive::ReceivedCommand> sent() const {
        std::vector<fakelive::ReceivedCommand> commands;
        for (const auto& command : live.received())
            if (command.type != "health_check") commands.push_back(command);
        return commands;
    }
    // Those of one name.
    std::vector<fakelive::ReceivedCommand> sent(const std::string& type) const {
        std::vector<fakelive::ReceivedCommand> commands;
        for (const auto& command : live.received())
            if (command.type == type) commands.push_back(command);
        return commands;
    }

    fakelive::LiveSet& set() { return live.set(); }

    fakelive::FakeLive live;
    std::shared_ptr<AbletonClient> client;
    std::unique_ptr<ToolRegistry> registry;

private:
    static QCoro::Task<bool> liveRuns() { co_return true; }

    void awaitWarmUp() {
        auto cache = client->browserCache();
        EXPECT_TRUE(test::waitUntil([&] {
            for (const std::string& category : BrowserCache::categoryNames())
                if (!cache->cache(category)) return false;
            return true;
        }));
        test::spin(std::chrono::milliseconds(20));
    }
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
