/*
 * Keeps one searchable index of Live's browser items per category and answers name lookups, free
 * searches and a list of default instruments from it. An index is built on first need or by
 * warmAllCaches(), by one batch command or, if that fails, by walking the folders. It is then
 * published whole as a shared pointer to const. The mutex guards the slots and counters and is
 * held only for short accesses, not while a command is awaited. Transport access goes through
 * client(), which gives null once the transport's lifetime has ended.
 */
#include "Platform/BrowserCache.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <unordered_set>

#include <QCollator>
#include <QString>

#include "Platform/AbletonTransport.h"
#include "Support/ErrorText.h"
#include "Support/Json.h"
#include "Support/Log.h"
#include "Support/Utf8.h"

namespace melko {

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// ----- Index -----

bool BrowserCache::Index::insert(std::string key, BrowserItem item) {
    // The map stores the position the entry is about to take: with two entries present, the new
    // key maps to 2. Positions stay right when the vector grows, which pointers would not. On a
    // duplicate key the first item stays and the new one is dropped.
    auto [it, inserted] = m_byKey.try_emplace(key, m_entries.size());
    if (!inserted) return false;
    m_entries.emplace_back(std::move(key), std::move(item));
    return true;
}

const BrowserCache::BrowserItem* BrowserCache::Index::find(std::string_view key) const {
    // The result points into the entry vector, so a later insert may invalidate it; fuzzyMatch()
    // copies the item out.
    auto it = m_byKey.find(std::string(key));
    return it == m_byKey.end() ? nullptr : &m_entries[it->second].second;
}

// ----- tables -----

BrowserCache::CacheError BrowserCache::CacheError::clientDeallocated() {
    return CacheError("Browser cache client was deallocated");
}

const std::vector<std::string>& BrowserCache::categoryNames() {
    // Each name is both the category sent to Live and a key for slot(). A name added here without
    // a slot would be built and then dropped by setCache().
    static const std::vector<std::string> names = {"instruments", "audio_effects", "midi_effects", "plugins"};
    return names;
}

// The comparison is exact, so the key must already be lower-cased, as the index keys are.
bool BrowserCache::isContainerInstrumentName(std::string_view key) {
    return key == "drum rack" || key == "instrument rack" || key == "simpler" || key == "sampler";
}

const std::vector<std::string>& BrowserCache::defaultPlayableInstrumentNames() {
    // The order matters: these names are tried from first to last and their matches lead the
    // candidate list.
    static const std::vector<std::string> names = {"Drift",    "Meld",      "Operator", "Analog",
                                                   "Electric", "Collision", "Tension",  "Wavetable"};
    return names;
}

const std::vector<std::string>& BrowserCache::excludedDefaultInstrumentTerms() {
    // These are matched as substrings of the lower-cased item name, so "sampler" also excludes any
    // longer name that contains it.
    static const std::vector<std::string> terms = {"drum rack", "instrument rack", "simpler", "sampler",
                                                   "external instrument"};
    return terms;
}

// ----- text -----

std::string BrowserCache::lowercased(std::string_view text) {
    return lowercasedUtf8(text);
}

// Splits the query at blanks and hyphens, with runs of them giving no empty words: "eq-eight  pro"
// gives "eq", "eight" and "pro".
std::vector<std::string> BrowserCache::queryWords(std::string_view loweredQuery) {
    // The ASCII blanks and the usual Unicode spaces (no-break, en/em and ideographic).
    static const std::vector<std::string_view> separators = {
        " ", "\t", "\n", "\r", "\v", "\f", "-", "\xC2\xA0", "\xE2\x80\x82", "\xE2\x80\x83", "\xE3\x80\x80"};
    std::vector<std::string> words;
    std::string current;
    std::size_t i = 0;
    while (i < loweredQuery.size()) {
        std::size_t matched = 0;
        // Separators are compared as byte sequences because some take two or three bytes in UTF-8.
        // The index then moves on by the whole separator, so no stray byte of it ends up in a
        // word.
        for (std::string_view s : separators) {
            if (loweredQuery.substr(i, s.size()) == s) {
                matched = s.size();
                break;
            }
        }
        if (matched) {
            if (!current.empty()) words.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is cleared before the next word
            // is collected.
            current.clear();
            i += matched;
        } else {
            current.push_back(loweredQuery[i++]);
        }
    }
    if (!current.empty()) words.push_back(std::move(current));
    return words;
}

// ----- slots -----

BrowserCache::BrowserCache(AbletonTransport* client)
    : m_client(client), m_clientLifetime(client ? client->lifetime() : std::weak_ptr<void>{}) {}

// The raw pointer is given out only while the transport's lifetime token lives. A cache made with
// a null client has an empty token, which counts as expired. Callers that send a command ask again
// right before sending, since the transport may have gone while a coroutine was suspended.
AbletonTransport* BrowserCache::client() const {
    return m_clientLifetime.expired() ? nullptr : m_client;
}

// Takes no lock itself: the caller must hold m_mutex for as long as it uses the returned pointer,
// as cache() and setCache() do. An unknown category gives null.
BrowserCache::IndexPtr* BrowserCache::slot(std::string_view category) {
    if (category == "audio_effects") return &m_audioEffects;
    if (category == "instruments") return &m_instruments;
    if (category == "midi_effects") return &m_midiEffects;
    if (category == "plugins") return &m_plugins;
    return nullptr;
}

const BrowserCache::IndexPtr* BrowserCache::slot(std::string_view category) const {
    return const_cast<BrowserCache*>(this)->slot(category);
}

// Copies the shared pointer under the lock, so a reader keeps its index alive even if invalidate()
// or a new build replaces the slot meanwhile. Null means not built or an unknown category, while a
// built but empty index is not null.
BrowserCache::IndexPtr BrowserCache::cache(std::string_view category) const {
    std::lock_guard lock(m_mutex);
    const IndexPtr* s = slot(category);
    return s ? *s : nullptr;
}

void BrowserCache::setCache(std::string_view category, IndexPtr cache) {
    std::lock_guard lock(m_mutex);
    if (IndexPtr* s = slot(category)) *s = std::move(cache);
}

void BrowserCache::invalidate() {
    qCDebug(lcBrowserCache, "Invalidating browser cache");
    std::lock_guard lock(m_mutex);
    // The count changes under the same lock that empties the slots, so no reader of either sees
    // the work half done.
    ++m_invalidations;
    m_audioEffects.reset();
    m_instruments.reset();
    m_midiEffects.reset();
    m_plugins.reset();
}

std::uint64_t BrowserCache::invalidationCount() const {
    std::lock_guard lock(m_mutex);
    return m_invalidations;
}

std::uint64_t BrowserCache::warmCount() const {
    std::lock_guard lock(m_mutex);
    return m_warms;
}

// ----- building -----

bool BrowserCache::indexBatchReply(const std::string& category, const Json& reply, Index& index) {
    const Json* items = jsonObjectArray(reply, "items");
    if (!items) return false;
    const bool instruments = category == "instruments";
    for (const Json& item : *items) {
        const std::string* name = jsonStringField(item, "name");
        const std::string* uri = jsonStringField(item, "uri");
        if (!name || !uri) continue;
        const bool loadable = jsonIsTrue(item, "is_loadable");
        std::string key = lowercased(*name);
        // Entries that cannot be loaded are left out, except the container instruments: a
        // non-loadable "Drum Rack" is kept under "instruments" but dropped under "plugins".
        if (!loadable && !(instruments && isContainerInstrumentName(key))) continue;
        index.insert(std::move(key), {*name, *uri, loadable, !loadable});
    }
    return true;
}

// The category is taken by value because the coroutine's frame must own it across suspensions; a
// reference to a caller's temporary could dangle.
QCoro::Task<BrowserCache::Index> BrowserCache::buildCache(std::string category) {
    Index index;
    std::optional<Json> reply;
    std::exception_ptr failure;
    try {
        AbletonTransport* transport = client();
        if (!transport) throw CacheError::clientDeallocated();
        Json params = Json::object();
        params["category"] = category;
        reply = co_await transport->sendCommand("get_category_all_items", std::move(params));
    } catch (...) {
        // co_await is not allowed inside a catch block, so the exception is kept and the fallback
        // runs after it.
        failure = std::current_exception();
    }
    if (failure) {
        qCInfo(lcBrowserCache, "Batch API unavailable for %s, falling back to recursive: %s", category.c_str(),
               errorText(failure).c_str());
    } else if (indexBatchReply(category, *reply, index)) {
        qCInfo(lcBrowserCache, "Batch cache built for %s: %ld items", category.c_str(),
               static_cast<long>(index.size()));
        co_return index;
    }
    // Reached after a failed command or a reply without items; in both cases the index is still
    // empty. The walk fills it by reference, which holds because this frame stays suspended until
    // the walk ends.
    co_await buildCacheRecursive(category, index, 0);
    co_return index;
}

// Walks the browser tree depth first and adds what it finds to the index. A failure ends only the
// branch it happens in, so what other branches gathered is kept. The category is at depth 0 and
// the last level asked for is depth 4, such as "instruments/a/b/c/d".
QCoro::Task<void> BrowserCache::buildCacheRecursive(std::string path, Index& index, int depth) {
    if (depth >= 5) {
        qCDebug(lcBrowserCache, "Max depth reached at path: %s", path.c_str());
        co_return;
    }
    Json reply;
    try {
        AbletonTransport* transport = client();
        if (!transport) throw CacheError::clientDeallocated();
        Json params = Json::object();
        params["path"] = path;
        params["max_items"] = 200;
        reply = co_await transport->sendCommand("get_browser_items_at_path", std::move(params));
    } catch (...) {
        qCCritical(lcBrowserCache, "Failed to get items at %s: %s", path.c_str(),
                   errorText(std::current_exception()).c_str());
        co_return;
    }

    // An error may arrive inside a successful reply, apart from the exceptions handled above.
    // Texts for an empty or absent path are logged quietly, "Too many items" leads to the folder
    // listing, and others end this branch.
    if (const std::string* error = reply.is_object() ? jsonStringField(reply, "error") : nullptr) {
        const std::string text = *error;
        for (const char* quiet : {"not found", "No items", "empty"}) {
            if (text.find(quiet) != std::string::npos) {
                qCDebug(lcBrowserCache, "Category empty or not found: %s", path.c_str());
                co_return;
            }
        }
        if (text.find("Too many items") == std::string::npos) {
            qCCritical(lcBrowserCache, "Browser error at %s: %s", path.c_str(), text.c_str());
            co_return;
        }
        qCInfo(lcBrowserCache, "Too many items at %s, enumerating folders...", path.c_str());
        Json folders;
        try {
            AbletonTransport* transport = client();
            if (!transport) throw CacheError::clientDeallocated();
            Json params = Json::object();
            // Asks for the same path again, but only for its folders and with a higher limit. Each
            // folder is then visited on its own, where the limit of 200 applies to its content
            // alone.
            params["path"] = path;
            params["folders_only"] = true;
            params["max_items"] = 500;
            folders = co_await transport->sendCommand("get_browser_items_at_path", std::move(params));
        } catch (...) {
            qCCritical(lcBrowserCache, "Failed to enumerate folders at %s: %s", path.c_str(),
                       errorText(std::current_exception()).c_str());
            co_return;
        }
        const Json* listed = jsonObjectArray(folders, "items");
        if (!listed) co_return;
        for (const Json& folder : *listed) {
            const std::string* name = jsonStringField(folder, "name");
            if (!name) continue;
            // Awaited one after the other, so this walk has a single request under way. The name
            // pointer stays valid meanwhile because the folder listing lives in this suspended
            // frame.
            co_await buildCacheRecursive(path + "/" + *name, index, depth + 1);
        }
        co_return;
    }

    const Json* items = jsonObjectArray(reply, "items");
    if (!items) {
        qCDebug(lcBrowserCache, "No items array at %s", path.c_str());
        co_return;
    }
    // The path begins with the category's name at any depth, so its start tells which category is
    // being walked.
    const bool instruments = path.starts_with("instruments");
    for (const Json& item : *items) {
        const std::string* name = jsonStringField(item, "name");
        const std::string* uri = jsonStringField(item, "uri");
        if (!name || !uri) continue;
        const bool loadable = jsonIsTrue(item, "is_loadable");
        const bool folder = jsonIsTrue(item, "is_folder");
        std::string key = lowercased(*name);
        // A loadable folder is both indexed and descended into. It is inserted before its
        // children, so if a child has the same lower-cased name, the folder's entry stays.
        if (loadable || (instruments && isContainerInstrumentName(key)))
            index.insert(std::move(key), {*name, *uri, loadable, folder || !loadable});
        if (folder) co_await buildCacheRecursive(path + "/" + *name, index, depth + 1);
    }
}

QCoro::Task<void> BrowserCache::warmAllCaches() {
    if (!client()) {
        qCCritical(lcBrowserCache, "Cannot warm caches: client deallocated");
        co_return;
    }
    {
        // The inner scope releases the lock before the first co_await; holding it across a
        // suspension would block other users of the cache, including the setCache() calls of these
        // builds.
        std::lock_guard lock(m_mutex);
        ++m_warms;
    }
    const auto start = std::chrono::steady_clock::now();
    qCInfo(lcBrowserCache, "Warming all browser caches...");
    // Tasks start at once, so the four builds are in flight together.
    auto warmOne = [](BrowserCache* cache, std::string category) -> QCoro::Task<void> {
        // The cache comes in as a parameter, not a capture: a coroutine copies its parameters into
        // its frame, while captures stay in the lambda object.
        Index built = co_await cache->buildCache(category);
        // The slot is filled only once the index is complete, and each category does so by itself
        // without waiting for the other three.
        cache->setCache(category, std::make_shared<const Index>(std::move(built)));
    };
    std::vector<QCoro::Task<void>> children;
    for (const std::string& category : categoryNames()) children.push_back(warmOne(this, category));
    for (QCoro::Task<void>& child : children) co_await child;
    qCInfo(lcBrowserCache, "All browser caches warmed in %.2fs", secondsSince(start));
}

// ----- lookups -----

QCoro::Task<BrowserCache::IndexPtr> BrowserCache::ensure(std::string category) {
    // A built index without entries is still a non-null pointer, so an empty category is not asked
    // for again at each lookup.
    IndexPtr current = cache(category);
    if (current) co_return current;
    Index built = co_await buildCache(category);
    auto stored = std::make_shared<const Index>(std::move(built));
    setCache(category, stored);
    // Returns the index built here instead of reading the slot again, so the caller gets a
    // non-null one even if invalidate() has just emptied the slot.
    co_return stored;
}

QCoro::Task<std::optional<BrowserCache::BrowserItem>> BrowserCache::lookup(std::string name, std::string category,
                                                                           const char* label) {
    // Without a transport this throws even when the index is already built, unlike
    // warmAllCaches(), which logs and returns.
    if (!client()) throw CacheError::clientDeallocated();
    IndexPtr index = cache(category);
    if (!index) {
        qCInfo(lcBrowserCache, "Building %s cache...", category.c_str());
        const auto start = std::chrono::steady_clock::now();
        index = co_await ensure(category);
        qCInfo(lcBrowserCache, "%s cache built: %ld items in %.2fs", label, static_cast<long>(index->size()),
               secondsSince(start));
    }
    co_return fuzzyMatch(name, *index);
}

QCoro::Task<std::optional<BrowserCache::BrowserItem>> BrowserCache::getAudioEffect(std::string name) {
    return lookup(std::move(name), "audio_effects", "Audio effects");
}

QCoro::Task<std::optional<BrowserCache::BrowserItem>> BrowserCache::getInstrument(std::string name) {
    return lookup(std::move(name), "instruments", "Instruments");
}

QCoro::Task<std::optional<BrowserCache::BrowserItem>> BrowserCache::getMidiEffect(std::string name) {
    return lookup(std::move(name), "midi_effects", "MIDI effects");
}

QCoro::Task<std::optional<BrowserCache::BrowserItem>> BrowserCache::getPlugin(std::string name) {
    return lookup(std::move(name), "plugins", "Plugins");
}

namespace {

// Tells whether a key holds every word of a query. Longest word first, each with a
// Boyer-Moore-Horspool searcher built once per query: a long word skips furthest
// through a key and turns most keys away at the first test.
class Words {
public:
    // The searchers keep iterators into the given strings, which is why pointers are sorted here
    // and not copies. The vector passed in must outlive this object and stay unchanged, as the
    // callers' const word lists do.
    explicit Words(const std::vector<std::string>& words) {
        std::vector<const std::string*> order;
        for (const std::string& word : words) order.push_back(&word);
        std::stable_sort(order.begin(), order.end(),
                         [](const std::string* a, const std::string* b) { return a->size() > b->size(); });
        for (const std::string* word : order) m_searchers.emplace_back(word->begin(), word->end());
    }

    bool allIn(const std::string& key) const {
        // With no words this is true for any key, so both callers consult it only when the query
        // has at least two.
        return std::all_of(m_searchers.begin(), m_searchers.end(),
                           [&key](const Searcher& s) { return std::search(key.begin(), key.end(), s) != key.end(); });
    }

private:
    using Searcher = std::boyer_moore_horspool_searcher<std::string::const_iterator>;
    std::vector<Searcher> m_searchers;
};

}  // namespace

// Finds the best item for a name: an exact key first, then a key that begins with the name, then
// one that contains it, and last one that holds all its words in any order. For "reverb", "hybrid
// reverb" with 13 characters beats "convolution reverb" with 18, but a longer key starting with
// "reverb" beats both.
std::optional<BrowserCache::BrowserItem> BrowserCache::fuzzyMatch(std::string_view name, const Index& index) {
    const std::string lowered = lowercased(name);
    // An empty string is found at position 0 of any key and would make the shortest key a prefix
    // match.
    if (lowered.empty()) return std::nullopt;
    if (const BrowserItem* exact = index.find(lowered)) return *exact;

    // Every stage in one pass; the first of the shortest keys wins within each. The
    // words are pieces of the name, so a key without one of them cannot hold the
    // name either: with two words or more they filter the keys first.
    const std::vector<std::string> words = queryWords(lowered);
    const bool byWords = words.size() >= 2;
    const Words all(words);
    const BrowserItem* prefix = nullptr;
    const BrowserItem* contains = nullptr;
    const BrowserItem* allWords = nullptr;
    std::size_t prefixLength = 0;
    std::size_t containsLength = 0;
    std::size_t allWordsLength = 0;
    for (const auto& [key, item] : index.entries()) {
        if (byWords && !all.allIn(key)) continue;
        const std::size_t at = key.find(lowered);
        if (at == std::string::npos) {
            // Getting here with several words means the key holds them all but not the name as
            // written: "eight eq" reaches "eq eight" this way. Once a prefix or containing match
            // exists this stage can no longer win, so the length is not worked out.
            if (!byWords || prefix || contains) continue;
            const std::size_t length = characterCount(key);
            if (!allWords || length < allWordsLength) allWords = &item, allWordsLength = length;
            continue;
        }
        const std::size_t length = characterCount(key);
        // A later prefix match overrules a containing match found earlier, whatever their lengths,
        // because the results are tested in order of rank after the loop.
        if (at == 0) {
            if (!prefix || length < prefixLength) prefix = &item, prefixLength = length;
        } else if (!prefix && (!contains || length < containsLength)) {
            contains = &item, containsLength = length;
        }
    }
    if (prefix) return *prefix;
    if (contains) return *contains;
    if (allWords) return *allWords;
    return std::nullopt;
}

QCoro::Task<std::vector<BrowserCache::BrowserItem>> BrowserCache::search(std::string query,
                                                                         std::optional<std::string> category,
                                                                         std::int64_t limit) {
    if (!client()) throw CacheError::clientDeallocated();
    const std::string lowered = lowercased(query);
    const std::vector<std::string> words = queryWords(lowered);
    std::vector<BrowserItem> found;
    // Visited in this order, unlike the warm-up.
    for (const char* name : {"audio_effects", "instruments", "midi_effects", "plugins"}) {
        // An unknown category skips all four and gives an empty result without building anything.
        if (category && *category != name) continue;
        const IndexPtr index = co_await ensure(name);
        // The same result vector goes through all categories, so the limit applies to the total.
        // Once it is reached, the loop ends before the remaining categories are built.
        const bool more = searchIndex(*index, lowered, words, limit, found);
        if (!more) break;
    }
    co_return found;
}

bool BrowserCache::searchIndex(const Index& index, std::string_view loweredQuery, const std::vector<std::string>& words,
                               std::int64_t limit, std::vector<BrowserItem>& found) {
    // A key that holds the whole query holds each of its words: with two words or
    // more, holding them all is the whole test.
    const bool byWords = words.size() >= 2;
    const Words all(words);
    for (const auto& [key, item] : index.entries()) {
        // An empty query is found in any key, so it lists entries in index order up to the limit.
        // With several words their order does not matter: "filter auto" also finds "auto filter".
        const bool match = byWords ? all.allIn(key) : key.find(loweredQuery) != std::string::npos;
        if (!match) continue;
        found.push_back(item);
        if (static_cast<std::int64_t>(found.size()) >= limit) return false;
    }
    return true;
}

QCoro::Task<std::vector<BrowserCache::BrowserItem>> BrowserCache::getDefaultPlayableInstrumentCandidates(int limit) {
    if (!client()) throw CacheError::clientDeallocated();
    const IndexPtr instruments = co_await ensure("instruments");
    const IndexPtr plugins = co_await ensure("plugins");
    // A negative limit becomes 0 before the conversion, since -1 as an unsigned size would be a
    // huge number.
    co_return defaultPlayableInstrumentCandidates(*instruments, *plugins, static_cast<std::size_t>(std::max(limit, 0)));
}

// Fills the list in two rounds: first the best match for each preferred name, then the remaining
// loadable items in alphabetical order. In both rounds instruments come before plugins.
std::vector<BrowserCache::BrowserItem> BrowserCache::defaultPlayableInstrumentCandidates(const Index& instruments,
                                                                                         const Index& plugins,
                                                                                         std::size_t limit) {
    std::vector<BrowserItem> out;
    std::unordered_set<std::string> taken;
    auto add = [&](const BrowserItem& item) {
        // Items are told apart by their lower-cased URI, so when two preferred names match the
        // same item, or the second round meets it again, it keeps its first place.
        if (taken.insert(lowercased(item.uri)).second) out.push_back(item);
    };
    for (const Index* index : {&instruments, &plugins}) {
        for (const std::string& name : defaultPlayableInstrumentNames()) {
            if (auto match = fuzzyMatch(name, *index)) add(*match);
        }
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    for (const Index* index : {&instruments, &plugins}) {
        if (out.size() >= limit) break;
        // Names are converted once per item so that sorting need not repeat it for each
        // comparison. The item pointers refer to the const index, which the caller keeps alive.
        std::vector<std::pair<QString, const BrowserItem*>> others;
        for (const auto& [key, item] : index->entries()) {
            if (!item.isLoadable || item.isFolder) continue;
            const std::string lowered = lowercased(item.name);
            const auto& excluded = excludedDefaultInstrumentTerms();
            if (std::any_of(excluded.begin(), excluded.end(),
                            [&](const std::string& term) { return lowered.find(term) != std::string::npos; }))
                continue;
            others.emplace_back(QString::fromStdString(item.name), &item);
        }
        std::stable_sort(others.begin(), others.end(),
                         [&](const auto& a, const auto& b) { return collator.compare(a.first, b.first) < 0; });
        for (const auto& [sortName, item] : others) {
            // Checked before each item instead of cutting the list beforehand, because add() may
            // skip a duplicate and leave room for another.
            if (out.size() >= limit) break;
            add(*item);
        }
    }
    // The first round pays no heed to the limit: eight names over two indexes can give up to 16
    // items, so a limit of 5 is enforced here.
    if (out.size() > limit) out.resize(limit);
    return out;
}

}  // namespace melko
