#pragma once
// Generic-password items in the user's keychain (Secret Service on Linux), among
// them the account token. The token is cached for the life of the process so the
// keychain is asked once and never blocks on a prompt. Every call runs on one
// keychain thread and is answered within a time limit: a keychain that does not
// answer in time, or a call made while the application object is missing or going
// away, counts as unavailable.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <QByteArray>

class QThreadPool;

namespace melko {

// The keychain's own status codes.
namespace keychain_status {
constexpr std::int32_t success = 0;
constexpr std::int32_t itemNotFound = -25300;
constexpr std::int32_t interactionNotAllowed = -25308;
constexpr std::int32_t userCanceled = -128;
constexpr std::int32_t authFailed = -25293;
constexpr std::int32_t notAvailable = -25291;
}  // namespace keychain_status

struct KeychainItem {
    std::string service;
    std::string account;
};

// Where items live. Every call answers without showing a prompt.
class KeychainBackend {
public:
    virtual ~KeychainBackend() = default;
    struct Copy {
        std::int32_t status = keychain_status::itemNotFound;
        std::optional<QByteArray> data;
    };
    virtual Copy copy(const KeychainItem& item) = 0;
    // Replaces the data of an existing item; itemNotFound when there is none.
    virtual std::int32_t update(const KeychainItem& item, const QByteArray& data) = 0;
    // Adds an item readable only while the user is logged in, on this machine.
    virtual std::int32_t add(const KeychainItem& item, const QByteArray& data) = 0;
    virtual std::int32_t remove(const KeychainItem& item) = 0;
};

// The platform keychain through qtkeychain; never falls back to storing in the clear.
std::shared_ptr<KeychainBackend> makeSystemKeychainBackend();

class KeychainError : public std::exception {
public:
    enum class Kind { storeFailed, invalidData };
    static KeychainError storeFailed(std::int32_t status);
    static KeychainError invalidData();
    Kind kind() const { return m_kind; }
    std::int32_t status() const { return m_status; }
    const char* what() const noexcept override { return m_text.c_str(); }

private:
    KeychainError(Kind kind, std::int32_t status, std::string text)
        : m_kind(kind), m_status(status), m_text(std::move(text)) {}
    Kind m_kind;
    std::int32_t m_status;
    std::string m_text;
};

class KeychainStore {
public:
    static const KeychainItem& accountTokenItem();

    static std::optional<QByteArray> loadData(const KeychainItem& item);
    static void storeData(const QByteArray& data, const KeychainItem& item);  // throws KeychainError
    static void deleteData(const KeychainItem& item);

    static std::optional<std::string> loadToken();
    static void storeToken(const std::string& token);  // throws KeychainError

    // Where a caller off the main thread waits for the keychain: a call can block its
    // thread up to the call limit, and on a two-core machine two such waits in the
    // shared pool would stall everything else that uses it, painting included.
    static QThreadPool& waitingPool();

    // How long a call waits for the keychain before treating it as unavailable.
    static std::chrono::milliseconds callTimeLimit();
    static void setCallTimeLimit(std::chrono::milliseconds limit);  // tests

    // The backend every call uses; the system keychain unless replaced (tests).
    static void setBackend(std::shared_ptr<KeychainBackend> backend);
    // Forgets the cached token, as a new process would (tests); a load under way
    // when it is called leaves the cache empty.
    static void resetTokenCache();
};

}  // namespace melko
