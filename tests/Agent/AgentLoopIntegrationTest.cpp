// The agent loop against the fake provider over real HTTP, with tools registered
// by the test and Live's remote script played by a stub transport: whole user
// messages, their requests, chat messages, history and inference-log entries.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QThread>

#include "Agent/InferenceLogger.h"
#include "Agent/Loop/AgentLoop.h"
#include "Agent/Loop/EmbeddedChatClient.h"
#include "Agent/Loop/ProjectFingerprint.h"
#include "Agent/MessageStream.h"
#include "Agent/OpenAIChatClient.h"
#include "Agent/OpenRouterClient.h"
#include "FakeProvider.h"
#include "Models/Chat/ChatHistoryStore.h"
#include "Models/Chat/ChatListState.h"
#include "Models/Chat/SavedConversation.h"
#include "Support/Async.h"
#include "Support/Clock.h"
#include "Support/Trigger.h"
#include "Tools/ToolRegistry.h"
#include "common/Sanitizers.h"
#include "common/TestSupport.h"
#include "fakes/StubTransport.h"

#if defined(MELKO_UNDER_ASAN)
extern "C" void __sanitizer_purge_allocator();
#endif

using namespace melko;
using namespace std::chrono_literals;
using Role = ChatMessage::Role;
using Status = ChatMessage::ToolCallStatus;

namespace {

QCoro::Task<std::string> reply(std::string text) {
    co_return text;
}

QCoro::Task<std::string> failing(std::string text) {
    throw std::runtime_error(text);
    co_return std::string();
}

// Answers once the test lets it, as a DAW that holds its reply.
QCoro::Task<std::string> held(std::shared_ptr<Trigger> release) {
    co_await *release;
    co_return std::string(R"({"captured":true})");
}

QCoro::Task<std::string> slow() {
    co_await sleepFor(std::chrono::milliseconds(300));
    co_return std::string(R"({"slow":true})");
}

struct Fixture {
    fake::FakeProvider provider;
    QNetworkAccessManager network;
    std::shared_ptr<test::StubTransport> live = std::make_shared<test::StubTransport>();
    std::unique_ptr<ToolRegistry> registry;
    std::unique_ptr<InferenceLogger> logger;
    std::shared_ptr<ChatAPIClient> client;
    std::unique_ptr<AgentLoop> loop;
    std::vector<std::string> calls;
    std::vector<Json> arguments;  // of each call, in order
    int updates = 0;
    std::vector<QUuid> updatedIds;  // the loop's conversation at each update
    // Ends "held_tool" calls.
    std::shared_ptr<Trigger> release = std::make_shared<Trigger>();

    enum class Wire { anthropic, chatCompletions };
    explicit Fixture(const Json& steps, Wire wire = Wire::anthropic) {
        provider.start();
        provider.converse("c", steps.dump());
        const QUrl base(QString::fromStdString(provider.baseUrl("c")));
        if (wire == Wire::chatCompletions) client = std::make_shared<OpenAIChatClient>(base, "key", &network);
        else client = std::make_shared<OpenRouterClient>(base, "key", "m", &network);
        registry = std::make_unique<ToolRegistry>(live, "1.0");
        auto add = [this](const std::string& name, std::function<QCoro::Task<std::string>(Json)> body,
                          std::vector<std::string> keys = {}) {
            std::vector<ToolParam> params;
            for (const std::string& key : keys) params.push_back({key, "string", key, false, std::nullopt});
            registry->registerTool({name, "test tool", "core", params, [this, name, body](Json args) {
                                        calls.push_back(name);
                                        arguments.push_back(args);
                                        return body(std::move(args));
                                    }});
        };
        add("get_session_info", [](Json) { return reply(R"({"tracks":[]})"); }, {"daw"});
        add("get_x", [](Json args) { return reply(R"({"x":)" + args.value("n", Json(0)).dump() + "}"); }, {"n"});
        add("soft_error", [](Json) { return reply(R"({"error":"Track 3 not found"})"); });
        add("boom", [](Json) { return failing("boom"); });
        add("slow_tool", [](Json) { return slow(); });
        add("held_tool", [this](Json) { return held(release); });
        logger = std::make_unique<InferenceLogger>(7);
        loop = std::make_unique<AgentLoop>(client, *registry, "model-a", *logger);
        loop->modelProvider = ModelProvider::dezeda;
        loop->onConversationUpdated = [this] {
            ++updates;
            updatedIds.push_back(loop->conversationId());
        };
    }

    void send(const std::string& text) {
        loop->sendMessage(text);
        ASSERT_TRUE(test::waitUntil([&] { return !loop->hasRunningTask(); }, 20s));
    }

    std::vector<Json> requestBodies() const {
        std::vector<Json> out;
        for (const auto& r : provider.requests()) out.push_back(Json::parse(r.body));
        return out;
    }

    std::vector<Json> logEntries() {
        test::run(logger->flushed());
        std::vector<Json> out;
        QDir dir(InferenceLogger::logsDirectory());
        for (const QString& name : dir.entryList({"*.jsonl"})) {
            QFile file(dir.filePath(name));
            EXPECT_TRUE(file.open(QIODevice::ReadOnly));
            for (const QByteArray& line : file.readAll().split('\n'))
                if (!line.isEmpty()) out.push_back(Json::parse(line.toStdString()));
        }
        return out;
    }

    std::vector<std::string> logTypes() {
        std::vector<std::string> out;
        for (const auto& e : logEntries()) out.push_back(e.at("type"));
        return out;
    }

    std::vector<Role> roles() const {
        std::vector<Role> out;
        for (const auto& m : loop->chatMessages()) out.push_back(m.role);
        return out;
    }
};

Json text(const std::string& t, Json match = nullptr) {
    Json step = {{"reply", {{"blocks", {{{"text", t}}}}, {"stop_reason", "end_turn"}}}};
    if (!match.is_null()) step["match"] = match;
    return step;
}

Json toolUse(const std::string& id, const std::string& name, Json input = Json::object()) {
    return {{"tool_use", {{"id", id}, {"name", name}, {"input", input}}}};
}

// The blocks come as a list: a Json built from one braced Json is that Json under clang
// and an array of it under GCC.
Json tools(const std::vector<Json>& blocks, Json match = nullptr) {
    Json step = {{"reply", {{"blocks", blocks}, {"stop_reason", "tool_use"}}}};
    if (!match.is_null()) step["match"] = match;
    return step;
}

// A reply that never ends: `opening` in pieces of `chunk` bytes, then its last piece
// again and again ("flood": in bursts; "torrent": as fast as the connection takes it).
Json endless(const std::string& opening, std::size_t chunk, const char* fault = "flood") {
    return {{"reply", {{"blocks", {{{"text", opening}}}}, {"stop_reason", "end_turn"}, {"chunk", chunk}}},
            {"fault", fault}};
}

// The roles of a request's turns, in either wire form: system messages aside, and
// chat-completions tool results counted with the call they answer.
std::vector<std::string> turnRoles(const Json& body) {
    std::vector<std::string> out;
    for (const auto& m : body.at("messages")) {
        const std::string role = m.at("role");
        if (role != "system" && role != "tool") out.push_back(role);
    }
    return out;
}

bool alternates(const std::vector<std::string>& roles) {
    if (roles.empty() || roles.front() != "user") return false;
    return std::adjacent_find(roles.begin(), roles.end()) == roles.end();
}

// A message's text in either wire form, its texts as paragraphs.
std::string messageText(const Json& message) {
    const Json& content = message.at("content");
    if (content.is_string()) return content.get<std::string>();
    std::string out;
    for (const auto& block : content) {
        if (block.value("type", "") != "text") continue;
        if (!out.empty()) out += "\n\n";
        out += block.value("text", "");
    }
    return out;
}

// The turns' messages of a request: system messages and tool results aside.
std::vector<Json> turns(const Json& body) {
    std::vector<Json> out;
    for (const auto& m : body.at("messages"))
        if (m.at("role") != "system" && m.at("role") != "tool") out.push_back(m);
    return out;
}

std::string trimmedEnd(std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text;
}

// The process's resident memory, from /proc. Under the address sanitizer its
// quarantine of freed memory (up to 256 MB) is emptied first, so what is counted
// is what the program holds.
long long residentBytes() {
#if defined(MELKO_UNDER_ASAN)
    __sanitizer_purge_allocator();
#endif
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').front().toLongLong() * 1024;
    return -1;
}

// A loop inside the conversation list, wired as the application wires them: the
// list saves on the loop's callback, at a new chat and at quit, into a folder of
// its own that a second loop (the next run of the program) may open again.
class ListedChat : public QObject, public ChatListHost {
public:
    ListedChat(AgentLoop& loop, const QString& folder) : m_loop(&loop), store(folder), list(store) {
        list.setAppState(this);
        wire(loop);
    }
    ChatLoop* agentLoop() override { return m_loop; }
    void initializeEmbeddedChat() override {}
    void selectChatTab() override {}
    ~ListedChat() override { m_loop->onConversationUpdated = nullptr; }

    // The chat built anew for new settings, as the application does it: the loop in
    // use retires, and `next`, on the same ledger of calls still out, takes its place.
    void rebuild(AgentLoop& next) {
        m_loop->retire();
        m_retired.push_back(m_loop);
        m_loop = &next;
        wire(next);
    }

    AgentLoop* m_loop;
    std::vector<AgentLoop*> m_retired;
    ChatHistoryStore store;
    ChatListState list;

private:
    void wire(AgentLoop& loop) {
        loop.onConversationUpdated = [this] { list.saveConversation(*m_loop); };
        loop.setToolCallLedger(list.toolCallLedger());
        list.setActiveConversationId(loop.conversationId());
    }
};

// The chat and provider texts of a stored conversation.
struct KeptTurns {
    std::vector<std::pair<Role, std::string>> chat;
    std::vector<std::pair<std::string, std::string>> history;
};

std::optional<Status> statusOfCall(const ChatMessages& messages, const std::string& id) {
    for (const auto& m : messages)
        if (m.role == Role::toolUse && m.toolCallID == id) return m.toolCallStatus;
    return std::nullopt;
}

KeptTurns keptTurns(const ChatMessages& chat, const std::vector<APIMessage>& history) {
    KeptTurns out;
    for (const auto& m : chat) out.chat.emplace_back(m.role, m.content);
    for (const auto& m : history) out.history.emplace_back(m.role, trimmedEnd(messageText(m.toJson())));
    return out;
}

}  // namespace

TEST(AgentLoop, TextReplyEndsTheMessageAfterOneRequest) {
    Fixture f(Json::array({text("Hello <suggested_actions>\n- Analyze the mix\n- Show EQ\n</suggested_actions>")}));
    EXPECT_EQ(f.loop->daw(), DAW::ableton);
    EXPECT_EQ(f.registry->pinnedDAW, DAW::ableton);
    f.send("hi");
    EXPECT_FALSE(f.loop->isProcessing());
    EXPECT_EQ(f.roles(), (std::vector<Role>{Role::user, Role::assistant}));
    const auto& answer = f.loop->chatMessages().back();
    EXPECT_EQ(answer.content, "Hello");
    ASSERT_TRUE(answer.suggestedActions);
    EXPECT_EQ(answer.suggestedActions->size(), 2u);
    EXPECT_FALSE(answer.isStreaming);
    EXPECT_EQ(f.loop->streamingText(), "");
    EXPECT_EQ(f.loop->conversation().messages().size(), 2u);
    EXPECT_EQ(f.updates, 1);
    EXPECT_EQ(f.loop->totalOutputTokens(), 5);

    const auto bodies = f.requestBodies();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0].at("max_tokens"), 8192);
    EXPECT_EQ(bodies[0].at("model"), "model-a");
    ASSERT_EQ(bodies[0].at("system").size(), 1u);  // the hosted service: one unmarked block
    EXPECT_FALSE(bodies[0].at("system")[0].contains("cache_control"));
    EXPECT_NE(bodies[0].at("system")[0].at("text").get<std::string>().find(
                  "## Current Session State\n```json\n{\"tracks\":[]}"),
              std::string::npos);

    const auto entries = f.logEntries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].at("type"), "request");
    EXPECT_TRUE(entries[0].contains("system_prompt"));
    EXPECT_EQ(entries[0].at("turn_number"), 1);
    EXPECT_EQ(entries[1].at("type"), "response");
    EXPECT_EQ(entries[1].at("stop_reason"), "end_turn");
    EXPECT_EQ(entries[2].at("type"), "turn_complete");
    EXPECT_EQ(entries[2].at("conversation_id"), InferenceLogger::conversationIdText(f.loop->conversationId()));
}

TEST(AgentLoop, ToolCallsRunInOrderAndAnswerInOneMessage) {
    Fixture f(Json::array(
        {tools({toolUse("t1", "get_x", {{"n", 1}}), toolUse("t2", "soft_error")}), text("Done", {{"answers", "t2"}})}));
    f.send("go");
    EXPECT_EQ(f.calls, (std::vector<std::string>{"get_session_info", "get_x", "soft_error"}));
    EXPECT_EQ(f.roles(), (std::vector<Role>{Role::user, Role::toolUse, Role::toolResult, Role::toolUse,
                                            Role::toolResult, Role::assistant}));
    const auto& chat = f.loop->chatMessages();
    EXPECT_EQ(chat[1].content, "Calling get_x...");
    EXPECT_EQ(chat[1].toolCallStatus, Status::succeeded);
    EXPECT_EQ(chat[2].content, R"({"x":1})");
    EXPECT_EQ(chat[4].toolCallStatus, Status::succeeded);  // a soft error is a returned call

    const auto bodies = f.requestBodies();
    ASSERT_EQ(bodies.size(), 2u);
    const Json& answers = bodies[1].at("messages").back().at("content");
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].at("tool_use_id"), "t1");
    EXPECT_EQ(answers[1].at("tool_use_id"), "t2");
    EXPECT_EQ(f.logTypes(), (std::vector<std::string>{"request", "response", "tool_call", "tool_result", "tool_call",
                                                      "tool_result", "request", "response", "turn_complete"}));
}

// The tool results a request carries, "id: content", in either wire form.
std::vector<std::string> answersIn(const Json& body) {
    std::vector<std::string> out;
    const Json& messages = body.at("messages");
    for (const auto& m : messages)
        if (m.at("role") == "tool")
            out.push_back(m.at("tool_call_id").get<std::string>() + ": " + m.at("content").get<std::string>());
    if (!out.empty() || !messages.back().at("content").is_array()) return out;
    for (const auto& block : messages.back().at("content"))
        if (block.at("type") == "tool_result")
            out.push_back(block.at("tool_use_id").get<std::string>() + ": " + block.at("content").get<std::string>());
    return out;
}

TEST(AgentLoop, EveryCallOfAReplyRunsOnceWithItsOwnInput) {
    const struct {
        const char* name;
        Fixture::Wire wire;
        bool interleave;
    } cases[] = {
        {"Anthropic blocks", Fixture::Wire::anthropic, false},
        {"chat-completions, each call complete in its own chunk", Fixture::Wire::chatCompletions, false},
        {"chat-completions, every call in each chunk, pieces interleaved", Fixture::Wire::chatCompletions, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json calling = tools({toolUse("t1", "get_x", {{"n", 1}}), toolUse("t2", "get_session_info"),
                              toolUse("t3", "get_x", {{"n", 333}})});
        if (c.interleave) {
            calling["reply"]["interleave"] = true;
            calling["reply"]["chunk"] = 3;
        }
        Fixture f(Json::array({calling, text("Done", {{"answers", "t3"}})}), c.wire);
        f.send("go");
        // The first call reads the session for the prompt.
        EXPECT_EQ(f.calls, (std::vector<std::string>{"get_session_info", "get_x", "get_session_info", "get_x"}));
        // The registry adds the chat's DAW to each call's own arguments.
        ASSERT_EQ(f.arguments.size(), 4u);
        EXPECT_EQ(f.arguments[1], (Json{{"daw", "ableton"}, {"n", 1}}));
        EXPECT_EQ(f.arguments[2], (Json{{"daw", "ableton"}}));
        EXPECT_EQ(f.arguments[3], (Json{{"daw", "ableton"}, {"n", 333}}));
        const auto bodies = f.requestBodies();
        ASSERT_EQ(bodies.size(), 2u);
        EXPECT_EQ(answersIn(bodies[1]),
                  (std::vector<std::string>{R"(t1: {"x":1})", R"(t2: {"tracks":[]})", R"(t3: {"x":333})"}));
        EXPECT_EQ(f.loop->chatMessages().back().content, "Done");
    }
}

TEST(AgentLoop, RepeatedFailuresAreMarkedThenRefused) {
    Fixture f(Json::array({tools({toolUse("a", "boom")}), tools({toolUse("b", "boom")}, {{"answers", "a"}}),
                           tools({toolUse("c", "boom")}, {{"answers", "b"}}), text("Giving up", {{"answers", "c"}})}));
    f.send("go");
    EXPECT_EQ(std::count(f.calls.begin(), f.calls.end(), "boom"), 2);
    std::vector<std::string> results;
    for (const auto& m : f.loop->chatMessages())
        if (m.role == Role::toolResult) results.push_back(m.content);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0], "Error: boom");
    EXPECT_EQ(results[1], "Error: boom [BLOCKED \u2014 this identical call has failed 2x. Further attempts with the "
                          "same parameters will be refused. Change the parameters, use a different tool, or ask the "
                          "user for help.]");
    EXPECT_EQ(results[2], "BLOCKED: This tool call was blocked because it failed 2x with identical parameters. You "
                          "MUST try a different approach \u2014 change the parameters, use a different tool, or ask "
                          "the user for help.");
    const auto entries = f.logEntries();
    const auto refused = std::find_if(entries.begin(), entries.end(), [](const Json& e) {
        return e.at("type") == "tool_result" && e.at("tool_use_id") == "c";
    });
    ASSERT_NE(refused, entries.end());
    EXPECT_EQ(refused->at("latency_ms"), 0);
    EXPECT_EQ(refused->at("is_error"), true);
}

TEST(AgentLoop, RateLimitWaitsSaysSoAndRetries) {
    ScopedClock clock(std::make_shared<ScaledClock>(20.0));
    const Json limited = {{"status", 429}, {"headers", {{"Retry-After", "2.7"}}}};
    Fixture f(Json::array({limited, text("After the wait")}));
    f.send("go");
    std::vector<std::string> texts;
    for (const auto& m : f.loop->chatMessages()) texts.push_back(m.content);
    EXPECT_EQ(texts, (std::vector<std::string>{"go", "Too many requests. Waiting 2 seconds before retrying...",
                                               "After the wait"}));
    EXPECT_EQ(f.loop->errorMessage(), std::nullopt);
    const auto entries = f.logEntries();
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries[1].at("type"), "error");
    EXPECT_EQ(entries[1].at("error_type"), "rate_limited");
    EXPECT_EQ(entries[1].at("status_code"), 429);
}

TEST(AgentLoop, ThirdRateLimitIsShownAsTheError) {
    ScopedClock clock(std::make_shared<ScaledClock>(20.0));
    const Json limited = {{"status", 429}, {"headers", {{"Retry-After", "45"}}}};
    Fixture f(Json::array({limited, limited, limited}));
    f.send("go");
    EXPECT_EQ(f.provider.requests().size(), 3u);
    EXPECT_EQ(f.loop->errorMessage(), "Rate limited. Try again in 45 seconds.");
    EXPECT_EQ(f.loop->chatMessages()[1].content, "Too many requests. Waiting 30 seconds before retrying...");
    EXPECT_EQ(f.loop->chatMessages().back().content, "Rate limited. Try again in 45 seconds.");
    EXPECT_EQ(f.updates, 1);
    EXPECT_EQ(f.loop->conversation().messages().size(), 1u);  // the failed requests add nothing
}

TEST(AgentLoop, RetryAfterOutsideItsRangeWaitsAKnownTime) {
    ScopedClock clock(std::make_shared<ScaledClock>(50.0));
    const struct {
        const char* retryAfter;
        const char* shown;
    } cases[] = {{"-5", "Waiting 5 seconds"}, {"nan", "Waiting 5 seconds"}, {"1e9", "Waiting 30 seconds"}};
    for (const auto& c : cases) {
        const Json limited = {{"status", 429}, {"headers", {{"Retry-After", c.retryAfter}}}};
        Fixture f(Json::array({limited, text("After the wait")}));
        f.send("go");
        ASSERT_EQ(f.loop->chatMessages().size(), 3u) << c.retryAfter;
        EXPECT_NE(f.loop->chatMessages()[1].content.find(c.shown), std::string::npos)
            << c.retryAfter << ": " << f.loop->chatMessages()[1].content;
        EXPECT_EQ(f.loop->chatMessages()[2].content, "After the wait");
    }
}

TEST(AgentLoop, OtherErrorsShowTheFriendlyText) {
    Fixture f(Json::array({Json{{"status", 500}, {"body", R"({"error":{"message":"kaputt"}})"}}}));
    f.send("go");
    EXPECT_EQ(f.loop->errorMessage(), "HTTP 500: kaputt");
    const auto types = f.logTypes();
    EXPECT_EQ(types, (std::vector<std::string>{"request", "error"}));
}

TEST(AgentLoop, AnEndlessReplyIsEndedAtItsBoundWithTheTextKeptAndSaid) {
    // A local model that never stops: 1,000-byte pieces back to back, far faster
    // than the chat reads them.
    const std::string opening = "An answer that does not end. ";
    const std::string piece(1000, 'w');
    const std::string first = opening + piece.substr(opening.size());
    const Json steps = Json::array(
        {{{"reply", {{"blocks", {{{"text", first + piece}}}}, {"stop_reason", "end_turn"}, {"chunk", 1000}}},
          {"fault", "flood"}}});
    Fixture f(steps, Fixture::Wire::chatCompletions);
    f.loop->modelProvider = ModelProvider::lmStudio;
    f.send("Tell me everything");

    const std::size_t bound = MessageStream::replyByteLimit(AgentLoop::maxTokens);
    ASSERT_GE(bound, 2u * 1024 * 1024) << "a reply a request may ask for fits with room to spare";
    ASSERT_EQ(f.roles(), (std::vector<Role>{Role::user, Role::assistant, Role::assistant}));
    const ChatMessage& kept = f.loop->chatMessages()[1];
    EXPECT_FALSE(kept.isStreaming);
    // The bound counts what is read, each piece's framing (about a tenth of it)
    // included; the lines whole within it are read, so no piece is cut.
    EXPECT_LE(kept.content.size(), bound);
    EXPECT_GT(kept.content.size(), bound * 8 / 10);
    EXPECT_EQ(kept.content.size() % piece.size(), 0u);
    EXPECT_TRUE(kept.content.starts_with(first + piece + piece)) << kept.content.substr(0, 80);
    EXPECT_EQ(kept.content.find_first_not_of('w', opening.size()), std::string::npos);
    EXPECT_TRUE(f.loop->streamingText().empty());
    EXPECT_FALSE(f.loop->isProcessing());

    // The note says what happened, in the chat and as the error shown.
    const std::string note = f.loop->chatMessages()[2].content;
    EXPECT_EQ(note, "Melko ended this reply: its stream sent more than 4 MB, far more than a model's answer takes. "
                    "The text so far is kept above.");
    EXPECT_EQ(f.loop->errorMessage(), note);
    EXPECT_TRUE(test::waitUntil([&] { return f.provider.clientDisconnects() > 0; }, 10s))
        << "waited for the connection to close";

    // The application saves on this call: what is kept reads back whole.
    EXPECT_EQ(f.updates, 1);
    ChatHistoryStore store(test::home() + QStringLiteral("/chats"));
    ASSERT_TRUE(store.save(SavedConversation(f.loop->conversationId(), "Endless", std::nullopt,
                                             wallClockTime(Clock::current().wallNow()),
                                             wallClockTime(Clock::current().wallNow()), f.loop->chatMessages(),
                                             f.loop->providerHistory(), 0, 0, DAW::ableton)));
    const auto saved = store.load(f.loop->conversationId());
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->chatMessages.size(), 3u);
    EXPECT_EQ(saved->chatMessages[1].content, kept.content);
    EXPECT_EQ(saved->chatMessages[2].content, note);
}

namespace {

// The chat of a local LM Studio server, its client built as the application builds
// it, against fake-provider: `scenario` is the server's behaviour.
struct LocalChat {
    fake::FakeProvider& provider;
    std::shared_ptr<test::StubTransport> live = std::make_shared<test::StubTransport>();
    ToolRegistry registry{live, "1.0"};
    InferenceLogger logger{7};
    std::unique_ptr<AgentLoop> loop;

    LocalChat(fake::FakeProvider& server, const std::string& scenario, double timeoutSeconds = 120) : provider(server) {
        EmbeddedChatClientOptions options;
        options.baseURL = QUrl(QString::fromStdString(provider.baseUrl(scenario)));
        options.apiKey = "lm-studio";
        options.advancedModeEnabled = true;
        options.provider = ModelProvider::lmStudio;
        options.modelId = "qwen3-8b";
        options.lmStudioTimeoutSeconds = [timeoutSeconds] { return timeoutSeconds; };
        loop = std::make_unique<AgentLoop>(makeEmbeddedChatClient(options, nullptr), registry, "qwen3-8b", logger);
        loop->modelProvider = ModelProvider::lmStudio;
    }
};

const std::string localAdvice =
    " Local models are best for basic Ableton commands. For complex multi-tool requests, switch Provider to Dezeda "
    "or OpenRouter in Settings.";

}  // namespace

// Servers whose messages end without a full stop: each sentence of the text the
// chat shows ends before the next begins, the model asked for is named only where
// the server says it has none by that name, every text ends with the advice, and
// the question asked stays.
TEST(AgentLoop, LocalServerErrorsAreSaidInWholeSentences) {
    const struct {
        const char* name;
        Json step;  // none: a scenario the server does not know
        std::string text;
    } cases[] = {
        {"a refused key", Json{{"status", 401}, {"body", R"({"error":{"message":"Invalid API key provided"}})"}},
         "LM Studio returned HTTP 401. Invalid API key provided." + localAdvice},
        {"too many requests", Json{{"status", 429}, {"body", R"({"error":{"message":"Rate limit exceeded"}})"}},
         "LM Studio returned HTTP 429. Rate limit exceeded." + localAdvice},
        {"a server error", Json{{"status", 500}, {"body", R"({"error":{"message":"Model crashed"}})"}},
         "LM Studio returned HTTP 500. Model crashed." + localAdvice},
        {"a context too long",
         Json{{"status", 400},
              {"body", R"({"error":{"message":"the model is loaded with context length of only 4096 tokens"}})"}},
         "LM Studio returned HTTP 400. the model is loaded with context length of only 4096 tokens." + localAdvice},
        {"a model not loaded", Json{{"status", 404}, {"body", R"({"error":{"message":"Model not found"}})"}},
         "LM Studio returned HTTP 404. Model not found. Load qwen3-8b in LM Studio, or choose a model it has "
         "loaded in Settings." +
             localAdvice},
        {"no such endpoint", Json(), "LM Studio returned HTTP 404. No such scenario or endpoint." + localAdvice},
    };
    fake::FakeProvider provider;
    provider.start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string scenario = std::string("local-") + std::to_string(&c - cases);
        if (!c.step.is_null()) provider.converse(scenario, Json::array({c.step}).dump());
        LocalChat chat(provider, scenario);
        chat.loop->sendMessage("Make the kick louder");
        ASSERT_TRUE(test::waitUntil([&] { return !chat.loop->hasRunningTask(); }, 20s)) << "waited for the answer";
        EXPECT_EQ(chat.loop->errorMessage(), c.text);
        ASSERT_EQ(chat.loop->chatMessages().size(), 2u);
        EXPECT_EQ(chat.loop->chatMessages()[0].content, "Make the kick louder");
        EXPECT_EQ(chat.loop->chatMessages()[1].content, c.text);
    }
}

// A server that takes the request and never answers: the chat waits as long as the
// user set in Settings, not a fixed minute, and then says the request timed out
// (not that it was cancelled); a setting past a day waits a day. Program time runs
// 30 times faster.
TEST(AgentLoop, ALocalServerThatNeverAnswersIsGivenUpAtTheTimeOutSet) {
    ScopedClock clock(std::make_shared<ScaledClock>(30.0));
    fake::FakeProvider provider;
    provider.start();
    fake::ScriptedReply silent;
    silent.headDelayMs = 10 * 60 * 1000;
    provider.script("silent", silent);
    for (const double seconds : {5.0, 90.0}) {
        SCOPED_TRACE(seconds);
        LocalChat chat(provider, "silent", seconds);
        const auto started = Clock::current().now();
        chat.loop->sendMessage("Make the kick louder");
        ASSERT_TRUE(test::waitUntil([&] { return !chat.loop->hasRunningTask(); }, 30s)) << "waited for the time-out";
        const double waited = Clock::current().secondsSince(started);
        // A timer may fire a little early; far less than the set time, or a minute
        // (the client's own default) for 90 s, would be another time-out's.
        EXPECT_GE(waited, seconds * 0.9);
        EXPECT_LT(waited, seconds + 45);
        const std::string said = chat.loop->errorMessage().value_or("");
        EXPECT_TRUE(said.starts_with("Request to your local LLM at " + provider.baseUrl("silent"))) << said;
        EXPECT_TRUE(said.ends_with(" timed out. The model may still be loading, or the request may be too complex." +
                                   localAdvice))
            << said;
        EXPECT_EQ(said.find("-999"), std::string::npos) << said;
    }
    // A setting past what a count of milliseconds holds (a config file may say
    // anything) waits a day, not no time at all: a reply a moment late is taken.
    provider.converse("late",
                      Json::array({{{"reply", {{"blocks", {{{"text", "Louder now."}}}}, {"stop_reason", "end_turn"}}},
                                    {"head_delay_ms", 300}}})
                          .dump());
    LocalChat chat(provider, "late", 1e17);
    chat.loop->sendMessage("Make the kick louder");
    ASSERT_TRUE(test::waitUntil([&] { return !chat.loop->hasRunningTask(); }, 30s)) << "waited for the late reply";
    EXPECT_EQ(chat.loop->errorMessage(), std::nullopt);
    ASSERT_EQ(chat.loop->chatMessages().size(), 2u);
    EXPECT_EQ(chat.loop->chatMessages()[1].content, "Louder now.");
}

TEST(AgentLoop, AFastEndlessReplyHoldsLittleMemoryAndIsAbortedAtItsBound) {
    // A local model that never stops, writing as fast as the connection takes it,
    // while the window is too busy to read. What the reply may hold is its 4 MB of
    // text (in the chat, the streamed text and the history), the network reply's
    // read buffer of 1 MB and a few thousand events; the rest waits in the sockets.
    // So resident memory grows by a few tens of MB; the bounds below leave ample
    // room for the allocator, while a reply read without bound grows by gigabytes.
    const long long whileStreaming = 192LL * 1024 * 1024;
    const long long afterwards = 64LL * 1024 * 1024;
    Fixture f(Json::array({endless("Pouring out. " + std::string(987, 'w'), 1000, "torrent")}),
              Fixture::Wire::chatCompletions);
    f.loop->modelProvider = ModelProvider::lmStudio;
    const long long baseline = residentBytes();
    ASSERT_GT(baseline, 0);
    long long peak = baseline;
    const auto sample = [&] { peak = std::max(peak, residentBytes()); };

    f.loop->sendMessage("Tell me everything");
    ASSERT_TRUE(test::waitUntil([&] { return !f.loop->streamingText().empty(); }, 20s)) << "waited for the reply";
    // Busy for up to two seconds, as a window laying out a long reply; a reply that
    // read without bound would take everything the server sends meanwhile.
    for (int i = 0; i < 200 && f.provider.endlessBytesSent() < 4 * whileStreaming; ++i) QThread::msleep(10);
    sample();
    ASSERT_TRUE(test::waitUntil(
        [&] {
            sample();
            return !f.loop->hasRunningTask();
        },
        60s))
        << "waited for the bound to end the reply";
    EXPECT_LT(peak - baseline, whileStreaming) << "resident memory grew from " << baseline << " to " << peak;
    const std::size_t kept = f.loop->chatMessages().at(1).content.size();
    EXPECT_LE(kept, MessageStream::replyByteLimit(AgentLoop::maxTokens));
    EXPECT_GT(kept, MessageStream::replyByteLimit(AgentLoop::maxTokens) * 8 / 10);
    EXPECT_NE(f.loop->errorMessage().value_or("").find("its stream sent more than 4 MB"), std::string::npos);
    EXPECT_TRUE(test::waitUntil([&] { return f.provider.clientDisconnects() > 0; }, 20s))
        << "waited for the server to see the connection closed";

    // Once the conversation is let go, so is what the reply held.
    f.loop->resetConversation();
    test::spin(std::chrono::milliseconds(50));
    const long long after = residentBytes();
    EXPECT_LT(after - baseline, afterwards) << "resident memory stayed at " << after << ", from " << baseline;
}

TEST(AgentLoop, AHalfOfASurrogatePairLosesNoWordsInTheChatOrTheSavedConversation) {
    const std::string openAI =
        "data: {\"id\":\"c\",\"choices\":[{\"delta\":{\"role\":\"assistant\",\"content\":\"\"}}]}\n\n"
        "data: {\"choices\":[{\"delta\":{\"content\":\"lone\\ud800mid \\udc00 end\"}}]}\n\n"
        "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}],"
        "\"usage\":{\"prompt_tokens\":1,\"completion_tokens\":1}}\n\n"
        "data: [DONE]\n\n";
    const std::string messages =
        "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"m\",\"type\":\"message\","
        "\"role\":\"assistant\",\"content\":[],\"model\":\"x\",\"usage\":{\"input_tokens\":1,\"output_tokens\":1}}}\n\n"
        "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,"
        "\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n"
        "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,"
        "\"delta\":{\"type\":\"text_delta\",\"text\":\"lone\\ud800mid \\udc00 end\"}}\n\n"
        "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":0}\n\n"
        "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},"
        "\"usage\":{\"output_tokens\":3}}\n\n"
        "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
    const std::string expected = "lone\uFFFDmid \uFFFD end";
    for (const auto wire : {Fixture::Wire::anthropic, Fixture::Wire::chatCompletions}) {
        SCOPED_TRACE(wire == Fixture::Wire::anthropic ? "Messages" : "chat completions");
        Fixture f(Json::array(), wire);
        fake::ScriptedReply reply;
        reply.chunks = {wire == Fixture::Wire::anthropic ? messages : openAI};
        f.provider.script("c", reply);
        f.send("go");
        ASSERT_EQ(f.roles(), (std::vector<Role>{Role::user, Role::assistant}));
        EXPECT_EQ(f.loop->chatMessages()[1].content, expected);
        EXPECT_FALSE(f.loop->errorMessage());
        ASSERT_EQ(f.loop->conversation().messages().size(), 2u);
        EXPECT_EQ(f.loop->conversation().messages()[1].content.at(0), ContentBlock::text(expected));

        ChatHistoryStore store(test::home() + QStringLiteral("/chats"));
        ASSERT_TRUE(store.save(SavedConversation(f.loop->conversationId(), "Halves", std::nullopt,
                                                 wallClockTime(Clock::current().wallNow()),
                                                 wallClockTime(Clock::current().wallNow()), f.loop->chatMessages(),
                                                 f.loop->providerHistory(), 0, 0, DAW::ableton)));
        const auto saved = store.load(f.loop->conversationId());
        ASSERT_TRUE(saved);
        ASSERT_EQ(saved->chatMessages.size(), 2u);
        EXPECT_EQ(saved->chatMessages[1].content, expected);
    }
}

TEST(AgentLoop, StopDuringAToolThenANewMessageGivesAnAcceptedRequest) {
    for (const auto wire : {Fixture::Wire::anthropic, Fixture::Wire::chatCompletions}) {
        SCOPED_TRACE(wire == Fixture::Wire::anthropic ? "Messages" : "chat completions");
        Fixture f(Json::array({tools({toolUse("s1", "slow_tool"), toolUse("s2", "get_x")}),
                               text("Fresh answer", {{"text", "next"}})}),
                  wire);
        f.loop->sendMessage("first");
        ASSERT_TRUE(
            test::waitUntil([&] { return f.loop->currentToolCall() == std::optional<std::string>("slow_tool"); }));
        f.loop->cancel();
        EXPECT_FALSE(f.loop->isProcessing());
        f.loop->sendMessage("next");
        EXPECT_TRUE(f.loop->isProcessing());  // marked running at once
        ASSERT_TRUE(test::waitUntil([&] { return !f.loop->hasRunningTask() && !f.loop->isProcessing(); }, 20s));
        EXPECT_EQ(std::count(f.calls.begin(), f.calls.end(), "get_x"), 0);
        const auto bodies = f.requestBodies();
        ASSERT_EQ(bodies.size(), 2u);
        EXPECT_EQ(turnRoles(bodies[1]), (std::vector<std::string>{"user", "assistant", "user"}));
        const Json& messages = bodies[1].at("messages");
        if (wire == Fixture::Wire::anthropic) {
            // user, assistant (two calls), user (both answered, then the next text)
            ASSERT_EQ(messages.size(), 3u);
            const Json& answers = messages[2].at("content");
            ASSERT_EQ(answers.size(), 3u);
            EXPECT_EQ(answers[0].at("tool_use_id"), "s1");
            EXPECT_EQ(answers[0].value("is_error", false), false);
            EXPECT_EQ(answers[1].at("tool_use_id"), "s2");
            EXPECT_EQ(answers[1].at("is_error"), true);
            EXPECT_EQ(answers[1].at("content"), "Not run: the user stopped this message before this tool was called.");
            EXPECT_EQ(answers[2].at("text"), "next");
        } else {
            // system, user, assistant (two calls), a tool result for each, user (next)
            ASSERT_EQ(messages.size(), 6u);
            EXPECT_EQ(messages[3].at("tool_call_id"), "s1");
            EXPECT_EQ(messages[4].at("tool_call_id"), "s2");
            // One prefix: the provider's own for an error.
            EXPECT_EQ(messages[4].at("content"),
                      "ERROR: Not run: the user stopped this message before this tool was called.");
            EXPECT_EQ(messages[5].at("role"), "user");
            EXPECT_EQ(messages[5].at("content"), "next");
        }
        EXPECT_EQ(f.loop->chatMessages().back().content, "Fresh answer");
    }
}

// The program quit while a tool ran: reopened in the next run, the call shows as
// ended and the next message goes out with it answered, as providers require: the
// call made before it with its real result, the call out with no result, the call
// never made as not run.
TEST(AgentLoop, AConversationSavedWhileAToolRanGoesOnInTheNextRun) {
    for (const auto wire : {Fixture::Wire::anthropic, Fixture::Wire::chatCompletions}) {
        SCOPED_TRACE(wire == Fixture::Wire::anthropic ? "Messages" : "chat completions");
        QTemporaryDir folder;
        Fixture f(Json::array({tools({toolUse("g1", "get_x"), toolUse("s1", "slow_tool"), toolUse("s2", "get_x")})}),
                  wire);
        auto chat = std::make_unique<ListedChat>(*f.loop, folder.path());
        const QUuid id = f.loop->conversationId();
        f.loop->sendMessage("Tidy the low end");
        ASSERT_TRUE(test::waitUntil([&] {
            return f.loop->currentToolCall() == std::optional<std::string>("slow_tool");
        })) << "waited for the tool to run";
        chat->list.saveCurrentConversation();  // as the program does when it quits
        chat.reset();
        f.loop->cancel();

        Fixture next(Json::array({text("Fresh answer", {{"text", "go on"}})}), wire);
        ListedChat reopened(*next.loop, folder.path());
        reopened.list.reloadConversations();
        reopened.list.switchConversation(id);
        reopened.list.flush();
        ASSERT_EQ(next.loop->conversationId(), id);
        EXPECT_EQ(statusOfCall(next.loop->chatMessages(), "g1"), Status::succeeded);
        EXPECT_EQ(statusOfCall(next.loop->chatMessages(), "s1"), Status::failed)
            << "no spinner for a call nothing runs";

        next.send("go on");
        EXPECT_EQ(next.loop->chatMessages().back().content, "Fresh answer");
        const auto bodies = next.requestBodies();
        ASSERT_EQ(bodies.size(), 1u);
        EXPECT_EQ(turnRoles(bodies[0]), (std::vector<std::string>{"user", "assistant", "user"}));
        const Json& messages = bodies[0].at("messages");
        const std::string closed =
            "No result: Melko was closed while this tool ran, so it may or may not have taken effect.";
        const std::string notCalled = "Not run: Melko was closed before this tool was called.";
        if (wire == Fixture::Wire::anthropic) {
            ASSERT_EQ(messages.size(), 3u);
            const Json& answers = messages[2].at("content");
            ASSERT_EQ(answers.size(), 4u);
            EXPECT_EQ(answers[0].at("tool_use_id"), "g1");
            EXPECT_EQ(answers[0].at("content"), R"({"x":0})");
            EXPECT_FALSE(answers[0].value("is_error", false));
            EXPECT_EQ(answers[1].at("tool_use_id"), "s1");
            EXPECT_EQ(answers[1].at("is_error"), true);
            EXPECT_EQ(answers[1].at("content"), closed);
            EXPECT_EQ(answers[2].at("tool_use_id"), "s2");
            EXPECT_EQ(answers[2].at("is_error"), true);
            EXPECT_EQ(answers[2].at("content"), notCalled);
            EXPECT_EQ(answers[3].at("text"), "go on");
        } else {
            // system, user, assistant (the calls), their results, user; one prefix: the
            // provider's own for an error
            ASSERT_EQ(messages.size(), 7u);
            EXPECT_EQ(messages[3].at("tool_call_id"), "g1");
            EXPECT_EQ(messages[3].at("content"), R"({"x":0})");
            EXPECT_EQ(messages[4].at("tool_call_id"), "s1");
            EXPECT_EQ(messages[4].at("content"), "ERROR: " + closed);
            EXPECT_EQ(messages[5].at("tool_call_id"), "s2");
            EXPECT_EQ(messages[5].at("content"), "ERROR: " + notCalled);
            EXPECT_EQ(messages[6].at("content"), "go on");
        }
    }
}

TEST(AgentLoop, AfterAStopOrACutTheNextRequestAlternatesAndHoldsWhatWasShown) {
    enum class Ending { stoppedWhileStreaming, stoppedBeforeTheHead, cutAtTheBound };
    const std::string opening = "Here is how the low end of this mix could sit better. ";
    Json beforeHead = text(opening);
    beforeHead["head_delay_ms"] = 30000;
    const struct {
        const char* name;
        Ending ending;
        Json reply;
    } cases[] = {
        {"stopped while streaming", Ending::stoppedWhileStreaming, endless(opening, 12)},
        {"stopped before the head", Ending::stoppedBeforeTheHead, beforeHead},
        // Whole pieces of 1,000 bytes, so the bound is reached within a second.
        {"cut at the bound", Ending::cutAtTheBound, endless(opening + std::string(2000 - opening.size(), 'w'), 1000)},
    };
    for (const auto wire : {Fixture::Wire::anthropic, Fixture::Wire::chatCompletions}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) +
                         (wire == Fixture::Wire::anthropic ? ", Messages" : ", chat completions"));
            Fixture f(Json::array({c.reply, text("Fresh answer", {{"text", "fourth question"}})}), wire);
            f.loop->sendMessage("third question");
            if (c.ending == Ending::stoppedWhileStreaming) {
                ASSERT_TRUE(test::waitUntil([&] { return f.loop->streamingText().size() > opening.size() + 100; }, 20s))
                    << "waited for the reply to stream";
                f.loop->cancel();
            } else if (c.ending == Ending::stoppedBeforeTheHead) {
                ASSERT_TRUE(test::waitUntil([&] { return f.provider.requests().size() == 1; }))
                    << "waited for the request to arrive";
                f.loop->cancel();
            } else {
                ASSERT_TRUE(test::waitUntil([&] { return !f.loop->hasRunningTask(); }, 60s))
                    << "waited for the bound to end the reply";
                EXPECT_NE(f.loop->errorMessage().value_or("").find("Melko ended this reply"), std::string::npos);
            }
            f.send("fourth question");
            EXPECT_EQ(f.loop->chatMessages().back().content, "Fresh answer");

            const auto bodies = f.requestBodies();
            ASSERT_EQ(bodies.size(), 2u);
            const auto next = turns(bodies[1]);
            if (c.ending == Ending::stoppedBeforeTheHead) {
                // No reply was shown: the unanswered question goes with the next one.
                ASSERT_EQ(turnRoles(bodies[1]), std::vector<std::string>{"user"});
                EXPECT_EQ(messageText(next[0]), "third question\n\nfourth question");
            } else {
                // The reply as far as it was shown is the model's own turn.
                ASSERT_EQ(turnRoles(bodies[1]), (std::vector<std::string>{"user", "assistant", "user"}));
                EXPECT_EQ(messageText(next[0]), "third question");
                const std::string shown = f.loop->chatMessages().at(1).content;
                EXPECT_GT(shown.size(), opening.size());
                EXPECT_EQ(trimmedEnd(messageText(next[1])), shown);
                EXPECT_EQ(messageText(next[2]), "fourth question");
            }
            std::vector<std::string> kept;
            for (const auto& m : f.loop->conversation().messages()) kept.push_back(m.role);
            EXPECT_TRUE(alternates(kept));
        }
    }
}

TEST(AgentLoop, ToolInputThatIsNoObjectRunsNothingAndSaysWhy) {
    auto withInput = [](const std::string& id, const std::string& inputText) {
        return Json{{"tool_use", {{"id", id}, {"name", "get_x"}, {"input_text", inputText}}}};
    };
    const Json faulty = {
        {"reply",
         {{"blocks", {withInput("t1", "{\"n\": 4, \"m"), withInput("t2", "[1, 2]")}}, {"stop_reason", "max_tokens"}}}};
    Fixture f(Json::array({faulty, text("Sorry", {{"answers", "t2"}})}));
    f.send("go");
    EXPECT_EQ(std::count(f.calls.begin(), f.calls.end(), "get_x"), 0);
    const auto bodies = f.requestBodies();
    ASSERT_EQ(bodies.size(), 2u);
    const Json& answers = bodies[1].at("messages").back().at("content");
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].at("is_error"), true);
    EXPECT_NE(answers[0].at("content").get<std::string>().find("cut off"), std::string::npos);
    EXPECT_EQ(answers[1].at("is_error"), true);
    EXPECT_EQ(answers[1].at("content").get<std::string>().find("cut off"), std::string::npos);
    EXPECT_NE(answers[1].at("content").get<std::string>().find("not a JSON object"), std::string::npos);
}

TEST(AgentLoop, EmptyReplyAfterToolResultsIsRePrompted) {
    const Json empty = {{"reply", {{"blocks", Json::array()}, {"stop_reason", "end_turn"}}},
                        {"match", {{"request", 2}}}};
    Fixture f(Json::array({tools({toolUse("t1", "get_x")}), empty, text("Now with words", {{"request", 3}})}));
    f.send("go");
    const auto bodies = f.requestBodies();
    ASSERT_EQ(bodies.size(), 3u);
    // The re-prompt carries the empty reply as its last message.
    EXPECT_EQ(bodies[2].at("messages").back().at("role"), "assistant");
    EXPECT_TRUE(bodies[2].at("messages").back().at("content").empty());
    // Afterwards it is gone: the history holds no empty message.
    for (const auto& m : f.loop->conversation().messages()) EXPECT_FALSE(m.content.empty());
    EXPECT_EQ(f.loop->chatMessages().back().content, "Now with words");
}

TEST(AgentLoop, TurnLimitStopsAfterFiftyRequests) {
    Json steps = Json::array();
    for (int i = 0; i < 50; ++i) steps.push_back(tools({toolUse("t" + std::to_string(i), "get_x", {{"n", i}})}));
    Fixture f(steps);
    f.send("loop forever");
    EXPECT_EQ(f.provider.requests().size(), 50u);
    const std::string limit = "I've reached the maximum number of tool calls (50). Start a new message to continue.";
    EXPECT_EQ(f.loop->errorMessage(), limit);
    EXPECT_EQ(f.loop->chatMessages().back().content, limit);
    EXPECT_EQ(f.loop->conversation().messages().back().role, "user");  // the 50th results are in
    const auto types = f.logTypes();
    EXPECT_EQ(std::count(types.begin(), types.end(), "turn_complete"), 0);
    EXPECT_EQ(f.updates, 1);
}

TEST(AgentLoop, ResetWhileStreamingLeavesTheNewConversationAlone) {
    Json slowText = text(std::string(200, 'a'));
    slowText["reply"]["chunk"] = 10;
    slowText["delay_ms"] = 20;
    Fixture f(Json::array({slowText}));
    const QUuid before = f.loop->conversationId();
    f.loop->sendMessage("hi");
    ASSERT_TRUE(test::waitUntil([&] { return !f.loop->streamingText().empty(); }));
    f.loop->setChatDAW(DAW::logic);  // locked: the chat holds a message
    EXPECT_EQ(f.loop->daw(), DAW::ableton);
    f.loop->defaultDAW = DAW::logic;
    f.loop->resetConversation();
    EXPECT_FALSE(f.loop->isProcessing());
    EXPECT_NE(f.loop->conversationId(), before);
    EXPECT_EQ(f.loop->daw(), DAW::logic);
    EXPECT_EQ(f.registry->pinnedDAW, DAW::logic);
    ASSERT_TRUE(test::waitUntil([&] { return !f.loop->hasRunningTask(); }));
    EXPECT_TRUE(f.loop->chatMessages().empty());
    EXPECT_TRUE(f.loop->conversation().messages().empty());
    EXPECT_EQ(f.loop->streamingText(), "");
    EXPECT_EQ(f.loop->totalInputTokens(), 0);
    // The reset keeps what the stopped turn showed: saves name the old conversation only.
    EXPECT_GE(f.updates, 1);
    for (const QUuid& updated : f.updatedIds) EXPECT_EQ(updated, before);
    for (const auto& e : f.logEntries())
        EXPECT_NE(e.at("conversation_id"), InferenceLogger::conversationIdText(f.loop->conversationId()));
}

TEST(AgentLoop, ProjectIdentityReachesTheRequestHeaders) {
    Fixture f(Json::array({text("one"), text("two")}));
    f.live->replies["get_song_file_path"] = {{"file_path", "/music/Song.als\n"}};
    f.live->replies["get_transport_state"] = {{"song_length", "480"}, {"tempo", 120}};
    f.live->replies["get_instance_mapping"] = {{"mapping", Json::object()}};
    f.send("hi");
    const auto requests = f.provider.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("x-melko-project-fingerprint"),
              ProjectFingerprint::sha256Hex("quivers-mondarf-wick:/music/Song.als"));
    EXPECT_EQ(requests[0].header("x-melko-project-duration-seconds"), "240.00");
    EXPECT_EQ(requests[0].header("x-melko-project-name"), "Song");
    EXPECT_EQ(f.loop->projectPath(), "/music/Song.als\n");

    // A mapping of instance ids with UUIDs: the UUID list and still the path fingerprint.
    f.live->replies["get_instance_mapping"] = {
        {"mapping", {{"0A1B2C3D-4E5F-6789-ABCD-EF0123456789", "Kick"}, {"7", "Bass"}}}};
    f.send("again");
    const auto again = f.provider.requests().back();
    EXPECT_EQ(again.header("x-melko-project-uuids"), "0a1b2c3d-4e5f-6789-abcd-ef0123456789");
    EXPECT_EQ(again.header("x-melko-project-fingerprint"),
              ProjectFingerprint::sha256Hex("quivers-mondarf-wick:/music/Song.als"));
}

TEST(AgentLoop, UnsavedSetFallsBackToTheSessionAndLogicSendsNothing) {
    Fixture f(Json::array({text("one")}));
    f.live->replies["get_session_info"] = {{"tracks", {{{"name", "Kick"}}}}};
    f.send("hi");
    const auto payload = ProjectFingerprint::sessionIdentityPayload(f.live->replies["get_session_info"]);
    EXPECT_EQ(f.client->projectIdentity().projectFingerprint, ProjectFingerprint::sessionFingerprint(*payload));
    EXPECT_EQ(f.client->projectIdentity().projectDisplayName, "Unsaved Ableton Set");

    Fixture logic(Json::array({text("one")}));
    logic.loop->setChatDAW(DAW::logic);
    logic.send("hi");
    EXPECT_TRUE(logic.live->sent.empty());
}

TEST(AgentLoop, RestoreDecodesWhatItCanAndReextractsActions) {
    Fixture f(Json::array());
    ChatMessage user(Role::user, "hello");
    ChatMessage answer(Role::assistant, "Sure.\n<suggested_actions>\n- Cut the bass\n</suggested_actions>");
    // A file of an older version: the first question found no reply, so two user
    // messages stand in a row; they become one.
    const std::vector<AnyJSON> api = {APIMessage{"user", {ContentBlock::text("hello")}}.toJson(), Json{{"role", 3}},
                                      APIMessage{"user", {ContentBlock::text("are you there?")}}.toJson(),
                                      APIMessage{"assistant", {ContentBlock::text("Sure.")}}.toJson()};
    const QUuid id = QUuid::createUuid();
    const WallClockTime now = wallClockTime(std::chrono::system_clock::now());
    const SavedConversation saved(id, "Chat", std::string("/music/Set - with melko.als"), now, now, {user, answer}, api,
                                  12, 34, DAW::logic);
    f.loop->restoreFrom(LoopConversation::read(saved));
    EXPECT_EQ(f.loop->conversationId(), id);
    ASSERT_EQ(f.loop->conversation().messages().size(), 2u);
    EXPECT_EQ(f.loop->conversation().messages()[0].content,
              (std::vector<ContentBlock>{ContentBlock::text("hello"), ContentBlock::text("are you there?")}));
    EXPECT_EQ(f.loop->chatMessages().size(), 2u);
    EXPECT_EQ(f.loop->chatMessages()[1].content, "Sure.");
    ASSERT_TRUE(f.loop->chatMessages()[1].suggestedActions);
    EXPECT_EQ(f.loop->chatMessages()[1].suggestedActions->at(0).label, "Cut the bass");
    EXPECT_EQ(f.loop->daw(), DAW::logic);
    EXPECT_EQ(f.registry->pinnedDAW, DAW::logic);
    EXPECT_TRUE(f.loop->dawLocked());
    EXPECT_EQ(f.loop->totalOutputTokens(), 34);
}

TEST(AgentLoop, OpenRouterGetsCacheMarksAndUsageEvents) {
    std::vector<ProductAnalyticsEvent> events;
    Analytics::shared().setObserver([&events](const ProductAnalyticsEvent& e) { events.push_back(e); });
    Fixture f(Json::array({tools({toolUse("t1", "get_x"), toolUse("t2", "boom")}), text("ok", {{"answers", "t2"}})}));
    f.loop->modelProvider = ModelProvider::openRouter;
    f.send("go");
    Analytics::shared().setObserver(nullptr);

    const Json body = f.requestBodies().at(0);
    ASSERT_EQ(body.at("system").size(), 2u);
    EXPECT_EQ(body.at("system")[0].at("cache_control").at("type"), "ephemeral");
    EXPECT_EQ(body.at("system")[1].at("cache_control").at("type"), "ephemeral");
    EXPECT_EQ(body.at("system")[1].at("text").get<std::string>().rfind("\n\n## Current Session State", 0), 0u);
    const Json& toolList = body.at("tools");
    ASSERT_FALSE(toolList.empty());
    EXPECT_TRUE(toolList.back().contains("cache_control"));
    EXPECT_FALSE(toolList.front().contains("cache_control"));

    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].wireName(), "chat_message_sent");
    EXPECT_EQ(events[1].wireName(), "tool_executed");
    const auto* call = std::get_if<ProductAnalyticsToolCall>(&events[1].payload());
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->tool, "get_x");
    EXPECT_EQ(call->category, ProductAnalyticsToolCategory::core);
    EXPECT_EQ(call->provider, ProductAnalyticsProvider::openrouter);
    EXPECT_EQ(events[2].wireName(), "tool_error");
}

// What the user saw of a turn stays theirs: a reply stopped and followed at once by
// a new chat, and a reply still streaming when the program quits, are stored with
// their question and the text shown (in the chat and in the provider history, never
// an empty reply), listed in the sidebar, and come back so when opened again.
TEST(AgentLoop, AStoppedOrInterruptedReplyIsKeptAsShown) {
    enum class Ending { stopThenNewChat, quitWhileStreaming };
    const std::string opening = "Here is how the low end of this mix could sit better. ";
    for (const auto ending : {Ending::stopThenNewChat, Ending::quitWhileStreaming}) {
        for (const auto wire : {Fixture::Wire::anthropic, Fixture::Wire::chatCompletions}) {
            SCOPED_TRACE(std::string(ending == Ending::stopThenNewChat ? "stop, then a new chat" : "quit") +
                         (wire == Fixture::Wire::anthropic ? ", Messages" : ", chat completions"));
            QTemporaryDir folder;
            Fixture f(Json::array({endless(opening, 12)}), wire);
            auto chat = std::make_unique<ListedChat>(*f.loop, folder.path());
            const QUuid id = f.loop->conversationId();
            f.loop->sendMessage("Why is my bass muddy?");
            ASSERT_TRUE(test::waitUntil([&] { return f.loop->streamingText().size() > opening.size() + 100; }, 20s))
                << "waited for the reply to stream";
            const std::string shown = trimmedEnd(f.loop->streamingText());
            if (ending == Ending::stopThenNewChat) {
                f.loop->cancel();
                chat->list.createNewChat();
                ASSERT_TRUE(test::waitUntil([&] { return !f.loop->hasRunningTask(); }, 20s))
                    << "waited for the stopped message to end";
                chat->list.flush();
                EXPECT_NE(f.loop->conversationId(), id);
                ASSERT_EQ(chat->list.conversations().size(), 1u) << "listed in the sidebar";
                EXPECT_EQ(chat->list.conversations()[0].id, id);
                EXPECT_EQ(chat->list.conversations()[0].title, "Why is my bass muddy?");
            } else {
                chat->list.saveCurrentConversation();
            }

            const KeptTurns expected{{{Role::user, "Why is my bass muddy?"}, {Role::assistant, shown}},
                                     {{"user", "Why is my bass muddy?"}, {"assistant", shown}}};
            const auto stored = chat->store.load(id);
            ASSERT_TRUE(stored);
            std::vector<APIMessage> storedHistory;
            for (const auto& value : stored->apiMessages) storedHistory.push_back(APIMessage::fromJson(value));
            const KeptTurns file = keptTurns(stored->chatMessages, storedHistory);
            EXPECT_EQ(file.chat, expected.chat);
            EXPECT_EQ(file.history, expected.history);

            // The next run of the program opens it from the sidebar.
            chat.reset();
            Fixture next(Json::array());
            ListedChat reopened(*next.loop, folder.path());
            reopened.list.reloadConversations();
            ASSERT_EQ(reopened.list.conversations().size(), 1u);
            reopened.list.switchConversation(id);
            reopened.list.flush();
            ASSERT_EQ(next.loop->conversationId(), id);
            const KeptTurns restored = keptTurns(next.loop->chatMessages(), next.loop->providerHistory());
            EXPECT_EQ(restored.chat, expected.chat);
            EXPECT_EQ(restored.history, expected.history);
        }
    }
}

// A stop before the reply said anything leaves no reply: neither in the chat nor
// in the history, nor in what is stored of it.
TEST(AgentLoop, AStopBeforeAnyTextLeavesNoEmptyReply) {
    Json silent = text("Too late");
    silent["delay_ms"] = 30000;  // the head comes at once, the first event after 30 s
    QTemporaryDir folder;
    Fixture f(Json::array({silent}), Fixture::Wire::chatCompletions);
    ListedChat chat(*f.loop, folder.path());
    const QUuid id = f.loop->conversationId();
    f.loop->sendMessage("Are you there?");
    ASSERT_TRUE(test::waitUntil(
        [&] { return f.loop->chatMessages().size() == 2 && f.loop->chatMessages().back().isStreaming; }, 20s))
        << "waited for the reply to open";
    f.loop->cancel();
    ASSERT_TRUE(test::waitUntil([&] { return !f.loop->hasRunningTask(); }, 20s)) << "waited for the stop";
    chat.list.flush();

    const KeptTurns expected{{{Role::user, "Are you there?"}}, {{"user", "Are you there?"}}};
    const KeptTurns live = keptTurns(f.loop->chatMessages(), f.loop->providerHistory());
    EXPECT_EQ(live.chat, expected.chat);
    EXPECT_EQ(live.history, expected.history);
    const auto stored = chat.store.load(id);
    ASSERT_TRUE(stored);
    std::vector<APIMessage> storedHistory;
    for (const auto& value : stored->apiMessages) storedHistory.push_back(APIMessage::fromJson(value));
    const KeptTurns file = keptTurns(stored->chatMessages, storedHistory);
    EXPECT_EQ(file.chat, expected.chat);
    EXPECT_EQ(file.history, expected.history);
}

// Chat-completions pieces that repeat call 0 with an empty id and name yield no
// event after the first; what is read still counts, so the reply ends at its bound.
TEST(AgentLoop, AStreamOfEmptyToolCallPiecesIsCutAtTheBound) {
    Fixture f(Json::array(), Fixture::Wire::chatCompletions);
    f.loop->modelProvider = ModelProvider::lmStudio;
    fake::ScriptedReply pieces;
    pieces.chunks = {"data: {\"id\":\"c\",\"choices\":[{\"delta\":{\"role\":\"assistant\",\"content\":\"\"}}]}\n\n"};
    pieces.flood =
        "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"\",\"function\":{\"name\":\"\","
        "\"arguments\":\"\"}}]}}]}\n\n";
    pieces.torrent = true;
    f.provider.script("c", pieces);
    f.send("Go");
    EXPECT_NE(f.loop->errorMessage().value_or("").find("its stream sent more than 4 MB"), std::string::npos)
        << f.loop->errorMessage().value_or("(no error)");
    EXPECT_TRUE(test::waitUntil([&] { return f.provider.clientDisconnects() > 0; }, 20s))
        << "waited for the server to see the connection closed";
}

namespace {

// What a conversation file holds: its chat and its history as the next run reads them.
struct OnDisk {
    std::vector<std::pair<Role, std::string>> chat;
    std::vector<APIMessage> history;
};

std::optional<OnDisk> onDisk(ListedChat& chat, const QUuid& id) {
    chat.list.flush();
    const auto saved = chat.store.load(id);
    if (!saved) return std::nullopt;
    OnDisk out;
    for (const auto& m : saved->chatMessages) out.chat.emplace_back(m.role, m.content);
    out.history = LoopConversation::read(*saved).history;
    return out;
}

// The blocks of a history message: "text:<text>" or "result:<id>:<is_error>".
std::vector<std::string> blocksOf(const APIMessage& message) {
    std::vector<std::string> out;
    for (const auto& block : message.content) {
        if (const auto* t = block.as<ContentBlock::Text>()) out.push_back("text:" + t->text);
        else if (const auto* r = block.as<ContentBlock::ToolResult>())
            out.push_back("result:" + r->toolUseId + ":" + (r->isError ? "error" : "ok"));
        else if (const auto* u = block.as<ContentBlock::ToolUse>()) out.push_back("use:" + u->id);
    }
    return out;
}

}  // namespace

// Stop while a tool's call is out, then a new message: the message is shown and on
// disk at once, and a quit then keeps it; the chat says what it waits for. Once the
// tool answers, its result stands beside its call and the message goes to the model
// with it. A Stop while it waits keeps the message, unanswered.
TEST(AgentLoop, AMessageSentWhileAStoppedToolRunsIsShownAndKeptAtOnce) {
    for (const bool stopWhileWaiting : {false, true}) {
        for (const auto wire : {Fixture::Wire::anthropic, Fixture::Wire::chatCompletions}) {
            SCOPED_TRACE(std::string(wire == Fixture::Wire::anthropic ? "Messages" : "chat completions") +
                         (stopWhileWaiting ? ", stopped while waiting" : ""));
            QTemporaryDir folder;
            Fixture f(Json::array({tools({toolUse("h1", "held_tool")}), text("Fresh answer", {{"text", "next"}})}),
                      wire);
            ListedChat chat(*f.loop, folder.path());
            const QUuid id = f.loop->conversationId();
            f.loop->sendMessage("first");
            ASSERT_TRUE(test::waitUntil([&] {
                return f.loop->currentToolCall() == std::optional<std::string>("held_tool");
            })) << "waited for the tool to run";
            f.loop->cancel();
            f.loop->sendMessage("next");

            EXPECT_TRUE(f.loop->isProcessing());
            EXPECT_EQ(f.loop->waitingForTool(), std::optional<std::string>("held_tool"));
            ASSERT_FALSE(f.loop->chatMessages().empty());
            EXPECT_EQ(f.loop->chatMessages().back().role, Role::user);
            EXPECT_EQ(f.loop->chatMessages().back().content, "next") << "shown at once";
            {
                // On disk at once, with nothing saving it again (a crash now leaves it so):
                // read in the next run, the call is answered before the message, as
                // providers require.
                const auto kept = onDisk(chat, id);
                ASSERT_TRUE(kept);
                ASSERT_FALSE(kept->chat.empty());
                EXPECT_EQ(kept->chat.back(), std::make_pair(Role::user, std::string("next")));
                ASSERT_EQ(kept->history.size(), 3u);
                EXPECT_EQ(blocksOf(kept->history[1]), std::vector<std::string>{"use:h1"});
                EXPECT_EQ(blocksOf(kept->history[2]), (std::vector<std::string>{"result:h1:error", "text:next"}));
            }
            EXPECT_EQ(f.provider.requests().size(), 1u) << "nothing goes to the model while the call is out";

            if (stopWhileWaiting) {
                f.loop->cancel();
                EXPECT_FALSE(f.loop->isProcessing());
                EXPECT_EQ(f.loop->waitingForTool(), std::nullopt);
                EXPECT_EQ(f.loop->chatMessages().back().content, "next") << "the message stays";
            }
            f.release->fire();
            ASSERT_TRUE(test::waitUntil([&] { return !f.loop->hasRunningTask(); }, 20s))
                << "waited for the messages to end";
            EXPECT_FALSE(f.loop->isProcessing());
            EXPECT_EQ(f.loop->waitingForTool(), std::nullopt);

            // The result beside its call, the message after the run of tool messages.
            const std::vector<Role> expected =
                stopWhileWaiting
                    ? std::vector<Role>{Role::user, Role::toolUse, Role::toolResult, Role::user}
                    : std::vector<Role>{Role::user, Role::toolUse, Role::toolResult, Role::user, Role::assistant};
            EXPECT_EQ(f.roles(), expected);
            const auto history = f.loop->conversation().messages();
            ASSERT_GE(history.size(), 3u);
            EXPECT_EQ(blocksOf(history[2]), (std::vector<std::string>{"result:h1:ok", "text:next"}));
            const auto kept = onDisk(chat, id);
            ASSERT_TRUE(kept);
            EXPECT_EQ(kept->chat.size(), expected.size()) << "the file holds what the chat shows";
            ASSERT_GE(kept->history.size(), 3u);
            EXPECT_EQ(blocksOf(kept->history[2]), (std::vector<std::string>{"result:h1:ok", "text:next"}));

            const auto bodies = f.requestBodies();
            if (stopWhileWaiting) {
                EXPECT_EQ(bodies.size(), 1u) << "a stopped message goes nowhere";
                continue;
            }
            ASSERT_EQ(bodies.size(), 2u);
            EXPECT_EQ(turnRoles(bodies[1]), (std::vector<std::string>{"user", "assistant", "user"}));
            EXPECT_EQ(f.loop->chatMessages().back().content, "Fresh answer");
        }
    }
}

// A stopped message whose tool answers later is saved once it has: after a crash the
// reopened chat holds the real result, not a call that never answered.
TEST(AgentLoop, AStoppedMessageIsSavedAgainWhenItsToolAnswers) {
    QTemporaryDir folder;
    Fixture f(Json::array({tools({toolUse("h1", "held_tool")})}));
    ListedChat chat(*f.loop, folder.path());
    const QUuid id = f.loop->conversationId();
    f.loop->sendMessage("first");
    ASSERT_TRUE(test::waitUntil([&] { return f.loop->currentToolCall() == std::optional<std::string>("held_tool"); }))
        << "waited for the tool to run";
    f.loop->cancel();
    f.release->fire();
    ASSERT_TRUE(test::waitUntil([&] { return !f.loop->hasRunningTask(); }, 20s)) << "waited for the message to end";
    const auto kept = onDisk(chat, id);  // no quit: what the last save wrote
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->chat.size(), 3u);
    ASSERT_EQ(kept->history.size(), 3u);
    EXPECT_EQ(blocksOf(kept->history[2]), std::vector<std::string>{"result:h1:ok"});
}

// Another conversation never waits for a stopped tool of the one before.
TEST(AgentLoop, ANewChatDoesNotWaitForTheStoppedToolOfAnother) {
    Fixture f(Json::array({tools({toolUse("h1", "held_tool")}), text("Hello there", {{"text", "fresh start"}})}));
    f.loop->sendMessage("first");
    ASSERT_TRUE(test::waitUntil([&] { return f.loop->currentToolCall() == std::optional<std::string>("held_tool"); }))
        << "waited for the tool to run";
    f.loop->resetConversation();
    f.loop->sendMessage("fresh start");
    EXPECT_EQ(f.loop->waitingForTool(), std::nullopt);
    ASSERT_TRUE(test::waitUntil([&] {
        return !f.loop->chatMessages().empty() && f.loop->chatMessages().back().content == "Hello there";
    })) << "waited for the new chat's answer while the other chat's tool is still out";
    EXPECT_EQ(f.roles(), (std::vector<Role>{Role::user, Role::assistant}));
    EXPECT_TRUE(f.loop->hasRunningTask()) << "the other chat's tool is still out";
    f.release->fire();
    ASSERT_TRUE(test::waitUntil([&] { return !f.loop->hasRunningTask(); }, 20s));
    EXPECT_EQ(f.roles(), (std::vector<Role>{Role::user, Role::assistant})) << "the old call's result stays out";
}

namespace {

// The blocks of a history message with the results' texts: "result:<id>:<content>".
std::vector<std::string> answersOf(const APIMessage& message) {
    std::vector<std::string> out;
    for (const auto& block : message.content) {
        if (const auto* t = block.as<ContentBlock::Text>()) out.push_back("text:" + t->text);
        else if (const auto* r = block.as<ContentBlock::ToolResult>())
            out.push_back("result:" + r->toolUseId + ":" + r->content + (r->isError ? " (error)" : ""));
        else if (const auto* u = block.as<ContentBlock::ToolUse>()) out.push_back("use:" + u->id);
    }
    return out;
}

// The provider history as the file holds it, nothing added on reading.
std::vector<std::vector<std::string>> storedHistory(const SavedConversation& saved) {
    std::vector<std::vector<std::string>> out;
    for (const auto& value : saved.apiMessages) out.push_back(answersOf(APIMessage::fromJson(value)));
    return out;
}

std::vector<std::pair<Role, std::string>> chatOf(const ChatMessages& messages) {
    std::vector<std::pair<Role, std::string>> out;
    for (const auto& m : messages) out.emplace_back(m.role, m.content);
    return out;
}

}  // namespace

// A listed chat whose first message's reply calls held_tool (h1, held) and get_x
// (h2), with the held call out, beside another conversation stored before.
struct HeldCall {
    QTemporaryDir folder;
    Fixture f;
    ListedChat chat;
    QUuid id;
    QUuid other = QUuid::createUuid();

    explicit HeldCall(Fixture::Wire wire)
        : f(Json::array({tools({toolUse("h1", "held_tool"), toolUse("h2", "get_x")}),
                         text("Fresh answer", {{"text", "go on"}})}),
            wire),
          chat(*f.loop, folder.path()),
          id(f.loop->conversationId()) {
        const WallClockTime then = wallClockTime(Clock::current().wallNow());
        chat.store.save(SavedConversation(other, "Other", std::nullopt, then, then,
                                          ChatMessages{ChatMessage(Role::user, "elsewhere")}, std::vector<APIMessage>{},
                                          0, 0, DAW::ableton));
        f.loop->sendMessage("first");
    }
    // Waits for the held call to be out.
    bool running() {
        return chat.store.load(other) &&
               test::waitUntil([&] { return f.loop->currentToolCall() == std::optional<std::string>("held_tool"); });
    }
};

// Stop while a tool's call is out, a message sent after it (it waits for the tool),
// then the user leaves the conversation: the tool's real result, when it comes, is
// kept beside its call in that conversation's file with the message that waited;
// back in it, the chat shows both, and the next message goes to the model with the
// result and the waiting text, in order. Whatever the user does there meanwhile:
// a new chat, another conversation opened, the conversation opened again before the
// result came, renamed; deleted, it stays deleted.
TEST(AgentLoop, AToolResultThatComesAfterTheChatWasLeftIsKeptWithItsConversation) {
    enum class Meanwhile { newChat, anotherOpened, reopenedBeforeTheResult, renamed, deleted };
    const struct {
        const char* name;
        Meanwhile meanwhile;
    } cases[] = {
        {"a new chat", Meanwhile::newChat},
        {"another conversation opened", Meanwhile::anotherOpened},
        {"opened again before the result came", Meanwhile::reopenedBeforeTheResult},
        {"renamed", Meanwhile::renamed},
        {"deleted", Meanwhile::deleted},
    };
    const std::string captured = R"({"captured":true})";
    for (const auto wire : {Fixture::Wire::anthropic, Fixture::Wire::chatCompletions}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) +
                         (wire == Fixture::Wire::anthropic ? ", Messages" : ", chat completions"));
            HeldCall held(wire);
            ASSERT_TRUE(held.running());
            Fixture& f = held.f;
            ListedChat& chat = held.chat;
            const QUuid id = held.id, other = held.other;
            f.loop->cancel();
            f.loop->sendMessage("sent while it ran");
            ASSERT_EQ(f.loop->waitingForTool(), std::optional<std::string>("held_tool"));

            switch (c.meanwhile) {
            case Meanwhile::anotherOpened: chat.list.switchConversation(other); break;
            case Meanwhile::reopenedBeforeTheResult:
                chat.list.createNewChat();
                chat.list.switchConversation(id);
                break;
            case Meanwhile::renamed:
                chat.list.createNewChat();
                chat.list.renameConversation(id, "Capture");
                break;
            case Meanwhile::deleted:
                chat.list.createNewChat();
                chat.list.deleteConversation(id);
                break;
            default: chat.list.createNewChat(); break;
            }
            chat.list.flush();
            if (c.meanwhile == Meanwhile::reopenedBeforeTheResult) {
                ASSERT_EQ(f.loop->conversationId(), id);
                EXPECT_EQ(statusOfCall(f.loop->chatMessages(), "h1"), Status::running) << "the call is still out";
                // A message sent now waits for it, as after a stop.
                f.loop->sendMessage("go on");
                EXPECT_EQ(f.loop->waitingForTool(), std::optional<std::string>("held_tool"));
            }
            EXPECT_EQ(f.provider.requests().size(), 1u) << "nothing went to the model while the call was out";

            f.release->fire();
            ASSERT_TRUE(test::waitUntil([&] { return !f.loop->hasRunningTask(); }, 20s))
                << "waited for the stopped message and the one that waited for it to end";
            chat.list.flush();
            EXPECT_EQ(std::count(f.calls.begin(), f.calls.end(), "get_x"), 0) << "the reply's other call is not made";

            const auto stored = chat.store.load(id);
            if (c.meanwhile == Meanwhile::deleted) {
                EXPECT_FALSE(stored) << "a deleted conversation stays deleted";
                EXPECT_FALSE(QFileInfo::exists(chat.store.conversationPath(id)));
                continue;
            }
            ASSERT_TRUE(stored);
            if (c.meanwhile == Meanwhile::renamed) {
                EXPECT_EQ(stored->title, "Capture");
            }
            if (c.meanwhile == Meanwhile::anotherOpened) {
                EXPECT_EQ(f.loop->conversationId(), other);
                EXPECT_EQ(chatOf(f.loop->chatMessages()),
                          (std::vector<std::pair<Role, std::string>>{{Role::user, "elsewhere"}}))
                    << "the conversation open now is left alone";
            }
            const std::vector<std::vector<std::string>> expectedHistory = {
                {"text:first"},
                {"use:h1", "use:h2"},
                {"result:h1:" + captured,
                 "result:h2:Not run: the user stopped this message before this tool was called. (error)",
                 "text:sent while it ran"},
            };
            // The call the stop kept from being made shows what the model is told of it.
            const std::vector<std::pair<Role, std::string>> expectedChat = {
                {Role::user, "first"},
                {Role::toolUse, "Calling held_tool..."},
                {Role::toolResult, captured},
                {Role::toolUse, "Calling get_x..."},
                {Role::toolResult, "Not run: the user stopped this message before this tool was called."},
                {Role::user, "sent while it ran"},
            };
            if (c.meanwhile != Meanwhile::reopenedBeforeTheResult) {
                // The file holds the real result beside its call, and the message that waited.
                EXPECT_EQ(chatOf(stored->chatMessages), expectedChat);
                EXPECT_EQ(statusOfCall(stored->chatMessages, "h1"), Status::succeeded);
                EXPECT_EQ(storedHistory(*stored), expectedHistory);

                // Back in it: the chat shows both; the next message goes with them.
                chat.list.switchConversation(id);
                chat.list.flush();
                ASSERT_EQ(f.loop->conversationId(), id);
                EXPECT_EQ(chatOf(f.loop->chatMessages()), expectedChat);
                EXPECT_EQ(statusOfCall(f.loop->chatMessages(), "h1"), Status::succeeded);
                f.send("go on");
            }
            ASSERT_TRUE(test::waitUntil([&] { return !f.loop->isProcessing(); }, 20s)) << "waited for the answer";
            auto answered = expectedChat;
            answered.emplace_back(Role::user, "go on");
            answered.emplace_back(Role::assistant, "Fresh answer");
            EXPECT_EQ(chatOf(f.loop->chatMessages()), answered);

            const auto bodies = f.requestBodies();
            ASSERT_EQ(bodies.size(), 2u);
            const Json& messages = bodies[1].at("messages");
            if (wire == Fixture::Wire::anthropic) {
                ASSERT_EQ(messages.size(), 3u);
                const Json& answer = messages[2].at("content");
                ASSERT_EQ(answer.size(), 4u) << answer.dump();
                EXPECT_EQ(answer[0].at("tool_use_id"), "h1");
                EXPECT_EQ(answer[0].at("content"), captured);
                EXPECT_FALSE(answer[0].value("is_error", false));
                EXPECT_EQ(answer[1].at("tool_use_id"), "h2");
                EXPECT_EQ(answer[1].at("content"),
                          "Not run: the user stopped this message before this tool was called.");
                EXPECT_EQ(answer[1].at("is_error"), true);
                EXPECT_EQ(answer[2].at("text"), "sent while it ran");
                EXPECT_EQ(answer[3].at("text"), "go on");
            } else {
                // system, user, assistant (both calls), a result for each, user
                ASSERT_EQ(messages.size(), 6u) << bodies[1].dump();
                EXPECT_EQ(messages[3].at("tool_call_id"), "h1");
                EXPECT_EQ(messages[3].at("content"), captured);
                EXPECT_EQ(messages[4].at("tool_call_id"), "h2");
                EXPECT_EQ(messages[4].at("content"),
                          "ERROR: Not run: the user stopped this message before this tool was called.");
                EXPECT_EQ(messages[5].at("role"), "user");
                EXPECT_EQ(messageText(messages[5]), "sent while it ran\n\ngo on");
            }
        }
    }
}

namespace {

// The answers a request carries after a reply's calls, in either wire form: each
// result as "<id>:<content>" (the chat-completions form with its own error prefix),
// then the user's text.
std::vector<std::string> answersAfterTheCalls(const Json& body) {
    std::vector<std::string> out;
    bool afterCalls = false;
    for (const Json& m : body.at("messages")) {
        const Json content = m.value("content", Json());
        if (m.at("role") == "tool") {
            out.push_back(m.at("tool_call_id").get<std::string>() + ":" + messageText(m));
            afterCalls = true;
        } else if (m.at("role") == "user" && content.is_array() &&
                   std::any_of(content.begin(), content.end(),
                               [](const Json& block) { return block.value("type", "") == "tool_result"; })) {
            for (const Json& block : content) {
                if (block.value("type", "") != "tool_result") out.push_back(block.value("text", ""));
                else
                    out.push_back(block.at("tool_use_id").get<std::string>() + ":" +
                                  block.at("content").get<std::string>() +
                                  (block.value("is_error", false) ? " (error)" : ""));
            }
        } else if (m.at("role") == "user" && afterCalls) {
            out.push_back(messageText(m));
        }
    }
    return out;
}

}  // namespace

// A settings change rebuilds the chat while a tool runs: the old loop's message
// stops (nobody pressed Stop: the call it did not make is answered as cut short by
// the restart), and its tool's real result, when it comes, lands beside its call in
// the conversation's file, and in the new chat when it has opened the conversation
// meanwhile; there the call shows running until then, and a message sent waits for
// it. Left again before the result, the file keeps the result and the waiting
// message; closed before the result, the next run reads the call as cut short by
// the close.
TEST(AgentLoop, AToolResultThatComesAfterTheChatWasRebuiltIsKeptWithItsConversation) {
    enum class Meanwhile { nothing, opened, openedThenLeft, openedThenClosed };
    const struct {
        const char* name;
        Meanwhile meanwhile;
    } cases[] = {
        {"the result came before the new chat opened the conversation", Meanwhile::nothing},
        {"the new chat opened it before the result came", Meanwhile::opened},
        {"the new chat opened it, a message was sent, then a new chat", Meanwhile::openedThenLeft},
        {"the new chat opened it, a message was sent, then Melko was closed", Meanwhile::openedThenClosed},
    };
    const std::string captured = R"({"captured":true})";
    const std::string restarted = "Not run: the chat restarted for new settings before this tool was called.";
    for (const auto wire : {Fixture::Wire::anthropic, Fixture::Wire::chatCompletions}) {
        const bool messagesForm = wire == Fixture::Wire::anthropic;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (messagesForm ? ", Messages" : ", chat completions"));
            QTemporaryDir folder;
            Fixture f(Json::array({tools({toolUse("h1", "held_tool"), toolUse("h2", "get_x")}),
                                   text("Fresh answer", {{"text", "go on"}})}),
                      wire);
            // The new chat's loop, on the same provider and tools.
            AgentLoop rebuilt(f.client, *f.registry, "model-b", *f.logger);
            rebuilt.modelProvider = ModelProvider::dezeda;
            ListedChat chat(*f.loop, folder.path());
            const QUuid id = f.loop->conversationId();
            f.loop->sendMessage("first");
            ASSERT_TRUE(test::waitUntil([&] {
                return f.loop->currentToolCall() == std::optional<std::string>("held_tool");
            })) << "waited for the tool to run";

            chat.rebuild(rebuilt);
            chat.list.flush();
            EXPECT_FALSE(f.loop->isProcessing());
            EXPECT_NE(rebuilt.conversationId(), id);
            {
                // Kept as it was shown: the call out, nothing made up for it.
                const auto stored = chat.store.load(id);
                ASSERT_TRUE(stored);
                EXPECT_EQ(chatOf(stored->chatMessages),
                          (std::vector<std::pair<Role, std::string>>{{Role::user, "first"},
                                                                     {Role::toolUse, "Calling held_tool..."}}));
                EXPECT_EQ(storedHistory(*stored),
                          (std::vector<std::vector<std::string>>{{"text:first"}, {"use:h1", "use:h2"}}));
            }

            std::vector<std::pair<Role, std::string>> expectedChat = {
                {Role::user, "first"},         {Role::toolUse, "Calling held_tool..."},
                {Role::toolResult, captured},  {Role::toolUse, "Calling get_x..."},
                {Role::toolResult, restarted},
            };
            std::vector<std::vector<std::string>> expectedHistory = {
                {"text:first"},
                {"use:h1", "use:h2"},
                {"result:h1:" + captured, "result:h2:" + restarted + " (error)"},
            };
            if (c.meanwhile != Meanwhile::nothing) {
                chat.list.switchConversation(id);
                chat.list.flush();
                ASSERT_EQ(rebuilt.conversationId(), id);
                EXPECT_EQ(statusOfCall(rebuilt.chatMessages(), "h1"), Status::running) << "the call is still out";
                rebuilt.sendMessage(c.meanwhile == Meanwhile::opened ? "go on" : "sent meanwhile");
                EXPECT_EQ(rebuilt.waitingForTool(), std::optional<std::string>("held_tool"));
            }
            if (c.meanwhile == Meanwhile::openedThenLeft) chat.list.createNewChat();
            if (c.meanwhile == Meanwhile::openedThenClosed) {
                chat.list.saveCurrentConversation();  // as the program does when it quits
                Fixture next(Json::array({text("Fresh answer", {{"text", "go on"}})}), wire);
                ListedChat reopened(*next.loop, folder.path());
                reopened.list.reloadConversations();
                reopened.list.switchConversation(id);
                reopened.list.flush();
                ASSERT_EQ(next.loop->conversationId(), id);
                EXPECT_EQ(statusOfCall(next.loop->chatMessages(), "h1"), Status::failed);
                // The chat says why the call has no result, as the model is told.
                const std::string closed =
                    "No result: Melko was closed while this tool ran, so it may or may not have taken effect.";
                EXPECT_EQ(chatOf(next.loop->chatMessages()),
                          (std::vector<std::pair<Role, std::string>>{{Role::user, "first"},
                                                                     {Role::toolUse, "Calling held_tool..."},
                                                                     {Role::toolResult, closed},
                                                                     {Role::user, "sent meanwhile"}}));
                next.send("go on");
                const auto bodies = next.requestBodies();
                ASSERT_EQ(bodies.size(), 1u);
                const std::string notCalled = "Not run: Melko was closed before this tool was called.";
                EXPECT_EQ(answersAfterTheCalls(bodies[0]),
                          messagesForm
                              ? (std::vector<std::string>{"h1:" + closed + " (error)", "h2:" + notCalled + " (error)",
                                                          "sent meanwhile", "go on"})
                              : (std::vector<std::string>{"h1:ERROR: " + closed, "h2:ERROR: " + notCalled,
                                                          "sent meanwhile\n\ngo on"}));
            }
            EXPECT_EQ(f.provider.requests().size(), 1u) << "nothing went to the model while the call was out";

            f.release->fire();
            ASSERT_TRUE(test::waitUntil([&] { return !f.loop->hasRunningTask() && !rebuilt.hasRunningTask(); }, 20s))
                << "waited for the stopped message and the one that waited for it to end";
            chat.list.flush();
            EXPECT_EQ(std::count(f.calls.begin(), f.calls.end(), "get_x"), 0) << "the reply's other call is not made";
            if (c.meanwhile == Meanwhile::openedThenClosed) continue;

            if (c.meanwhile != Meanwhile::opened) {
                // The file holds the real result beside its call, and the message that waited.
                if (c.meanwhile == Meanwhile::openedThenLeft) {
                    expectedChat.emplace_back(Role::user, "sent meanwhile");
                    expectedHistory.back().push_back("text:sent meanwhile");
                }
                const auto stored = chat.store.load(id);
                ASSERT_TRUE(stored);
                EXPECT_EQ(chatOf(stored->chatMessages), expectedChat);
                EXPECT_EQ(statusOfCall(stored->chatMessages, "h1"), Status::succeeded);
                EXPECT_EQ(storedHistory(*stored), expectedHistory);

                chat.list.switchConversation(id);
                chat.list.flush();
                ASSERT_EQ(rebuilt.conversationId(), id);
                EXPECT_EQ(chatOf(rebuilt.chatMessages()), expectedChat);
                EXPECT_EQ(statusOfCall(rebuilt.chatMessages(), "h1"), Status::succeeded);
                rebuilt.sendMessage("go on");
            }
            ASSERT_TRUE(test::waitUntil([&] { return !rebuilt.isProcessing(); }, 20s)) << "waited for the answer";
            expectedChat.emplace_back(Role::user, "go on");
            expectedChat.emplace_back(Role::assistant, "Fresh answer");
            EXPECT_EQ(chatOf(rebuilt.chatMessages()), expectedChat);
            EXPECT_EQ(statusOfCall(rebuilt.chatMessages(), "h1"), Status::succeeded);

            const auto bodies = f.requestBodies();
            ASSERT_EQ(bodies.size(), 2u);
            const bool waited = c.meanwhile == Meanwhile::openedThenLeft;
            std::vector<std::string> answers =
                messagesForm ? std::vector<std::string>{"h1:" + captured, "h2:" + restarted + " (error)"}
                             : std::vector<std::string>{"h1:" + captured, "h2:ERROR: " + restarted};
            if (messagesForm) {
                if (waited) answers.push_back("sent meanwhile");
                answers.push_back("go on");
            } else {
                answers.push_back(waited ? "sent meanwhile\n\ngo on" : "go on");
            }
            EXPECT_EQ(answersAfterTheCalls(bodies[1]), answers);

            // The file holds what the new chat shows.
            chat.list.flush();
            const auto stored = chat.store.load(id);
            ASSERT_TRUE(stored);
            EXPECT_EQ(chatOf(stored->chatMessages), expectedChat);
            ASSERT_GE(storedHistory(*stored).size(), 3u);
            EXPECT_EQ(storedHistory(*stored)[2].front(), "result:h1:" + captured);
        }
    }
}

// Nobody pressed Stop: the user left the conversation while a tool ran (a new chat,
// another conversation opened). The tool's real result lands beside its call in
// the conversation's file, the reply's call not made is answered as left (the chat
// shows it so, as the model is told), and back in it the next request carries both.
TEST(AgentLoop, ALeaveWithoutAStopAnswersTheCallsNotMadeAsLeft) {
    const std::string captured = R"({"captured":true})";
    const std::string left = "Not run: the user left this chat before this tool was called.";
    for (const auto wire : {Fixture::Wire::anthropic, Fixture::Wire::chatCompletions}) {
        const bool messagesForm = wire == Fixture::Wire::anthropic;
        for (const bool anotherOpened : {false, true}) {
            SCOPED_TRACE(std::string(anotherOpened ? "another opened" : "a new chat") +
                         (messagesForm ? ", Messages" : ", chat completions"));
            HeldCall held(wire);
            ASSERT_TRUE(held.running());
            Fixture& f = held.f;
            ListedChat& chat = held.chat;
            const QUuid id = held.id, other = held.other;
            if (anotherOpened) chat.list.switchConversation(other);
            else chat.list.createNewChat();
            chat.list.flush();
            EXPECT_FALSE(f.loop->isProcessing());
            f.release->fire();
            ASSERT_TRUE(test::waitUntil([&] { return !f.loop->hasRunningTask(); }, 20s)) << "waited for the tool";
            chat.list.flush();
            EXPECT_EQ(std::count(f.calls.begin(), f.calls.end(), "get_x"), 0) << "the reply's other call is not made";

            const auto stored = chat.store.load(id);
            ASSERT_TRUE(stored);
            // The call not made shows in the chat with what the model is told of it.
            EXPECT_EQ(chatOf(stored->chatMessages), (std::vector<std::pair<Role, std::string>>{
                                                        {Role::user, "first"},
                                                        {Role::toolUse, "Calling held_tool..."},
                                                        {Role::toolResult, captured},
                                                        {Role::toolUse, "Calling get_x..."},
                                                        {Role::toolResult, left},
                                                    }));
            EXPECT_EQ(statusOfCall(stored->chatMessages, "h1"), Status::succeeded);
            EXPECT_EQ(statusOfCall(stored->chatMessages, "h2"), Status::failed);
            EXPECT_EQ(storedHistory(*stored), (std::vector<std::vector<std::string>>{
                                                  {"text:first"},
                                                  {"use:h1", "use:h2"},
                                                  {"result:h1:" + captured, "result:h2:" + left + " (error)"}}));

            chat.list.switchConversation(id);
            chat.list.flush();
            f.send("go on");
            const auto bodies = f.requestBodies();
            ASSERT_EQ(bodies.size(), 2u);
            EXPECT_EQ(answersAfterTheCalls(bodies[1]),
                      messagesForm ? (std::vector<std::string>{"h1:" + captured, "h2:" + left + " (error)", "go on"})
                                   : (std::vector<std::string>{"h1:" + captured, "h2:ERROR: " + left, "go on"}));
        }
    }
}

// A local server gives the calls of two replies one id ("call_0"). The first
// reply's call is left out (a new chat) and its result comes back into the file;
// back in the conversation, a later reply calls "call_0" again and fails. Each
// reply keeps its own result and status through the save of that turn, the quit's
// save and the opens after: the first result is written once, beside its own call.
TEST(AgentLoop, CallsOfTwoRepliesSharingAnIdEachKeepTheirOwnResult) {
    const std::string captured = R"({"captured":true})";
    for (const auto wire : {Fixture::Wire::anthropic, Fixture::Wire::chatCompletions}) {
        SCOPED_TRACE(wire == Fixture::Wire::anthropic ? "Messages" : "chat completions");
        QTemporaryDir folder;
        Fixture f(Json::array({tools({toolUse("call_0", "held_tool")}), tools({toolUse("call_0", "boom")}),
                               text("Done"), text("More")}),
                  wire);
        ListedChat chat(*f.loop, folder.path());
        const QUuid id = f.loop->conversationId();
        f.loop->sendMessage("first");
        ASSERT_TRUE(test::waitUntil([&] {
            return f.loop->currentToolCall() == std::optional<std::string>("held_tool");
        })) << "waited for the tool to run";
        chat.list.createNewChat();
        f.release->fire();
        ASSERT_TRUE(test::waitUntil([&] { return !f.loop->hasRunningTask(); }, 20s)) << "waited for the tool";
        chat.list.switchConversation(id);
        chat.list.flush();
        f.send("again");

        std::vector<std::pair<Role, std::string>> expectedChat = {
            {Role::user, "first"},     {Role::toolUse, "Calling held_tool..."}, {Role::toolResult, captured},
            {Role::user, "again"},     {Role::toolUse, "Calling boom..."},      {Role::toolResult, "Error: boom"},
            {Role::assistant, "Done"},
        };
        std::vector<std::vector<std::string>> expectedHistory = {
            {"text:first"},
            {"use:call_0"},
            {"result:call_0:" + captured, "text:again"},
            {"use:call_0"},
            {"result:call_0:Error: boom (error)"},
            {"text:Done"},
        };
        const auto check = [&](const char* when) {
            SCOPED_TRACE(when);
            chat.list.flush();
            const auto stored = chat.store.load(id);
            ASSERT_TRUE(stored);
            EXPECT_EQ(chatOf(stored->chatMessages), expectedChat);
            ASSERT_EQ(stored->chatMessages.size(), expectedChat.size());
            EXPECT_EQ(stored->chatMessages[1].toolCallStatus, Status::succeeded);
            EXPECT_EQ(stored->chatMessages[4].toolCallStatus, Status::failed);
            EXPECT_EQ(storedHistory(*stored), expectedHistory);
        };
        check("the turn's save");
        chat.list.saveCurrentConversation();
        check("the quit's save");
        chat.list.createNewChat();
        chat.list.switchConversation(id);
        chat.list.flush();
        EXPECT_EQ(chatOf(f.loop->chatMessages()), expectedChat);
        EXPECT_EQ(statusOfCall(f.loop->chatMessages(), "call_0"), Status::succeeded);
        f.send("more");
        expectedChat.insert(expectedChat.end(), {{Role::user, "more"}, {Role::assistant, "More"}});
        expectedHistory.insert(expectedHistory.end(), {{"text:more"}, {"text:More"}});
        check("opened again and sent to");
    }
}
