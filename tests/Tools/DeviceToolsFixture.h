#pragma once
// The device, EQ Eight and browser tools' tests: fake-live on loopback, the real
// Ableton client (its browser-cache warm-up let finish, then the record of received
// commands cleared), and a registry with only the families a test names.

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "LiveToolsFixture.h"

namespace melko::test {

struct DeviceToolsFixture : LiveTools {
    explicit DeviceToolsFixture(std::initializer_list<Family> families = {},
                                std::function<void(fakelive::FakeLive&)> setup = {})
        : LiveTools(families, Options{.warmBrowserCache = true, .setup = std::move(setup)}) {}

    // These keep what earlier calls sent; call() gives the parsed result.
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
    std::vector<std::string> sentTypes() const {
        std::vector<std::string> out;
        for (const auto& r : live.received()) out.push_back(r.type);
        return out;
    }
};

}  // namespace melko::test
