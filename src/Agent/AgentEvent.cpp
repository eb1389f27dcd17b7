/*
 * Turns an agent event into one line of text: the name of its case, a space, and its payload as
 * compact JSON. The variant inside the event picks the overload that knows the fields of that
 * case, and the overloads share one helper that joins name and payload. Nothing is stored or
 * changed on the way.
 */
#include "Agent/AgentEvent.h"

#include "Support/Json.h"

namespace melko {

std::string AgentEvent::debugText() const {
    using E = AgentEvent;
    // The visitor has one overload for each alternative of the variant and no catch-all, so a case
    // added to AgentEvent does not compile until it gets its own line here.
    struct Line {
        std::string operator()(const E::TextDelta& e) const { return form("textDelta", {{"text", e.text}}); }
        std::string operator()(const E::ThinkingDelta& e) const { return form("thinkingDelta", {{"text", e.text}}); }
        std::string operator()(const E::ToolCallStarted& e) const {
            return form("toolCallStarted", {{"name", e.name}});
        }
        std::string operator()(const E::ToolCallFinished& e) const {
            return form("toolCallFinished", {{"name", e.name}, {"result", e.result}, {"isError", e.isError}});
        }
        std::string operator()(const E::UsageUpdated& e) const {
            return form("usageUpdated", {{"inputTokens", e.inputTokens}, {"outputTokens", e.outputTokens}});
        }
        std::string operator()(const E::RateLimited& e) const {
            return form("rateLimited", {{"retryingInSeconds", e.retryingInSeconds}, {"attempt", e.attempt}});
        }
        std::string operator()(const E::TransportRetry& e) const {
            return form(
                "transportRetry",
                {{"source", rawValue(e.source)}, {"retryingInSeconds", e.retryingInSeconds}, {"attempt", e.attempt}});
        }
        std::string operator()(const E::ResponseRestarted& e) const {
            return form("responseRestarted", {{"source", rawValue(e.source)}});
        }
        std::string operator()(const E::TransportFallback& e) const {
            return form("transportFallback", {{"source", rawValue(e.source)}});
        }
        std::string operator()(const E::AuthExpired& e) const {
            return form("authExpired", {{"refreshed", e.refreshed}});
        }
        std::string operator()(const E::ServiceRefused& e) const {
            return form("serviceRefused", {{"message", e.message}});
        }
        std::string operator()(const E::TurnCompleted& e) const {
            return form("turnCompleted", {{"stopReason", e.stopReason}});
        }
        // The callers' brace lists of name and value pairs arrive here as a JSON object, so a
        // TextDelta holding Hi gives: textDelta {"text":"Hi"}.
        static std::string form(const char* name, const Json& payload) {
            return std::string(name) + " " + jsonCompactText(payload);
        }
    };
    return std::visit(Line{}, kind);
}

}  // namespace melko
