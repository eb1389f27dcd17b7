#pragma once
// The signed list an update bundle carries in Contents/_CodeSignature: who made
// it, which build it is, and the SHA-256 of every file in it.
//
//   melko-update-manifest 1
//   identifier app.melko
//   version v1.0.4
//   sha 1a2b3c4d5e6f
//   <empty line>
//   <64 lower-case hex digits>  Contents/Info.plist      (sha256sum's own form)
//   ...
//
// manifest.sig beside it is the raw Ed25519 signature of the manifest's bytes.

#include <map>
#include <optional>
#include <string>

#include <QByteArray>

namespace melko {

struct UpdateManifest {
    std::string identifier;
    std::string version;
    std::string sha;
    std::map<std::string, std::string> files;  // bundle-relative path -> SHA-256 hex

    static constexpr const char* manifestPath = "Contents/_CodeSignature/manifest";
    static constexpr const char* signaturePath = "Contents/_CodeSignature/manifest.sig";
    static constexpr const char* publicKeyResource = "Contents/Resources/update-signing.pub";

    QByteArray render() const;
    // None for anything but the exact form above: unknown or repeated keys, a
    // path that is absolute, has "." or ".." or empty parts, a backslash or a
    // control character, a repeated path, upper-case digits.
    static std::optional<UpdateManifest> parse(const QByteArray& text);
};

namespace UpdateSigning {

// The Ed25519 public key (PEM) this build trusts, chosen when it was built.
const QByteArray& pinnedPublicKey();

// True when `signature` is the Ed25519 signature of `message` under the PEM key.
bool verify(const QByteArray& publicKeyPem, const QByteArray& message, const QByteArray& signature);

// SHA-256 of a whole file as lower-case hex; none when it cannot be read.
std::optional<std::string> fileSHA256(const QString& path);

}  // namespace UpdateSigning

}  // namespace melko
