/*
 * Defines which usage events can be reported and what each one may carry. An event is a kind plus
 * a variant payload; the constructor is private, so the static factories decide which payload goes
 * with which kind, and a reader checks the kind before opening the payload. Apart from the tool's
 * name, payload values are enum cases or a bool, which keeps free text out of events. The
 * vocabulary enums convert to and from wire text through functions declared here by a macro.
 */
#pragma once
// The closed set of anonymous usage events and their value vocabularies. A
// vocabulary's raw value is the text sent on the wire.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace melko {

// The tables behind these enums match by case and not by position, so reordering cases does not
// change any text. A case added here needs a row in its table as well.
enum class ProductAnalyticsPlatform { macos, windows };
enum class ProductAnalyticsScreen { chat, session, setup, projectPrep, settings };
enum class ProductAnalyticsMode { standard, advanced };
enum class ProductAnalyticsProvider { dezeda, openrouter, lmStudio };
// The ranges are set by latencyBucket, not by these names; use it to turn a measured time into a
// case.
enum class ProductAnalyticsLatencyBucket { underOneSecond, oneToFiveSeconds, fiveToFifteenSeconds, overFifteenSeconds };
enum class ProductAnalyticsOutcome { succeeded, failed, cancelled };
enum class ProductAnalyticsDAW { ableton, logic };
enum class ProductAnalyticsToolCategory {
    advanced,
    arrangement,
    audio,
    browser,
    clip,
    core,
    create,
    device,
    edit,
    options,
    scene,
    session,
    track,
    transport,
    view,
    other,
};
enum class ProductAnalyticsToolSurface { chat, directCommand };
enum class ProductAnalyticsModelClass { catalog, localCustom };
enum class ProductAnalyticsSetupAction { wizardInstall, remoteScriptInstall, vst3Install };

// Raw values, and the case for exactly a raw value (none for any other text).
#define MELKO_ANALYTICS_VOCABULARY(Type)   \
    std::string_view rawValue(Type value); \
    template <>                            \
    std::optional<Type> fromRawValue<Type>(std::string_view raw);

// Declared without a general definition: calling it for a type that has no specialization fails at
// link time. It must stand before the macro lines, which specialize it.
template <typename E>
std::optional<E> fromRawValue(std::string_view raw);

// The specializations are declared here so that code in other files uses the definitions built on
// the tables.
MELKO_ANALYTICS_VOCABULARY(ProductAnalyticsPlatform)
MELKO_ANALYTICS_VOCABULARY(ProductAnalyticsScreen)
MELKO_ANALYTICS_VOCABULARY(ProductAnalyticsMode)
MELKO_ANALYTICS_VOCABULARY(ProductAnalyticsProvider)
MELKO_ANALYTICS_VOCABULARY(ProductAnalyticsLatencyBucket)
MELKO_ANALYTICS_VOCABULARY(ProductAnalyticsOutcome)
MELKO_ANALYTICS_VOCABULARY(ProductAnalyticsDAW)
MELKO_ANALYTICS_VOCABULARY(ProductAnalyticsToolCategory)
MELKO_ANALYTICS_VOCABULARY(ProductAnalyticsToolSurface)
MELKO_ANALYTICS_VOCABULARY(ProductAnalyticsModelClass)
MELKO_ANALYTICS_VOCABULARY(ProductAnalyticsSetupAction)
#undef MELKO_ANALYTICS_VOCABULARY

// Below 1000 ms (negative included), below 5000, below 15000, and above.
ProductAnalyticsLatencyBucket latencyBucket(long long milliseconds);

// Carried by both toolExecuted and toolError, so the kind alone tells success from failure. The
// defaults are ordinary values, not "unknown" marks: a field left unset is reported as if it had
// been chosen, for example Ableton, standard mode and under one second.
struct ProductAnalyticsToolCall {
    std::string tool;
    ProductAnalyticsToolCategory category = ProductAnalyticsToolCategory::other;
    ProductAnalyticsDAW daw = ProductAnalyticsDAW::ableton;
    ProductAnalyticsMode mode = ProductAnalyticsMode::standard;
    // The one field that can be absent; empty means the call names no provider.
    std::optional<ProductAnalyticsProvider> provider;
    ProductAnalyticsToolSurface surface = ProductAnalyticsToolSurface::chat;
    ProductAnalyticsLatencyBucket latency = ProductAnalyticsLatencyBucket::underOneSecond;
};

// The fields have no defaults, so give both when creating one; left uninitialized, they would hold
// indeterminate values.
struct ProductAnalyticsSetupResult {
    ProductAnalyticsSetupAction action;
    ProductAnalyticsOutcome outcome;
};

// Keeps kind and payload matched from construction on, since there are no setters. The payload's
// type cannot replace the kind: appLaunched and chatMessageSent both carry nothing, and the two
// tool events carry the same struct.
class ProductAnalyticsEvent {
public:
    // Each kind needs a row in the table of event names, or wireName returns empty text for it.
    enum class Kind {
        screenViewed,
        toolExecuted,
        toolError,
        advancedModeToggled,
        providerSelected,
        modelSelected,
        projectPrepCompleted,
        setupActionCompleted,
        dawConnected,
        appLaunched,
        chatMessageSent,
    };
    using Payload = std::variant<std::monostate, ProductAnalyticsScreen, ProductAnalyticsToolCall, bool,
                                 ProductAnalyticsProvider, ProductAnalyticsModelClass, ProductAnalyticsOutcome,
                                 ProductAnalyticsSetupResult, ProductAnalyticsDAW>;

    // The braces call the private constructor, and the argument becomes the variant alternative of
    // its own type. Scoped enums do not convert to bool, so they cannot land in the bool
    // alternative.
    static ProductAnalyticsEvent screenViewed(ProductAnalyticsScreen screen) { return {Kind::screenViewed, screen}; }
    static ProductAnalyticsEvent toolExecuted(ProductAnalyticsToolCall call) {
        return {Kind::toolExecuted, std::move(call)};
    }
    static ProductAnalyticsEvent toolError(ProductAnalyticsToolCall call) { return {Kind::toolError, std::move(call)}; }
    static ProductAnalyticsEvent advancedModeToggled(bool enabled) { return {Kind::advancedModeToggled, enabled}; }
    static ProductAnalyticsEvent providerSelected(ProductAnalyticsProvider p) { return {Kind::providerSelected, p}; }
    static ProductAnalyticsEvent modelSelected(ProductAnalyticsModelClass c) { return {Kind::modelSelected, c}; }
    static ProductAnalyticsEvent projectPrepCompleted(ProductAnalyticsOutcome o) {
        return {Kind::projectPrepCompleted, o};
    }
    // A variant holds one value, so the action and its outcome are packed into one struct.
    // projectPrepCompleted needs no such struct, as it carries the outcome alone.
    static ProductAnalyticsEvent setupActionCompleted(ProductAnalyticsSetupAction action,
                                                      ProductAnalyticsOutcome outcome) {
        return {Kind::setupActionCompleted, ProductAnalyticsSetupResult{action, outcome}};
    }
    static ProductAnalyticsEvent dawConnected(ProductAnalyticsDAW daw) { return {Kind::dawConnected, daw}; }
    // monostate marks an event without data, so the payload is still a valid alternative that can
    // be visited like the others.
    static ProductAnalyticsEvent appLaunched() { return {Kind::appLaunched, std::monostate{}}; }
    static ProductAnalyticsEvent chatMessageSent() { return {Kind::chatMessageSent, std::monostate{}}; }

    Kind kind() const { return m_kind; }
    // Refers into this event, so it must not be kept longer than the event.
    const Payload& payload() const { return m_payload; }
    // "screen_viewed", "tool_executed", ...
    std::string_view wireName() const;

private:
    // Does not check that the payload suits the kind; that rests on the factories above, and a new
    // factory has to keep to it.
    ProductAnalyticsEvent(Kind kind, Payload payload) : m_kind(kind), m_payload(std::move(payload)) {}
    Kind m_kind;
    Payload m_payload;
};

}  // namespace melko
