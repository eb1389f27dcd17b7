#pragma once
// The update record the product service publishes for its newest build.

#include <string>

#include "Support/Json.h"

namespace melko {

struct LatestVersionInfo {
    std::string sha;          // "sha": abbreviated commit of the published build
    std::string version;      // "version": its git-describe text, shown unchanged
    std::string downloadURL;  // "download_url": the update archive
    std::string dmgSHA256;    // "dmg_sha256": the archive's SHA-256, 64 hex digits

    Json toJson() const;
    // Throws DecodeError when a key is missing or not a string; other keys are ignored.
    static LatestVersionInfo fromJson(const Json& value);

    bool operator==(const LatestVersionInfo&) const = default;
};

}  // namespace melko
