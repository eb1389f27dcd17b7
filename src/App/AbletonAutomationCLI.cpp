/*
 * Drives the Ableton setup steps for `mode` to their end in one coroutine and turns what happened
 * into an exit status. A runner works through a flow holding the chosen steps; whatever it throws
 * becomes one line on stderr and status 1, while the results it returns go to stdout with status
 * 0.
 */
#include "App/AbletonAutomationCLI.h"

#include <cstdio>

#include "Models/Automation/AbletonAutomationRunner.h"
#include "Models/Automation/AutomationFlow.h"
#include "Platform/Automation/UiBridgeSystemEvents.h"
#include "Platform/Install/MelkoInstallerCore.h"
#include "Platform/Workspace.h"

namespace melko::AbletonAutomationCLI {

QCoro::Task<int> run(AutomationMode mode, std::shared_ptr<AbletonAutomationInstalling> core) {
    if (!core) core = std::make_shared<MelkoInstallerCore>();
    // No window of its own here; Live's window is placed on the X display when there is one.
    const auto workspace = InstallerServices::system().workspace;
    auto windows = std::make_shared<SystemAutomationWindows>(std::make_shared<UiBridgeSystemEvents>(workspace),
                                                             workspace, SystemAutomationWindows::x11MainScreen);
    // The runner is lent `flow` by pointer; both live in this coroutine's frame, which lasts until
    // the awaited run has ended.
    AbletonAutomationRunner runner(core, 300, {}, windows);
    auto steps =
        mode == AutomationMode::all ? AbletonAutomationSteps::makeSteps() : AbletonAutomationSteps::makeVST3Steps();
    AutomationFlow flow(std::move(steps));
    AbletonAutomationRunner::EnableResults results;
    std::string failure;
    bool failed = false;
    try {
        results = co_await runner.run(&flow, std::nullopt);
    } catch (const std::exception& e) {
        failed = true;
        failure = e.what();
    } catch (...) {
        failed = true;
        failure = "unknown error";
    }
    if (failed) {
        std::fprintf(stderr, "Ableton automation failed: %s\n", failure.c_str());
        std::fflush(stderr);
        co_return 1;
    }
    // Either result may be absent; only one that was reported gets a line.
    if (results.vst3Result) std::printf("VST3: %s\n", results.vst3Result->c_str());
    if (results.controlSurfaceResult) std::printf("Melko: %s\n", results.controlSurfaceResult->c_str());
    std::printf("Ableton automation completed.\n");
    // A piped stdout is buffered in blocks, so the lines are pushed out before the status is
    // returned.
    std::fflush(stdout);
    co_return 0;
}

}  // namespace melko::AbletonAutomationCLI
