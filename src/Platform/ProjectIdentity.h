#pragma once
// Which project is open in the DAW: its file name (with extension) and full path.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace melko {

struct ProjectIdentity {
    std::optional<std::string> name;
    std::optional<std::string> path;

    bool operator==(const ProjectIdentity&) const = default;

    // Both fields absent.
    static const ProjectIdentity unknown;
};

}  // namespace melko

template <>
struct std::hash<melko::ProjectIdentity> {
    std::size_t operator()(const melko::ProjectIdentity& identity) const noexcept;
};
