#pragma once
// What the windowed chat tests start with: a private display, fake-live as Live and
// fake-provider as the model's service, each up before the test body runs.

#include <gtest/gtest.h>

#include "FakeLive.h"
#include "FakeProvider.h"
#include "WindowedMelko.h"

namespace melko::test {

class WindowedChatPeers : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(display.ok()) << display.problem();
        ASSERT_TRUE(live.listen(0));
        ASSERT_GT(provider.start(), 0);
    }

    PrivateDisplay display;
    fakelive::FakeLive live;
    fake::FakeProvider provider;
};

}  // namespace melko::test
