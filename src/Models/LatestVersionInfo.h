#pragma once
// The update record the product service offers: the newest build and where to get it.

#include <string>

namespace melko {

struct LatestVersionInfo {
    std::string sha;
    std::string version;
    std::string downloadURL;
    std::string dmgSHA256;
    bool operator==(const LatestVersionInfo&) const = default;
};

}  // namespace melko
