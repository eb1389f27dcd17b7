#pragma once
// What the first-run wizard needs of the Logic Pro installer. LogicInstallerCore
// implements it; tests script their own.

#include <optional>
#include <string>

#include "Platform/LogicInstallation.h"

namespace melko {

class WizardLogicInstaller {
public:
    virtual ~WizardLogicInstaller() = default;
    // Blocking; called off the main thread.
    virtual std::optional<LogicInstallation> findLogicInstallation() const = 0;
    // Main thread from here on.
    virtual std::optional<std::string> bundledComponentPath(const std::optional<std::string>& bundlePath) const = 0;
    // Throws on failure; the error's text is what the user reads.
    virtual void installComponent(const std::optional<std::string>& bundlePath) const = 0;
};

}  // namespace melko
