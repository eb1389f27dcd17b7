/*
 * Renders a stream event as text by visiting the variant with one call operator per alternative.
 * Each form starts with a fixed tag, followed by the block index where the event has one and then
 * its payload.
 */
#include "Agent/StreamEvent.h"

namespace melko {

std::string StreamEvent::debugText() const {
    // std::visit needs a matching overload for every alternative, so a new event type without one
    // here fails to compile.
    struct Text {
        std::string operator()(const MessageStart& e) const {
            return "message_start " + jsonCompactText(e.message.toJson());
        }
        std::string operator()(const ContentBlockStart& e) const {
            return "block_start " + std::to_string(e.index) + " " + jsonCompactText(e.contentBlock.toJson());
        }
        std::string operator()(const ContentBlockDelta& e) const {
            // Writing the text as a JSON string escapes its line breaks, so a delta stays on one
            // line.
            return "block_delta " + std::to_string(e.index) + " " + jsonCompactText(Json(e.text));
        }
        std::string operator()(const ContentBlockStop& e) const { return "block_stop " + std::to_string(e.index); }
        std::string operator()(const InputJsonDelta& e) const {
            return "input_json " + std::to_string(e.index) + " " + jsonCompactText(Json(e.partialJson));
        }
        std::string operator()(const MessageDelta& e) const {
            return "message_delta " + e.stopReason.value_or("-") + " " +
                   (e.usage ? jsonCompactText(e.usage->toJson()) : std::string("-"));
        }
        std::string operator()(const Error& e) const { return "error " + e.description; }
        std::string operator()(const MessageStop&) const { return "message_stop"; }
        std::string operator()(const Ping&) const { return "ping"; }
    };
    return std::visit(Text{}, kind);
}

}  // namespace melko
