/*
 * Converts the analytics enums to their wire text and back. Each enum has one constexpr table of
 * case and text, and both directions search that same table, so they cannot disagree. A macro
 * turns each vocabulary table into a rawValue and fromRawValue pair, while the event names are
 * only looked up from kind to text. A new case needs a row here: without one the code still
 * compiles, but the case gets empty text.
 */
#include "Agent/ProductAnalyticsEvent.h"

#include <array>
#include <utility>

namespace melko {

namespace {

// N must equal the number of rows. Too small does not compile; too large fills the rest with the
// enum's zero value and empty text, which reverse would then match for an empty string.
template <typename E, std::size_t N>
using Table = std::array<std::pair<E, std::string_view>, N>;

// Searches row by row, which is enough for tables of at most sixteen rows. The view returned
// points into a string literal, so it stays valid for the whole run. A case without a row gives an
// empty view.
template <typename E, std::size_t N>
std::string_view lookup(const Table<E, N>& table, E value) {
    for (const auto& [e, raw] : table)
        if (e == value) return raw;
    return {};
}

// The match is exact, including upper and lower case: "macos" gives P::macos, "macOS" gives none.
template <typename E, std::size_t N>
std::optional<E> reverse(const Table<E, N>& table, std::string_view raw) {
    for (const auto& [e, text] : table)
        if (text == raw) return e;
    return std::nullopt;
}

using P = ProductAnalyticsPlatform;
// The outer braces are for std::array, the next for the plain array inside it, and the innermost
// for one pair.
constexpr Table<P, 2> platforms{{{P::macos, "macos"}, {P::windows, "windows"}}};
using S = ProductAnalyticsScreen;
// Texts are written out by hand, not derived from the case names: projectPrep is "project_prep" on
// the wire. Renaming a case leaves the text as it was, and changing a text changes what is sent.
constexpr Table<S, 5> screens{{{S::chat, "chat"},
                               {S::session, "session"},
                               {S::setup, "setup"},
                               {S::projectPrep, "project_prep"},
                               {S::settings, "settings"}}};
using M = ProductAnalyticsMode;
constexpr Table<M, 2> modes{{{M::standard, "standard"}, {M::advanced, "advanced"}}};
using Pr = ProductAnalyticsProvider;
constexpr Table<Pr, 3> providers{{{Pr::dezeda, "dezeda"}, {Pr::openrouter, "openrouter"}, {Pr::lmStudio, "lm_studio"}}};
using L = ProductAnalyticsLatencyBucket;
// These texts spell out the limits tested in latencyBucket, so the two have to change together.
// "5_to_15s" stands for 5000 to 14999 ms.
constexpr Table<L, 4> latencies{{{L::underOneSecond, "under_1s"},
                                 {L::oneToFiveSeconds, "1_to_5s"},
                                 {L::fiveToFifteenSeconds, "5_to_15s"},
                                 {L::overFifteenSeconds, "over_15s"}}};
using O = ProductAnalyticsOutcome;
constexpr Table<O, 3> outcomes{{{O::succeeded, "succeeded"}, {O::failed, "failed"}, {O::cancelled, "cancelled"}}};
using D = ProductAnalyticsDAW;
constexpr Table<D, 2> daws{{{D::ableton, "ableton"}, {D::logic, "logic"}}};
using C = ProductAnalyticsToolCategory;
// `other` is a row like the rest, not a fallback: an unknown text gives none from fromRawValue,
// and the caller decides whether that means C::other.
constexpr Table<C, 16> categories{{{C::advanced, "advanced"},
                                   {C::arrangement, "arrangement"},
                                   {C::audio, "audio"},
                                   {C::browser, "browser"},
                                   {C::clip, "clip"},
                                   {C::core, "core"},
                                   {C::create, "create"},
                                   {C::device, "device"},
                                   {C::edit, "edit"},
                                   {C::options, "options"},
                                   {C::scene, "scene"},
                                   {C::session, "session"},
                                   {C::track, "track"},
                                   {C::transport, "transport"},
                                   {C::view, "view"},
                                   {C::other, "other"}}};
using T = ProductAnalyticsToolSurface;
constexpr Table<T, 2> surfaces{{{T::chat, "chat"}, {T::directCommand, "direct_command"}}};
using MC = ProductAnalyticsModelClass;
constexpr Table<MC, 2> modelClasses{{{MC::catalog, "catalog"}, {MC::localCustom, "local_custom"}}};
using A = ProductAnalyticsSetupAction;
constexpr Table<A, 3> setupActions{{{A::wizardInstall, "wizard_install"},
                                    {A::remoteScriptInstall, "remote_script_install"},
                                    {A::vst3Install, "vst3_install"}}};

using K = ProductAnalyticsEvent::Kind;
// Keyed by the event's kind and not its payload, since kinds such as toolExecuted and toolError
// carry the same payload type. This table has no reverse lookup.
constexpr Table<K, 11> eventNames{{{K::screenViewed, "screen_viewed"},
                                   {K::toolExecuted, "tool_executed"},
                                   {K::toolError, "tool_error"},
                                   {K::advancedModeToggled, "advanced_mode_toggled"},
                                   {K::providerSelected, "provider_selected"},
                                   {K::modelSelected, "model_selected"},
                                   {K::projectPrepCompleted, "project_prep_completed"},
                                   {K::setupActionCompleted, "setup_action_completed"},
                                   {K::dawConnected, "daw_connected"},
                                   {K::appLaunched, "app_launched"},
                                   {K::chatMessageSent, "chat_message_sent"}}};

}  // namespace

// Defines the two functions the header declares for a type. They have to be defined in this file
// because the tables are in its unnamed namespace and cannot be seen elsewhere.
#define MELKO_ANALYTICS_VOCABULARY(Type, table)                    \
    std::string_view rawValue(Type value) {                        \
        return lookup(table, value);                               \
    }                                                              \
    template <>                                                    \
    std::optional<Type> fromRawValue<Type>(std::string_view raw) { \
        return reverse(table, raw);                                \
    }

// Each line ties a type to its table. A wrong pairing does not compile, because lookup needs the
// table and the value to agree on the enum.
MELKO_ANALYTICS_VOCABULARY(ProductAnalyticsPlatform, platforms)
MELKO_ANALYTICS_VOCABULARY(ProductAnalyticsScreen, screens)
MELKO_ANALYTICS_VOCABULARY(ProductAnalyticsMode, modes)
MELKO_ANALYTICS_VOCABULARY(ProductAnalyticsProvider, providers)
MELKO_ANALYTICS_VOCABULARY(ProductAnalyticsLatencyBucket, latencies)
MELKO_ANALYTICS_VOCABULARY(ProductAnalyticsOutcome, outcomes)
MELKO_ANALYTICS_VOCABULARY(ProductAnalyticsDAW, daws)
MELKO_ANALYTICS_VOCABULARY(ProductAnalyticsToolCategory, categories)
MELKO_ANALYTICS_VOCABULARY(ProductAnalyticsToolSurface, surfaces)
MELKO_ANALYTICS_VOCABULARY(ProductAnalyticsModelClass, modelClasses)
MELKO_ANALYTICS_VOCABULARY(ProductAnalyticsSetupAction, setupActions)
#undef MELKO_ANALYTICS_VOCABULARY

ProductAnalyticsLatencyBucket latencyBucket(long long milliseconds) {
    // Tested from the lowest limit upwards, so each test can rely on the ones before it and a
    // limit belongs to the bucket above: 999 is under one second, 1000 is one to five, 5000 is
    // five to fifteen, and 15000 is over.
    if (milliseconds < 1000) return L::underOneSecond;
    if (milliseconds < 5000) return L::oneToFiveSeconds;
    if (milliseconds < 15000) return L::fiveToFifteenSeconds;
    return L::overFifteenSeconds;
}

// The name comes from the static table and not from the event, so the view may outlive the event.
std::string_view ProductAnalyticsEvent::wireName() const {
    return lookup(eventNames, m_kind);
}

}  // namespace melko
