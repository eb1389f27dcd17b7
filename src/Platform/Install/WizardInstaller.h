#pragma once
// What the first-run wizard needs of the installer core: discovery and the
// one-pass install of stale components. MelkoInstallerCore implements it; tests
// script their own.

#include <string>
#include <vector>

#include <QCoroTask>

#include "Platform/Install/InstallerRecords.h"

namespace melko {

class WizardInstaller {
public:
    virtual ~WizardInstaller() = default;
    // Blocking; called off the main thread.
    virtual std::vector<AbletonInstallation> findAbletonInstallations() const = 0;
    // Main thread; never throws, problems come back in DeployResult::errors.
    virtual QCoro::Task<DeployResult> installAllStaleComponents(std::string bundlePath,
                                                                std::vector<AbletonInstallation> installations,
                                                                bool vst3Needed, bool scriptNeeded) const = 0;
};

}  // namespace melko
