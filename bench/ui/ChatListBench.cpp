// The chat's message list while a reply streams in: the cost of one 20-character
// chunk of a 4,000-character reply (set the streamed text, lay out, paint the
// viewport into an image) with 1,000 earlier messages (Markdown, code, tables,
// tool groups) against the same with 10 (target: at most 1.5x), and against
// appending the same chunks to a bare QPlainTextEdit of the same size and
// painting it (target: at most 3x).

#include <algorithm>
#include <vector>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>

#include "MainThreadWatch.h"
#include "../BudgetReport.h"
#include "../SealedRun.h"

#include "Views/Chat/ChatMessageList.h"
#include "Views/Design/MelkoMotion.h"

namespace {

using namespace melko;
using bench::median;
using Role = ChatMessage::Role;

constexpr int replyLength = 4000;
constexpr int chunkLength = 20;
const QSize viewSize(900, 640);

std::vector<ChatMessage> earlier(int count) {
    std::vector<ChatMessage> messages;
    for (int i = 0; messages.size() < std::size_t(count); ++i) {
        switch (i % 5) {
        case 0: messages.emplace_back(Role::user, "Question " + std::to_string(i) + ": how is the low end?"); break;
        case 1:
            messages.emplace_back(Role::assistant,
                                  "## Answer\nThe **kick** and `bass` overlap.\n\n- cut\n- boost\n\n"
                                  "```\nset_eq(80, -3)\n```\n\n| Track | Hz |\n|---|---|\n| Kick | 60 |");
            break;
        case 2:
            messages.emplace_back(Role::toolUse, "{}",
                                  ChatMessage::Extras{.toolName = "get_a",
                                                      .toolCallID = "a" + std::to_string(i),
                                                      .toolCallStatus = ChatMessage::ToolCallStatus::succeeded});
            messages.emplace_back(Role::toolResult, "{\"ok\":true}",
                                  ChatMessage::Extras{.toolName = "get_a",
                                                      .toolCallID = "a" + std::to_string(i),
                                                      .toolCallStatus = ChatMessage::ToolCallStatus::succeeded});
            break;
        case 3:
            messages.emplace_back(Role::toolUse, "{}",
                                  ChatMessage::Extras{.toolName = "get_b",
                                                      .toolCallID = "b" + std::to_string(i),
                                                      .toolCallStatus = ChatMessage::ToolCallStatus::succeeded});
            messages.emplace_back(Role::toolResult, "done",
                                  ChatMessage::Extras{.toolName = "get_b",
                                                      .toolCallID = "b" + std::to_string(i),
                                                      .toolCallStatus = ChatMessage::ToolCallStatus::succeeded});
            break;
        default: messages.emplace_back(Role::assistant, "Plain reply number " + std::to_string(i) + "."); break;
        }
    }
    messages.erase(messages.begin() + count, messages.end());  // the last pair may overshoot
    return messages;
}

std::string replyText() {
    std::string text;
    while (text.size() < replyLength) text += "The bass sits **under** the kick at 80 Hz. ";
    text.resize(replyLength);
    return text;
}

void paintInto(QWidget* widget, QImage& image) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QPainter painter(&image);
    widget->render(&painter);
}

// Milliseconds per chunk for the list with `count` earlier messages.
double listPerChunk(int count) {
    ChatMessageList list({}, {});
    list.resize(viewSize);
    list.setAttribute(Qt::WA_DontShowOnScreen);
    list.show();
    ChatMessages messages = earlier(count);
    messages.emplace_back(Role::user, "Stream me a long answer");
    messages.emplace_back(Role::assistant, "", ChatMessage::Extras{.isStreaming = true});
    list.setMessageSource([&messages]() -> const ChatMessages& { return messages; });
    list.setState(std::nullopt, true, "");
    QCoreApplication::processEvents();
    QImage image(list.scrollArea()->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    const std::string reply = replyText();
    QElapsedTimer clock;
    clock.start();
    int chunks = 0;
    for (std::size_t end = chunkLength; end <= reply.size(); end += chunkLength, ++chunks) {
        list.setStreamingText(reply.substr(0, end));
        paintInto(list.scrollArea()->viewport(), image);
    }
    return double(clock.nsecsElapsed()) / 1e6 / chunks;
}

double plainPerChunk() {
    QPlainTextEdit edit;
    edit.resize(viewSize);
    edit.setAttribute(Qt::WA_DontShowOnScreen);
    edit.show();
    QCoreApplication::processEvents();
    QImage image(edit.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    const std::string reply = replyText();
    QElapsedTimer clock;
    clock.start();
    int chunks = 0;
    for (std::size_t start = 0; start + chunkLength <= reply.size(); start += chunkLength, ++chunks) {
        edit.moveCursor(QTextCursor::End);
        edit.insertPlainText(QString::fromStdString(reply.substr(start, chunkLength)));
        paintInto(edit.viewport(), image);
    }
    return double(clock.nsecsElapsed()) / 1e6 / chunks;
}

// Three rounds of the three, side by side: each ratio is the middle of the rounds'.
void BM_StreamedChunk(benchmark::State& state) {
    MelkoMotion::setSettled(true);
    std::vector<double> large, small, plain, toSmall, toPlain;
    for (auto _ : state) {
        small.push_back(listPerChunk(10));
        large.push_back(listPerChunk(1000));
        plain.push_back(plainPerChunk());
        toSmall.push_back(large.back() / small.back());
        toPlain.push_back(large.back() / plain.back());
    }
    state.counters["chunk_ms_10"] = median(small);
    state.counters["chunk_ms_1000"] = median(large);
    state.counters["plain_ms"] = median(plain);
    state.counters["ratio_1000_to_10"] = median(toSmall);  // target: at most 1.5
    state.counters["ratio_to_plain"] = median(toPlain);    // target: at most 3
}
BENCHMARK(BM_StreamedChunk)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The chat writes its logs under HOME: the sealed run's own.
    melko::bench::SealedRun sealed;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return melko::bench::runBenchmarks(argc, argv);
}
