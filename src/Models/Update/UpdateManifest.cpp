#include "Models/Update/UpdateManifest.h"

#include <memory>

#include <QFile>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace melko {

namespace {

constexpr const char* header = "melko-update-manifest 1";

bool isLowerHex(const std::string& text, std::size_t length) {
    if (text.size() != length) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

bool isSafeRelativePath(const std::string& path) {
    if (path.empty() || path.front() == '/' || path.back() == '/') return false;
    for (unsigned char c : path)
        if (c < 0x20 || c == 0x7f || c == '\\') return false;
    std::size_t start = 0;
    while (true) {
        const auto end = path.find('/', start);
        const std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

// A value after "<key> ": printable, no spaces.
bool isPlainValue(const std::string& value) {
    if (value.empty()) return false;
    for (unsigned char c : value)
        if (c <= 0x20 || c == 0x7f) return false;
    return true;
}

}  // namespace

QByteArray UpdateManifest::render() const {
    std::string out =
        std::string(header) + "\nidentifier " + identifier + "\nversion " + version + "\nsha " + sha + "\n\n";
    for (const auto& [path, digest] : files) out += digest + "  " + path + "\n";
    return QByteArray::fromStdString(out);
}

std::optional<UpdateManifest> UpdateManifest::parse(const QByteArray& bytes) {
    const std::string text = bytes.toStdString();
    if (text.empty() || text.back() != '\n') return std::nullopt;
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        const auto end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (lines.size() < 5 || lines[0] != header || !lines[4].empty()) return std::nullopt;
    UpdateManifest out;
    const std::pair<const char*, std::string*> keys[] = {
        {"identifier ", &out.identifier}, {"version ", &out.version}, {"sha ", &out.sha}};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string prefix = keys[i].first;
        if (!lines[i + 1].starts_with(prefix)) return std::nullopt;
        *keys[i].second = lines[i + 1].substr(prefix.size());
        if (!isPlainValue(*keys[i].second)) return std::nullopt;
    }
    for (std::size_t i = 5; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.size() < 67 || line.compare(64, 2, "  ") != 0) return std::nullopt;
        std::string digest = line.substr(0, 64);
        std::string path = line.substr(66);
        if (!isLowerHex(digest, 64) || !isSafeRelativePath(path)) return std::nullopt;
        if (!out.files.emplace(std::move(path), std::move(digest)).second) return std::nullopt;
    }
    return out;
}

namespace UpdateSigning {

bool verify(const QByteArray& publicKeyPem, const QByteArray& message, const QByteArray& signature) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(publicKeyPem.constData(), int(publicKeyPem.size())),
                                                  &BIO_free);
    if (!bio) return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr),
                                                            &EVP_PKEY_free);
    if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                            static_cast<std::size_t>(signature.size()),
                            reinterpret_cast<const unsigned char*>(message.constData()),
                            static_cast<std::size_t>(message.size())) == 1;
}

std::optional<std::string> fileSHA256(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    while (true) {
        const qint64 n = file.read(buffer.data(), buffer.size());
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        if (EVP_DigestUpdate(context.get(), buffer.constData(), static_cast<std::size_t>(n)) != 1) return std::nullopt;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return std::nullopt;
    return QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex().toStdString();
}

}  // namespace UpdateSigning

}  // namespace melko
