#pragma once
// What the setup automation asks of the installer core: the running copies of
// Live, making sure one runs, and the steps inside Live's Settings. Each step
// stops when its token is cancelled (a worker it waits on is ended, a wait cut
// short) and then throws CancelledError.

#include <optional>
#include <string>
#include <vector>

#include <QCoroTask>

#include "Platform/Install/InstallerRecords.h"
#include "Support/Cancellation.h"

namespace melko {

class AbletonAutomationInstalling {
public:
    virtual ~AbletonAutomationInstalling() = default;

    virtual std::vector<AbletonRunningInstance> runningAbletonInstances() const = 0;
    virtual QCoro::Task<void> requestAutomationAuthorization(CancellationToken token) const = 0;
    virtual QCoro::Task<bool> ensureAbletonRunning(std::optional<AbletonInstallation> installation,
                                                   CancellationToken token) const = 0;
    virtual QCoro::Task<void> openAbletonSettings(CancellationToken token) const = 0;
    virtual QCoro::Task<void> navigateToPluginsTab(CancellationToken token) const = 0;
    virtual QCoro::Task<std::string> enableVST3Toggle(CancellationToken token) const = 0;
    virtual QCoro::Task<void> navigateToMIDITab(CancellationToken token) const = 0;
    // n >= 0: the empty slot n to fill; -n: slot n already holds "Melko".
    virtual QCoro::Task<int> findAndSelectControlSurfaceSlot(CancellationToken token) const = 0;
    virtual QCoro::Task<std::string> selectMelkoInPopup(int slot, CancellationToken token) const = 0;
    virtual QCoro::Task<void> closeAbletonSettings(CancellationToken token) const = 0;
    virtual QCoro::Task<void> restartAbleton(std::optional<AbletonInstallation> installation,
                                             CancellationToken token) const = 0;
};

}  // namespace melko
