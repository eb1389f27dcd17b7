// Usage events: their wire form, the vocabularies, the anonymous identifier.
#include <gtest/gtest.h>

#include "Agent/Analytics.h"
#include "Agent/ProductAnalyticsIdentity.h"
#include "Agent/WireEvent.h"
#include "Config/UserDefaults.h"

namespace melko {
namespace {

// Fixed values, so that a whole record can be compared as text. The platform is not a field of its
// own in the output: it appears among each event's properties.
const WireContext context{"0123456789abcdef0123456789abcdef", "SESSION", "1.0.4", "debian 12",
                          ProductAnalyticsPlatform::macos};

// Returns "none" when WireEvent::make refuses the event. A real record begins with a brace, so the
// two cannot be confused in a comparison.
std::string wire(const ProductAnalyticsEvent& event) {
    const auto record = WireEvent::make(event, context);
    return record ? record->toJson().dump() : "none";
}

TEST(AnalyticsWire, EachEventHasItsNamePageAndProperties) {
    ProductAnalyticsToolCall call{"get_session_info",
                                  ProductAnalyticsToolCategory::session,
                                  ProductAnalyticsDAW::ableton,
                                  ProductAnalyticsMode::advanced,
                                  ProductAnalyticsProvider::lmStudio,
                                  ProductAnalyticsToolSurface::chat,
                                  ProductAnalyticsLatencyBucket::oneToFiveSeconds};
    // The same call with no provider. Its expected record leaves the key out altogether; it does
    // not write null.
    ProductAnalyticsToolCall withoutProvider = call;
    withoutProvider.provider.reset();
    // The JSON is written with its keys in alphabetical order, so the expected text has to follow
    // that order too. The name falls between app_version and os_version, which is why the fixed
    // fields are split into common and tail. A new field must be put in at its alphabetical place.
    const std::string common = R"("anonymous_id":"0123456789abcdef0123456789abcdef","app_version":"1.0.4",)";
    const std::string tail = R"("os_version":"debian 12",)";
    struct Case {
        ProductAnalyticsEvent event;
        // Starts at the name and stops after the properties; the loop adds the opening brace, the
        // fields before the name and the session_id that closes the record. Page stands between
        // os_version and properties, and only the screen event has one.
        std::string expected;  // name, page and properties of the record
    };
    // Shared by tool_executed and tool_error, which differ in their name alone.
    const std::string tool =
        R"({"category":"session","daw":"ableton","latency_bucket":"1_to_5s","mode":"advanced","platform":"macos",)"
        R"("provider":"lm_studio","surface":"chat","tool":"get_session_info"})";
    const Case cases[] = {
        {ProductAnalyticsEvent::screenViewed(ProductAnalyticsScreen::projectPrep),
         R"("name":"screen_viewed",)" + tail + R"("page":"project_prep","properties":{"platform":"macos"})"},
        {ProductAnalyticsEvent::toolExecuted(call), R"("name":"tool_executed",)" + tail + R"("properties":)" + tool},
        {ProductAnalyticsEvent::toolError(call), R"("name":"tool_error",)" + tail + R"("properties":)" + tool},
        {ProductAnalyticsEvent::toolExecuted(withoutProvider),
         R"("name":"tool_executed",)" + tail +
             R"("properties":{"category":"session","daw":"ableton","latency_bucket":"1_to_5s","mode":"advanced",)"
             R"("platform":"macos","surface":"chat","tool":"get_session_info"})"},
        {ProductAnalyticsEvent::advancedModeToggled(true),
         R"("name":"advanced_mode_toggled",)" + tail + R"("properties":{"enabled":true,"platform":"macos"})"},
        {ProductAnalyticsEvent::advancedModeToggled(false),
         R"("name":"advanced_mode_toggled",)" + tail + R"("properties":{"enabled":false,"platform":"macos"})"},
        {ProductAnalyticsEvent::providerSelected(ProductAnalyticsProvider::dezeda),
         R"("name":"provider_selected",)" + tail + R"("properties":{"platform":"macos","provider":"dezeda"})"},
        {ProductAnalyticsEvent::modelSelected(ProductAnalyticsModelClass::localCustom),
         R"("name":"model_selected",)" + tail + R"("properties":{"model_class":"local_custom","platform":"macos"})"},
        {ProductAnalyticsEvent::projectPrepCompleted(ProductAnalyticsOutcome::failed),
         R"("name":"project_prep_completed",)" + tail + R"("properties":{"outcome":"failed","platform":"macos"})"},
        {ProductAnalyticsEvent::setupActionCompleted(ProductAnalyticsSetupAction::vst3Install,
                                                     ProductAnalyticsOutcome::succeeded),
         R"("name":"setup_action_completed",)" + tail +
             R"("properties":{"action":"vst3_install","outcome":"succeeded","platform":"macos"})"},
        {ProductAnalyticsEvent::dawConnected(ProductAnalyticsDAW::logic),
         R"("name":"daw_connected",)" + tail + R"("properties":{"daw":"logic","platform":"macos"})"},
        {ProductAnalyticsEvent::appLaunched(),
         R"("name":"app_launched",)" + tail + R"("properties":{"platform":"macos"})"},
        {ProductAnalyticsEvent::chatMessageSent(),
         R"("name":"chat_message_sent",)" + tail + R"("properties":{"platform":"macos"})"},
    };
    // Comparing the complete text also catches a field too many, which looking up single keys
    // would miss.
    for (const auto& c : cases)
        EXPECT_EQ(wire(c.event), "{" + common + c.expected + R"(,"session_id":"SESSION"})") << c.event.wireName();
}

TEST(AnalyticsWire, ToolNamesMustBeSafeIdentifiers) {
    struct Case {
        std::string name;
        bool kept;
    };
    // A kept name starts with a lower-case letter, goes on with lower-case letters, digits or
    // underscores, and has 1 to 64 characters. The rows with 64 and 65 letters sit on either side
    // of that limit. The accented name fails because its last letter is two bytes outside ASCII.
    const Case cases[] = {
        {"get_session_info", true},
        {"a", true},
        {std::string(64, 'a'), true},
        {"tool2", true},
        {"Get_info", false},
        {"get-info", false},
        {"", false},
        {std::string(65, 'a'), false},
        {"caf\xc3\xa9", false},
        {"2tools", false},
        {"_x", false},
        {"a b", false},
    };
    for (const auto& c : cases) {
        // Only the tool name is set and the other fields keep their defaults, so the name alone
        // decides. A bad name makes the whole event disappear: it is not sent with the name left
        // out.
        ProductAnalyticsToolCall call;
        call.tool = c.name;
        EXPECT_EQ(WireEvent::make(ProductAnalyticsEvent::toolError(call), context).has_value(), c.kept) << c.name;
    }
}

TEST(AnalyticsWire, TheBatchIsCompactWithItsSourceAndSchema) {
    WireBatch batch;
    // The optional is read without a check, because appLaunched() carries no tool name that could
    // be refused.
    batch.events.push_back(*WireEvent::make(ProductAnalyticsEvent::appLaunched(), context));
    const std::string text = batch.toJson().dump();
    // The three searches cover a space after a key's colon, a space after a comma between members,
    // and the line breaks of indented output. No value in the context contains these sequences, so
    // a hit could come only from the formatting.
    EXPECT_EQ(text.find("\": "), std::string::npos);
    EXPECT_EQ(text.find(", \""), std::string::npos);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(batch.toJson()["source"], "app");
    EXPECT_EQ(batch.toJson()["schema_version"], 1);
    // An event without a page has no such key at all, not one holding null.
    EXPECT_FALSE(batch.toJson()["events"][0].contains("page"));
}

TEST(AnalyticsVocabulary, LatencyBucketsAndRawValues) {
    using L = ProductAnalyticsLatencyBucket;
    // Each lower bound belongs to the bucket it opens: 999 ms is still under one second, 1000 ms
    // is already in the next bucket. A negative time, as from a clock set back, falls into the
    // lowest.
    const std::pair<long long, L> buckets[] = {{-5, L::underOneSecond},         {999, L::underOneSecond},
                                               {1000, L::oneToFiveSeconds},     {4999, L::oneToFiveSeconds},
                                               {5000, L::fiveToFifteenSeconds}, {14999, L::fiveToFifteenSeconds},
                                               {15000, L::overFifteenSeconds}};
    for (const auto& [ms, bucket] : buckets) EXPECT_EQ(latencyBucket(ms), bucket) << ms;
    // Lookup goes by the exact wire spelling. "Browser" fails on its capital, "mixing" is not in
    // the vocabulary, and "projectPrep" is the enumerator's name where the wire form is
    // "project_prep". Each miss gives an empty optional, not a default value.
    EXPECT_EQ(fromRawValue<ProductAnalyticsToolCategory>("browser"), ProductAnalyticsToolCategory::browser);
    EXPECT_EQ(fromRawValue<ProductAnalyticsToolCategory>("Browser"), std::nullopt);
    EXPECT_EQ(fromRawValue<ProductAnalyticsToolCategory>("mixing"), std::nullopt);
    EXPECT_EQ(fromRawValue<ProductAnalyticsProvider>("lm_studio"), ProductAnalyticsProvider::lmStudio);
    EXPECT_EQ(fromRawValue<ProductAnalyticsScreen>("projectPrep"), std::nullopt);
    EXPECT_EQ(rawValue(ProductAnalyticsToolSurface::directCommand), "direct_command");
    EXPECT_EQ(rawValue(ProductAnalyticsPlatform::windows), "windows");
}

TEST(AnalyticsIdentity, ThirtyTwoLowerHexDigitsStablePerMachine) {
    // Inputs of very different lengths must all give an identifier of one shape, and the second
    // call in the loop must repeat the first.
    for (const std::string& machine : std::vector<std::string>{"", "abc", std::string(64, 'f')}) {
        const std::string id = ProductAnalyticsIdentity::anonymousID(machine);
        ASSERT_EQ(id.size(), 32u);
        for (char c : id) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << id;
        EXPECT_EQ(id, ProductAnalyticsIdentity::anonymousID(machine));
    }
    EXPECT_NE(ProductAnalyticsIdentity::anonymousID("a"), ProductAnalyticsIdentity::anonymousID("b"));
    // SHA-256("qzvr-telemetryx:"), first half.
    EXPECT_EQ(ProductAnalyticsIdentity::anonymousID(""), "444d338142bc77498063197376c5bbf9");
}

TEST(AnalyticsSwitch, MissingMeansOnAndOnlyAStoredFalseIsOff) {
    // Has to come before the loop, as it needs a store in which the switch was never set.
    EXPECT_TRUE(Analytics::isEnabled());
    struct Case {
        QVariant stored;
        bool enabled;
    };
    // The text "no" and the number 42 are not a stored false, so both leave the switch on.
    const Case cases[] = {{false, false}, {true, true}, {QStringLiteral("no"), true}, {42, true}};
    for (const auto& c : cases) {
        // Written straight to the store, past setEnabled(), so the test can put in values of types
        // the switch itself would not write. Each round overwrites the last.
        UserDefaults().setValue(Analytics::enabledDefaultsKey, c.stored);
        EXPECT_EQ(Analytics::isEnabled(), c.enabled) << c.stored.toString().toStdString();
    }
}

TEST(AnalyticsSwitch, UnderTestsTheSwitchIsStoredButNoClientIsMade) {
    Analytics& analytics = Analytics::shared();
    // Tracking and flushing must get by without a client, since the shared instance makes none
    // here.
    analytics.track(ProductAnalyticsEvent::appLaunched());
    analytics.flush();
    analytics.setEnabled(false);
    EXPECT_FALSE(Analytics::isEnabled());
    // Also leaves the shared switch on for whatever runs after this test in the same process.
    analytics.setEnabled(true);
    EXPECT_TRUE(Analytics::isEnabled());
    EXPECT_EQ(analytics.existingClient(), nullptr);
}

}  // namespace
}  // namespace melko
