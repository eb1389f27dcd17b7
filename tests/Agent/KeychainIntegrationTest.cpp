// Stores, reads and deletes an item through the real Secret Service that
// scripts/test starts (a private D-Bus session with gnome-keyring).

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Agent/KeychainStore.h"

using namespace melko;

TEST(SystemKeychain, StoreReadDelete) {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no D-Bus session";
    auto keychain = makeSystemKeychainBackend();
    const KeychainItem item{"app.melko.test", "integration"};
    keychain->remove(item);

    if (keychain->copy(item).status == keychain_status::interactionNotAllowed) GTEST_SKIP() << "no Secret Service here";
    // A keyring that is locked (no unlocked session) cannot be exercised here.
    if (keychain->add(item, "probe") != keychain_status::success) GTEST_SKIP() << "the keyring is locked";
    keychain->remove(item);
    EXPECT_EQ(keychain->copy(item).status, keychain_status::itemNotFound);
    EXPECT_EQ(keychain->update(item, "x"), keychain_status::itemNotFound);

    KeychainStore::setBackend(keychain);
    KeychainStore::storeData("s3cret", item);
    EXPECT_EQ(KeychainStore::loadData(item), QByteArray("s3cret"));
    KeychainStore::storeData("changed", item);
    EXPECT_EQ(KeychainStore::loadData(item), QByteArray("changed"));
    KeychainStore::deleteData(item);
    EXPECT_EQ(KeychainStore::loadData(item), std::nullopt);
    KeychainStore::setBackend(nullptr);
}

TEST(SystemKeychain, CallersOnManyThreadsWhileTheMainThreadWaits) {
    // The quit sequence blocks the main thread while pool threads still read keys:
    // their jobs must neither wait for the main thread nor race each other.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no D-Bus session";
    auto keychain = makeSystemKeychainBackend();
    const KeychainItem item{"app.melko.test", "threads"};
    if (keychain->add(item, "shared") != keychain_status::success) GTEST_SKIP() << "no unlocked Secret Service here";

    std::vector<KeychainBackend::Copy> copies(6);
    std::vector<std::thread> readers;
    for (auto& copy : copies) readers.emplace_back([&keychain, &item, &copy] { copy = keychain->copy(item); });
    for (auto& reader : readers) reader.join();  // no events run here meanwhile
    for (const auto& copy : copies) {
        EXPECT_EQ(copy.status, keychain_status::success);
        EXPECT_EQ(copy.data, QByteArray("shared"));
    }
    EXPECT_EQ(keychain->remove(item), keychain_status::success);
}

TEST(SystemKeychain, NoSecretServiceMeansUnavailableNeverACrash) {
    // A bus address that leads nowhere: the item reads as unavailable and a store
    // keeps the token in memory only.
    const QByteArray saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    auto keychain = makeSystemKeychainBackend();
    KeychainStore::setBackend(keychain);
    KeychainStore::resetTokenCache();
    EXPECT_EQ(KeychainStore::loadData({"app.melko.test", "none"}), std::nullopt);
    EXPECT_NO_THROW(KeychainStore::storeToken("memory-only"));
    EXPECT_EQ(KeychainStore::loadToken(), "memory-only");
    KeychainStore::setBackend(nullptr);
    KeychainStore::resetTokenCache();
    if (saved.isEmpty()) qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    else qputenv("DBUS_SESSION_BUS_ADDRESS", saved);
}
