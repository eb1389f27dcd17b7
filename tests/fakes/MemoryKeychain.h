#pragma once
// An in-memory keychain for KeychainStore::setBackend(): holds items, counts the
// reads, and can answer slowly or hold every read until the test releases it (the
// read runs off the main thread).

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "Agent/KeychainStore.h"
#include "fakes/HoldGate.h"

namespace melko::test {

class MemoryKeychain : public KeychainBackend {
public:
    std::atomic<int> copies{0};
    std::atomic<long long> delayMs{0};
    // Reads past the hold, not yet answered.
    std::atomic<int> answering{0};

    void setToken(const std::string& token) {
        std::lock_guard lock(m_lock);
        m_items[key(KeychainStore::accountTokenItem())] = QByteArray::fromStdString(token);
    }

    bool empty() {
        std::lock_guard lock(m_lock);
        return m_items.empty();
    }

    // Reads wait from now until release(), at most 60 s.
    void hold() { m_gate.hold(); }
    void release() { m_gate.release(); }

    Copy copy(const KeychainItem& item) override {
        ++copies;
        if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs.load()));
        m_gate.pass();
        ++answering;
        struct Answered {
            std::atomic<int>& count;
            ~Answered() { --count; }
        } answered{answering};
        std::lock_guard lock(m_lock);
        auto it = m_items.find(key(item));
        if (it == m_items.end()) return {keychain_status::itemNotFound, std::nullopt};
        return {keychain_status::success, it->second};
    }
    std::int32_t update(const KeychainItem& item, const QByteArray& data) override {
        std::lock_guard lock(m_lock);
        auto it = m_items.find(key(item));
        if (it == m_items.end()) return keychain_status::itemNotFound;
        it->second = data;
        return keychain_status::success;
    }
    std::int32_t add(const KeychainItem& item, const QByteArray& data) override {
        std::lock_guard lock(m_lock);
        m_items[key(item)] = data;
        return keychain_status::success;
    }
    std::int32_t remove(const KeychainItem& item) override {
        std::lock_guard lock(m_lock);
        m_items.erase(key(item));
        return keychain_status::success;
    }

private:
    static std::pair<std::string, std::string> key(const KeychainItem& item) { return {item.service, item.account}; }
    std::mutex m_lock;
    std::map<std::pair<std::string, std::string>, QByteArray> m_items;
    HoldGate m_gate{std::chrono::seconds(60)};
};

}  // namespace melko::test
