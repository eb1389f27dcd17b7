#pragma once
// The pure parts of the open project's identity: canonical set paths (an injected
// copy stands for the set it came from), display names, the three SHA-256
// fingerprints, the sorting of analyzer instance identifiers, and the coercion of
// the remote script's loosely typed values.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Support/Json.h"

namespace melko::ProjectFingerprint {

// 64 lower-case hexadecimal characters of the SHA-256 of the UTF-8 text.
std::string sha256Hex(std::string_view text);

// The standardised absolute path (trimmed, "." and ".." resolved); for an injected
// copy, the path of the set it came from when that can be found.
std::optional<std::string> canonicalProjectPath(const std::optional<std::string>& path);
std::optional<std::string> originalProjectPathForInjectedCopy(const std::string& standardisedPath);
std::optional<std::string> projectPathFingerprint(const std::optional<std::string>& path);
std::optional<std::string> projectDisplayName(const std::optional<std::string>& path);

// Whole decimal numbers compare as numbers, everything else by code point.
std::vector<std::string> sortedInstanceIdentifiers(std::vector<std::string> identifiers);
std::string mappingFingerprint(const std::vector<std::string>& sortedIdentifiers);
// The identifiers that are UUIDs, trimmed and lower-cased, in their order.
std::vector<std::string> projectUUIDs(const std::vector<std::string>& sortedIdentifiers);

// {"tracks", "return_tracks", "master_track"} of normalised track records; none
// when the session has no track at all.
std::optional<Json> sessionIdentityPayload(const Json& session);
// The hash of the payload in the wire form; none when it cannot be written.
std::optional<std::string> sessionFingerprint(const Json& payload);

std::optional<double> numericValue(const Json* value);
std::optional<bool> boolValue(const Json* value);
std::optional<std::string> normalizedSessionString(const Json* value);

constexpr const char* unsavedSetName = "Unsaved Ableton Set";

}  // namespace melko::ProjectFingerprint
