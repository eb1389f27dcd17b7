/*
 * Runs KeychainStore against in-memory backends, so that its token cache, its handling of refusals
 * and its call time limit can be checked without a real keyring. The backend, the cached token and
 * the limit are static state that outlives a test, so the keychain tests install a backend, reset
 * the cache and put things back when they end. One backend counts calls, which shows when the
 * cache spared one; the other blocks until released, like a keyring that never answers. The
 * machine id test at the end shares none of this.
 */
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Agent/KeychainStore.h"
#include "Agent/MachineIdentifier.h"
#include "common/LogCapture.h"
#include "common/MacOSWords.h"

using namespace melko;
namespace ks = keychain_status;

namespace {

// An in-memory keychain that counts what it is asked and can refuse.
class MemoryKeychain : public KeychainBackend {
public:
    std::map<std::pair<std::string, std::string>, QByteArray> items;
    // Answered by copy and update while it is not success; add and remove ignore it. A store that
    // went on to add after a refused update would therefore leave an entry in `items`.
    std::int32_t refuseWith = ks::success;
    // Counts refused calls and misses too, as copy raises it before looking at anything.
    int copies = 0;
    int adds = 0;

    Copy copy(const KeychainItem& item) override {
        ++copies;
        if (refuseWith != ks::success) return {refuseWith, std::nullopt};
        auto it = items.find({item.service, item.account});
        if (it == items.end()) return {ks::itemNotFound, std::nullopt};
        return {ks::success, it->second};
    }
    // Never creates an entry: itemNotFound tells the caller that it has to add.
    std::int32_t update(const KeychainItem& item, const QByteArray& data) override {
        if (refuseWith != ks::success) return refuseWith;
        auto it = items.find({item.service, item.account});
        if (it == items.end()) return ks::itemNotFound;
        it->second = data;
        return ks::success;
    }
    // Overwrites an existing entry without complaint, so `adds` is what reveals a store that added
    // where it should have updated.
    std::int32_t add(const KeychainItem& item, const QByteArray& data) override {
        ++adds;
        items[{item.service, item.account}] = data;
        return ks::success;
    }
    std::int32_t remove(const KeychainItem& item) override {
        items.erase({item.service, item.account});
        return ks::success;
    }
};

class KeychainStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        keychain = std::make_shared<MemoryKeychain>();
        KeychainStore::setBackend(keychain);
        KeychainStore::resetTokenCache();
    }
    // Keeps this test's backend and token from reaching whichever test runs next in the process.
    void TearDown() override {
        KeychainStore::setBackend(nullptr);
        KeychainStore::resetTokenCache();
    }
    std::shared_ptr<MemoryKeychain> keychain;
};

}  // namespace

// The first load gets itemNotFound from the backend. The second must be answered from the
// remembered absence, or `copies` would be 2.
TEST_F(KeychainStoreTest, MissingTokenIsCachedAsNone) {
    EXPECT_EQ(KeychainStore::loadToken(), std::nullopt);
    EXPECT_EQ(KeychainStore::loadToken(), std::nullopt);
    EXPECT_EQ(keychain->copies, 1);
}

TEST_F(KeychainStoreTest, StoredTokenIsServedFromTheCache) {
    KeychainStore::storeToken("abc.def");
    // Taken after the store, so the check holds however many reads the store itself makes; only
    // the load must add none.
    const int copiesAfterStore = keychain->copies;
    EXPECT_EQ(KeychainStore::loadToken(), "abc.def");
    EXPECT_EQ(keychain->copies, copiesAfterStore);
    EXPECT_EQ(keychain->adds, 1);
    // A second store updates in place instead of adding.
    KeychainStore::storeToken("new");
    EXPECT_EQ(keychain->adds, 1);
    EXPECT_EQ(keychain->items.begin()->second, "new");
}

TEST_F(KeychainStoreTest, RefusingKeychainKeepsTokenInMemoryOnly) {
    test::LogCapture logs;
    for (auto status : {ks::interactionNotAllowed, ks::userCanceled, ks::authFailed}) {
        // Without this, the "secret" kept in the previous round could satisfy the load below.
        KeychainStore::resetTokenCache();
        keychain->refuseWith = status;
        EXPECT_NO_THROW(KeychainStore::storeToken("secret"));
        EXPECT_TRUE(keychain->items.empty());
        // The backend still refuses copies here, so the value can only come from memory.
        EXPECT_EQ(KeychainStore::loadToken(), "secret");
    }
    EXPECT_TRUE(logs.contains("keeping token in memory only"));
#ifndef Q_OS_MACOS
    // Here the store is the Secret Service's keyring, and the log calls it so.
    QStringList lines;
    for (const std::string& line : logs.lines("")) lines << QString::fromStdString(line);
    EXPECT_EQ(test::macOSOnlyWordsIn(lines), QStringList());
#endif
}

TEST_F(KeychainStoreTest, OtherFailuresThrowWithTheStatusAndLeaveTheCache) {
    // Not one of the statuses treated as a refusal above, so the store throws instead of falling
    // back to memory.
    keychain->refuseWith = -34;
    try {
        KeychainStore::storeToken("t");
        FAIL() << "expected a KeychainError";
    } catch (const KeychainError& e) {
        EXPECT_EQ(e.kind(), KeychainError::Kind::storeFailed);
        EXPECT_STREQ(e.what(), "Keychain store failed with status -34");
    }
    // Reads work again, so an empty result shows that the failed store left "t" neither in the
    // cache nor in the keychain.
    keychain->refuseWith = ks::success;
    EXPECT_EQ(KeychainStore::loadToken(), std::nullopt);
}

TEST_F(KeychainStoreTest, InvalidDataIsRefused) {
    EXPECT_THROW(KeychainStore::storeToken("\xff\xfe"), KeychainError);
    // Written straight into the map, past the check in storeToken. Bytes that are not UTF-8 read
    // back as no token, without an exception.
    keychain->items[{KeychainStore::accountTokenItem().service, "jwt"}] = "\xff";
    EXPECT_EQ(KeychainStore::loadToken(), std::nullopt);
}

TEST_F(KeychainStoreTest, ConcurrentFirstCallersAskTheKeychainOnce) {
    keychain->items[{KeychainStore::accountTokenItem().service, "jwt"}] = "tok";
    std::vector<std::thread> threads;
    // Sized up front, so each thread writes a slot of its own and the vector never reallocates
    // under them.
    std::vector<std::optional<std::string>> results(8);
    for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { results[i] = KeychainStore::loadToken(); });
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r, "tok");
    // Callers that all missed the cache together would bring this up to 8.
    EXPECT_EQ(keychain->copies, 1);
}

TEST_F(KeychainStoreTest, DeleteRemovesTheItem) {
    KeychainStore::storeData("x", {"svc", "acct"});
    EXPECT_EQ(KeychainStore::loadData({"svc", "acct"}), QByteArray("x"));
    KeychainStore::deleteData({"svc", "acct"});
    EXPECT_EQ(KeychainStore::loadData({"svc", "acct"}), std::nullopt);
}

// A keychain that takes every call and answers none until the test lets it.
class SilentKeychain : public KeychainBackend {
public:
    // The flag stays set, so calls made after the release pass straight through.
    void release() {
        std::lock_guard lock(m_lock);
        m_released = true;
        m_release.notify_all();
    }
    Copy copy(const KeychainItem&) override {
        hold();
        return {ks::success, QByteArray("late")};
    }
    std::int32_t update(const KeychainItem&, const QByteArray&) override { return hold(); }
    std::int32_t add(const KeychainItem&, const QByteArray&) override { return hold(); }
    std::int32_t remove(const KeychainItem&) override { return hold(); }

private:
    std::int32_t hold() {
        std::unique_lock lock(m_lock);
        // The predicate covers spurious wake-ups and a release that came before the wait began.
        m_release.wait(lock, [&] { return m_released; });
        return ks::success;
    }
    std::mutex m_lock;
    std::condition_variable m_release;
    bool m_released = false;
};

TEST(KeychainTimeLimit, AKeychainThatNeverAnswersIsUnavailable) {
    auto silent = std::make_shared<SilentKeychain>();
    KeychainStore::setCallTimeLimit(std::chrono::milliseconds(100));
    KeychainStore::setBackend(silent);
    KeychainStore::resetTokenCache();
    // A destructor does this so that the blocked call is released and the static state restored
    // even if an exception leaves the test.
    struct Restore {
        std::shared_ptr<SilentKeychain> silent;
        ~Restore() {
            silent->release();  // the keychain thread takes the next test's calls again
            KeychainStore::setBackend(nullptr);
            KeychainStore::resetTokenCache();
            KeychainStore::setCallTimeLimit(std::chrono::seconds(10));
        }
    } restore{silent};

    // The backend would answer "late" once released, so an empty result means that the call was
    // given up at the 100 ms limit.
    EXPECT_EQ(KeychainStore::loadData({"svc", "acct"}), std::nullopt);
    EXPECT_EQ(KeychainStore::loadToken(), std::nullopt);
    // A store that gets no answer keeps the token in memory, as a refusing keychain does.
    EXPECT_NO_THROW(KeychainStore::storeToken("memory-only"));
    EXPECT_EQ(KeychainStore::loadToken(), "memory-only");
    EXPECT_NO_THROW(KeychainStore::deleteData({"svc", "acct"}));
}

TEST(MachineIdentifier, HashOfUuidOrHostAndModel) {
    // With a hardware id, host name and model play no part.
    EXPECT_EQ(MachineIdentifier::machineID(std::string("ABC-123"), "host", std::string("m")),
              MachineIdentifier::machineID(std::string("ABC-123"), "other", std::nullopt));
    // Without a hardware id the hash covers host and model joined with no separator, and a missing
    // model counts as "unknown": "studio" gives "studiounknown". Passing that text as the hardware
    // id must yield the same hash.
    EXPECT_EQ(MachineIdentifier::machineID(std::nullopt, "studio", std::nullopt),
              MachineIdentifier::machineID(std::string("studiounknown"), "", std::nullopt));
    EXPECT_EQ(MachineIdentifier::machineID(std::nullopt, "studio", std::string("Mac14,2")),
              MachineIdentifier::machineID(std::string("studioMac14,2"), "", std::nullopt));
    // sha256("") is well known.
    EXPECT_EQ(MachineIdentifier::machineID(std::string(""), "", std::nullopt),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // Without arguments the result depends on the machine, so only its form can be checked: 64
    // lowercase hex digits, the same on each call.
    const std::string id = MachineIdentifier::machineID();
    EXPECT_EQ(id.size(), 64u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(id, MachineIdentifier::machineID());
}
