// The conversation model's costs, each beside the baseline it is measured
// against in the same run: saving a large conversation through the list
// (<= 3x encode + QSaveFile + one parse), display blocks of a long reply
// (<= 10x splitting it into trimmed lines), display items of 5,000 messages
// (<= 3x copying them) and listing a 10,000-entry index (<= 2x parsing it).

#include <benchmark/benchmark.h>
#include <QSaveFile>
#include <QTemporaryDir>

#include "Models/Chat/ChatDisplayModel.h"
#include "Models/Chat/ChatListState.h"
#include "Models/Chat/ReplyTextClasses.h"
#include "Support/Files.h"
#include "Support/UuidText.h"

namespace {

using namespace melko;
using Role = ChatMessage::Role;

class BenchLoop : public ChatLoop {
public:
    QUuid id = QUuid::createUuid();
    ChatMessages messages;
    std::vector<APIMessage> history;
    QUuid conversationId() const override { return id; }
    const ChatMessages& chatMessages() const override { return messages; }
    const std::vector<APIMessage>& providerHistory() const override { return history; }
    std::optional<std::string> projectPath() const override { return "/Users/me/Music/Song.als"; }
    std::int64_t totalInputTokens() const override { return 1000; }
    std::int64_t totalOutputTokens() const override { return 100; }
    DAW daw() const override { return DAW::ableton; }
    void resetConversation() override {}
    void restoreFrom(LoopConversation) override {}
};

// About 5 MB on disk: chat messages and the provider history in equal parts.
BenchLoop largeConversation() {
    BenchLoop loop;
    const std::string paragraph(1000, 'x');
    for (int i = 0; i < 1200; ++i) {
        loop.messages.emplace_back(i % 2 ? Role::assistant : Role::user, paragraph + "/" + std::to_string(i));
        loop.history.push_back({i % 2 ? "assistant" : "user", {ContentBlock::text(paragraph)}});
    }
    return loop;
}

void BM_SaveLargeConversationBaseline(benchmark::State& state) {
    QTemporaryDir dir;
    const BenchLoop loop = largeConversation();
    const SavedConversation conversation(loop.id, "t", loop.projectPath(), {}, {}, loop.messages, loop.history, 0, 0,
                                         DAW::ableton);
    const QString path = dir.path() + "/c.json";
    for (auto _ : state) {
        const std::string text = jsonPrettyWireText(conversation.toJson());
        QSaveFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(text.data(), static_cast<qint64>(text.size()));
        file.commit();
        benchmark::DoNotOptimize(parseJson(text, nullptr, {64 * 1024 * 1024, 512}));
    }
}
BENCHMARK(BM_SaveLargeConversationBaseline)->Unit(benchmark::kMillisecond);

// Each save carries a change (an unchanged conversation is not written again) and
// is waited for: the whole write, on the list's worker.
void BM_SaveLargeConversationThroughList(benchmark::State& state) {
    QTemporaryDir dir;
    ChatHistoryStore store(dir.path());
    ChatListState list(store);
    BenchLoop loop = largeConversation();
    list.saveConversation(loop);
    list.flush();
    int round = 0;
    for (auto _ : state) {
        loop.messages.edit(loop.messages.size() - 1).content = "changed " + std::to_string(++round);
        list.saveConversation(loop);
        list.flush();
    }
}
BENCHMARK(BM_SaveLargeConversationThroughList)->Unit(benchmark::kMillisecond);

std::string longReply() {
    std::string reply;
    while (reply.size() < 50 * 1024) {
        reply += "## Section\nSome text with **bold** and `code`.\n\n";
        reply += "- first point\n- second point\n1. step one\n2. step two\n\n";
        reply += "| Track | Gain |\n|---|---:|\n| Kick | -3 dB |\n| Bass | -6 dB |\n\n";
        reply += "```python\nprint('hello')\n```\n> a quote\n---\n";
    }
    return reply;
}

void BM_SplitReplyIntoTrimmedLinesBaseline(benchmark::State& state) {
    const std::string reply = longReply();
    for (auto _ : state) {
        std::vector<std::string> lines;
        std::size_t start = 0;
        while (start <= reply.size()) {
            const std::size_t end = std::min(reply.find('\n', start), reply.size());
            lines.emplace_back(
                replytext::trim(std::string_view(reply).substr(start, end - start), replytext::whitespace));
            start = end + 1;
        }
        benchmark::DoNotOptimize(lines);
    }
}
BENCHMARK(BM_SplitReplyIntoTrimmedLinesBaseline);

void BM_DisplayBlocksOfLongReply(benchmark::State& state) {
    const std::string reply = longReply();
    for (auto _ : state) benchmark::DoNotOptimize(ChatMessage::displayBlocks(reply));
}
BENCHMARK(BM_DisplayBlocksOfLongReply);

// The chat's messages as the loop holds them: a list whose copies share them.
ChatMessages manyMessages() {
    ChatMessages messages;
    for (int i = 0; i < 5000; ++i) {
        switch (i % 4) {
        case 0: messages.emplace_back(Role::user, "question " + std::to_string(i)); break;
        case 1:
            messages.emplace_back(Role::toolUse, "call",
                                  ChatMessage::Extras{.toolName = "t", .toolCallID = std::to_string(i)});
            break;
        case 2:
            messages.emplace_back(Role::toolResult, "{}",
                                  ChatMessage::Extras{.toolName = "t", .toolCallID = std::to_string(i - 1)});
            break;
        default: messages.emplace_back(Role::assistant, "answer " + std::to_string(i)); break;
        }
    }
    return messages;
}

// Every display item holds its own copy of the messages it shows, so the items of a
// list copy each message of it once: the yardstick copies each one once, out of the
// same list, into a vector. (Copying the list itself would share the messages, a
// pointer each, which is not the work the items do.)
void BM_CopyMessagesBaseline(benchmark::State& state) {
    const ChatMessages messages = manyMessages();
    for (auto _ : state) {
        std::vector<ChatMessage> copy(messages.begin(), messages.end());
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_CopyMessagesBaseline);

void BM_DisplayItemsOfManyMessages(benchmark::State& state) {
    const ChatMessages messages = manyMessages();
    for (auto _ : state) benchmark::DoNotOptimize(ChatDisplayModel::items(messages));
}
BENCHMARK(BM_DisplayItemsOfManyMessages);

QString writeLargeIndex(const QTemporaryDir& dir) {
    Json index = Json::array();
    for (int i = 0; i < 10000; ++i) {
        index.push_back({{"id", uuidText(QUuid::createUuid())},
                         {"title", "Conversation " + std::to_string(i)},
                         {"projectPath", "/Users/me/Music/Song " + std::to_string(i) + ".als"},
                         {"createdAt", "2025-03-01T12:00:00Z"},
                         {"updatedAt", "2025-03-0" + std::to_string(i % 9 + 1) + "T12:00:00Z"},
                         {"messageCount", i}});
    }
    const QString path = dir.path() + "/index.json";
    writeFileAtomically(path, QByteArray::fromStdString(jsonPrettyWireText(index)));
    return path;
}

void BM_ParseIndexBaseline(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = writeLargeIndex(dir);
    for (auto _ : state) {
        const auto bytes = readWholeFile(path);
        benchmark::DoNotOptimize(
            parseJson(std::string_view(bytes->constData(), static_cast<std::size_t>(bytes->size())), nullptr,
                      {64 * 1024 * 1024, 512}));
    }
}
BENCHMARK(BM_ParseIndexBaseline)->Unit(benchmark::kMillisecond);

void BM_ListAllOfLargeIndex(benchmark::State& state) {
    QTemporaryDir dir;
    writeLargeIndex(dir);
    const ChatHistoryStore store(dir.path());
    for (auto _ : state) benchmark::DoNotOptimize(store.listAll());
}
BENCHMARK(BM_ListAllOfLargeIndex)->Unit(benchmark::kMillisecond);

}  // namespace
