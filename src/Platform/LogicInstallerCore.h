#pragma once
// The analyzer Audio Unit for Logic Pro: finding Logic, the carried and the
// installed component, their versions, and installing it into the user's folder.

#include <memory>
#include <optional>
#include <string>

#include "Platform/LogicInstallation.h"
#include "Platform/WizardLogicInstaller.h"

namespace melko {

class Workspace;

class LogicInstallerCore : public WizardLogicInstaller {
public:
    explicit LogicInstallerCore(std::shared_ptr<Workspace> workspace);

    std::optional<LogicInstallation> findLogicInstallation() const override;
    std::string installedComponentPath() const;
    std::optional<std::string> bundledComponentPath(const std::optional<std::string>& bundlePath) const override;
    bool hasBundledComponent(const std::optional<std::string>& bundlePath) const;
    bool isComponentInstalled() const;
    std::optional<std::string> installedComponentVersion() const;
    std::optional<std::string> bundledComponentVersion(const std::optional<std::string>& bundlePath) const;
    bool componentNeedsInstall(const std::optional<std::string>& bundlePath) const;
    // Replaces the installed component; on failure the old one stays. Throws InstallerError.
    void installComponent(const std::optional<std::string>& bundlePath) const override;

private:
    std::shared_ptr<Workspace> m_workspace;
};

}  // namespace melko
