/*
 * Converts a worker request to and from JSON and checks its values. The sender calls encode(); the
 * worker calls decode() and then validate(), in that order, because decode() checks only the form
 * and lets an out-of-range delay or slot through. The member names come from name() on both sides,
 * so the two directions cannot drift apart.
 */
#include "Platform/Automation/AutomationAppleScriptRequest.h"

#include <cmath>

#include "Platform/Install/InstallerError.h"

namespace melko {

namespace {

using Kind = AutomationAppleScriptRequest::Kind;

// decode() recognises only the kinds listed here, so a new Kind must be added to this list as well
// as to name().
constexpr Kind kAll[] = {
    Kind::healthCheck,
    Kind::requestAuthorization,
    Kind::abletonUIReady,
    Kind::abletonSettingsOpen,
    Kind::dismissAbletonStartupAudioWarning,
    Kind::requestAbletonSettings,
    Kind::navigateToPlugins,
    Kind::enableVST3,
    Kind::navigateToMIDI,
    Kind::findControlSurfaceSlot,
    Kind::selectMelko,
    Kind::closeAbletonSettings,
};

constexpr std::size_t kMaxDepth = 16;

}  // namespace

const char* AutomationAppleScriptRequest::name(Kind kind) {
    switch (kind) {
    case Kind::healthCheck: return "healthCheck";
    case Kind::requestAuthorization: return "requestAuthorization";
    case Kind::abletonUIReady: return "abletonUIReady";
    case Kind::abletonSettingsOpen: return "abletonSettingsOpen";
    case Kind::dismissAbletonStartupAudioWarning: return "dismissAbletonStartupAudioWarning";
    case Kind::requestAbletonSettings: return "requestAbletonSettings";
    case Kind::navigateToPlugins: return "navigateToPlugins";
    case Kind::enableVST3: return "enableVST3";
    case Kind::navigateToMIDI: return "navigateToMIDI";
    case Kind::findControlSurfaceSlot: return "findControlSurfaceSlot";
    case Kind::selectMelko: return "selectMelko";
    case Kind::closeAbletonSettings: return "closeAbletonSettings";
    }
    return "";
}

// Slot 3 gives {"selectMelko":{"slot":3}}. Kinds without a value still carry an empty object, as
// in {"enableVST3":{}}, because decode() insists on one.
std::string AutomationAppleScriptRequest::encode() const {
    Json value = Json::object();
    if (kind == Kind::healthCheck) value["delaySeconds"] = delaySeconds;
    if (kind == Kind::selectMelko) value["slot"] = slot;
    Json object = Json::object();
    object[name(kind)] = value;
    return object.dump();
}

std::optional<AutomationAppleScriptRequest> AutomationAppleScriptRequest::decode(const std::string& text) {
    const std::optional<Json> parsed = parseJson(text, nullptr, {.maxDepth = int(kMaxDepth)});
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const Json& document = *parsed;
    std::optional<AutomationAppleScriptRequest> found;
    // Goes through the known names rather than the document's members, so an unknown extra member
    // is ignored while a second known one rejects the text.
    for (Kind kind : kAll) {
        const auto member = document.find(name(kind));
        if (member == document.end()) continue;
        if (found) return std::nullopt;  // two recognised members
        if (!member->is_object()) return std::nullopt;
        AutomationAppleScriptRequest request = of(kind);
        if (kind == Kind::healthCheck) {
            const auto delay = member->find("delaySeconds");
            if (delay == member->end() || !delay->is_number()) return std::nullopt;
            request.delaySeconds = delay->get<double>();
        }
        if (kind == Kind::selectMelko) {
            const auto slot = member->find("slot");
            if (slot == member->end() || !slot->is_number()) return std::nullopt;
            const double value = slot->get<double>();
            // A whole number written as a fraction is accepted: 3.0 becomes slot 3, while 3.5 is
            // refused.
            if (!slot->is_number_integer() && (!std::isfinite(value) || std::floor(value) != value))
                return std::nullopt;
            // Must come before the cast, since converting a double beyond the range of int64 is
            // undefined. Up to 1e15 a double still holds every whole number exactly.
            if (std::fabs(value) > 1e15) return std::nullopt;
            request.slot = static_cast<std::int64_t>(value);
        }
        found = request;
    }
    return found;
}

void AutomationAppleScriptRequest::validate() const {
    // Written as "not within the range" so that NaN, for which both comparisons are false, is
    // refused too.
    if (kind == Kind::healthCheck && !(delaySeconds >= 0 && delaySeconds <= 10))
        throw InstallerError::installFailed("Invalid automation health-check delay");
    if (kind == Kind::selectMelko && (slot < 1 || slot > 6))
        throw InstallerError::installFailed("Invalid Control Surface slot");
}

}  // namespace melko
