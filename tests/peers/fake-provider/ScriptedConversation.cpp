/*
 * Turns a conversation scripted in JSON into replies in two wire formats, Anthropic messages and
 * chat completions, and checks request bodies against the rules of each. A conversation is built
 * once from its steps; each request then takes the first unused step whose conditions fit, and
 * that step is spent. The step's reply is expanded into a list of complete stream events, or into
 * one JSON body, and its fault decides where the stream ends or breaks. The used marks are the
 * only state kept between requests; the two checks look at nothing but the body they are given.
 */
#include "ScriptedConversation.h"

#include <algorithm>
#include <stdexcept>

namespace melko::fake {

using nlohmann::json;

namespace {

// The blank line ends the event. dump() without an indent writes a single line and escapes line
// breaks inside strings, so text with newlines still fits in one data field.
std::string sse(const std::string& event, const json& data) {
    return "event: " + event + "\ndata: " + data.dump() + "\n\n";
}

// The size counts bytes, not characters. The result holds at least one piece, even for empty text,
// and callers rely on that: "abcdefgh" with 3 gives "abc", "def", "gh", while size 0 gives the
// text whole.
std::vector<std::string> pieces(const std::string& text, std::size_t chunk) {
    if (chunk == 0 || text.size() <= chunk) return {text};
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size(); i += chunk) out.push_back(text.substr(i, chunk));
    return out;
}

// Events of one reply, each a complete piece of the body.
std::vector<std::string> anthropicEvents(const json& reply, const std::string& fault) {
    // A fault changes only the tail here: "error-event" and "no-stop" return early, and other
    // fault names give the full stream, which answer() then reworks.
    std::vector<std::string> out;
    // The defaults stand in for a missing usage object as a whole, not for its fields. A script
    // with only input_tokens 20 reports 0 output tokens at the end, not 5.
    const json usage = reply.value("usage", json{{"input_tokens", 10}, {"output_tokens", 5}});
    const std::size_t chunk = reply.value("chunk", 0);
    // The opening event carries the input count and a provisional 1 for output; the scripted
    // output count follows in message_delta, once the blocks are done.
    out.push_back(sse("message_start",
                      {{"type", "message_start"},
                       {"message",
                        {{"id", reply.value("id", "msg_fake")},
                         {"type", "message"},
                         {"role", "assistant"},
                         {"content", json::array()},
                         {"model", reply.value("model", "fake-model")},
                         {"stop_reason", nullptr},
                         {"usage", {{"input_tokens", usage.value("input_tokens", 0)}, {"output_tokens", 1}}}}}}));
    // The index is the block's position in the script. A block's start, deltas and stop must all
    // carry the same one, since that is how a client joins them.
    int index = 0;
    for (const auto& block : reply.value("blocks", json::array())) {
        if (block.contains("text") || block.contains("thinking")) {
            const bool thinking = block.contains("thinking");
            const std::string text = block.value(thinking ? "thinking" : "text", "");
            // A block opens empty and its text arrives only through the deltas, so a client that
            // joins the deltas gets the scripted text exactly once.
            out.push_back(
                sse("content_block_start", {{"type", "content_block_start"},
                                            {"index", index},
                                            {"content_block", thinking ? json{{"type", "thinking"}, {"thinking", ""}}
                                                                       : json{{"type", "text"}, {"text", ""}}}}));
            for (const auto& piece : pieces(text, chunk))
                out.push_back(sse("content_block_delta",
                                  {{"type", "content_block_delta"},
                                   {"index", index},
                                   {"delta", thinking ? json{{"type", "thinking_delta"}, {"thinking", piece}}
                                                      : json{{"type", "text_delta"}, {"text", piece}}}}));
        } else if (block.contains("tool_use")) {
            const json& use = block["tool_use"];
            out.push_back(sse("content_block_start", {{"type", "content_block_start"},
                                                      {"index", index},
                                                      {"content_block",
                                                       {{"type", "tool_use"},
                                                        {"id", use.value("id", "")},
                                                        {"name", use.value("name", "")},
                                                        {"input", json::object()}}}}));
            // input_text is sent verbatim, so a script can stream arguments that are not valid
            // JSON; input is an object and is serialized here.
            const std::string input =
                use.contains("input_text") ? use.value("input_text", "") : use.value("input", json::object()).dump();
            // Tool input is split even when the script sets no chunk size, so that clients have to
            // join partial JSON. An input of 40 bytes goes out as 16, 16 and 8.
            for (const auto& piece : pieces(input, chunk ? chunk : 16))
                out.push_back(
                    sse("content_block_delta", {{"type", "content_block_delta"},
                                                {"index", index},
                                                {"delta", {{"type", "input_json_delta"}, {"partial_json", piece}}}}));
        }
        out.push_back(sse("content_block_stop", {{"type", "content_block_stop"}, {"index", index}}));
        ++index;
    }
    // The error comes after the scripted blocks have closed and takes the place of message_delta
    // and message_stop, so the client has content but no stop reason.
    if (fault == "error-event") {
        out.push_back(
            sse("error", {{"type", "error"}, {"error", {{"type", "api_error"}, {"message", "Internal error"}}}}));
        return out;
    }
    // The stream ends after the last content_block_stop. answer() also uses this form as the
    // opening part of a flood, where nothing may follow that ends the message.
    if (fault == "no-stop") return out;
    out.push_back(sse("message_delta", {{"type", "message_delta"},
                                        {"delta", {{"stop_reason", reply.value("stop_reason", "end_turn")}}},
                                        {"usage", {{"output_tokens", usage.value("output_tokens", 0)}}}}));
    out.push_back(sse("message_stop", {{"type", "message_stop"}}));
    return out;
}

// The whole reply at once, as "v1/messages" answers a request without "stream": true.
std::string anthropicMessage(const json& reply) {
    // Blocks keep the script's order, and chunk has no effect because nothing is split in this
    // form.
    json content = json::array();
    for (const auto& block : reply.value("blocks", json::array())) {
        if (block.contains("text")) {
            content.push_back({{"type", "text"}, {"text", block.value("text", "")}});
        } else if (block.contains("thinking")) {
            content.push_back({{"type", "thinking"}, {"thinking", block.value("thinking", "")}});
        } else if (block.contains("tool_use")) {
            const json& use = block["tool_use"];
            json input = use.value("input", json::object());
            // This form needs a JSON value rather than raw text, so input_text is parsed. The last
            // argument turns exceptions off: text that does not parse gives a discarded value
            // instead of throwing.
            if (use.contains("input_text")) input = json::parse(use.value("input_text", ""), nullptr, false);
            content.push_back(
                {{"type", "tool_use"}, {"id", use.value("id", "")}, {"name", use.value("name", "")}, {"input", input}});
        }
    }
    const json usage = reply.value("usage", json{{"input_tokens", 10}, {"output_tokens", 5}});
    return json{{"id", reply.value("id", "msg_fake")},
                {"type", "message"},
                {"role", "assistant"},
                {"model", reply.value("model", "fake-model")},
                {"content", content},
                {"stop_reason", reply.value("stop_reason", "end_turn")},
                {"usage", usage}}
        .dump();
}

// finish stays null on content chunks and is set only on the closing one. The extra pair of braces
// around the choice makes choices an array of one object.
std::string chunkLine(const json& delta, const json& finish = nullptr) {
    return "data: " +
           json{{"id", "chatcmpl-fake"},
                {"object", "chat.completion.chunk"},
                {"choices", {{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}}}}
               .dump() +
           "\n\n";
}

// Same rule as for the Anthropic stream: input_text wins and is passed on unparsed, otherwise
// input is serialized, with an empty object when the script gives none.
std::string toolInputText(const json& use) {
    return use.contains("input_text") ? use.value("input_text", "") : use.value("input", json::object()).dump();
}

// Every call of the reply in each chunk: the first opens them all with their first
// argument pieces, each later one carries the next piece of every call not done.
void interleavedToolCalls(const json& blocks, std::size_t chunk, std::vector<std::string>& out) {
    // The pointers refer into blocks, so blocks must outlive this call. A call's index in the
    // stream is its position in this list, which counts tool calls only, not text or thinking
    // blocks.
    std::vector<std::pair<const json*, std::vector<std::string>>> calls;
    for (const auto& block : blocks)
        if (block.contains("tool_use"))
            calls.emplace_back(&block["tool_use"], pieces(toolInputText(block["tool_use"]), chunk));
    // With arguments of 10 and 4 bytes and a chunk of 4 there are 3 pieces and 1 piece: round 0
    // carries both calls, rounds 1 and 2 only the first, and round 3 is empty and ends the loop.
    // Without tool calls round 0 is already empty and nothing is written.
    for (std::size_t round = 0;; ++round) {
        json elements = json::array();
        for (std::size_t k = 0; k < calls.size(); ++k) {
            const auto& [use, parts] = calls[k];
            if (round > 0 && round >= parts.size()) continue;
            json element = {{"index", k}, {"function", {{"arguments", round < parts.size() ? parts[round] : ""}}}};
            // Id, type and name go out only with the first piece. Later pieces are tied to their
            // call by index alone.
            if (round == 0) {
                element["id"] = use->value("id", "");
                element["type"] = "function";
                element["function"]["name"] = use->value("name", "");
            }
            elements.push_back(std::move(element));
        }
        if (elements.empty()) return;
        out.push_back(chunkLine({{"tool_calls", elements}}));
    }
}

std::vector<std::string> chatCompletionEvents(const json& reply, const std::string& fault) {
    std::vector<std::string> out;
    const std::size_t chunk = reply.value("chunk", 0);
    const bool interleave = reply.value("interleave", false);
    // The role is announced once, with empty content, before any block.
    out.push_back(chunkLine({{"role", "assistant"}, {"content", ""}}));
    int toolIndex = 0;
    for (const auto& block : reply.value("blocks", json::array())) {
        if (block.contains("text")) {
            for (const auto& piece : pieces(block.value("text", ""), chunk))
                out.push_back(chunkLine({{"content", piece}}));
        } else if (block.contains("thinking")) {
            // Thinking goes out whole in a single reasoning delta; chunk does not apply to it.
            out.push_back(chunkLine({{"reasoning", block.value("thinking", "")}}));
        } else if (block.contains("tool_use") && !interleave) {
            // Without interleave each call is complete in one chunk, whatever the chunk size.
            // toolIndex counts tool calls only, so a call after a text block still has index 0.
            const json& use = block["tool_use"];
            out.push_back(
                chunkLine({{"tool_calls",
                            {{{"index", toolIndex},
                              {"id", use.value("id", "")},
                              {"type", "function"},
                              {"function", {{"name", use.value("name", "")}, {"arguments", toolInputText(use)}}}}}}}));
            ++toolIndex;
        }
    }
    // Interleaved calls follow all text and thinking, even where the script puts text after a
    // call. Pieces are 4 bytes unless the script sets a size, so that most arguments span several
    // rounds.
    if (interleave) interleavedToolCalls(reply.value("blocks", json::array()), chunk ? chunk : 4, out);
    if (fault == "error-event") {
        out.push_back("data: {\"error\":{\"message\":\"Internal error\"}}\n\n");
        return out;
    }
    if (fault == "no-stop") return out;
    const std::string stop = reply.value("stop_reason", "end_turn");
    // Scripts use the Anthropic stop reasons for both formats. Here "tool_use" becomes
    // "tool_calls" and "max_tokens" becomes "length"; other values, "end_turn" among them, become
    // "stop".
    const std::string finish = stop == "tool_use" ? "tool_calls" : stop == "max_tokens" ? "length" : "stop";
    out.push_back(chunkLine(json::object(), finish));
    const json usage = reply.value("usage", json{{"input_tokens", 10}, {"output_tokens", 5}});
    // Usage has a chunk to itself with an empty choices array, after the finish reason and before
    // the end marker. Clients must not expect a first choice in every chunk.
    out.push_back("data: " +
                  json{{"id", "chatcmpl-fake"},
                       {"choices", json::array()},
                       {"usage",
                        {{"prompt_tokens", usage.value("input_tokens", 0)},
                         {"completion_tokens", usage.value("output_tokens", 0)}}}}
                      .dump() +
                  "\n\n");
    out.push_back("data: [DONE]\n\n");
    return out;
}

// The pointer refers into body and is valid only as long as body is. It is null when there is no
// message list or no user message in it.
const json* lastUserMessage(const json& body) {
    const auto messages = body.find("messages");
    if (messages == body.end() || !messages->is_array()) return nullptr;
    for (auto it = messages->rbegin(); it != messages->rend(); ++it)
        if (it->is_object() && it->value("role", "") == "user") return &*it;
    return nullptr;
}

// Text and tool_result ids of a message, in either wire form.
void readMessage(const json& message, std::string& text, std::vector<std::string>& answered) {
    // Both outputs are appended to, not reset. Text blocks are joined without a separator, and the
    // content of a tool result is not added to the text, so a step cannot match on it.
    const auto content = message.find("content");
    if (content == message.end()) return;
    if (content->is_string()) {
        text += content->get<std::string>();
        return;
    }
    if (!content->is_array()) return;
    for (const auto& block : *content) {
        if (!block.is_object()) continue;
        const std::string type = block.value("type", "");
        if (type == "text") text += block.value("text", "");
        if (type == "tool_result") answered.push_back(block.value("tool_use_id", ""));
    }
}

// All conditions present must hold together, and a match without conditions fits every request.
// "text" looks for a substring in the last user message only. "answers" looks at tool results in
// that message, but at role "tool" messages anywhere in the history, so in chat completions an
// earlier call's id still counts as answered in later requests.
bool matches(const json& match, const json& body, int requestNumber) {
    if (match.is_null()) return true;
    if (match.contains("request") && match["request"] != requestNumber) return false;
    std::string text;
    std::vector<std::string> answered;
    const json* last = lastUserMessage(body);
    if (last) readMessage(*last, text, answered);
    // chat-completions: tool results are messages of role "tool".
    if (const auto messages = body.find("messages"); messages != body.end() && messages->is_array())
        for (const auto& m : *messages)
            if (m.is_object() && m.value("role", "") == "tool") answered.push_back(m.value("tool_call_id", ""));
    if (match.contains("answers")) {
        const std::string id = match.value("answers", "");
        if (std::find(answered.begin(), answered.end(), id) == answered.end()) return false;
    }
    if (match.contains("text") && text.find(match.value("text", "")) == std::string::npos) return false;
    return true;
}

}  // namespace

// Builds the error in the Anthropic shape. The message goes through dump(), so the quotes and
// backquotes in the texts of the checks below may be passed as they are.
ScriptedReply invalidRequest(const std::string& message) {
    ScriptedReply reply;
    reply.status = 400;
    reply.contentType = "application/json";
    reply.chunks = {
        json{{"type", "error"}, {"error", {{"type", "invalid_request_error"}, {"message", message}}}}.dump()};
    return reply;
}

// Steps keep their order, which decides between several that match. An error counts steps from 1,
// so a bad first element is "step 1".
ScriptedConversation ScriptedConversation::fromJson(const json& steps) {
    if (!steps.is_array()) throw std::invalid_argument("a conversation is a list of steps");
    ScriptedConversation out;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const json& step = steps[i];
        const bool valid = step.is_object() && (step.contains("reply") || step.contains("status")) &&
                           (!step.contains("match") || step["match"].is_object() || step["match"].is_null());
        if (!valid) throw std::invalid_argument("step " + std::to_string(i + 1) + " has neither a reply nor a status");
        // An absent match is stored as null, the same as an explicit null, and matches() takes
        // both as "any request". The whole step is kept as well, since answer() reads its fault,
        // delays and status later.
        out.m_steps.push_back({step.contains("match") ? step["match"] : json(), step});
    }
    return out;
}

// Zero means that the conversation was played to its end; a step counts as used from the moment it
// is chosen.
std::size_t ScriptedConversation::unusedSteps() const {
    std::size_t n = 0;
    for (const auto& s : m_steps) n += s.used ? 0 : 1;
    return n;
}

// Steps passed over because their match fails stay available for later requests, and a used one
// never answers again, so a repeated reply needs a step for each time. The result is empty when no
// unused step fits. The used marks are changed without a lock, so callers must not run this
// concurrently on one conversation.
std::optional<ScriptedReply> ScriptedConversation::answer(const std::string& endpoint, const json& body,
                                                          int requestNumber) {
    for (auto& s : m_steps) {
        if (s.used || !matches(s.match, body, requestNumber)) continue;
        s.used = true;
        ScriptedReply reply;
        // A status takes precedence over a reply in the same step, and this branch reads neither
        // fault nor delays. The body must be a JSON string, since value() throws on another type.
        // Header values may be numbers: 2 is sent as "2".
        if (s.step.contains("status")) {
            reply.status = s.step.value("status", 500);
            reply.contentType = "application/json";
            reply.chunks = {s.step.value("body", std::string(R"({"error":{"message":"scripted failure"}})"))};
            const json headers = s.step.value("headers", json::object());
            for (const auto& [name, value] : headers.items())
                reply.headers.emplace_back(name, value.is_string() ? value.get<std::string>() : value.dump());
            return reply;
        }
        const std::string fault = s.step.value("fault", "");
        // Only "v1/messages" looks at the request's stream flag, and it must be exactly true. Chat
        // completions are streamed whatever the request asks for.
        const bool streamed =
            endpoint != "v1/messages" || (body.is_object() && body.contains("stream") && body["stream"] == true);
        if (!streamed) {
            reply.contentType = "application/json";
            reply.chunks = {anthropicMessage(s.step["reply"])};
        } else {
            reply.chunks = endpoint == "v1/chat/completions" ? chatCompletionEvents(s.step["reply"], fault)
                                                             : anthropicEvents(s.step["reply"], fault);
        }
        reply.delayMs = s.step.value("delay_ms", 0);
        reply.headDelayMs = s.step.value("head_delay_ms", 0);
        // The event builders do not know these two faults and have added a normal ending, so the
        // chunks are built again below without one.
        if (fault == "flood" || fault == "torrent") {
            reply.torrent = fault == "torrent";
            reply.floodBurst = s.step.value("flood_burst", 500);
            // The stream so far without its end, then its last text piece for ever.
            const json& shape = s.step["reply"];
            const json blocks = shape.value("blocks", json::array());
            // The repeated text is the last piece of the last non-empty text block: "abcdefgh"
            // with chunk 3 floods with "gh". A script without text floods with single spaces.
            std::string last = " ";
            for (const auto& block : blocks)
                if (block.contains("text") && !block.value("text", "").empty())
                    last = pieces(block.value("text", ""), shape.value("chunk", 0)).back();
            if (endpoint == "v1/chat/completions") {
                reply.chunks = chatCompletionEvents(shape, "no-stop");
                reply.flood = chunkLine({{"content", last}});
            } else {
                reply.chunks = anthropicEvents(shape, "no-stop");
                // Dropping the final content_block_stop lets the endless deltas belong to a block
                // that is still open. Their index is that of the last scripted block, 2 for three
                // blocks, and they are text deltas, so the script's last block has to be text.
                reply.chunks.pop_back();  // the last block stays open
                const int index = std::max(0, static_cast<int>(blocks.size()) - 1);
                reply.flood = sse("content_block_delta", {{"type", "content_block_delta"},
                                                          {"index", index},
                                                          {"delta", {{"type", "text_delta"}, {"text", last}}}});
            }
        }
        // Only the last chunk is halved, and those before it arrive whole. A chat stream ends in
        // "data: [", 7 of the 14 bytes of its end marker, with the finish reason and usage already
        // sent.
        if (fault == "cut") {
            // The body breaks off in the middle of an event.
            reply.chunks.back() = reply.chunks.back().substr(0, reply.chunks.back().size() / 2);
            reply.cut = true;
        }
        return reply;
    }
    return std::nullopt;
}

// Returns the text of the first violation in message order, or nothing when the body passes.
// Within one message the role is checked first, then empty content, then the tool calls.
std::optional<std::string> anthropicRequestViolation(const json& body) {
    const auto messages = body.find("messages");
    if (messages == body.end() || !messages->is_array() || messages->empty())
        return "messages: at least one message is required";
    for (std::size_t i = 0; i < messages->size(); ++i) {
        const json& message = (*messages)[i];
        const auto content = message.find("content");
        const bool last = i + 1 == messages->size();
        const std::string role = message.is_object() ? message.value("role", "") : "";
        if (i > 0 && (*messages)[i - 1].is_object() && (*messages)[i - 1].value("role", "") == role)
            return "messages: roles must alternate between \"user\" and \"assistant\", but found multiple \"" + role +
                   "\" roles in a row";
        // Missing content, an empty array and an empty string all count as empty. Only an
        // assistant message in last place may be so.
        const bool empty = content == message.end() || (content->is_array() && content->empty()) ||
                           (content->is_string() && content->get<std::string>().empty());
        if (empty && !(last && message.value("role", "") == "assistant"))
            return "messages." + std::to_string(i) +
                   ": all messages must have non-empty content except for the optional final assistant message";
        if (content == message.end() || message.value("role", "") != "assistant" || !content->is_array()) continue;
        std::vector<std::string> calls;
        for (const auto& block : *content)
            if (block.is_object() && block.value("type", "") == "tool_use") calls.push_back(block.value("id", ""));
        if (calls.empty()) continue;
        std::string text;
        std::vector<std::string> answered;
        // Results must be in the very next message; their order does not matter, but each call
        // needs its own. With a call in message 1 and only text in message 2, the error names
        // messages.2, the place where the result was expected. Calls in the last message are
        // always a violation.
        if (!last) readMessage((*messages)[i + 1], text, answered);
        for (const auto& id : calls)
            if (last || std::find(answered.begin(), answered.end(), id) == answered.end())
                return "messages." + std::to_string(i + 1) +
                       ": `tool_use` ids were found without `tool_result` blocks immediately after: " + id +
                       ". Each `tool_use` block must have a corresponding `tool_result` block in the next message.";
    }
    return std::nullopt;
}

// Unlike the Anthropic check, this looks at the order of roles only: tool call ids and empty
// content are not examined. The conversation may open with an assistant message, but not with a
// tool result.
std::optional<std::string> chatTemplateViolation(const json& body) {
    const auto messages = body.find("messages");
    if (messages == body.end() || !messages->is_array() || messages->empty()) return "messages: a list is required";
    std::string previous;  // the role of the message before, system messages aside
    bool callsOpen = false;
    for (const auto& message : *messages) {
        const std::string role = message.is_object() ? message.value("role", "") : "";
        // Skipping leaves previous and callsOpen as they were, so two user messages with a system
        // message between them still count as a repeated role.
        if (role == "system") continue;
        if (role == "tool") {
            // One assistant message may be followed by several results. The first needs open
            // calls; the next ones pass because the message before them is itself a tool result,
            // as callsOpen is false again by then. So user, assistant with calls, tool, tool,
            // assistant is accepted.
            if (previous != "tool" && !(previous == "assistant" && callsOpen))
                return std::string("A tool result must follow the assistant message that called the tool.");
        } else if (role == previous || (role != "user" && role != "assistant")) {
            return std::string("Conversation roles must alternate user/assistant/user/assistant/...");
        }
        const auto calls = message.find("tool_calls");
        callsOpen = role == "assistant" && calls != message.end() && calls->is_array() && !calls->empty();
        previous = role;
    }
    return std::nullopt;
}

}  // namespace melko::fake
