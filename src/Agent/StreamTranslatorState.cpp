/*
 * Translates an OpenAI-style streaming chat completion, fed in line by line, into StreamEvents.
 * Data chunks update the stored id and token counts, then open, extend or close blocks as
 * reasoning, text and tool calls arrive. A finish reason closes the open blocks but only sets a
 * pending stop, because the token usage may arrive later; flushStop then sends that stop once.
 * Lines must be fed in stream order, with finish called after the last one so that a stop still
 * waiting is not lost.
 */
#include "Agent/StreamTranslatorState.h"

#include <QUuid>

#include "Support/Json.h"

namespace melko {

namespace {

constexpr JsonLimits kChunkLimits{.maxBytes = 64 * 1024 * 1024, .maxDepth = 256};

// CR and LF are not stripped, so a line must arrive without its line ending for "[DONE]" to be
// recognised.
std::string_view trimmed(std::string_view text) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

// The pointer, like those of the next two helpers, leads into the parsed chunk, so anything kept
// longer must be copied.
const Json* member(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const std::string* stringMember(const Json& object, const char* key) {
    const Json* value = member(object, key);
    return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

const Json* objectMember(const Json& object, const char* key) {
    const Json* value = member(object, key);
    return value && value->is_object() ? value : nullptr;
}

std::optional<std::int64_t> intMember(const Json& object, const char* key) {
    const Json* value = member(object, key);
    return value ? jsonToInt(*value) : std::nullopt;
}

std::string providerErrorText(const Json& error) {
    if (error.is_string()) return error.get<std::string>();
    if (error.is_object()) {
        if (auto message = stringMember(error, "message"); message && !message->empty()) return *message;
    }
    return "The AI service reported an error.";
}

}  // namespace

// The generated id serves until a chunk brings its own.
StreamTranslatorState::StreamTranslatorState(std::string model)
    : m_model(std::move(model)),
      m_responseId("msg_openai_" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString()) {}

std::vector<StreamEvent> StreamTranslatorState::processLine(std::string_view line) {
    std::vector<StreamEvent> out;
    processLine(line, out);
    return out;
}

// m_currentBlockIndex names the open block until it closes, so the stop goes out before the
// increment. With no reasoning open this does nothing, which lets callers invoke it
// unconditionally.
void StreamTranslatorState::closeReasoning(std::vector<StreamEvent>& out) {
    if (!m_inReasoningBlock) return;
    out.push_back({StreamEvent::ContentBlockDelta{m_currentBlockIndex, "\n</thinking>"}});
    out.push_back({StreamEvent::ContentBlockStop{m_currentBlockIndex}});
    m_inReasoningBlock = false;
    ++m_currentBlockIndex;
}

void StreamTranslatorState::closeText(std::vector<StreamEvent>& out) {
    if (!m_inTextBlock) return;
    out.push_back({StreamEvent::ContentBlockStop{m_currentBlockIndex}});
    m_inTextBlock = false;
    ++m_currentBlockIndex;
}

// Sends the stop reason with the token totals gathered so far, then MessageStop. Without a pending
// reason it sends nothing, so "[DONE]" followed by finish yields one stop.
void StreamTranslatorState::flushStop(std::vector<StreamEvent>& out) {
    if (!m_pendingStopReason) return;
    Usage usage;
    usage.inputTokens = m_inputTokens;
    usage.outputTokens = m_outputTokens;
    out.push_back({StreamEvent::MessageDelta{std::move(m_pendingStopReason), usage}});
    // A moved-from optional still holds a value; without the reset the next call would send a
    // second stop.
    m_pendingStopReason.reset();
    out.push_back({StreamEvent::MessageStop{}});
    m_messageStopped = true;
}

void StreamTranslatorState::finish(std::vector<StreamEvent>& out) {
    flushStop(out);
}

void StreamTranslatorState::processLine(std::string_view line, std::vector<StreamEvent>& out) {
    // Blank lines, comments and other event-stream fields are ignored; the space after the colon
    // is required.
    if (!line.starts_with("data: ")) return;
    const std::string_view payload = trimmed(line.substr(6));
    if (payload == "[DONE]") {
        flushStop(out);
        return;
    }
    // A server that cuts a character between its UTF-16 halves still sends words:
    // the chunk is kept, each lone half read as U+FFFD.
    auto parsed = parseJsonMendingSurrogates(payload, nullptr, kChunkLimits);
    if (!parsed || !parsed->is_object()) return;
    const Json& chunk = *parsed;

    if (auto id = stringMember(chunk, "id")) m_responseId = *id;
    bool usageSeen = false;
    // Usage is read before the choices, so that a stop flushed further down carries this chunk's
    // counts.
    if (auto usage = objectMember(chunk, "usage")) {
        if (auto n = intMember(*usage, "prompt_tokens")) m_inputTokens = *n, usageSeen = true;
        if (auto n = intMember(*usage, "completion_tokens")) m_outputTokens = *n, usageSeen = true;
    }
    // An error is stored in m_providerError and adds no event here; the rest of the chunk is
    // skipped. A null error counts as none.
    if (const Json* error = member(chunk, "error"); error && !error->is_null()) {
        m_providerError = providerErrorText(*error);
        return;
    }

    static const Json emptyObject = Json::object();
    // Only the first choice is read. The empty object stands in when there is none, so the lookups
    // below need no null check.
    const Json* choice = &emptyObject;
    if (const Json* choices = member(chunk, "choices");
        choices && choices->is_array() && !choices->empty() && choices->front().is_object())
        choice = &choices->front();
    const Json* delta = objectMember(*choice, "delta");
    const std::string* finishReason = stringMember(*choice, "finish_reason");
    if (!delta && !finishReason) {
        // Usage that comes after the finish reason (include_usage) completes the stop.
        if (usageSeen) flushStop(out);
        return;
    }
    flushStop(out);  // more reply after a stop: the stop goes out first

    if (!m_messageStarted) {
        m_messageStarted = true;
        MessageResponse start;
        start.id = m_responseId;
        start.type = "message";
        start.role = "assistant";
        start.model = m_model;
        start.usage.inputTokens = m_inputTokens;
        out.push_back({StreamEvent::MessageStart{std::move(start)}});
    }

    if (delta) {
        if (auto reasoning = stringMember(*delta, "reasoning_content")) {
            if (!m_inReasoningBlock) {
                out.push_back({StreamEvent::ContentBlockStart{m_currentBlockIndex, ContentBlock::text("")}});
                m_inReasoningBlock = true;
                out.push_back({StreamEvent::ContentBlockDelta{m_currentBlockIndex, "<thinking>\n"}});
            }
            out.push_back({StreamEvent::ContentBlockDelta{m_currentBlockIndex, *reasoning}});
        }
        // An empty content string is passed over, so it does not end a reasoning block.
        if (auto content = stringMember(*delta, "content"); content && !content->empty()) {
            closeReasoning(out);
            if (!m_inTextBlock) {
                out.push_back({StreamEvent::ContentBlockStart{m_currentBlockIndex, ContentBlock::text("")}});
                m_inTextBlock = true;
            }
            out.push_back({StreamEvent::ContentBlockDelta{m_currentBlockIndex, *content}});
        }
        if (const Json* calls = member(*delta, "tool_calls"); calls && calls->is_array()) {
            closeReasoning(out);
            closeText(out);
            for (const Json& element : *calls) {
                if (!element.is_object()) continue;
                const std::int64_t k = intMember(element, "index").value_or(0);
                const Json* function = objectMember(element, "function");
                const std::string* id = stringMember(element, "id");
                const std::string* name = function ? stringMember(*function, "name") : nullptr;
                auto current = m_currentCallOfIndex.find(k);
                // Providers that repeat the id on every fragment continue the same call.
                const bool continues =
                    current != m_currentCallOfIndex.end() && id && m_toolCalls[current->second].id == *id;
                // A different id under the same index starts a new call; a fragment without an id
                // adds to the current one.
                if (id && name && !continues) {
                    // The block index is fixed here because fragments of several calls may
                    // interleave: if text used block 0, calls 0 and 1 get blocks 1 and 2, and
                    // later arguments for call 0 still go to block 1.
                    m_toolCalls.push_back({*id, *name, {}, m_currentBlockIndex});
                    m_currentCallOfIndex[k] = m_toolCalls.size() - 1;
                    out.push_back(
                        {StreamEvent::ContentBlockStart{m_currentBlockIndex, ContentBlock::toolUse(*id, *name)}});
                    ++m_currentBlockIndex;
                    // For a new index, current was end(); it is looked up again so that arguments
                    // in this same fragment are not dropped.
                    current = m_currentCallOfIndex.find(k);
                }
                const std::string* arguments = function ? stringMember(*function, "arguments") : nullptr;
                if (arguments && !arguments->empty() && current != m_currentCallOfIndex.end()) {
                    auto& call = m_toolCalls[current->second];
                    call.argumentsBuffer += *arguments;
                    out.push_back({StreamEvent::InputJsonDelta{call.blockIndex, *arguments}});
                }
            }
        }
    }

    if (finishReason) {
        closeReasoning(out);
        closeText(out);
        // Tool blocks stay open until now because later fragments could still extend them; they
        // are closed in the order they began.
        for (const auto& call : m_toolCalls) out.push_back({StreamEvent::ContentBlockStop{call.blockIndex}});
        m_toolCalls.clear();
        m_currentCallOfIndex.clear();
        const std::string& f = *finishReason;
        // Reasons other than "tool_calls" and "length", such as "stop", become "end_turn".
        m_pendingStopReason = f == "tool_calls" ? "tool_use" : f == "length" ? "max_tokens" : "end_turn";
        // Usage normally follows in a chunk of its own; when it came already, stop now.
        if (usageSeen) flushStop(out);
    }
}

}  // namespace melko
