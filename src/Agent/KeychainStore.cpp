#include "Agent/KeychainStore.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <qt6keychain/keychain.h>

#include "Support/Log.h"
#include "Support/Utf8.h"

namespace melko {

namespace {

std::mutex g_backendLock;
std::shared_ptr<KeychainBackend> g_backend;

std::shared_ptr<KeychainBackend> backend() {
    std::lock_guard lock(g_backendLock);
    if (!g_backend) g_backend = makeSystemKeychainBackend();
    return g_backend;
}

std::mutex cacheLock;
std::mutex tokenLoadLock;
bool tokenCacheLoaded = false;
std::optional<std::string> cachedToken;
// Counts resets: a load begun before one must not fill the cache after it.
std::uint64_t tokenCacheGeneration = 0;

bool needsInteraction(std::int32_t status) {
    return status == keychain_status::interactionNotAllowed || status == keychain_status::userCanceled ||
           status == keychain_status::authFailed;
}

std::atomic<std::int64_t> g_callLimitMs{10000};

// What the log calls the store: the Keychain on macOS; here the keyring that the
// Secret Service keeps, out of reach when there is none, it stays locked or refuses.
#ifdef Q_OS_MACOS
constexpr const char* kNoAnswerLine = "The keychain did not answer within %lld ms; treating it as unavailable";
constexpr const char* kUnavailableLine = "Keychain unavailable: %s";
constexpr const char* kUnreadableLine = "[Melko] Keychain item %s needs user interaction; treating it as unavailable";
constexpr const char* kUnwritableLine = "[Melko] Keychain item %s needs user interaction; keeping token in memory only";
#else
constexpr const char* kNoAnswerLine = "The keyring did not answer within %lld ms; treating it as unavailable";
constexpr const char* kUnavailableLine = "Keyring unavailable: %s";
constexpr const char* kUnreadableLine = "[Melko] Keyring item %s is out of reach; treating it as unavailable";
constexpr const char* kUnwritableLine = "[Melko] Keyring item %s is out of reach; keeping token in memory only";
#endif

// qtkeychain keeps one job queue whose bookkeeping lives on the thread that first
// used it, and the Secret Service answers on the caller's GLib context: jobs sent
// from pool threads race that queue and stall whenever its thread is busy (a quit
// waiting for the pool never finishes them). Every call runs on this one thread,
// and its caller waits for the answer no longer than the call limit.
class KeychainThread {
public:
    // Runs `work` on the keychain thread; `unavailable` when it has not answered
    // within the limit, and at once when there is no application object (none yet,
    // or one going away: its threads answer no more) or it has gone.
    template <class T>
    static T run(std::function<T()> work, T unavailable) {
        if (KeychainThread* existing = s_instance.load(); existing && QThread::currentThread() == &existing->m_thread)
            return work();
        if (!QCoreApplication::instance() || QCoreApplication::closingDown()) return unavailable;
        return shared().call<T>(std::move(work), std::move(unavailable));
    }

private:
    KeychainThread() {
        m_thread.setObjectName(QStringLiteral("Keychain"));
        m_receiver = new QObject;
        m_receiver->moveToThread(&m_thread);
        m_thread.start();
        // Runs as the application object goes, before it waits for the pool's threads.
        qAddPostRoutine([] { shared().close(); });
    }

    static KeychainThread& shared() {
        static KeychainThread* instance = [] {
            auto* created = new KeychainThread;  // outlives static teardown
            s_instance.store(created);
            return created;
        }();
        return *instance;
    }

    template <class T>
    T call(std::function<T()> work, T unavailable) {
        auto answer = std::make_shared<std::optional<T>>();
        {
            std::lock_guard lock(m_lock);
            if (m_closed) return unavailable;
        }
        const bool posted = QMetaObject::invokeMethod(
            m_receiver,
            [this, work = std::move(work), answer] {
                T value = work();
                std::lock_guard lock(m_lock);
                *answer = std::move(value);
                m_answered.notify_all();
            },
            Qt::QueuedConnection);
        if (!posted) return unavailable;
        std::unique_lock lock(m_lock);
        const auto limit = KeychainStore::callTimeLimit();
        if (!m_answered.wait_for(lock, limit, [&] { return answer->has_value() || m_closed; })) {
            qCWarning(lcKeychain, kNoAnswerLine, static_cast<long long>(limit.count()));
            return unavailable;
        }
        return answer->has_value() ? std::move(**answer) : unavailable;
    }

    void close() {
        {
            std::lock_guard lock(m_lock);
            m_closed = true;
            m_answered.notify_all();
        }
        m_thread.quit();  // also ends a job's own wait
        m_thread.wait(3000);
    }

    static inline std::atomic<KeychainThread*> s_instance{nullptr};
    QThread m_thread;
    QObject* m_receiver = nullptr;
    std::mutex m_lock;
    std::condition_variable m_answered;
    bool m_closed = false;
};

// Each call ends within the call limit, so a keyring that wants to prompt or does
// not answer reads as "needs interaction". A job outlives a call that gave up on it:
// the keyring still holds its address and answers into it when it answers at all.
class QtKeychainBackend final : public KeychainBackend {
public:
    Copy copy(const KeychainItem& item) override {
        return KeychainThread::run<Copy>([item] { return copyHere(item); },
                                         {keychain_status::interactionNotAllowed, std::nullopt});
    }

    std::int32_t update(const KeychainItem& item, const QByteArray& data) override {
        return onKeychainThread([item, data] {
            const auto existing = copyHere(item);
            if (existing.status != keychain_status::success) return existing.status;
            return write(item, data);
        });
    }

    std::int32_t add(const KeychainItem& item, const QByteArray& data) override {
        return onKeychainThread([item, data] { return write(item, data); });
    }

    std::int32_t remove(const KeychainItem& item) override {
        return onKeychainThread(
            [item] { return run(prepared(new QKeychain::DeletePasswordJob(service(item)), item)).status; });
    }

private:
    static std::int32_t onKeychainThread(std::function<std::int32_t()> work) {
        return KeychainThread::run<std::int32_t>(std::move(work), keychain_status::interactionNotAllowed);
    }

    static QString service(const KeychainItem& item) { return QString::fromStdString(item.service); }

    template <class Job>
    static Job* prepared(Job* job, const KeychainItem& item) {
        job->setAutoDelete(true);  // once finished, however late
        job->setInsecureFallback(false);
        job->setKey(QString::fromStdString(item.account));
        return job;
    }

    static Copy copyHere(const KeychainItem& item) {
        return run(prepared(new QKeychain::ReadPasswordJob(service(item)), item));
    }

    static std::int32_t write(const KeychainItem& item, const QByteArray& data) {
        auto* job = prepared(new QKeychain::WritePasswordJob(service(item)), item);
        job->setBinaryData(data);
        return run(job).status;
    }

    // Starts `job` and waits for it up to the call limit. The answer is copied out as
    // it finishes; a job given up on deletes itself once its late answer comes.
    static Copy run(QKeychain::Job* job) {
        struct Outcome {
            bool done = false;
            QKeychain::Error error = QKeychain::NoError;
            QString errorString;
            QByteArray data;
        };
        auto outcome = std::make_shared<Outcome>();
        QEventLoop loop;
        QObject::connect(job, &QKeychain::Job::finished, &loop, [outcome, &loop](QKeychain::Job* finished) {
            outcome->done = true;
            outcome->error = finished->error();
            outcome->errorString = finished->errorString();
            if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(finished)) outcome->data = read->binaryData();
            loop.quit();
        });
        QTimer::singleShot(KeychainStore::callTimeLimit(), &loop, &QEventLoop::quit);
        job->start();
        if (!outcome->done) loop.exec();
        if (!outcome->done) return {keychain_status::interactionNotAllowed, std::nullopt};
        Copy result;
        result.status = status(outcome->error, outcome->errorString);
        if (result.status == keychain_status::success) result.data = std::move(outcome->data);
        return result;
    }

    static std::int32_t status(QKeychain::Error error, const QString& errorString) {
        switch (error) {
        case QKeychain::NoError: return keychain_status::success;
        case QKeychain::EntryNotFound: return keychain_status::itemNotFound;
        case QKeychain::AccessDeniedByUser: return keychain_status::userCanceled;
        case QKeychain::AccessDenied: return keychain_status::authFailed;
        case QKeychain::NoBackendAvailable: return keychain_status::interactionNotAllowed;
        case QKeychain::OtherError:
            // A keyring that is missing, locked or unreachable: unavailable, not fatal.
            qCWarning(lcKeychain, kUnavailableLine, qUtf8Printable(errorString));
            return keychain_status::interactionNotAllowed;
        default: return keychain_status::notAvailable;
        }
    }
};

}  // namespace

std::shared_ptr<KeychainBackend> makeSystemKeychainBackend() {
    return std::make_shared<QtKeychainBackend>();
}

KeychainError KeychainError::storeFailed(std::int32_t status) {
    return KeychainError(Kind::storeFailed, status, "Keychain store failed with status " + std::to_string(status));
}

KeychainError KeychainError::invalidData() {
    return KeychainError(Kind::invalidData, 0, "Failed to encode data for keychain storage");
}

const KeychainItem& KeychainStore::accountTokenItem() {
    static const KeychainItem item{"app.melko.account", "jwt"};
    return item;
}

std::optional<QByteArray> KeychainStore::loadData(const KeychainItem& item) {
    const auto copy =
        KeychainThread::run<KeychainBackend::Copy>([keychain = backend(), item] { return keychain->copy(item); },
                                                   {keychain_status::interactionNotAllowed, std::nullopt});
    if (copy.status == keychain_status::success && copy.data) return copy.data;
    if (needsInteraction(copy.status)) {
        qCWarning(lcKeychain, kUnreadableLine, item.service.c_str());
    }
    return std::nullopt;
}

void KeychainStore::storeData(const QByteArray& data, const KeychainItem& item) {
    const auto status = KeychainThread::run<std::int32_t>(
        [keychain = backend(), item, data] {
            const auto updated = keychain->update(item, data);
            return updated == keychain_status::itemNotFound ? keychain->add(item, data) : updated;
        },
        keychain_status::interactionNotAllowed);
    if (status == keychain_status::success) return;
    if (needsInteraction(status)) {
        qCWarning(lcKeychain, kUnwritableLine, item.service.c_str());
        return;
    }
    throw KeychainError::storeFailed(status);
}

void KeychainStore::deleteData(const KeychainItem& item) {
    KeychainThread::run<std::int32_t>([keychain = backend(), item] { return keychain->remove(item); },
                                      keychain_status::interactionNotAllowed);
}

std::optional<std::string> KeychainStore::loadToken() {
    {
        std::lock_guard lock(cacheLock);
        if (tokenCacheLoaded) return cachedToken;
    }
    std::lock_guard loading(tokenLoadLock);
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(cacheLock);
        if (tokenCacheLoaded) return cachedToken;
        generation = tokenCacheGeneration;
    }
    std::optional<std::string> token;
    if (auto data = loadData(accountTokenItem()); data && isValidUtf8(data->toStdString())) token = data->toStdString();
    std::lock_guard lock(cacheLock);
    if (generation == tokenCacheGeneration) {
        cachedToken = token;
        tokenCacheLoaded = true;
    }
    return token;
}

void KeychainStore::storeToken(const std::string& token) {
    const QByteArray bytes = QByteArray::fromStdString(token);
    if (!isValidUtf8(token)) throw KeychainError::invalidData();
    storeData(bytes, accountTokenItem());
    std::lock_guard lock(cacheLock);
    cachedToken = token;
    tokenCacheLoaded = true;
}

void KeychainStore::setBackend(std::shared_ptr<KeychainBackend> replacement) {
    std::lock_guard lock(g_backendLock);
    g_backend = std::move(replacement);
}

QThreadPool& KeychainStore::waitingPool() {
    static QThreadPool* pool = [] {
        auto* created = new QThreadPool;  // outlives static teardown, as the keychain thread does
        created->setMaxThreadCount(4);
        return created;
    }();
    return *pool;
}

std::chrono::milliseconds KeychainStore::callTimeLimit() {
    return std::chrono::milliseconds(g_callLimitMs.load());
}

void KeychainStore::setCallTimeLimit(std::chrono::milliseconds limit) {
    g_callLimitMs.store(limit.count());
}

void KeychainStore::resetTokenCache() {
    std::lock_guard lock(cacheLock);
    tokenCacheLoaded = false;
    cachedToken.reset();
    ++tokenCacheGeneration;
}

}  // namespace melko
