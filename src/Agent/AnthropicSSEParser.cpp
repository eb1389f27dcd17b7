/*
 * Pairs the event and data lines of a stream and turns each pair into a typed event. The parser
 * object holds only the half of a pair that has arrived; once the other half comes, both are
 * cleared and handed to the static parseEvent, which keeps no state and picks a reader by event
 * type. The readers throw on JSON of the wrong shape, and parseEvent turns those exceptions into
 * DecodeFailure events, so a bad event does not end the parsing of later ones.
 */
#include "Agent/AnthropicSSEParser.h"

#include "Support/Utf8.h"

namespace melko {

namespace {

// Other white space stays, a carriage return included.
std::string_view trimSpacesAndTabs(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// An event's data is at most one body line, which the reader caps; depth is
// limited so hostile nesting cannot exhaust the stack.
constexpr JsonLimits kEventLimits{.maxBytes = 64 * 1024 * 1024, .maxDepth = 256};

// Throws a DecodeError on bad JSON, which parseEvent reports as a DecodeFailure with the parser's
// own message at its end.
Json parseData(std::string_view data) {
    std::string error;
    auto parsed = parseJsonMendingSurrogates(data, &error, kEventLimits);
    if (!parsed)
        throw DecodeError(DecodeError::Kind::corruptedData, {}, {}, "The given data was not valid JSON. " + error);
    return std::move(*parsed);
}

// Expects one of the four types parseEvent sends here; whatever is not matched by name is read as
// message_delta, so a new type needs its own branch.
AnthropicStreamEvent readEvent(std::string_view type, std::string_view data) {
    using E = AnthropicStreamEvent;
    const Json json = parseData(data);
    const JsonReader root(json);
    if (type == "message_start") {
        return {E::MessageStart{MessageResponse::fromJson(root.member("message"))}};
    }
    if (type == "content_block_start") {
        const auto index = root.requiredInt("index");
        return {E::ContentBlockStart{index, ContentBlock::fromJson(root.member("content_block"))}};
    }
    if (type == "content_block_stop") {
        return {E::ContentBlockStop{root.requiredInt("index")}};
    }
    // message_delta
    const auto delta = root.member("delta");
    // The delta object is required even though the stop reason and the usage inside the event are
    // both optional.
    delta.requireObject();
    auto stopReason = delta.optionalString("stop_reason");
    std::optional<Usage> usage;
    if (auto u = root.optionalMember("usage")) usage = Usage::fromJson(*u);
    return {E::MessageDelta{std::move(stopReason), std::move(usage)}};
}

std::optional<AnthropicStreamEvent> readContentBlockDelta(std::string_view data) {
    using E = AnthropicStreamEvent;
    const Json json = parseData(data);
    const JsonReader root(json);
    const auto index = root.requiredInt("index");
    const auto delta = root.member("delta");
    (void)delta.requiredString("type");
    // The kind of delta is told by the field it carries, not by its type, which only has to be
    // present as a string. When several fields are there, text wins over thinking and thinking
    // over partial_json; with none of them the delta gives no event.
    auto text = delta.optionalString("text");
    auto thinking = delta.optionalString("thinking");
    auto partial = delta.optionalString("partial_json");
    if (text) return E{E::ContentBlockDelta{index, std::move(*text)}};
    if (thinking) return E{E::ThinkingDelta{index, std::move(*thinking)}};
    if (partial) return E{E::InputJsonDelta{index, std::move(*partial)}};
    return std::nullopt;
}

// The provider's words from {"type":"error","error":{"type":..,"message":..}}.
std::string providerErrorMessage(std::string_view data) {
    // Parse errors are ignored here, since an error event must still be reported when its data is
    // unreadable. The choice falls from a non-empty message to the error's type, then to the fixed
    // sentence below. An error given as a plain string is used as it is.
    auto parsed = parseJsonMendingSurrogates(data, nullptr, kEventLimits);
    if (parsed && parsed->is_object()) {
        auto error = parsed->find("error");
        if (error != parsed->end()) {
            if (error->is_object()) {
                auto message = error->find("message");
                if (message != error->end() && message->is_string() && !message->get<std::string>().empty())
                    return message->get<std::string>();
                auto type = error->find("type");
                if (type != error->end() && type->is_string()) return type->get<std::string>();
            } else if (error->is_string()) {
                return error->get<std::string>();
            }
        }
    }
    return "The AI service reported an error.";
}

}  // namespace

// Names the event type in each text. A missing index in a content_block_stop event starts with:
// missing key 'index' in content_block_stop.
std::string decodeFailureDetail(const DecodeError& error, std::string_view eventType) {
    const std::string type(eventType);
    const std::string path = error.pathText();
    switch (error.kind()) {
    case DecodeError::Kind::typeMismatch:
        return "type mismatch (expected " + error.expectedType() + ") in " + type + " at " + path;
    case DecodeError::Kind::nullValue:
        return "null value (expected " + error.expectedType() + ") in " + type + " at " + path;
    case DecodeError::Kind::missingKey: return "missing key '" + error.key() + "' in " + type + " (path: " + path + ")";
    case DecodeError::Kind::corruptedData: return "data corrupted in " + type + " at " + path + ": " + error.detail();
    }
    return std::string(error.what()) + " in " + type;
}

std::optional<AnthropicStreamEvent> AnthropicSSEParser::consumeLine(std::string_view line) {
    // The prefix with a space is tested first because the shorter one would match it too. It drops
    // exactly that one space and keeps the rest as sent, while the shorter form trims both ends. A
    // second line of the same field before the pair is complete replaces the first.
    if (line.starts_with("event: ")) {
        m_currentEvent = std::string(line.substr(7));
    } else if (line.starts_with("event:")) {
        m_currentEvent = std::string(trimSpacesAndTabs(line.substr(6)));
    } else if (line.starts_with("data: ")) {
        m_currentData = std::string(line.substr(6));
    } else if (line.starts_with("data:")) {
        m_currentData = std::string(trimSpacesAndTabs(line.substr(5)));
    } else {
        // Blank lines, comments and other fields leave a waiting half in place.
        return std::nullopt;
    }
    // After "event: ping" alone there is no event yet; a following "data: {}" completes the pair
    // and gives a Ping.
    if (!m_currentEvent || !m_currentData) return std::nullopt;
    const std::string type = std::move(*m_currentEvent);
    const std::string data = std::move(*m_currentData);
    // Moving the string out leaves the optional engaged, so without the resets the next line would
    // pair up with an emptied leftover.
    m_currentEvent.reset();
    m_currentData.reset();
    return parseEvent(type, data);
}

std::optional<AnthropicStreamEvent> AnthropicSSEParser::parseEvent(std::string_view type, std::string_view data) {
    using E = AnthropicStreamEvent;
    // Checked ahead of the type, so even a ping with broken bytes becomes a DecodeFailure.
    if (!isValidUtf8(data)) return E{E::DecodeFailure{std::string(type), "Invalid UTF-8 in event data"}};
    try {
        if (type == "message_start" || type == "content_block_start" || type == "content_block_stop" ||
            type == "message_delta")
            return readEvent(type, data);
        if (type == "content_block_delta") return readContentBlockDelta(data);
        // This type and ping do not look at their data, which need not be JSON.
        if (type == "message_stop") return E{E::MessageStop{}};
        if (type == "ping") return E{E::Ping{}};
        if (type == "error") return E{E::ProviderError{providerErrorMessage(data)}};
        if (type == "data") {
            // Data of {"type":"ping"} is read again as a ping event. Without an object holding a
            // string type there is nothing to dispatch on, and no event comes out.
            auto parsed = parseJsonMendingSurrogates(data, nullptr, kEventLimits);
            if (!parsed || !parsed->is_object()) return std::nullopt;
            auto inner = parsed->find("type");
            if (inner == parsed->end() || !inner->is_string()) return std::nullopt;
            const std::string innerType = inner->get<std::string>();
            // Stops the recursion: an inner type of "data" would call this function with the same
            // arguments without end.
            if (innerType == "data") return std::nullopt;
            return parseEvent(innerType, data);
        }
    } catch (const DecodeError& error) {
        return E{E::DecodeFailure{std::string(type), decodeFailureDetail(error, type)}};
    } catch (const std::exception& error) {
        // Catches standard exceptions other than DecodeError, so they too become an event instead
        // of leaving the parser.
        return E{E::DecodeFailure{std::string(type), error.what()}};
    }
    return std::nullopt;
}

}  // namespace melko
