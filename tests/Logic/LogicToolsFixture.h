#pragma once
// The registry's tools with "daw": "logic" against fake-logic over the loopback, in
// simulated time: every family registered, Live nowhere (a call that strays to the
// Ableton route fails instead of answering).

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "FakeLogic.h"
#include "Logic/LogicTransport.h"
#include "Logic/LoopbackMidiPort.h"
#include "Networking/AbletonClient.h"
#include "Support/ErrorText.h"
#include "Tools/ToolRegistry.h"
#include "common/TestSupport.h"
#include "HoldingClock.h"

namespace melko {

struct LogicToolsFixture : ::testing::Test {
    std::shared_ptr<LoopbackMidiPort> surfaceEnd, logicEnd;
    std::shared_ptr<LogicMCUClient> client;
    std::shared_ptr<LogicTransport> transport;
    std::unique_ptr<fakelogic::FakeLogic> logic;
    std::unique_ptr<ToolRegistry> registry;
    std::shared_ptr<test::HoldingClock> clock = std::make_shared<test::HoldingClock>();
    std::unique_ptr<ScopedClock> scopedClock;

    // What fake-logic is started with (SetUp uses it).
    fakelogic::Options logicOptions{.tracks = fakelogic::parseTrackList("12")};

    void SetUp() override {
        // fake-logic answers inside each send, so what it answers is one posted
        // delivery away, handled before any wait the command then starts can end.
        std::tie(surfaceEnd, logicEnd) = LoopbackMidiPort::pair(LoopbackMidiPort::Delivery::direct);
        client = std::make_shared<LogicMCUClient>(surfaceEnd);
        transport = std::make_shared<LogicTransport>(client);
        logic = std::make_unique<fakelogic::FakeLogic>(logicEnd, logicOptions);
        // Live is nowhere: a call that strays to the Ableton route fails instead of answering.
        AbletonClientConfig config;
        config.ports = {test::freeTcpPort()};
        ToolContext context{
            .client = std::make_shared<AbletonClient>(config), .logicClient = transport, .version = "test"};
        registry = std::make_unique<ToolRegistry>(std::move(context));
        registry->registerAll();
        transport->connectAsync();
        logic->start();
        ASSERT_TRUE(test::waitUntil([&] { return client->mirror().trackName(0).has_value(); }));
        scopedClock = std::make_unique<ScopedClock>(clock);
    }
    void TearDown() override { scopedClock.reset(); }

    Json call(const std::string& tool, Json args) {
        return Json::parse(test::run(registry->execute(tool, std::move(args))));
    }
    std::string failure(const std::string& tool, Json args) {
        try {
            test::run(registry->execute(tool, std::move(args)));
        } catch (...) {
            return errorText(std::current_exception());  // whole, as the chat and the MCP server read it
        }
        ADD_FAILURE() << tool << " did not fail";
        return {};
    }
};

}  // namespace melko
