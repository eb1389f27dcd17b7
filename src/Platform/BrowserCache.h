#pragma once
// The in-memory index of the DAW's browser, reached through its transport (held
// weakly): four categories, each a map from the lower-cased item name to the item
// (the first item met under a name wins). Indexes are built from Live on demand or
// by the warm-up after a connection, and dropped by invalidate().
//
// Lives on the main thread; the slots are guarded by a mutex and copied out, so a
// lookup sees one index as it was when its matching began. Builds never fail: a
// failed command ends in a log line and an empty or partial index.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <QCoroTask>

#include "Support/Json.h"

namespace melko {

class AbletonTransport;

class BrowserCache {
public:
    // One entry of the browser.
    struct BrowserItem {
        std::string name;
        std::string uri;
        bool isLoadable = true;
        bool isFolder = false;
        bool operator==(const BrowserItem&) const = default;
    };

    // Items by key (the lower-cased name), in the order they were added; the first
    // item under a key stays.
    class Index {
    public:
        // False (and nothing changes) when the key is taken.
        bool insert(std::string key, BrowserItem item);
        const BrowserItem* find(std::string_view key) const;
        std::size_t size() const { return m_entries.size(); }
        bool empty() const { return m_entries.empty(); }
        const std::vector<std::pair<std::string, BrowserItem>>& entries() const { return m_entries; }

    private:
        std::vector<std::pair<std::string, BrowserItem>> m_entries;
        std::unordered_map<std::string, std::size_t> m_byKey;
    };
    using IndexPtr = std::shared_ptr<const Index>;

    // Raised by the lookups when the transport is gone.
    class CacheError : public std::runtime_error {
    public:
        static CacheError clientDeallocated();

    private:
        using std::runtime_error::runtime_error;
    };

    // The four categories, in the order the warm-up starts them.
    static const std::vector<std::string>& categoryNames();
    // Containers Live may report as not loadable, indexed among instruments anyway.
    static bool isContainerInstrumentName(std::string_view key);
    static const std::vector<std::string>& defaultPlayableInstrumentNames();
    static const std::vector<std::string>& excludedDefaultInstrumentTerms();

    // Holds `client` weakly; every slot starts absent.
    explicit BrowserCache(AbletonTransport* client);

    // Makes every slot absent, so that the next lookup rebuilds it from Live.
    void invalidate();
    // Rebuilds all four indexes concurrently, storing each as it completes; never throws.
    QCoro::Task<void> warmAllCaches();

    // The slot of a category: null while absent (also for an unknown name).
    IndexPtr cache(std::string_view category) const;
    // Stores an index into the slot of that category; other names are ignored.
    void setCache(std::string_view category, IndexPtr cache);

    // Builds one category's index from Live without storing it: the batch command,
    // else a walk of the category's folders. Never throws.
    QCoro::Task<Index> buildCache(std::string category);
    // Adds what lies at one browser path, and through folders below it, to `index`.
    QCoro::Task<void> buildCacheRecursive(std::string path, Index& index, int depth);

    // The best match of `name` in one category (building it when absent), or none.
    QCoro::Task<std::optional<BrowserItem>> getAudioEffect(std::string name);
    QCoro::Task<std::optional<BrowserItem>> getInstrument(std::string name);
    QCoro::Task<std::optional<BrowserItem>> getMidiEffect(std::string name);
    QCoro::Task<std::optional<BrowserItem>> getPlugin(std::string name);

    // Every item whose key holds the query (or, for two words or more, each word),
    // category by category in the fixed order, or only `category`; stops once
    // `limit` items are listed (a limit of 0 or less gives at most one).
    QCoro::Task<std::vector<BrowserItem>> search(std::string query, std::optional<std::string> category,
                                                 std::int64_t limit);
    // Playable instruments for a bare MIDI track, best first, at most `limit`.
    QCoro::Task<std::vector<BrowserItem>> getDefaultPlayableInstrumentCandidates(int limit);

    // Exact key, else shortest key with the name as prefix, else shortest key that
    // contains it, else (two words or more) shortest key that contains every word.
    static std::optional<BrowserItem> fuzzyMatch(std::string_view name, const Index& index);
    // The search's pass over one index: appends the matching items; false once
    // `found` holds `limit` items or more.
    static bool searchIndex(const Index& index, std::string_view loweredQuery, const std::vector<std::string>& words,
                            std::int64_t limit, std::vector<BrowserItem>& found);
    static std::vector<BrowserItem> defaultPlayableInstrumentCandidates(const Index& instruments, const Index& plugins,
                                                                        std::size_t limit);

    // Unicode lower case; ASCII text takes a fast path.
    static std::string lowercased(std::string_view text);
    // The lower-cased query split at white space and "-", empty pieces dropped.
    static std::vector<std::string> queryWords(std::string_view loweredQuery);
    // Adds the items of one batch reply (get_category_all_items) to `index`;
    // false when the reply has no "items" array of objects.
    static bool indexBatchReply(const std::string& category, const Json& reply, Index& index);

    // The transport, or null once it is gone.
    AbletonTransport* client() const;

    // How often the cache was invalidated and warmed (diagnostics).
    std::uint64_t invalidationCount() const;
    std::uint64_t warmCount() const;

private:
    QCoro::Task<std::optional<BrowserItem>> lookup(std::string name, std::string category, const char* label);
    QCoro::Task<IndexPtr> ensure(std::string category);

    AbletonTransport* m_client;
    std::weak_ptr<void> m_clientLifetime;
    mutable std::mutex m_mutex;
    IndexPtr* slot(std::string_view category);
    const IndexPtr* slot(std::string_view category) const;

    IndexPtr m_audioEffects, m_instruments, m_midiEffects, m_plugins;
    std::uint64_t m_invalidations = 0;
    std::uint64_t m_warms = 0;
};

}  // namespace melko
