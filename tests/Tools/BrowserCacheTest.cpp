// The browser cache against fake-live through the real client: the batch build, the
// walk, the lookups, the search, the default instruments, warm-up and invalidation.

#include <map>

#include <gtest/gtest.h>

#include "DeviceToolsFixture.h"
#include "fakes/StubTransport.h"
#include "common/LogCapture.h"

using namespace melko;
using fakelive::CommandError;
using fakelive::Fault;
using Item = BrowserCache::BrowserItem;

namespace {

// Returns the keys in the order of the index and does not sort them. Several tests rely on this to
// check the order in which items were found.
std::vector<std::string> keys(const BrowserCache::Index& index) {
    std::vector<std::string> out;
    for (const auto& [key, item] : index.entries()) out.push_back(key);
    return out;
}

// Keys go in exactly as written, with no lowercasing here, so callers must pass them in lower case
// for lookups to match. The order of the list becomes the order of the index, which decides some
// ties in the fuzzy match.
BrowserCache::Index indexOf(std::vector<std::pair<std::string, Item>> entries) {
    BrowserCache::Index index;
    for (auto& [key, item] : entries) index.insert(key, item);
    return index;
}

// The two flags say that the item can be loaded and that it is no folder. The URI is derived from
// the name, so items with different names also differ in URI.
Item loadable(const std::string& name) {
    return {name, "u:" + name, true, false};
}

// A browser walked path by path: each path answers with its reply, or fails.
void scriptedWalk(fakelive::FakeLive& live, std::map<std::string, Json> replies) {
    // The batch command has to fail first, because a usable batch reply would keep the cache from
    // walking the paths at all.
    live.setFault("get_category_all_items", Fault{.error = CommandError("UNKNOWN_COMMAND", "no batch here")});
    // The map is captured by value because the handler runs long after this function has returned
    // and its parameter is gone.
    live.addCommand("get_browser_items_at_path", [replies](fakelive::FakeLive&, const Json& p) {
        auto it = replies.find(p.at("path").get<std::string>());
        // A path left out of the map is how a test scripts a failed listing. It differs from a
        // reply that carries an "error" text, which arrives as a normal result.
        if (it == replies.end()) throw CommandError("BROWSER_ERROR", "listing failed");
        return it->second;
    });
}

// Builds one row of a listing reply. The two flags are independent, since a browser folder can
// itself be loadable.
Json entry(const std::string& name, bool isLoadable, bool isFolder) {
    return {{"name", name}, {"uri", "u:" + name}, {"is_loadable", isLoadable}, {"is_folder", isFolder}};
}

}  // namespace

TEST(BrowserCache, BatchRepliesIndexLoadableItemsAndContainersFirstNameWins) {
    test::DeviceToolsFixture f;
    const Json items = Json::array({
        {{"name", "Drum Rack"}, {"uri", "u:dr"}, {"is_loadable", false}},
        {{"name", "Simpler"}, {"uri", "u:s"}, {"is_loadable", true}},
        {{"name", "Reverb"}, {"uri", "u:r1"}, {"is_loadable", true}},
        {{"name", "REVERB"}, {"uri", "u:r2"}, {"is_loadable", true}},
        {{"name", "Folder Only"}, {"uri", "u:f"}, {"is_loadable", false}},
        {{"name", 42}, {"uri", "u:x"}, {"is_loadable", true}},
        {{"name", "No Uri"}, {"is_loadable", true}},
        {{"name", "Flag As Text"}, {"uri", "u:t"}, {"is_loadable", "true"}},
    });
    // The same items answer for every category, so the difference between the two indexes below
    // comes from the category alone.
    f.live.addCommand("get_category_all_items", [items](fakelive::FakeLive&, const Json&) {
        return Json{{"items", items}};
    });
    auto cache = f.client->browserCache();
    const BrowserCache::Index instruments = test::run(cache->buildCache("instruments"));
    // Drum Rack is kept although it is not loadable, while Folder Only, equally not loadable, is
    // dropped. The rows with a numeric name, without a URI or with a text flag are skipped without
    // spoiling the rest of the reply.
    EXPECT_EQ(keys(instruments), (std::vector<std::string>{"drum rack", "simpler", "reverb"}));
    // The last flag marks the rack as a container. It is set even though the batch row says
    // nothing about folders.
    EXPECT_EQ(*instruments.find("drum rack"), (Item{"Drum Rack", "u:dr", false, true}));
    EXPECT_EQ(*instruments.find("simpler"), (Item{"Simpler", "u:s", true, false}));
    // Reverb and REVERB fall on the same lowercase key, and the later row must not replace the
    // earlier one.
    EXPECT_EQ(instruments.find("reverb")->uri, "u:r1");
    const BrowserCache::Index effects = test::run(cache->buildCache("audio_effects"));
    // Outside the instruments the rack gets no exception and is left out like other items that
    // cannot be loaded.
    EXPECT_EQ(keys(effects), (std::vector<std::string>{"simpler", "reverb"}));

    f.live.addCommand("get_category_all_items", [](fakelive::FakeLive&, const Json&) {
        return Json{{"items", Json::array()}};
    });
    // An empty item list is a complete answer: the category has nothing. Only a reply without
    // usable items leads to the walk, so no path may have been listed.
    EXPECT_TRUE(test::run(cache->buildCache("plugins")).empty());
    EXPECT_TRUE(f.sent("get_browser_items_at_path").empty());
}

TEST(BrowserCache, WithoutABatchReplyTheCategoryIsWalkedToFourFolderLevels) {
    struct Case {
        const char* name;
        std::function<void(fakelive::FakeLive&)> batch;
        // Whether the fallback is reported in the log. Only a failed command is; a reply that
        // merely lacks usable items leads to the walk without this message.
        bool logged;
    };
    const Case cases[] = {
        {"the batch command fails",
         [](fakelive::FakeLive& live) {
             live.setFault("get_category_all_items", Fault{.error = CommandError("UNKNOWN_COMMAND", "no batch")});
         },
         true},
        {"no items",
         [](fakelive::FakeLive& live) {
             // Replaces the whole reply: the command succeeds, but its result has no "items"
             // field. This must not be taken for an empty category.
             live.setFault("get_category_all_items",
                           Fault{.reply = Json{{"result", Json::object()}, {"status", "success"}}});
         },
         false},
        {"items of the wrong type",
         [](fakelive::FakeLive& live) {
             // The field is an array, but its elements are a text and a number instead of objects,
             // so nothing in it can be indexed.
             live.addCommand("get_category_all_items", [](fakelive::FakeLive&, const Json&) {
                 return Json{{"items", Json::array({"Operator", 1})}};
             });
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own fixture, since both the installed fault and the list of sent
        // commands would otherwise carry over to the next one.
        test::DeviceToolsFixture f;
        c.batch(f.live);
        test::LogCapture logs;
        const BrowserCache::Index index = test::run(f.client->browserCache()->buildCache("instruments"));
        // All three cases must end in the same index, as the walk does not depend on why the batch
        // failed. The order is the one in which the walk meets the items.
        EXPECT_EQ(keys(index), (std::vector<std::string>{"operator", "wavetable", "simpler", "drum rack",
                                                         "instrument rack", "sub bass", "deep pad"}));
        // The walk makes the same exception for the rack as the batch build does: not loadable,
        // but kept as a container.
        EXPECT_EQ(*index.find("drum rack"), (Item{"Drum Rack", "query:Synths#Drum%20Rack", false, true}));
        // Compares presence with the expected flag, so the message is also required to be absent
        // in the cases that should stay quiet.
        EXPECT_EQ(logs.contains("Batch API unavailable for instruments, falling back to recursive: [UNKNOWN_COMMAND] "
                                "no batch"),
                  c.logged);
        // Below the category, Deep and Levels 2 to 4 are the four folder levels that get listed.
        // Level 5 is met but not opened, so the last request goes to Level 4. Without such a limit
        // a deep tree would keep the walk going.
        EXPECT_TRUE(
            logs.containsAt(QtDebugMsg, "Max depth reached at path: instruments/Deep/Level 2/Level 3/Level 4/Level 5"));
        const auto listings = f.sent("get_browser_items_at_path");
        // front() and back() on an empty list are undefined, so the test stops here if nothing was
        // listed.
        ASSERT_FALSE(listings.empty());
        EXPECT_EQ(*listings.front().params, (Json{{"path", "instruments"}, {"max_items", 200}}));
        EXPECT_EQ(listings.back().params->at("path"), "instruments/Deep/Level 2/Level 3/Level 4");
    }
}

TEST(BrowserCache, AWalkListsOnlyTheFoldersOfALongListing) {
    test::DeviceToolsFixture f;
    f.live.setFault("get_category_all_items", Fault{.error = CommandError("UNKNOWN_COMMAND", "no batch")});
    test::LogCapture logs;
    const BrowserCache::Index index = test::run(f.client->browserCache()->buildCache("audio_effects"));
    // Just six names come out, while the batch build of the same category in the lookup test below
    // counts 236 items. The items of the long folder are given up in exchange for a short walk.
    EXPECT_EQ(keys(index),
              (std::vector<std::string>{"eq eight", "compressor", "reverb", "auto filter", "warm glue", "bright air"}));
    EXPECT_TRUE(logs.contains("Too many items at audio_effects/Presets, enumerating folders..."));
    const auto listings = f.sent("get_browser_items_at_path");
    ASSERT_EQ(listings.size(), 5u);
    // The third request asks for the Presets folder again, this time for folders only and with a
    // higher limit. Its subfolders are then listed one by one, starting with Warm.
    EXPECT_EQ(*listings[2].params,
              (Json{{"path", "audio_effects/Presets"}, {"folders_only", true}, {"max_items", 500}}));
    EXPECT_EQ(listings[3].params->at("path"), "audio_effects/Presets/Warm");
}

TEST(BrowserCache, AWalkStoresLoadableFoldersAndGoesOnPastFailures) {
    test::DeviceToolsFixture f;
    // Five folders and one plain item at the top level. Broken has no reply and so throws, while
    // Empty and Odd answer with error texts. Plain comes last to show that the walk goes on after
    // all of them.
    scriptedWalk(f.live, {
                             {"instruments",
                              {{"items", Json::array({entry("Bass", false, true), entry("Lead", true, true),
                                                      entry("Broken", false, true), entry("Empty", false, true),
                                                      entry("Odd", false, true), entry("Plain", true, false)})}}},
                             {"instruments/Bass", {{"items", Json::array({entry("Sub", true, false)})}}},
                             {"instruments/Lead", {{"items", Json::array({entry("Saw", true, false)})}}},
                             {"instruments/Empty", {{"error", "No items in this folder"}}},
                             {"instruments/Odd", {{"error", "Browser went away"}}},
                         });
    test::LogCapture logs;
    const BrowserCache::Index index = test::run(f.client->browserCache()->buildCache("instruments"));
    // Depth first: a folder's items come before its later siblings.
    EXPECT_EQ(keys(index), (std::vector<std::string>{"sub", "lead", "saw", "plain"}));
    EXPECT_EQ(*index.find("lead"), (Item{"Lead", "u:Lead", true, true}));
    EXPECT_TRUE(logs.containsAt(QtCriticalMsg, "Failed to get items at instruments/Broken: [BROWSER_ERROR]"));
    // A folder that reports having no items is ordinary and logged for debugging only. Another
    // error text, as with Odd, is logged as critical, but neither ends the walk.
    EXPECT_TRUE(logs.containsAt(QtDebugMsg, "Category empty or not found: instruments/Empty"));
    EXPECT_TRUE(logs.containsAt(QtCriticalMsg, "Browser error at instruments/Odd: Browser went away"));
}

TEST(BrowserCache, FuzzyMatchTakesTheFirstStageThatFinds) {
    // Longer keys stand before shorter ones on purpose: abcd before abc, Hybrid Reverb before
    // Reverb. Taking the first hit instead of the shortest would fail the cases below.
    const BrowserCache::Index index = indexOf({{"abcd", loadable("abcd")},
                                               {"abc", loadable("abc")},
                                               {"hybrid reverb", loadable("Hybrid Reverb")},
                                               {"reverb", loadable("Reverb")},
                                               {"compressor glue", loadable("Compressor Glue")},
                                               {"drum buss", loadable("Drum Buss")},
                                               {"glue", loadable("Glue")}});
    struct Case {
        const char* name;
        std::optional<std::string> found;
    };
    const Case cases[] = {
        {"ABC", "abc"},                          // exact, case ignored
        {"AB", "abc"},                           // shortest of the keys it begins
        {"verb", "Reverb"},                      // shortest of the keys holding it
        {"glue compressor", "Compressor Glue"},  // every word held
        {"buss-drum", "Drum Buss"},              // words split at "-"
        {"delay", std::nullopt},                 // one word, nowhere
        {"", std::nullopt},
        {"glue delay", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty name gives no match, although every key begins with an empty text. For "glue
        // delay" one word is found and the other is not, which is not enough.
        const auto found = BrowserCache::fuzzyMatch(c.name, index);
        EXPECT_EQ(found ? std::optional(found->name) : std::nullopt, c.found);
    }

    // A name of several words: a key that begins with it beats one that holds it,
    // which beats one that holds only its words, wherever each stands in the index.
    const struct {
        std::vector<std::string> keys;
        std::optional<std::string> found;
    } orders[] = {
        {{"bass deep", "sub deep bass", "deep bass long name"}, "deep bass long name"},
        {{"bass deep", "sub deep bass", "a deep bass"}, "a deep bass"},
        {{"bass deep", "sub deep bass"}, "sub deep bass"},
        {{"bass x deep", "deep x bass", "bassy deeper"}, "bass x deep"},
        {{"bass", "deep"}, std::nullopt},
    };
    for (const auto& order : orders) {
        SCOPED_TRACE(order.keys.front());
        BrowserCache::Index keys;
        // The key doubles as the item's name, so the expected value can be read directly as the
        // winning key.
        for (const std::string& key : order.keys) keys.insert(key, loadable(key));
        // In the first row the winner is the longest key, so the stage counts before the length.
        // In the fourth, two keys of equal length hold both words, and the earlier one wins. In
        // the last, each word sits in a different key, which is no match.
        const auto found = BrowserCache::fuzzyMatch("Deep Bass", keys);
        EXPECT_EQ(found ? std::optional(found->name) : std::nullopt, order.found);
    }
    // A double space yields no empty word. An empty word would be contained in every key and make
    // the word stage meaningless.
    EXPECT_EQ(BrowserCache::queryWords("deep  bass-line"), (std::vector<std::string>{"deep", "bass", "line"}));
    // Lowercasing must also cover letters outside ASCII. In UTF-8 they take several bytes, so
    // converting byte by byte would leave the first letter unchanged.
    EXPECT_EQ(BrowserCache::lowercased("ÉCHO Reverb"), "écho reverb");
}

TEST(BrowserCache, LookupsBuildOnlyTheirCategoryAndFindThroughTheMatch) {
    test::DeviceToolsFixture f;
    auto cache = f.client->browserCache();
    // The fixture starts with filled caches. Without dropping them the lookups would find
    // everything there and send no request.
    cache->invalidate();
    test::LogCapture logs;
    EXPECT_EQ(test::run(cache->getAudioEffect("verb"))->name, "Reverb");
    EXPECT_EQ(test::run(cache->getInstrument("wave"))->uri, "query:Synths#Wavetable");
    EXPECT_EQ(test::run(cache->getMidiEffect("arp"))->name, "Arpeggiator");
    // A name without a match is an empty result and not an error. The plugins category is still
    // built for it, which makes the fourth request counted below.
    EXPECT_EQ(test::run(cache->getPlugin("nothing like it")), std::nullopt);
    EXPECT_TRUE(logs.contains("Building audio_effects cache..."));
    // The text stops before the duration, which differs from run to run.
    EXPECT_TRUE(logs.contains("Audio effects cache built: 236 items in "));
    EXPECT_EQ(f.sent("get_category_all_items").size(), 4u);
    // Built now: nothing more is asked.
    EXPECT_EQ(test::run(cache->getAudioEffect("EQ Eight"))->uri, "query:AudioFx#EQ%20Eight");
    EXPECT_EQ(f.sent("get_category_all_items").size(), 4u);
}

TEST(BrowserCache, SearchGoesCategoryByCategoryAndStopsAtTheLimit) {
    test::DeviceToolsFixture f;
    // Gives each category a known number of hits: two audio effects, five instruments and one in
    // each other category. Every category also holds one item called Other for the later searches.
    f.live.addCommand("get_category_all_items", [](fakelive::FakeLive&, const Json& p) {
        const std::string category = p.at("category");
        Json items = Json::array();
        const int matches = category == "audio_effects" ? 2 : category == "instruments" ? 5 : 1;
        for (int i = 0; i < matches; ++i)
            items.push_back(
                {{"name", category + " Kit Drum-Buss " + std::to_string(i)}, {"uri", "u"}, {"is_loadable", true}});
        items.push_back({{"name", "Other"}, {"uri", "u:o"}, {"is_loadable", true}});
        return Json{{"items", items}};
    });
    auto cache = f.client->browserCache();
    cache->invalidate();
    // The words may stand in any order and are split at the hyphen, so "drum-buss kit" finds "Kit
    // Drum-Buss". With a limit of 3 the search takes both audio effects and the first instrument.
    const auto found = test::run(cache->search("drum-buss kit", std::nullopt, 3));
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].name, "audio_effects Kit Drum-Buss 0");
    EXPECT_EQ(found[2].name, "instruments Kit Drum-Buss 0");
    // Categories are built only when the search reaches them. The limit was met in the second, so
    // the remaining two are not requested.
    EXPECT_EQ(f.sent("get_category_all_items").size(), 2u);

    // An unknown category gives an empty result and, as the unchanged count shows, no request to
    // Live.
    EXPECT_TRUE(test::run(cache->search("kit", std::string("effects"), 10)).empty());
    EXPECT_EQ(f.sent("get_category_all_items").size(), 2u);
    // Limits below 1 are treated as 1. Other exists in each of the four categories, so a limit
    // that was ignored would return more than one item.
    for (std::int64_t limit : {0, -5}) EXPECT_EQ(test::run(cache->search("other", std::nullopt, limit)).size(), 1u);
    // Here the single result comes from the category filter: with a limit of 100 an unfiltered
    // search would find one in each category.
    EXPECT_EQ(test::run(cache->search("OTHER", std::string("plugins"), 100)).size(), 1u);
}

TEST(BrowserCache, DefaultInstrumentsPreferTheKnownSynthsThenTheRestByName) {
    const auto names = [](const std::vector<Item>& items) {
        std::vector<std::string> out;
        for (const auto& i : items) out.push_back(i.name);
        return out;
    };
    const BrowserCache::Index empty;
    const BrowserCache::Index three = indexOf(
        {{"wavetable", loadable("Wavetable")}, {"analog", loadable("Analog")}, {"operator", loadable("Operator")}});
    // The index has Wavetable first and Analog second. The result follows the fixed preference
    // order instead, so neither index order nor alphabet decides among these three.
    EXPECT_EQ(names(BrowserCache::defaultPlayableInstrumentCandidates(three, empty, 6)),
              (std::vector<std::string>{"Operator", "Analog", "Wavetable"}));
    // A limit of 0 means no candidates here, unlike in search, where it is raised to 1.
    EXPECT_TRUE(BrowserCache::defaultPlayableInstrumentCandidates(three, empty, 0).empty());

    // My Sampler, External Instrument, the loadable folder and the rack that cannot be loaded must
    // all be left out, since none of them is offered as an instrument that plays by itself. Analog
    // stands last but belongs to the preferred ones.
    const BrowserCache::Index mixed = indexOf({{"zither", loadable("Zither")},
                                               {"my sampler", loadable("My Sampler")},
                                               {"external instrument", loadable("External Instrument")},
                                               {"bells", loadable("bells")},
                                               {"folder", {"Folder", "u:folder", true, true}},
                                               {"drum rack", {"Drum Rack", "u:dr", false, true}},
                                               {"analog", loadable("Analog")}});
    // The plug-in Analog has the name of the instrument and, apart from case, the same URI. It
    // must not appear a second time.
    const BrowserCache::Index plugins =
        indexOf({{"serum", loadable("Serum")}, {"analog", {"Analog", "U:ANALOG", true, false}}});
    // The rest is sorted without regard to case: in plain byte order Zither would come before
    // bells. Serum follows Zither because plug-ins are added after the instruments.
    EXPECT_EQ(names(BrowserCache::defaultPlayableInstrumentCandidates(mixed, plugins, 6)),
              (std::vector<std::string>{"Analog", "bells", "Zither", "Serum"}));
    // The limit cuts the finished order, so the preferred synth keeps its place whatever its
    // position in the index.
    EXPECT_EQ(names(BrowserCache::defaultPlayableInstrumentCandidates(mixed, plugins, 2)),
              (std::vector<std::string>{"Analog", "bells"}));
}

TEST(BrowserCache, WarmUpRebuildsEveryCategoryAndInvalidationDropsThem) {
    test::DeviceToolsFixture f;
    auto cache = f.client->browserCache();
    const auto before = cache->cache("instruments");
    ASSERT_TRUE(before);
    test::LogCapture logs;
    test::run(cache->warmAllCaches());
    EXPECT_TRUE(logs.contains("Warming all browser caches..."));
    EXPECT_TRUE(logs.contains("All browser caches warmed in "));
    EXPECT_EQ(f.sent("get_category_all_items").size(), 4u);
    // Compares the stored pointers and not the contents: a warm-up puts in a newly built index
    // even where one was already present.
    EXPECT_NE(cache->cache("instruments"), before);
    // Storing under a category the cache does not know is ignored without an error, so reading it
    // back gives null.
    cache->setCache("samples", before);
    EXPECT_EQ(cache->cache("samples"), nullptr);
    cache->invalidate();
    for (const std::string& category : BrowserCache::categoryNames()) EXPECT_EQ(cache->cache(category), nullptr);
}

TEST(BrowserCache, WithoutItsTransportNothingIsBuiltAndLookupsFail) {
    auto transport = std::make_unique<test::StubTransport>();
    auto cache = std::make_shared<BrowserCache>(transport.get());
    // The cache holds no ownership of the transport. It has to detect that the transport is gone
    // before using the pointer it was given.
    transport.reset();
    test::LogCapture logs;
    // A warm-up without its transport logs the failure and returns normally, while the lookups
    // below throw. Code that warms the caches in the background therefore learns of it from the
    // log alone.
    test::run(cache->warmAllCaches());
    EXPECT_TRUE(logs.containsAt(QtCriticalMsg, "Cannot warm caches: client deallocated"));
    EXPECT_EQ(cache->cache("instruments"), nullptr);
    // The four lookups share one signature, so pointers to members let a single loop check that
    // each of them fails in the same way.
    for (auto lookup : {&BrowserCache::getAudioEffect, &BrowserCache::getInstrument, &BrowserCache::getMidiEffect,
                        &BrowserCache::getPlugin}) {
        try {
            test::run((cache.get()->*lookup)("x"));
            ADD_FAILURE() << "no error";
        } catch (const BrowserCache::CacheError& e) {
            EXPECT_STREQ(e.what(), "Browser cache client was deallocated");
        }
    }
    // Search and the default instruments also throw here. An empty result would look as if the
    // browser had simply contained nothing suitable.
    EXPECT_THROW(test::run(cache->search("x", std::nullopt, 1)), BrowserCache::CacheError);
    EXPECT_THROW(test::run(cache->getDefaultPlayableInstrumentCandidates(6)), BrowserCache::CacheError);
}
