/*
 * Turns an analytics event and the sender's context into a flat record, and records into the JSON
 * that is sent. make first refuses a tool call with an unfit name, then copies the context and
 * visits the payload with PropertiesOf to collect the properties. WireBatch::toJson wraps the
 * records' own JSON in an envelope with a source and a schema version.
 */
#include "Agent/WireEvent.h"

namespace melko {

namespace {

using Properties = std::map<std::string, WireProperty>;

// WireProperty holds a std::string, and a string view does not convert to that implicitly.
std::string text(std::string_view raw) {
    return std::string(raw);
}

// The event's own properties, besides "platform".
struct PropertiesOf {
    // std::visit needs a matching overload for every payload alternative; one without it would not
    // compile.
    Properties operator()(std::monostate) const { return {}; }
    Properties operator()(ProductAnalyticsScreen) const { return {}; }  // sent as the page
    Properties operator()(const ProductAnalyticsToolCall& call) const {
        Properties out{{"tool", call.tool},
                       {"category", text(rawValue(call.category))},
                       {"daw", text(rawValue(call.daw))},
                       {"mode", text(rawValue(call.mode))},
                       {"surface", text(rawValue(call.surface))},
                       {"latency_bucket", text(rawValue(call.latency))}};
        // Without a provider the key is left out rather than sent as null.
        if (call.provider) out.emplace("provider", text(rawValue(*call.provider)));
        return out;
    }
    Properties operator()(bool enabled) const { return {{"enabled", enabled}}; }
    Properties operator()(ProductAnalyticsProvider p) const { return {{"provider", text(rawValue(p))}}; }
    Properties operator()(ProductAnalyticsModelClass c) const { return {{"model_class", text(rawValue(c))}}; }
    Properties operator()(ProductAnalyticsOutcome o) const { return {{"outcome", text(rawValue(o))}}; }
    Properties operator()(const ProductAnalyticsSetupResult& r) const {
        return {{"action", text(rawValue(r.action))}, {"outcome", text(rawValue(r.outcome))}};
    }
    Properties operator()(ProductAnalyticsDAW d) const { return {{"daw", text(rawValue(d))}}; }
};

}  // namespace

bool WireEvent::isSafeIdentifier(std::string_view name) {
    if (name.empty() || name.size() > 64 || name.front() < 'a' || name.front() > 'z') return false;
    // Plain byte ranges keep the locale out of it, and the bytes of non-ASCII letters fail.
    // "get_tempo2" passes; "2tempo", "_tempo" and "Tempo" do not.
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

std::optional<WireEvent> WireEvent::make(const ProductAnalyticsEvent& event, const WireContext& context) {
    if (const auto* call = std::get_if<ProductAnalyticsToolCall>(&event.payload());
        call && !isSafeIdentifier(call->tool))
        return std::nullopt;
    WireEvent out;
    out.name = std::string(event.wireName());
    out.anonymousID = context.anonymousID;
    out.sessionID = context.sessionID;
    out.appVersion = context.appVersion;
    out.osVersion = context.osVersion;
    if (const auto* screen = std::get_if<ProductAnalyticsScreen>(&event.payload())) out.page = text(rawValue(*screen));
    out.properties = std::visit(PropertiesOf{}, event.payload());
    // Set after the visit, so the context's platform wins over a payload property of the same name
    // and is present in each record made here.
    out.properties.insert_or_assign("platform", text(rawValue(context.platform)));
    return out;
}

Json WireEvent::toJson() const {
    Json props = Json::object();
    // Writes the value the variant holds, so the JSON has a bare string or Boolean.
    for (const auto& property : properties)
        std::visit([&props, &property](const auto& v) { props[property.first] = v; }, property.second);
    Json out = {{"name", name},
                {"anonymous_id", anonymousID},
                {"session_id", sessionID},
                {"app_version", appVersion},
                {"os_version", osVersion},
                {"properties", std::move(props)}};
    if (page) out["page"] = *page;
    return out;
}

Json WireBatch::toJson() const {
    // Starting from an array makes an empty batch send [] rather than null.
    Json list = Json::array();
    for (const auto& event : events) list.push_back(event.toJson());
    return {{"source", source}, {"schema_version", schemaVersion}, {"events", std::move(list)}};
}

}  // namespace melko
