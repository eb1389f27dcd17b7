#pragma once
// Every failure of the installer; what() is the whole text the user sees.

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace melko {

class InstallError : public std::runtime_error {
public:
    enum class Kind { processInspectionFailed, runningMelkoProcesses, copyFailed, launchFailed, embeddedAppMissing };

    static InstallError processInspectionFailed(const std::string& detail);
    static InstallError runningMelkoProcesses(const std::vector<int>& processIdentifiers);
    // `folder`: the destination folder as the user is told of it; none for the default
    // Applications folder.
    static InstallError copyFailed(const std::string& detail, const std::optional<std::string>& folder = {});
    static InstallError launchFailed(const std::string& detail, const std::optional<std::string>& folder = {});
    static InstallError embeddedAppMissing();

    Kind kind() const { return m_kind; }

    static constexpr const char* productSite = "https://melko.app";

private:
    InstallError(Kind kind, const std::string& description) : std::runtime_error(description), m_kind(kind) {}
    Kind m_kind;
};

}  // namespace melko
