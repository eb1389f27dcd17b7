#pragma once
// What the setup automation asks of the installer core: the running copies of
// Live, making sure one runs, and the steps inside Live's Settings.

#include <optional>
#include <string>
#include <vector>

#include <QCoroTask>

#include "Platform/Install/InstallerRecords.h"

namespace melko {

class AbletonAutomationInstalling {
public:
    virtual ~AbletonAutomationInstalling() = default;

    virtual std::vector<AbletonRunningInstance> runningAbletonInstances() const = 0;
    virtual QCoro::Task<void> requestAutomationAuthorization() const = 0;
    virtual QCoro::Task<bool> ensureAbletonRunning(std::optional<AbletonInstallation> installation) const = 0;
    virtual QCoro::Task<void> openAbletonSettings() const = 0;
    virtual QCoro::Task<void> navigateToPluginsTab() const = 0;
    virtual QCoro::Task<std::string> enableVST3Toggle() const = 0;
    virtual QCoro::Task<void> navigateToMIDITab() const = 0;
    // n >= 0: the empty slot n to fill; -n: slot n already holds "Melko".
    virtual QCoro::Task<int> findAndSelectControlSurfaceSlot() const = 0;
    virtual QCoro::Task<std::string> selectMelkoInPopup(int slot) const = 0;
    virtual QCoro::Task<void> closeAbletonSettings() const = 0;
    virtual QCoro::Task<void> restartAbleton(std::optional<AbletonInstallation> installation) const = 0;
};

}  // namespace melko
