/*
 * Runs a chat message through the model and its tools until the model stops or the iteration bound
 * is reached. Each pass sends the whole conversation, keeps the reply, runs the tools it asks for
 * and appends their results for the next pass. Replies come as a stream, and a recovery loop
 * around it refreshes the token, waits out rate limits, retries and at last asks for whole
 * responses. Progress goes out through awaited callbacks, during which the loop object may be
 * destroyed, so its members are touched again only after a liveness check. One run at a time may
 * use the shared conversation.
 */
#include "Agent/ClaudeAgentLoop.h"

#include <algorithm>
#include <cmath>

#include "Agent/AgentDefaults.h"
#include "Agent/AgentTransportRetryPolicy.h"
#include "Agent/ClaudeClientError.h"
#include "Agent/ClaudeStreamErrors.h"
#include "Agent/ConnectionFailurePresentation.h"
#include "Agent/SystemPromptBuilder.h"
#include "Agent/ToolResultDisplay.h"
#include "Support/Async.h"
#include "Support/ErrorText.h"
#include "Support/Graphemes.h"
#include "Tools/ToolRegistry.h"

namespace melko {

namespace {

using Block = ClaudeMessagesResponse::ContentBlock;

// A run outlives nothing: once the loop is gone it stops at its next step.
void ensureAlive(const QPointer<ClaudeAgentLoop>& self) {
    // The QPointer turns null when the QObject is destroyed. Call this after a co_await and before
    // touching a member, since the coroutine frame can outlive the object.
    if (!self) throw CancelledError();
}

QCoro::Task<void> sleepSeconds(double seconds, CancellationToken token) {
    const auto duration = std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(seconds));
    // A false result means the wait was cut short by the token. Throwing here ends the run, where
    // a plain return would look like a finished wait and start another attempt.
    const bool slept = co_await sleepFor(duration, token);
    if (!slept) throw CancelledError();
}

// Clears the running flag when a run ends, however it ends.
struct RunningScope {
    // The flag is a member of the loop, so the pointer must be checked before the flag is written.
    QPointer<ClaudeAgentLoop> loop;
    bool* flag;
    ~RunningScope() {
        if (loop) *flag = false;
    }
};

std::string notRunText(const std::string& stopReason) {
    return "Not run: the response stopped with \"" + stopReason +
           "\" before this tool call could be made. Ask for it again if it is still needed.";
}

}  // namespace

// The stream and completion factories may be empty, and m_claude then does the sending. The retry
// sleep is called without such a test, so it must be callable.
ClaudeAgentLoop::ClaudeAgentLoop(std::shared_ptr<WindowsClaudeClient> claude, ToolRegistry& registry,
                                 std::string systemPrompt, bool refreshSessionInPrompt,
                                 std::shared_ptr<AgentAuthRefreshing> authDelegate, StreamFactory streamFactory,
                                 CompletionFactory completionFactory, RetrySleep retrySleep, QObject* parent)
    : QObject(parent),
      m_claude(std::move(claude)),
      m_registry(registry),
      m_systemPrompt(std::move(systemPrompt)),
      m_refreshSessionInPrompt(refreshSessionInPrompt),
      m_conversation(AgentDefaults::maxContextTokens),
      m_detector(detectorThreshold, detectorFailureLimit, detectorErrorPatternLimit),
      m_authDelegate(std::move(authDelegate)),
      m_streamFactory(std::move(streamFactory)),
      m_completionFactory(std::move(completionFactory)),
      m_retrySleep(std::move(retrySleep)) {}

ClaudeAgentLoop::~ClaudeAgentLoop() = default;

ClaudeAgentLoop::RetrySleep ClaudeAgentLoop::cancellableSleep(CancellationToken token) {
    // The lambda is no coroutine itself: it hands the token by value to sleepSeconds, whose frame
    // keeps its own copy. The returned task therefore stays valid when the lambda is gone.
    return [token](double seconds) { return sleepSeconds(seconds, token); };
}

void ClaudeAgentLoop::reset() {
    // Forgets the messages and the failure counts together; the client and the system prompt stay.
    m_conversation.reset();
    m_detector = RepeatedCallDetector(detectorThreshold, detectorFailureLimit, detectorErrorPatternLimit);
}

std::vector<Json> ClaudeAgentLoop::exportHistory() const {
    std::vector<Json> out;
    // All or nothing: one message that cannot be converted gives an empty export, not a history
    // with a gap in it.
    try {
        for (const auto& message : m_conversation.messages()) out.push_back(message.toJson());
    } catch (...) {
        return {};
    }
    return out;
}

// Reads stored messages leniently. An entry without a string role, or with no readable block, is
// skipped; plain string content such as "hi" becomes a single text block. An array holding
// anything but objects yields no blocks, so its message is left out as a whole.
void ClaudeAgentLoop::importHistory(const std::vector<Json>& history) {
    std::vector<APIMessage> messages;
    for (const Json& entry : history) {
        if (!entry.is_object()) continue;
        const auto role = entry.find("role");
        if (role == entry.end() || !role->is_string()) continue;
        std::vector<ContentBlock> blocks;
        const auto content = entry.find("content");
        if (content != entry.end() && content->is_string()) {
            blocks.push_back(ContentBlock::text(content->get<std::string>()));
        } else if (content != entry.end() && content->is_array() &&
                   std::all_of(content->begin(), content->end(), [](const Json& b) { return b.is_object(); })) {
            for (const Json& block : *content) {
                try {
                    blocks.push_back(ContentBlock::fromJson(JsonReader(block)));
                } catch (const std::exception&) {
                    // an unreadable block is left out
                }
            }
        }
        if (blocks.empty()) continue;
        messages.push_back({role->get<std::string>(), std::move(blocks)});
    }
    // The current conversation is replaced only now, after the whole list has been read.
    m_conversation.reset();
    m_conversation.restore(std::move(messages));
}

std::string ClaudeAgentLoop::previewString(const std::string& text, std::size_t max) {
    // Counts graphemes and not bytes, so an emoji or accented letter is not cut in two. The
    // ellipsis comes on top of the limit: "abcdefg" with a limit of 5 gives "abcde" and the mark.
    if (graphemeCount(text) <= max) return text;
    return graphemePrefix(text, max) + "\u2026";
}

std::vector<AnyJSON> ClaudeAgentLoop::buildToolSchemas() const {
    std::vector<AnyJSON> out;
    for (const auto& definition : m_registry.anthropicToolDefinitions()) {
        AnyJSON tool = AnyJSON::object();
        tool["name"] = definition.name;
        tool["description"] = definition.description;
        tool["input_schema"] = definition.inputSchema.asJSONObject();
        out.push_back(std::move(tool));
    }
    return out;
}

// Converts the history to the request's form. A message without a string role is skipped and
// missing content becomes an empty array; any exception gives nullopt, which runTurns reports as a
// history that cannot be sent.
std::optional<std::vector<ClaudeMessagesRequest::Message>> ClaudeAgentLoop::wireMessages(
    const std::vector<APIMessage>& history) {
    std::vector<ClaudeMessagesRequest::Message> out;
    try {
        out.reserve(history.size());
        for (const auto& message : history) {
            Json object = message.toJson();
            const auto role = object.find("role");
            if (role == object.end() || !role->is_string()) continue;
            auto content = object.find("content");
            AnyJSON value = content == object.end() ? AnyJSON::array() : std::move(*content);
            out.emplace_back(role->get<std::string>(), std::move(value));
        }
    } catch (...) {
        return std::nullopt;
    }
    return out;
}

std::vector<ContentBlock> ClaudeAgentLoop::contentBlocks(const std::vector<Block>& blocks) {
    std::vector<ContentBlock> out;
    // A failure on one block empties the whole result. runTurns takes an empty list as a reply not
    // to keep, and then runs none of its tools either.
    try {
        for (const auto& block : blocks) {
            Json object = Json::object();
            if (block.type == "text") {
                object = {{"type", "text"}, {"text", block.text.value_or("")}};
            } else if (block.type == "tool_use") {
                // Absent fields become empty strings and the input becomes an object, so the block
                // has each field filled before it is parsed.
                object = {{"type", "tool_use"},
                          {"id", block.id.value_or("")},
                          {"name", block.name.value_or("")},
                          {"input", decodeToolInput(block.input)}};
            } else {
                object = {{"type", block.type}, {"text", ""}};
            }
            out.push_back(ContentBlock::fromJson(JsonReader(object)));
        }
    } catch (...) {
        return {};
    }
    return out;
}

Json ClaudeAgentLoop::decodeToolInput(const std::optional<AnyJSON>& input) {
    // Tools take their arguments as a JSON object; a missing input, an array or a string is
    // treated as no arguments.
    if (input && input->is_object()) return *input;
    return Json::object();
}

void ClaudeAgentLoop::resetClaudeTransport() {
    // Calls in flight hold their own shared pointer to the old client, so swapping the member does
    // not pull it from under them.
    m_claude = m_claude->replacing(std::nullopt);
}

QCoro::Task<std::string> ClaudeAgentLoop::run(std::string userMessage, int maxIterations, EventCallback onEvent) {
    // The flag is tested and set before the first co_await, so a second run started while this one
    // is suspended is refused.
    if (m_running) throw ClaudeAgentLoopError::busy();
    m_running = true;
    RunningScope scope{this, &m_running};
    // runTurns takes the callback by reference; that holds because this frame owns it and waits
    // here until the turns are done.
    std::string transcript = co_await runTurns(std::move(userMessage), maxIterations, onEvent);
    co_return transcript;
}

QCoro::Task<std::string> ClaudeAgentLoop::runTurns(std::string userMessage, int maxIterations,
                                                   const EventCallback& onEvent) {
    QPointer<ClaudeAgentLoop> self(this);
    // Counts start afresh per message: a call blocked while Live was down runs again in the next one.
    m_detector = RepeatedCallDetector(detectorThreshold, detectorFailureLimit, detectorErrorPatternLimit);
    std::string transcript = "[user] " + userMessage + "\n";
    m_turnInputTokens = 0;
    m_turnOutputTokens = 0;
    // The message joins the history before the first request, so it stays there even if the run
    // later throws.
    m_conversation.appendUserMessage(userMessage);
    m_conversation.trimIfNeeded();
    // Built once, so each turn of this run offers the same tools.
    const std::vector<AnyJSON> tools = buildToolSchemas();

    std::vector<std::string> layers;
    // The prompt is likewise built once per user message, not per turn. An empty volatile layer is
    // left out, and the request receives both the separate layers and their joined text.
    if (m_refreshSessionInPrompt) {
        SystemPromptBuilder builder(m_registry);
        const SystemPromptBuilder::Layers built = co_await builder.buildLayers(DAW::ableton);
        ensureAlive(self);
        layers.push_back(built.stable);
        if (!built.volatileLayer.empty()) layers.push_back(built.volatileLayer);
    } else {
        layers.push_back(m_systemPrompt);
    }
    std::string joined;
    for (const auto& layer : layers) joined += layer;

    const std::string boundLine = "[stop] max_iterations (" + std::to_string(maxIterations) + ") reached\n";
    // A bound below 1 ends the run before anything is sent, though the user message is already in
    // the history.
    if (maxIterations < 1) {
        transcript += boundLine;
        AgentEvent completed{AgentEvent::TurnCompleted{"max_iterations"}};
        co_await onEvent(std::move(completed));
        co_return transcript;
    }

    for (int turn = 1;; ++turn) {
        // The history is converted anew on each pass because the last one added the reply and its
        // tool results.
        auto wire = wireMessages(m_conversation.messages());
        // An empty message list is never sent: the service refuses it, every time.
        if (!wire || (wire->empty() && !m_conversation.messages().empty()))
            throw ClaudeAgentLoopError::unsendableHistory();
        std::optional<std::vector<AnyJSON>> offered;
        // With no tools the field is absent from the request and not an empty list.
        if (!tools.empty()) offered = tools;
        ClaudeMessagesRequest request(m_claude->model(), AgentDefaults::maxTokens, joined, layers, std::move(*wire),
                                      std::move(offered), std::nullopt, std::nullopt,
                                      m_claude->authMode() == WindowsClaudeAuthMode::melkoProxyToken);
        // Retries happen inside this call, so a turn counts once towards the bound however many
        // attempts it takes.
        const ClaudeResponse response = co_await streamWithRecovery(std::move(request), onEvent);
        ensureAlive(self);

        // A reply without blocks is not kept: an empty message makes every later request fail.
        const std::vector<ContentBlock> blocks = contentBlocks(response.blocks);
        if (!blocks.empty()) m_conversation.appendAssistantMessage(blocks);
        for (const auto& block : response.blocks)
            if (block.type == "text" && block.text && !block.text->empty())
                transcript += "[assistant] " + *block.text + "\n";

        // The pointers lead into response.blocks, which is const and lives until this pass ends,
        // so they stay valid across the awaits below.
        std::vector<const Block*> toolUses;
        for (const auto& block : response.blocks)
            if (block.type == "tool_use") toolUses.push_back(&block);
        const std::string stopReason = response.stopReason.value_or("end_turn");
        // Tools run only when the reply stopped with exactly "tool_use" and was kept in the
        // history. A reply that holds one call but stopped with "max_tokens" gets that call
        // answered as not run, and the run completes with "max_tokens". A missing stop reason also
        // ends here and is reported as "end_turn".
        if (toolUses.empty() || response.stopReason != "tool_use" || blocks.empty()) {
            if (!toolUses.empty() && !blocks.empty()) {
                // Calls the model asked for but did not wait on are answered, so the
                // history stays one the service accepts.
                std::vector<ContentBlock> answers;
                for (const Block* use : toolUses)
                    answers.push_back(ContentBlock::toolResult(use->id.value_or(""), notRunText(stopReason), true));
                m_conversation.appendToolResults(std::move(answers));
            }
            transcript += "[stop] " + stopReason + "\n";
            AgentEvent completed{AgentEvent::TurnCompleted{stopReason}};
            co_await onEvent(std::move(completed));
            co_return transcript;
        }

        std::vector<ContentBlock> results;
        for (const Block* use : toolUses) {
            const std::string name = use->name.value_or("<unknown>");
            const std::string id = use->id.value_or("");
            const Json args = decodeToolInput(use->input);
            // Made from the name and the arguments together, so the same tool with changed
            // parameters is counted apart.
            const std::string signature = RepeatedCallDetector::signature(name, args);
            transcript += "[tool_call] " + name + "\n";
            AgentEvent started{AgentEvent::ToolCallStarted{name}};
            co_await onEvent(std::move(started));
            ensureAlive(self);

            std::string result;
            bool isError = false;
            // A blocked call is not executed, yet it still gets an error result under its id, as
            // the Messages API wants an answer for each tool use.
            if (m_detector.shouldBlock(signature)) {
                result = "BLOCKED: this exact tool call has failed " +
                         std::to_string(m_detector.failureCount(signature)) +
                         " times in a row. Do not retry it \u2014 change the parameters, use a different tool, or ask "
                         "the user.";
                isError = true;
            } else {
                std::exception_ptr failure;
                // A failing tool does not end the run: its error goes back to the model as a
                // result it can react to.
                try {
                    result = co_await m_registry.execute(name, args);
                } catch (...) {
                    failure = std::current_exception();
                }
                ensureAlive(self);
                if (failure) {
                    result =
                        "ERROR: " + ConnectionFailurePresentation::message(failure, ConnectionFailureSource::ableton);
                    // Feeds the count that shouldBlock() reads when the same call comes again.
                    m_detector.recordFailure(signature);
                    isError = true;
                } else {
                    result = m_detector.annotate(result, m_detector.record(signature));
                }
            }
            // One result goes out in three forms: a shortened one in the transcript, the full text
            // in the event, and what contentForConversation makes of it in the history.
            transcript += "[tool_result] " + name + " \u2192 " + previewString(result, previewCharacters) + "\n";
            AgentEvent finished{AgentEvent::ToolCallFinished{name, result, isError}};
            co_await onEvent(std::move(finished));
            ensureAlive(self);
            results.push_back(
                ContentBlock::toolResult(id, ToolResultDisplay::contentForConversation(name, result), isError));
        }
        // Appended together after the last tool, since the Messages API expects the results for
        // one reply in the message that follows it.
        m_conversation.appendToolResults(std::move(results));
        m_conversation.trimIfNeeded();

        // Tested after the results are stored, so the history does not end on unanswered calls. A
        // bound of 1 allows one request and the tools it asks for, but no second request to read
        // their results.
        if (turn == maxIterations) {
            transcript += boundLine;
            AgentEvent completed{AgentEvent::TurnCompleted{"max_iterations"}};
            co_await onEvent(std::move(completed));
            co_return transcript;
        }
    }
}

// Repeats one request until a response arrives or the failure is final, which is then rethrown.
// When the connection keeps failing, the steps are: stream, stream once more after a wait, switch
// at once to whole responses, then retry those with growing waits. Token refreshes and rate limits
// go round the same loop without using up these steps.
QCoro::Task<ClaudeResponse> ClaudeAgentLoop::streamWithRecovery(ClaudeMessagesRequest request,
                                                                const EventCallback& onEvent) {
    using AgentDefaults::connectionRetryBaseDelay;
    QPointer<ClaudeAgentLoop> self(this);
    bool streaming = true;
    bool streamingRetryLeft = AgentDefaults::maxStreamingConnectionRetries > 0;
    bool tokenRefreshed = false;
    // Numbers the retries shown to the listener across both modes; the counter below it limits the
    // whole-response retries alone.
    int transportAttempts = 0;
    int fullResponseAttempts = 0;
    int rateLimitAttempts = 0;
    for (;;) {
        // The exception is carried out of the handler because C++ does not allow co_await inside a
        // catch block, and the recovery below awaits.
        std::exception_ptr failure;
        try {
            if (streaming) {
                ClaudeResponse response = co_await collectStreamedResponse(request, onEvent);
                co_return response;
            }
            ClaudeResponse response = co_await collectNonStreamingResponse(request, onEvent);
            co_return response;
        } catch (...) {
            failure = std::current_exception();
        }
        ensureAlive(self);

        if (const auto client = errorAs<ClaudeClientError>(failure)) {
            // Client errors of another kind get 0, which matches none of the cases below and is
            // rethrown by the gateway range test.
            const int status = client->kind() == ClaudeClientError::Kind::httpStatus ? client->statusCode() : 0;
            if (status == 401) {
                std::optional<std::string> token;
                // One refresh per request: if the new token is refused as well, the failure is
                // announced as final and rethrown.
                if (!tokenRefreshed && m_authDelegate) {
                    // The local copy keeps the delegate alive during the await, even if the loop
                    // is destroyed meanwhile.
                    auto delegate = m_authDelegate;
                    token = co_await delegate->refreshedToken();
                    ensureAlive(self);
                }
                if (token) {
                    m_claude = m_claude->replacing(*token);
                    tokenRefreshed = true;
                    AgentEvent expired{AgentEvent::AuthExpired{true}};
                    co_await onEvent(std::move(expired));
                    ensureAlive(self);
                    continue;
                }
                AgentEvent expired{AgentEvent::AuthExpired{false}};
                co_await onEvent(std::move(expired));
                std::rethrow_exception(failure);
            }
            if (status == 402) {
                // Another attempt would not help here, so the service's own words, cut to 200
                // graphemes, are passed on and the run fails.
                AgentEvent refused{AgentEvent::ServiceRefused{graphemePrefix(client->body(), 200)}};
                co_await onEvent(std::move(refused));
                std::rethrow_exception(failure);
            }
            if (status == 429 || status == 529) {
                const int attempt = ++rateLimitAttempts;
                if (attempt > AgentDefaults::maxTransportRetries) std::rethrow_exception(failure);
                // The wait doubles with each attempt: 1, 2, then 4 times the base delay. These
                // attempts have their own counter and leave the connection retries untouched.
                const double wait = AgentDefaults::retryBaseDelay * std::pow(2.0, attempt - 1);
                AgentEvent limited{AgentEvent::RateLimited{wait, attempt}};
                co_await onEvent(std::move(limited));
                auto sleep = m_retrySleep;
                co_await sleep(wait);
                ensureAlive(self);
                continue;
            }
            // Statuses 502 to 504 go on to the connection handling below; the rest are final.
            if (status < 502 || status > 504) std::rethrow_exception(failure);
        } else if (const auto partial = errorAs<PartialClaudeStreamError>(failure)) {
            // Part of the reply has already reached the listener. The cause inside the wrapper
            // decides whether to go on, and the event tells the listener that the reply starts
            // over.
            if (!AgentTransportRetryPolicy::isRetryable(partial->underlying()))
                std::rethrow_exception(partial->underlying());
            AgentEvent restarted{AgentEvent::ResponseRestarted{ConnectionFailureSource::melkoAI}};
            co_await onEvent(std::move(restarted));
            ensureAlive(self);
            // Unwrapped so that a later rethrow shows the real cause.
            failure = partial->underlying();
        } else if (!AgentTransportRetryPolicy::isRetryable(failure)) {
            std::rethrow_exception(failure);
        }

        // A connection failure.
        if (streaming && streamingRetryLeft) {
            const int attempt = ++transportAttempts;
            resetClaudeTransport();
            AgentEvent retry{
                AgentEvent::TransportRetry{ConnectionFailureSource::melkoAI, connectionRetryBaseDelay, attempt}};
            co_await onEvent(std::move(retry));
            auto sleep = m_retrySleep;
            co_await sleep(connectionRetryBaseDelay);
            ensureAlive(self);
            streamingRetryLeft = false;
            continue;
        }
        // The switch to whole responses comes without a wait and does not raise the attempt
        // number.
        if (streaming) {
            resetClaudeTransport();
            AgentEvent fallback{AgentEvent::TransportFallback{ConnectionFailureSource::melkoAI}};
            co_await onEvent(std::move(fallback));
            ensureAlive(self);
            streaming = false;
            continue;
        }
        const int full = ++fullResponseAttempts;
        if (full > AgentDefaults::maxFullResponseConnectionRetries) std::rethrow_exception(failure);
        const int attempt = ++transportAttempts;
        resetClaudeTransport();
        // Waits start again from the base delay: the first full-response retry waits 1 times the
        // base, the second 2 times. After one streaming retry, the first of them is announced as
        // attempt 2.
        const double wait = connectionRetryBaseDelay * std::pow(2.0, full - 1);
        AgentEvent retry{AgentEvent::TransportRetry{ConnectionFailureSource::melkoAI, wait, attempt}};
        co_await onEvent(std::move(retry));
        auto sleep = m_retrySleep;
        co_await sleep(wait);
        ensureAlive(self);
    }
}

QCoro::Task<ClaudeResponse> ClaudeAgentLoop::collectStreamedResponse(const ClaudeMessagesRequest& request,
                                                                     const EventCallback& onEvent) {
    QPointer<ClaudeAgentLoop> self(this);
    auto client = m_claude;  // a replacement during the stream leaves this one alive
    // A stream factory, when set, takes the place of the client.
    ClaudeEventStream stream = m_streamFactory ? m_streamFactory(request) : client->sendMessageStreaming(request);

    struct PendingToolUse {
        std::string id;
        std::string name;
        std::string input;
    };
    std::string text;
    std::optional<PendingToolUse> pending;
    ClaudeResponse response;
    bool stopSeen = false;
    bool delivered = false;
    // Gathers consecutive deltas into one text block and adds nothing when there was no text.
    auto closeText = [&] {
        if (text.empty()) return;
        response.blocks.push_back(Block{"text", std::move(text), std::nullopt, std::nullopt, std::nullopt});
        // A moved-from string has no specified content, so it is cleared before more text is
        // added.
        text.clear();
    };
    auto closeToolUse = [&] {
        if (!pending) return;
        // The input arrives in pieces that are not valid JSON by themselves, such as {"a": and
        // then 1}, so it is parsed only once complete. Input that does not parse to an object
        // becomes an empty one.
        auto parsed = parseJson(pending->input);
        AnyJSON input = parsed && parsed->is_object() ? std::move(*parsed) : AnyJSON::object();
        response.blocks.push_back(Block{"tool_use", std::nullopt, pending->id, pending->name, std::move(input)});
        pending.reset();
    };

    std::exception_ptr failure;
    for (;;) {
        std::optional<ClaudeStreamEvent> event;
        try {
            event = co_await stream.next();
        } catch (...) {
            failure = std::current_exception();
        }
        ensureAlive(self);
        // Leaves the loop without throwing, because a failure after the stop event no longer
        // matters: the response is complete by then and is returned.
        if (failure || !event) break;
        if (auto* delta = std::get_if<ClaudeStreamEvent::TextDelta>(&event->kind)) {
            // Must come before the event below, which moves the text out of the delta.
            text += delta->text;
            delivered = true;
            AgentEvent out{AgentEvent::TextDelta{std::move(delta->text)}};
            co_await onEvent(std::move(out));
            ensureAlive(self);
        } else if (auto* thinking = std::get_if<ClaudeStreamEvent::ThinkingDelta>(&event->kind)) {
            delivered = true;
            AgentEvent out{AgentEvent::ThinkingDelta{std::move(thinking->text)}};
            co_await onEvent(std::move(out));
            ensureAlive(self);
        } else if (const auto* start = event->as<ClaudeStreamEvent::ToolUseStart>()) {
            // A new tool use ends whatever was open, which keeps the text said before a call ahead
            // of it in the blocks.
            closeText();
            closeToolUse();
            pending = PendingToolUse{start->id, start->name, {}};
        } else if (const auto* piece = event->as<ClaudeStreamEvent::ToolInputDelta>()) {
            if (pending) pending->input += piece->partialJson;
        } else if (const auto* usage = event->as<ClaudeStreamEvent::Usage>()) {
            // The totals run over the whole user message, and the event carries the sums: usage of
            // 100 in and 20 out, then 0 and 5, reports 100 and 25.
            m_turnInputTokens += usage->inputTokens;
            m_turnOutputTokens += usage->outputTokens;
            AgentEvent out{AgentEvent::UsageUpdated{m_turnInputTokens, m_turnOutputTokens}};
            co_await onEvent(std::move(out));
            ensureAlive(self);
        } else if (const auto* stop = event->as<ClaudeStreamEvent::MessageStop>()) {
            // A stop without a reason keeps an earlier one. Reading goes on until the stream
            // itself ends.
            if (stop->stopReason) response.stopReason = stop->stopReason;
            stopSeen = true;
        }
    }
    // A stream that ends quietly without a stop event counts as failed too. If text or thinking
    // was already passed on, the failure is wrapped so that streamWithRecovery announces the
    // restart; otherwise it is thrown as it is.
    if (!stopSeen) {
        if (!failure) failure = std::make_exception_ptr(IncompleteClaudeStreamError());
        if (delivered) throw PartialClaudeStreamError(failure);
        std::rethrow_exception(failure);
    }
    closeText();
    closeToolUse();
    co_return response;
}

QCoro::Task<ClaudeResponse> ClaudeAgentLoop::collectNonStreamingResponse(const ClaudeMessagesRequest& request,
                                                                         const EventCallback& onEvent) {
    QPointer<ClaudeAgentLoop> self(this);
    ClaudeResponse response;
    if (m_completionFactory) {
        // Copied so that it outlives the await even if the loop does not.
        auto factory = m_completionFactory;
        response = co_await factory(request);
    } else {
        auto client = m_claude;
        ClaudeMessagesResponse reply = co_await client->sendMessage(request);
        response.blocks = std::move(reply.content);
        response.stopReason = std::move(reply.stop_reason);
    }
    ensureAlive(self);
    // Text blocks go out whole as the same event the stream uses, so the listener needs no second
    // way to show a reply.
    for (const auto& block : response.blocks) {
        if (block.type != "text" || !block.text || block.text->empty()) continue;
        AgentEvent out{AgentEvent::TextDelta{*block.text}};
        co_await onEvent(std::move(out));
        ensureAlive(self);
    }
    co_return response;
}

}  // namespace melko
