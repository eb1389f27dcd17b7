#pragma once
// The device, EQ Eight and browser tools' tests: fake-live on loopback, the real
// Ableton client (its browser-cache warm-up let finish, then the record of received
// commands cleared), and a registry with only the families a test names.

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "FakeLive.h"
#include "Networking/AbletonClient.h"
#include "Platform/BrowserCache.h"
#include "Tools/ToolFamilies.h"
#include "Tools/ToolRegistry.h"

namespace melko::test {

inline QCoro::Task<bool> liveIsRunning() {
    co_return true;
}

struct DeviceToolsFixture {
    fakelive::FakeLive live;
    bool listening = live.listen(0);
    std::shared_ptr<AbletonClient> client;
    std::unique_ptr<ToolRegistry> registry;

    using Family = void (*)(ToolRegistry&, const ToolContext&);

    explicit DeviceToolsFixture(std::initializer_list<Family> families = {},
                                std::function<void(fakelive::FakeLive&)> setup = {}) {
        EXPECT_TRUE(listening);
        if (setup) setup(live);
        AbletonClientConfig config;
        config.ports = {live.port()};
        client = std::make_shared<AbletonClient>(config);
        registry = std::make_unique<ToolRegistry>(client, "v1");
        registry->context().isAbletonRunning = [] { return liveIsRunning(); };
        for (Family family : families) family(*registry, registry->context());
        test::run(client->connect());
        settle();
    }
    ~DeviceToolsFixture() { client->close(); }

    // Lets the warm-up after the connection finish, then forgets what it sent.
    void settle() {
        auto cache = client->browserCache();
        EXPECT_TRUE(test::waitUntil([&] {
            for (const std::string& category : BrowserCache::categoryNames()) {
                if (!cache->cache(category)) return false;
            }
            return true;
        }));
        test::spin(std::chrono::milliseconds(20));
        live.clearReceived();
    }

    std::string text(const std::string& tool, Json args = Json::object()) {
        return test::run(registry->execute(tool, std::move(args)));
    }
    Json call(const std::string& tool, Json args = Json::object()) { return Json::parse(text(tool, std::move(args))); }
    std::string error(const std::string& tool, Json args = Json::object()) {
        try {
            test::run(registry->execute(tool, std::move(args)));
        } catch (const std::exception& e) {
            return e.what();
        }
        return "no error";
    }
    // The commands received since the last clear, by name.
    std::vector<fakelive::ReceivedCommand> sent(const std::string& type) const {
        std::vector<fakelive::ReceivedCommand> out;
        for (const auto& r : live.received()) {
            if (r.type == type) out.push_back(r);
        }
        return out;
    }
    std::vector<std::string> sentTypes() const {
        std::vector<std::string> out;
        for (const auto& r : live.received()) out.push_back(r.type);
        return out;
    }
};

}  // namespace melko::test
