/*
 * Builds installation errors through one factory for each kind, which pairs the kind with its
 * payload. The private constructor has describe() turn that pair into the text what() returns, so
 * the wording for the user is kept in one switch.
 */
#include "Platform/Install/InstallerError.h"

namespace melko {

// The base class is initialised first, so describe() reads payload before the move empties it into
// m_payload.
InstallerError::InstallerError(Kind kind, std::string payload)
    : std::runtime_error(describe(kind, payload)), m_kind(kind), m_payload(std::move(payload)) {}

std::string InstallerError::describe(Kind kind, const std::string& payload) {
    switch (kind) {
    case Kind::binaryNotFound:
        return "Could not find the " + payload + " binary. Make sure it's bundled with the app or built locally.";
    case Kind::installFailed: return "Installation failed: " + payload;
    // The caller's message is shown unchanged, so it has to be a complete text for the user.
    case Kind::multipleAbletonInstances: return payload;
    case Kind::sourceNotFound:
        return "Could not find the Melko __init__.py file. Make sure it's in the same folder as this installer or "
               "bundled with the app.";
    case Kind::noInstallationTarget: return "No installation target selected";
    case Kind::noAbletonApplicationSelected: return "Choose a detected Ableton Live version before automatic setup.";
    case Kind::melkoRemoteScriptUnavailable:
        return "Melko is installed but is not available in Ableton's Control Surface menu.";
    }
    // Reached only by a value outside the enum. With no default case, compilers can warn when a
    // new kind lacks its text.
    return payload;
}

InstallerError InstallerError::binaryNotFound(std::string name) {
    return {Kind::binaryNotFound, std::move(name)};
}
InstallerError InstallerError::installFailed(std::string message) {
    return {Kind::installFailed, std::move(message)};
}
InstallerError InstallerError::multipleAbletonInstances(std::string message) {
    return {Kind::multipleAbletonInstances, std::move(message)};
}
InstallerError InstallerError::sourceNotFound() {
    return {Kind::sourceNotFound, {}};
}
InstallerError InstallerError::noInstallationTarget() {
    return {Kind::noInstallationTarget, {}};
}
InstallerError InstallerError::noAbletonApplicationSelected() {
    return {Kind::noAbletonApplicationSelected, {}};
}
InstallerError InstallerError::melkoRemoteScriptUnavailable() {
    return {Kind::melkoRemoteScriptUnavailable, {}};
}

}  // namespace melko
