/*
 * Carries an installation failure as a kind for code to branch on and a payload with its details.
 * Both are fixed at construction, together with the text derived from them.
 */
#pragma once
// The error of component installation; what() is the user-facing description.

#include <stdexcept>
#include <string>

namespace melko {

class InstallerError : public std::runtime_error {
public:
    // A new kind needs a factory here and a case in describe().
    enum class Kind {
        binaryNotFound,
        installFailed,
        multipleAbletonInstances,
        sourceNotFound,
        noInstallationTarget,
        noAbletonApplicationSelected,
        melkoRemoteScriptUnavailable,
    };

    static InstallerError binaryNotFound(std::string name);
    static InstallerError installFailed(std::string message);
    static InstallerError multipleAbletonInstances(std::string message);
    static InstallerError sourceNotFound();
    static InstallerError noInstallationTarget();
    static InstallerError noAbletonApplicationSelected();
    static InstallerError melkoRemoteScriptUnavailable();

    Kind kind() const { return m_kind; }
    // The case's own text: the name, message or nothing.
    const std::string& payload() const { return m_payload; }

    // The description is left out because it follows entirely from these two fields.
    bool operator==(const InstallerError& other) const {
        return m_kind == other.m_kind && m_payload == other.m_payload;
    }

private:
    // Private, so outside code creates errors through the factories, which give a payload only to
    // kinds that use one.
    InstallerError(Kind kind, std::string payload);
    static std::string describe(Kind kind, const std::string& payload);

    Kind m_kind;
    std::string m_payload;
};

}  // namespace melko
