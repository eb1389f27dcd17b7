/*
 * Defines the constant with both fields absent, and a hash that agrees with the defaulted
 * equality.
 */
#include "Platform/ProjectIdentity.h"

namespace melko {

const ProjectIdentity ProjectIdentity::unknown{};

}  // namespace melko

std::size_t std::hash<melko::ProjectIdentity>::operator()(const melko::ProjectIdentity& identity) const noexcept {
    // A present value gives an odd number and an absent one 0, so an empty string differs from
    // none.
    const auto part = [](const std::optional<std::string>& value) -> std::size_t {
        return value ? (std::hash<std::string>{}(*value) * 2 + 1) : 0;
    };
    return part(identity.name) * 31 + part(identity.path);
}
