/*
 * Puts track names in place of numeric instance ids in the store of analyzer frames. The lookup
 * asks Live first and runs setwright on the path of the open set only when Live gave no text
 * entry. Applying the result sets the aliases before it remaps what is stored. The silent entry
 * point joins lookup and apply, and swallows exceptions so that its caller can go on with the
 * names at hand.
 */
#include "Tools/MixIssues/InstanceIdSync.h"

#include <QString>

#include "Analyzer/TimeSeriesStore.h"
#include "Platform/AbletonTransport.h"
#include "Support/ErrorText.h"
#include "Support/Json.h"
#include "Tools/ALS/ALSTools.h"
#include "Tools/ToolContext.h"

namespace melko {

namespace {

// The entries of `object` whose values are text.
std::map<std::string, std::string> textEntries(const Json& object) {
    std::map<std::string, std::string> out;
    for (auto it = object.begin(); it != object.end(); ++it)
        if (it.value().is_string()) out[it.key()] = it.value().get<std::string>();
    return out;
}

// setwright's answer: a "mapping" object of text to text, whole, or nothing.
std::map<std::string, std::string> mappingFromSetwright(const std::string& output) {
    const std::optional<Json> parsed = parseJson(output);
    if (!parsed || !parsed->is_object() || parsed->empty()) return {};
    auto mapping = parsed->find("mapping");
    if (mapping == parsed->end() || !mapping->is_object() || mapping->empty()) return {};
    std::map<std::string, std::string> out = textEntries(*mapping);
    // One value that is not text voids the whole answer: {"1": "Kick", "2": null} leaves one entry
    // of two. Live's mapping is treated more loosely and keeps its text entries.
    if (out.size() != mapping->size()) return {};
    return out;
}

}  // namespace

bool isNumericTrackName(const std::string& name) {
    if (name.empty()) return false;
    // Whole code points are tested, since a digit beyond the 16-bit range would otherwise split
    // into two surrogates and fail.
    const QList<uint> codePoints = QString::fromStdString(name).toUcs4();
    if (codePoints.isEmpty()) return false;
    for (uint c : codePoints)
        if (!QChar::isNumber(char32_t(c))) return false;
    return true;
}

QCoro::Task<InstanceMapping> obtainInstanceMapping(std::shared_ptr<const ToolContext> context, bool stopOnLiveFailure) {
    InstanceMapping result;
    std::optional<Json> reply;
    try {
        reply = co_await context->client->sendCommand("get_instance_mapping");
    } catch (...) {
        // Without the flag the failure is dropped here, `reply` stays empty and the search goes on
        // with setwright.
        if (stopOnLiveFailure) {
            result.liveFailure = errorText(std::current_exception());
            co_return result;
        }
    }
    if (reply && reply->is_object()) {
        auto mapping = reply->find("mapping");
        if (mapping != reply->end() && mapping->is_object()) result.mapping = textEntries(*mapping);
    }
    if (!result.mapping.empty()) co_return result;

    std::string path;
    try {
        path = co_await ALSTools::currentALSPath(context->client);
    } catch (...) {
        // No path means an empty mapping with `liveFailure` unset, the same result as when
        // setwright fails or answers nothing usable.
        co_return result;
    }
    std::string output;
    try {
        std::vector<std::string> arguments = {"instance-ids", path};
        output = co_await ALSTools::runSetwright(context, arguments);
    } catch (...) {
        co_return result;
    }
    result.mapping = mappingFromSetwright(output);
    co_return result;
}

int applyInstanceMapping(TimeSeriesStore& store, const std::map<std::string, std::string>& mapping) {
    for (const auto& [id, name] : mapping) store.setTrackAlias(id, name, DAW::ableton);
    return store.remapTracks(mapping, DAW::ableton);
}

QCoro::Task<void> syncInstanceIDsIfNeeded(std::shared_ptr<const ToolContext> context,
                                          std::shared_ptr<TimeSeriesStore> store) {
    if (!store || !context || !context->client) co_return;
    bool numeric = false;
    // One numeric name among the Live tracks is enough to start the lookup.
    for (const std::string& name : store->listTracks(DAW::ableton)) numeric = numeric || isNumericTrackName(name);
    if (!numeric) co_return;
    try {
        const InstanceMapping found = co_await obtainInstanceMapping(context, false);
        if (found.mapping.empty()) co_return;
        applyInstanceMapping(*store, found.mapping);
    } catch (...) {
        // Best effort: the store keeps the names it has.
    }
}

}  // namespace melko
