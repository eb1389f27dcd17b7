#include "Models/Update/UpdateError.h"

namespace melko {

UpdateError::UpdateError(Kind kind, std::string detail) : std::runtime_error(describe(kind, detail)), m_kind(kind) {}

std::string UpdateError::describe(Kind kind, const std::string& detail) {
    switch (kind) {
    case Kind::installFailed: return "Installation failed: " + detail;
    case Kind::invalidURL: return "Invalid download URL.";
    case Kind::downloadFailed: return "Download failed. Check your internet connection and try again.";
    case Kind::mountFailed: return "Could not mount the downloaded disk image.";
    case Kind::appNotFound: return "Melko.app was not found in the downloaded disk image.";
    case Kind::missingChecksum: return "Update metadata is missing the required installer checksum.";
    case Kind::checksumMismatch: return "Downloaded installer checksum did not match the published update metadata.";
    case Kind::invalidBundle: return "The downloaded update does not contain a valid Melko app bundle.";
    case Kind::signatureRejected: return "The downloaded Melko app failed code-signature verification.";
    case Kind::gatekeeperRejected: return "The downloaded Melko app was rejected by Gatekeeper.";
    case Kind::userCancelled: return "Update cancelled.";
    }
    return {};
}

}  // namespace melko
