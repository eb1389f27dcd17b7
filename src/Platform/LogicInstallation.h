#pragma once
// One detected Logic Pro application.

#include <optional>
#include <string>

namespace melko {

struct LogicInstallation {
    std::string name;
    std::string path;
    std::optional<std::string> version;
    bool operator==(const LogicInstallation&) const = default;
};

}  // namespace melko
