#pragma once
// The standalone agent loop: one user message through Claude (the standalone
// client) and the registry's tools until the model stops asking for tools. It
// keeps the conversation across turns, runs tool calls one after another, blocks
// an identical call that keeps failing, reports progress as AgentEvents (awaiting
// the callback for each) and returns a plain-text transcript of the turn. Each
// model response is requested as a stream with recovery: one token refresh after
// 401, rate-limit back-off, connection retries over a fresh client, and a
// non-streaming fallback. The stream source, the non-streaming request and the
// waiting function are injectable. Main thread; one run at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QCoroTask>

#include "Agent/AgentAuthRefreshing.h"
#include "Agent/AgentEvent.h"
#include "Agent/ClaudeEventStream.h"
#include "Agent/ClaudeMessagesRequest.h"
#include "Agent/ClaudeMessagesResponse.h"
#include "Agent/ConversationManager.h"
#include "Agent/RepeatedCallDetector.h"
#include "Agent/WindowsClaudeClient.h"
#include "Support/Cancellation.h"

namespace melko {

class ToolRegistry;

// One model response: its blocks and stop reason.
struct ClaudeResponse {
    std::vector<ClaudeMessagesResponse::ContentBlock> blocks;
    std::optional<std::string> stopReason;
};

// A turn that the loop refuses or cannot send.
class ClaudeAgentLoopError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    static ClaudeAgentLoopError busy() {
        return ClaudeAgentLoopError("A message is already running in this conversation; wait for it to finish.");
    }
    static ClaudeAgentLoopError unsendableHistory() {
        return ClaudeAgentLoopError("The conversation could not be prepared for the model; reset it to go on.");
    }
};

class ClaudeAgentLoop : public QObject {
    Q_OBJECT

public:
    using StreamFactory = std::function<ClaudeEventStream(const ClaudeMessagesRequest&)>;
    using CompletionFactory = std::function<QCoro::Task<ClaudeResponse>(ClaudeMessagesRequest)>;
    using RetrySleep = std::function<QCoro::Task<void>(double seconds)>;
    // Cannot fail.
    using EventCallback = std::function<QCoro::Task<void>(AgentEvent)>;

    static constexpr int detectorThreshold = 3;
    static constexpr int detectorFailureLimit = 2;
    static constexpr int detectorErrorPatternLimit = 4;
    static constexpr std::size_t previewCharacters = 200;

    ClaudeAgentLoop(std::shared_ptr<WindowsClaudeClient> claude, ToolRegistry& registry, std::string systemPrompt,
                    bool refreshSessionInPrompt, std::shared_ptr<AgentAuthRefreshing> authDelegate,
                    StreamFactory streamFactory, CompletionFactory completionFactory, RetrySleep retrySleep,
                    QObject* parent = nullptr);
    ~ClaudeAgentLoop() override;

    // Sleeps on the replaceable clock; throws CancelledError when `token` is cancelled.
    static RetrySleep cancellableSleep(CancellationToken token);

    void setAuthDelegate(std::shared_ptr<AgentAuthRefreshing> delegate) { m_authDelegate = std::move(delegate); }
    // Empties the conversation and the guard; the client and delegate stay.
    void reset();
    // The history as {"role", "content": [blocks]} objects.
    std::vector<Json> exportHistory() const;
    // Replaces the conversation; entries without a role or without usable blocks are skipped.
    void importHistory(const std::vector<Json>& history);

    // One user message; returns the transcript. Throws what ends the recovery of a
    // model response, and ClaudeAgentLoopError while another run is under way.
    QCoro::Task<std::string> run(std::string userMessage, int maxIterations, EventCallback onEvent);

    const std::shared_ptr<WindowsClaudeClient>& claude() const { return m_claude; }
    const ConversationManager& conversation() const { return m_conversation; }
    bool isRunning() const { return m_running; }
    std::int64_t turnInputTokens() const { return m_turnInputTokens; }
    std::int64_t turnOutputTokens() const { return m_turnOutputTokens; }

    // The text the transcript shows of a tool result.
    static std::string previewString(const std::string& text, std::size_t max);
    // Response blocks in the history's form; empty when any cannot be converted.
    static std::vector<ContentBlock> contentBlocks(const std::vector<ClaudeMessagesResponse::ContentBlock>& blocks);

private:
    std::vector<AnyJSON> buildToolSchemas() const;
    static std::optional<std::vector<ClaudeMessagesRequest::Message>> wireMessages(
        const std::vector<APIMessage>& history);
    static Json decodeToolInput(const std::optional<AnyJSON>& input);

    QCoro::Task<std::string> runTurns(std::string userMessage, int maxIterations, const EventCallback& onEvent);
    QCoro::Task<ClaudeResponse> streamWithRecovery(ClaudeMessagesRequest request, const EventCallback& onEvent);
    QCoro::Task<ClaudeResponse> collectStreamedResponse(const ClaudeMessagesRequest& request,
                                                        const EventCallback& onEvent);
    QCoro::Task<ClaudeResponse> collectNonStreamingResponse(const ClaudeMessagesRequest& request,
                                                            const EventCallback& onEvent);
    void resetClaudeTransport();

    std::shared_ptr<WindowsClaudeClient> m_claude;
    ToolRegistry& m_registry;
    std::string m_systemPrompt;
    bool m_refreshSessionInPrompt;
    ConversationManager m_conversation;
    RepeatedCallDetector m_detector;
    std::shared_ptr<AgentAuthRefreshing> m_authDelegate;
    StreamFactory m_streamFactory;
    CompletionFactory m_completionFactory;
    RetrySleep m_retrySleep;
    std::int64_t m_turnInputTokens = 0;
    std::int64_t m_turnOutputTokens = 0;
    bool m_running = false;
};

}  // namespace melko
