// What an update brings from outside, each read from the same bytes: the product
// service's update record (JSON) and the versions in it, the signed manifest of an
// update bundle, its signature against the pinned key, and a bundle's Info.plist.
// A record read writes back as the same record; a manifest read renders as one
// that reads back the same; version order is a strict order; whatever reads as a
// property list is a dictionary of JSON values. The bytes are also the manifest of
// a bundle of this process's, signed with a key of its own, that the bundle check
// reads (at most 16 MiB): a manifest past the bound, or one that does not read or
// does not list exactly the bundle's files, rejects the signature; one that does
// but names another identifier, version or build rejects the bundle as not the
// one offered; only the manifest of the offer passes. When the first byte's two
// top bits are set, the manifest is padded to within two bytes of the bound either
// way (the second byte says where): its fourth line (the build's "sha") is
// lengthened with "a"s, so that a manifest that reads still reads at the bound.
// max_len: 1100000 (past the 1 MiB Info.plist; the padding reaches 16 MiB)

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <QByteArray>
#include <QDir>
#include <QUrl>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "Agent/WireDecoding.h"
#include "Models/Update/LatestVersionInfo.h"
#include "Models/Update/UpdateArchive.h"
#include "Models/Update/UpdateError.h"
#include "Models/Update/UpdateChecker.h"
#include "Models/Update/UpdateManifest.h"
#include "Platform/PropertyList.h"
#include "common/FuzzSupport.h"
#include "fakes/UpdateArchives.h"

namespace {

using namespace melko;

void record(std::string_view text) {
    const auto parsed = parseJson(text);
    if (!parsed) return;
    LatestVersionInfo info;
    try {
        info = LatestVersionInfo::fromJson(*parsed);
    } catch (const DecodeError&) {
        return;
    }
    fuzz::check(LatestVersionInfo::fromJson(info.toJson()) == info, "a record writes back as itself");
    const ParsedVersion version = UpdateChecker::parseVersion(info.version);
    fuzz::check(version.components.size() >= 3, "a version has three components at least");
    fuzz::check(!UpdateChecker::isNewerVersion(info.version, info.version), "no version is newer than itself");
    for (const std::string& other : {std::string("v1.2.3"), std::string("1.2.3-4-gabcdef"), info.sha, info.dmgSHA256})
        fuzz::check(
            !(UpdateChecker::isNewerVersion(info.version, other) && UpdateChecker::isNewerVersion(other, info.version)),
            "two versions are not each newer than the other");
    const QUrl url(QString::fromStdString(info.downloadURL), QUrl::StrictMode);
    (void)UpdateChecker::isTrustedDownloadURL(url, QUrl(QStringLiteral("https://melko.example")));
}

void manifest(const QByteArray& bytes) {
    (void)UpdateSigning::verify(UpdateSigning::pinnedPublicKey(), bytes, bytes.left(64));
    const auto read = UpdateManifest::parse(bytes);
    if (!read) return;
    const auto again = UpdateManifest::parse(read->render());
    fuzz::check(again && again->identifier == read->identifier && again->version == read->version &&
                    again->sha == read->sha && again->files == read->files,
                "a manifest renders as one that reads back the same");
}

void propertyList(const QByteArray& bytes) {
    const auto dictionary = PropertyList::parse(bytes);
    if (!dictionary) return;
    fuzz::check(dictionary->is_object(), "an Info.plist reads as a dictionary");
    for (const char* key : {"CFBundleIdentifier", "CFBundleName", "CFBundleExecutable", "CFBundleShortVersionString"})
        (void)PropertyList::string(*dictionary, key);
    (void)jsonWireText(*dictionary);
}

constexpr qsizetype manifestBound = 16 * 1024 * 1024;

// An Ed25519 key of this process's, in place of the pinned one.
class Signer {
public:
    Signer() {
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        if (!context || EVP_PKEY_keygen_init(context) != 1 || EVP_PKEY_keygen(context, &m_key) != 1)
            fuzz::fail("no signing key");
        EVP_PKEY_CTX_free(context);
        BIO* pem = BIO_new(BIO_s_mem());
        if (!pem || PEM_write_bio_PUBKEY(pem, m_key) != 1) fuzz::fail("no public key");
        char* text = nullptr;
        const long length = BIO_get_mem_data(pem, &text);
        m_publicPem = QByteArray(text, int(length));
        BIO_free(pem);
    }

    const QByteArray& publicPem() const { return m_publicPem; }

    QByteArray sign(const QByteArray& message) const {
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        unsigned char signature[64];
        std::size_t length = sizeof signature;
        if (!context || EVP_DigestSignInit(context, nullptr, nullptr, nullptr, m_key) != 1 ||
            EVP_DigestSign(context, signature, &length, reinterpret_cast<const unsigned char*>(message.constData()),
                           std::size_t(message.size())) != 1)
            fuzz::fail("cannot sign");
        EVP_MD_CTX_free(context);
        return QByteArray(reinterpret_cast<const char*>(signature), int(length));
    }

private:
    EVP_PKEY* m_key = nullptr;
    QByteArray m_publicPem;
};

// A bundle of two files besides its manifest; the offer is v1.0.4, build 1a2b3c4d5e6f.
struct Bundle {
    QString root = QDir::home().filePath(QStringLiteral("offered"));
    QString app = root + QStringLiteral("/Melko.app");
    std::map<std::string, std::string> files;
    Signer signer;

    Bundle() {
        const std::pair<const char*, QByteArray> contents[] = {
            {"Contents/Info.plist", test::infoPlist("app.melko", "v1.0.4")},
            {"Contents/MacOS/Melko", "#!/bin/sh\n"},
        };
        for (const auto& [path, bytes] : contents) {
            const QString file = app + QLatin1Char('/') + QLatin1String(path);
            if (!test::writeFile(file, bytes)) fuzz::fail("cannot write the bundle");
            files[path] = test::fileDigest(file);
        }
    }
};

void bundleCheck(QByteArray manifest) {
    static Bundle* bundle = new Bundle;
    const QString folder = bundle->app + QStringLiteral("/Contents/_CodeSignature/");
    if (!test::writeFile(folder + QStringLiteral("manifest"), manifest) ||
        !test::writeFile(folder + QStringLiteral("manifest.sig"), bundle->signer.sign(manifest)))
        fuzz::fail("cannot write the manifest");
    UpdateArchive::Expectation offer;
    offer.record.version = "v1.0.4";
    offer.record.sha = "1a2b3c4d5e6f";
    offer.runningVersion = "v1.0.0";
    offer.publicKeyPem = bundle->signer.publicPem();
    std::optional<UpdateError::Kind> failure;
    try {
        UpdateArchive::verifyAppNow(bundle->app, bundle->root, offer);
    } catch (const UpdateError& e) {
        failure = e.kind();
    }
    std::optional<UpdateError::Kind> expected;
    const auto read = manifest.size() <= manifestBound ? UpdateManifest::parse(manifest) : std::nullopt;
    if (!read || read->files != bundle->files) expected = UpdateError::Kind::signatureRejected;
    else if (read->identifier != "app.melko" || read->version != offer.record.version || read->sha != offer.record.sha)
        expected = UpdateError::Kind::gatekeeperRejected;
    fuzz::check(failure == expected, "a bundle passes exactly when its manifest within the bound is the offer's");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::application();
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    record(std::string_view(bytes.constData(), size));
    manifest(bytes);
    propertyList(bytes);
    QByteArray signedManifest = bytes;
    if (size >= 2 && (data[0] & 0xC0) == 0xC0) {
        signedManifest.remove(0, 2);
        const qsizetype header = signedManifest.indexOf("\n\n");
        const qsizetype at = header < 0 ? signedManifest.size() : header;
        const qsizetype wanted = manifestBound - 2 + data[1] % 5;
        if (signedManifest.size() < wanted) signedManifest.insert(at, QByteArray(wanted - signedManifest.size(), 'a'));
    }
    bundleCheck(std::move(signedManifest));
    return 0;
}
