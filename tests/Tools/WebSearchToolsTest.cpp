// web_search and its search client against fake-provider's search endpoint on an
// ephemeral port: the request, the Markdown of the hits, and every error text.

#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "FakeProvider.h"
#include "Support/Clock.h"
#include "Tools/ToolFailure.h"
#include "Tools/ToolFamilies.h"
#include "Tools/ToolRegistry.h"
#include "Tools/WebSearch/BraveSearchClient.h"
#include "fakes/StubTransport.h"

using namespace melko;

namespace {

// Runs searches against a local server and turns every outcome into one string, so that results,
// tool failures and other errors can be compared in the same way.
struct Search {
    // Must be declared before the port, because members are initialised in this order and the port
    // comes from starting this provider.
    fake::FakeProvider provider;
    int port = provider.start();

    // The scenario becomes part of the path, as in /s/empty/res/v1/web/search, and selects the
    // server's answer. No slash is added here, so the base URL has to end in one.
    std::string endpoint(const std::string& scenario = {}) const {
        return provider.baseUrl(scenario) + "res/v1/web/search";
    }

    // The search's text, "FAILED " and the failure's what(), or "THROWN " and another error's.
    std::string run(const std::string& scenario, const std::string& query, int count = 5) {
        auto client = std::make_shared<BraveSearchClient>("key-123", endpoint(scenario));
        // The search runs inside the lambda so that an error it throws is caught by outcome.
        return outcome([&] { return test::run(client->search(query, count)); });
    }

    // Static, so that a formatter or a client with another endpoint can be checked without a
    // Search object.
    static std::string outcome(const std::function<std::string()>& call) {
        try {
            // ToolFailure is caught first, which keeps it apart from other exceptions: a failure
            // gives "FAILED", anything else derived from std::exception "THROWN".
            return call();
        } catch (const ToolFailure& failure) {
            // The text of a failure has to be valid JSON holding just the message. If it cannot be
            // parsed, the parse error leaves this function, since the handler below does not cover
            // this one.
            EXPECT_EQ(Json::parse(failure.what()), (Json{{"error", failure.message()}}));
            return std::string("FAILED ") + failure.what();
        } catch (const std::exception& e) {
            return std::string("THROWN ") + e.what();
        }
    }
};

// A registry built with a search key, its search sent to the peer.
struct SearchRegistry {
    Search search;
    // The third argument is the search key. Without one the registry does not offer web_search and
    // the calls below would have no tool to reach.
    ToolRegistry registry{std::make_shared<test::StubTransport>(), "v1", std::string("key-123")};

    explicit SearchRegistry(const std::string& scenario = {}) {
        // The context is pointed at the local server before the tools are registered, so the
        // searches stay on this machine.
        registry.context().searchEndpoint = search.endpoint(scenario);
        registry.registerAll();
    }
    std::string call(Json args) {
        // Goes through the registry, so argument checks are covered too. A missing or out-of-range
        // parameter shows up as "THROWN", a refusal by way of ToolFailure as "FAILED".
        return Search::outcome([&] { return test::run(registry.execute("web_search", args)); });
    }
};

// The space after the colon counts, because outcomes are compared as text and not as parsed JSON.
const std::string failedToParse = R"(FAILED {"error": "Failed to parse search results"})";

}  // namespace

TEST(WebSearchTools, HitsBecomeANumberedMarkdownListWithCleanedDescriptions) {
    Search search;
    // Without a running server the comparisons below would only report connection errors.
    ASSERT_GT(search.port, 0);
    // A hit without a title is listed as "Untitled". Entities are decoded in one pass only: a
    // second pass would turn the "&amp;" left in hit 2 into "&". The address line is written even
    // when empty, as in hit 3, while an absent description takes its line with it.
    EXPECT_EQ(search.run("results", "sidechain compression"),
              "## Search Results for: sidechain compression\n\n"
              "1. **Untitled**\n"
              "   https://example.com/sidechain\n"
              "   How sidechain compression works & why it <ducks> the bass. It's \"pumping\".\n\n"
              "2. **Kick & Bass: Making Room**\n"
              "   https://example.org/kick-bass?x=1&y=2\n"
              "   Cut 200 Hz on the bass &amp; more\n\n"
              "3. **No description here**\n"
              "   \n\n");
    // With no hits there is a single sentence and no heading.
    EXPECT_EQ(search.run("empty", "nothing at all"), "No results found for: nothing at all");
}

TEST(WebSearchTools, TheRequestCarriesTheQueryItemsInOrderAndBothHeaders) {
    Search search;
    // These characters would change the request if sent unescaped: "&" would begin another item,
    // "#" would end the target and "+" would be read as a space. The accented and Japanese letters
    // check the encoding of UTF-8 bytes.
    const std::string query = "EQ & comp #1 + \"sidechain\" 50% caf\u00e9 \u00e9t\u00e9/\u30c6\u30b9\u30c8";
    search.run("empty", query, 7);
    const auto requests = search.provider.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/s/empty/res/v1/web/search");
    // The order of the items can only be seen in the raw target. The parsed query below confirms
    // the values.
    EXPECT_TRUE(request.target.starts_with("/s/empty/res/v1/web/search?q=")) << request.target;
    EXPECT_TRUE(request.target.ends_with("&count=7")) << request.target;
    // Two items and no more: the "&" inside the query has not split it.
    ASSERT_EQ(request.query.size(), 2u);
    EXPECT_EQ(request.query.find("q")->second, query);
    EXPECT_EQ(request.query.find("count")->second, "7");
    EXPECT_EQ(request.header("x-subscription-token"), "key-123");
    EXPECT_EQ(request.header("accept"), "application/json");
}

TEST(WebSearchTools, RefusalsAndUnreadableRepliesAreTheirErrorTexts) {
    Search search;
    // A status other than success puts the server's text into the message, with its quotes
    // escaped. A body that is not UTF-8 is dropped, so that message ends after the colon. The long
    // text is cut: the accented letter takes 2 bytes and 1048573 letters follow, 1048575 bytes in
    // all, one short of 1 MiB.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"no-web", failedToParse},
        {"not-json", failedToParse},
        {"deep", failedToParse},
        {"huge", failedToParse},
        {"status-401",
         R"(FAILED {"error": "Search API returned 401: {\"error\":{\"message\":\"No auth credentials found\",\"code\":401}}"})"},
        {"non-utf8", R"(FAILED {"error": "Search API returned 500: "})"},
        {"huge-error",
         "FAILED {\"error\": \"Search API returned 503: \u00e9" + std::string(1024 * 1024 - 3, 'e') + "\"}"},
    };
    for (const auto& [scenario, outcome] : cases) {
        SCOPED_TRACE(scenario);
        EXPECT_EQ(search.run(scenario, "q"), outcome);
    }
    // The bodies are of the wrong shape at different depths. One bad entry such as "b" spoils the
    // whole list instead of being skipped, and text after a complete JSON value is not accepted
    // either.
    for (const std::string body : {R"([])", R"({"web":[]})", R"({"web":{"results":{}}})", R"({"web":{}})",
                                   R"({"web":{"results":[{"title":"a"},"b"]}})", "", "{\"web\":{\"results\":[]}} x"}) {
        SCOPED_TRACE(body);
        EXPECT_EQ(Search::outcome([&] { return BraveSearchClient::formatResults(body, "q"); }), failedToParse);
    }
}

TEST(WebSearchTools, AnExchangeThatFailsIsThrownOn) {
    Search search;
    {
        // Accepts and never answers: the 60 s time-out, on a clock a thousand times faster.
        ScopedClock fast(std::make_shared<ScaledClock>(1000));
        // Sixty seconds pass in about 60 ms of real time. The block around it ends the fast clock
        // before the next checks.
        EXPECT_EQ(search.run("stall", "q"), "THROWN The request timed out.");
    }
    // A free port has no listener, so the connection is refused. Only the start of the text is
    // compared, since the wording of a refused connection depends on the system.
    auto refused = std::make_shared<BraveSearchClient>(
        "k", "http://127.0.0.1:" + std::to_string(test::freeTcpPort()) + "/res/v1/web/search");
    EXPECT_TRUE(Search::outcome([&] { return test::run(refused->search("q", 5)); }).starts_with("THROWN "));
    // An open bracket, no scheme, nothing at all and no host: none of them makes a usable URL.
    // This is reported as a tool failure, unlike the failed exchanges above.
    for (const std::string endpoint : {"http://[::1", "not a url", "", "http:///res/v1/web/search"}) {
        auto client = std::make_shared<BraveSearchClient>("k", endpoint);
        EXPECT_EQ(Search::outcome([&] { return test::run(client->search("q", 5)); }),
                  R"(FAILED {"error": "Failed to construct search URL"})")
            << endpoint;
    }
}

TEST(WebSearchTools, TheToolReadsTheQueryAsGivenAndClampsTheCount) {
    SearchRegistry s("empty");
    // The count is cut to a whole number and kept within 1 and 10: 7.9 gives 7, 0 and -5 give 1,
    // 50 gives 10. Text with a number is read, true counts as 1, and "abc" or an array falls back
    // to 5. The empty object is a marker for leaving the count out.
    const std::vector<std::pair<Json, std::string>> counts = {
        {Json::object(), "5"}, {0, "1"},   {-5, "1"},   {50, "10"},           {"3", "3"},
        {"abc", "5"},          {7.9, "7"}, {true, "1"}, {Json::array(), "5"},
    };
    for (const auto& [count, sent] : counts) {
        SCOPED_TRACE(count.dump());
        Json args = {{"query", "reverb"}};
        if (!count.is_object()) args["count"] = count;
        EXPECT_EQ(s.call(args), "No results found for: reverb");
        // The provider keeps the requests of earlier rounds, so the newest one is at the back.
        const auto requests = s.search.provider.requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back().query.find("count")->second, sent);
    }
    // Remembered so that the last line can prove that none of the refused calls below sent a
    // request.
    const std::size_t before = s.search.provider.requests().size();
    // A count past 64 bits is no count at all, never the default.
    EXPECT_EQ(s.call({{"query", "reverb"}, {"count", 1e300}}),
              "THROWN Invalid parameter 'count': count 1e+300 is out of range");
    EXPECT_EQ(s.call(Json::object()), "THROWN Missing required parameter: query");
    // An empty text, a number or another parameter name is not accepted as a query. These come
    // back as tool failures, whereas a call without any arguments is thrown as a missing
    // parameter.
    for (const Json& args :
         {Json{{"query", ""}}, Json{{"query", 5}}, Json{{"search_query", "reverb"}}, Json{{"keywords", "reverb"}}}) {
        EXPECT_EQ(s.call(args), R"(FAILED {"error": "query parameter is required"})") << args.dump();
    }
    EXPECT_EQ(s.search.provider.requests().size(), before);
}

TEST(WebSearchTools, OnlyARegistryWithAKeyOffersTheToolEvenUnderALogicPin) {
    // An empty key counts as no key: the tool is not registered at all, so a client does not see
    // it in the list.
    for (const std::optional<std::string>& key : {std::optional<std::string>(), std::optional<std::string>("")}) {
        ToolRegistry registry(std::make_shared<test::StubTransport>(), "v1", key);
        registry.registerAll();
        EXPECT_EQ(registry.tools().count("web_search"), 0u);
    }
    SearchRegistry s;
    // Ends the test if the tool is absent, because at() on the next line would throw.
    ASSERT_EQ(s.registry.tools().count("web_search"), 1u);
    const ToolDef& tool = s.registry.tools().at("web_search");
    EXPECT_EQ(tool.category, "advanced");
    EXPECT_EQ(tool.description, "Search web for music production info.");
    s.registry.pinnedDAW = DAW::logic;
    // The pin does not block the search, although it makes a tool like tempo unavailable.
    EXPECT_TRUE(s.call({{"query", "sidechain compression"}, {"count", 2}}).starts_with("## Search Results for: "));
    // The key given to the registry's constructor must reach the request when the call comes
    // through the tool.
    EXPECT_EQ(s.search.provider.requests().back().header("x-subscription-token"), "key-123");
}
