// The accessibility gate of the setup automation's buttons, over a real root
// state whose permission is scripted: the operation runs only while trusted; the
// request prompts, opens System Settings at the Accessibility list, and coming
// back to the application turns the flag on once it is granted.

#include <memory>

#include <gtest/gtest.h>

#include <QGuiApplication>

#include "App/AppState.h"
#include "App/DAWManager.h"
#include "FakeLive.h"
#include "Logic/LogicMCUClient.h"
#include "Logic/LogicTransport.h"
#include "Logic/LoopbackMidiPort.h"
#include "Networking/AbletonClient.h"
#include "Platform/AccessibilityPermission.h"
#include "Platform/FileOpener.h"
#include "Views/Setup/AccessibilityGate.h"
#include "common/TestSupport.h"

namespace melko {
namespace {

std::unique_ptr<AppState> makeAppState(std::shared_ptr<AccessibilityPermission> permission, int livePort) {
    AppState::Services s;
    s.accessibility = std::move(permission);
    s.fileOpener = std::make_shared<ScriptedFileOpener>();
    s.arguments = QStringList{QStringLiteral("Melko")};
    s.executablePath = "/opt/melko/Melko.app/Contents/MacOS/Melko";
    s.serviceBaseURL = QUrl(QStringLiteral("http://127.0.0.1:9/"));
    s.isAbletonRunning = [] { return false; };
    s.analyzer = AnalyzerState::Options{.udpPort = test::freeUdpPort(), .brokerPort = test::freeTcpPort()};
    s.makeDAWManager = [livePort] {
        AbletonClientConfig config;
        config.ports = {livePort};
        config.warmBrowserCache = false;
        auto logic = std::make_shared<LogicTransport>(std::make_shared<LogicMCUClient>(LoopbackMidiPort::pair().first));
        return std::make_unique<DAWManager>(std::make_unique<AbletonBackend>(std::make_shared<AbletonClient>(config)),
                                            std::make_unique<LogicBackend>(logic));
    };
    return std::make_unique<AppState>(s);
}

// The application loses and regains the focus, as when the user comes back from
// System Settings.
void leaveAndComeBack() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    ASSERT_TRUE(app);
    Q_EMIT app->applicationStateChanged(Qt::ApplicationInactive);
    Q_EMIT app->applicationStateChanged(Qt::ApplicationActive);
}

struct GateFixture : ::testing::Test {
    fakelive::FakeLive live;
    std::shared_ptr<ScriptedAccessibilityPermission> permission;
    std::unique_ptr<AppState> state;
    std::vector<std::string> opened;
    std::unique_ptr<AccessibilityGate> gate;
    int runs = 0;

    void make(bool trusted) {
        ASSERT_TRUE(live.listen(0));
        permission = std::make_shared<ScriptedAccessibilityPermission>(trusted);
        state = makeAppState(permission, live.port());
        gate = std::make_unique<AccessibilityGate>(*state,
                                                   [this](const std::string& address) { opened.push_back(address); });
    }
    void TearDown() override {
        gate.reset();
        state.reset();
    }
};

TEST_F(GateFixture, TrustedRunsTheOperationOnceAndAsksNothing) {
    make(true);
    gate->performAfterAccessibilityCheck([this] { ++runs; });
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(permission->prompts(), 0);
    EXPECT_TRUE(opened.empty());
    EXPECT_FALSE(gate->observesActivation());
}

TEST_F(GateFixture, UntrustedAsksInsteadAndComingBackAfterGrantingTurnsTheFlagOn) {
    make(false);

    gate->performAfterAccessibilityCheck([this] { ++runs; });
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(permission->prompts(), 1);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility");
    EXPECT_TRUE(gate->observesActivation());
    EXPECT_FALSE(state->accessibilityGranted());

    // Pressed again and again while still missing: still one observer.
    gate->performAfterAccessibilityCheck([this] { ++runs; });
    gate->requestAccessibility();
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(permission->prompts(), 3);
    EXPECT_EQ(opened.size(), 3u);

    // Back without granting: nothing changes; one look per return.
    int checks = permission->checks();
    leaveAndComeBack();
    EXPECT_EQ(permission->checks() - checks, 1);
    EXPECT_FALSE(state->accessibilityGranted());

    permission->setTrusted(true);
    leaveAndComeBack();
    EXPECT_TRUE(state->accessibilityGranted());

    // Granted now: the next press runs the operation.
    gate->performAfterAccessibilityCheck([this] { ++runs; });
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(permission->prompts(), 3);
}

// The system's prompt itself may answer trusted: the flag turns on at once and
// nothing more is opened.
TEST_F(GateFixture, APromptThatAnswersTrustedNeedsNoSettings) {
    make(false);
    struct GrantingOnPrompt : ScriptedAccessibilityPermission {
        GrantingOnPrompt() : ScriptedAccessibilityPermission(false) {}
        bool requestWithPrompt() override {
            ScriptedAccessibilityPermission::requestWithPrompt();
            return true;
        }
    };
    auto granting = std::make_shared<GrantingOnPrompt>();
    gate.reset();
    state.reset();
    state = makeAppState(granting, live.port());
    gate = std::make_unique<AccessibilityGate>(*state, [this](const std::string& a) { opened.push_back(a); });
    gate->performAfterAccessibilityCheck([this] { ++runs; });
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(granting->prompts(), 1);
    EXPECT_TRUE(state->accessibilityGranted());
    EXPECT_TRUE(opened.empty());
    EXPECT_FALSE(gate->observesActivation());
}

TEST_F(GateFixture, AppManagementOpensItsOwnPage) {
    make(true);
    gate->openPrivacySettings("Privacy_AppBundles");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], "x-apple.systempreferences:com.apple.preference.security?Privacy_AppBundles");
}

}  // namespace
}  // namespace melko
