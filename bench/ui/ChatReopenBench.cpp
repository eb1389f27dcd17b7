// The chat window with a long history and a dense line: the longest main-thread
// stall (budget 100 ms each) while a 100 MB conversation of 4,000 messages is
// renamed, opens in an empty chat (given three minutes: the figure is the longest
// stall until then, and open_finished says whether it opened), while another as
// large replaces it, and while the reader scrolls up through it a screen at a time
// (the older rows are made as the view nears them); then, in that conversation,
// while the scroll bar is dragged from its top to its end, the window is resized,
// Home and End are pressed, a message is sent (the turn saved, as the app does),
// and the full chat is copied and saved; how long the quit's save of it takes right
// after a turn (one write of the conversation) and after a rename (nothing to write);
// the memory held before either is opened and once the reader has paged through it;
// and while a 200 KB reply line dense with spans ("*a* " and "*a" repeated) is shown
// finished, or streamed in.

#include <benchmark/benchmark.h>

#include <functional>

#include <QElapsedTimer>

#include <malloc.h>

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QNetworkAccessManager>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>

#include "Agent/InferenceLogger.h"
#include "Agent/Loop/AgentLoop.h"
#include "Agent/Loop/EmbeddedChatClient.h"
#include "../SealedRun.h"
#include "MainThreadWatch.h"
#include "Models/Chat/ChatListState.h"
#include "Tools/ToolRegistry.h"
#include "Views/Chat/ChatMessageList.h"
#include "Views/Chat/ChatPaneLoop.h"
#include "Views/Chat/ChatTab.h"
#include "Views/Chat/MessageBubble.h"
#include "Views/Design/MelkoMotion.h"
#include "fakes/StaticChatPaneLoop.h"

namespace {

using namespace melko;
using bench::chatWindowSize;
using bench::pump;
using bench::StallWatch;
using Role = ChatMessage::Role;

// A reply as a model writes one, about `bytes` long: headings, paragraphs, lists.
std::string reply(int index, std::size_t bytes) {
    std::string text;
    for (int section = 1; text.size() < bytes; ++section) {
        text += "## Step " + std::to_string(section) + " of answer " + std::to_string(index) + "\n\n";
        text += "The **kick** and the `bass` share the band around 80 Hz, so every hit masks the bass note under "
                "it. Cut the bass by 3 dB at 80 Hz with a Q of 1.2 and let the kick's fundamental through; then "
                "check the mix in mono, where the overlap is easiest to hear.\n\n";
        text += "- Set EQ Eight band 2 to 80 Hz, -3 dB\n- Raise the kick's attack by 2 ms\n\n";
    }
    text.resize(bytes);
    return text;
}

// 4,000 messages, about 100 MB on disk: the replies in the chat and again in the
// provider history.
SavedConversation largeConversation(const std::string& title) {
    std::vector<ChatMessage> messages;
    std::vector<APIMessage> history;
    for (int i = 0; i < 2000; ++i) {
        const std::string question = "Question " + std::to_string(i) + ": how do the kick and bass sit?";
        const std::string answer = reply(i, 25 * 1024);
        messages.emplace_back(Role::user, question);
        messages.emplace_back(Role::assistant, answer);
        history.push_back({"user", {ContentBlock::text(question)}});
        history.push_back({"assistant", {ContentBlock::text(answer)}});
    }
    const WallClockTime now = wallClockTime(std::chrono::system_clock::now());
    return SavedConversation(QUuid::createUuid(), title, std::nullopt, now, now, std::move(messages), history, 0, 0,
                             DAW::ableton);
}

// Answers the save dialog at once with a file in the bench's folder.
class AnsweringChooser : public FileChooser {
public:
    explicit AnsweringChooser(QString path) : m_path(std::move(path)) {}
    std::optional<QString> chooseSaveFile(const SaveRequest&, QWidget*) override { return m_path; }

private:
    QString m_path;
};

// The resident memory of this process, in MB.
double residentMb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').front().toDouble() / 1024.0;
    return -1;
}

class BenchHost : public QObject, public ChatListHost {
public:
    explicit BenchHost(AgentLoop& loop) : m_loop(loop) {}
    ChatLoop* agentLoop() override { return &m_loop; }
    void initializeEmbeddedChat() override {}
    void selectChatTab() override {}

private:
    AgentLoop& m_loop;
};

// The rows near the view made, every reply's blocks built, and the rows of what was
// shown before deleted.
bool settled(const ChatTab& tab) {
    const ChatMessageList& list = *tab.messageList();
    if (list.rowsPending() || list.retiredRows() > 0) return false;
    for (QWidget* row : list.rows())
        if (const auto* bubble = qobject_cast<const MessageBubble*>(row); bubble && !bubble->isComplete()) return false;
    return true;
}

void BM_ChatWindowLargeConversation(benchmark::State& state) {
    MelkoMotion::setSettled(true);
    QTemporaryDir folder;
    ChatHistoryStore store(folder.path());
    // Only what the files hold stays: the bench's own copies would count in the
    // memory figure.
    struct Stored {
        QUuid id;
        std::size_t messages = 0;
    };
    const auto stored = [&](const std::string& title) -> std::optional<Stored> {
        const SavedConversation conversation = largeConversation(title);
        if (!store.save(conversation)) return std::nullopt;
        return Stored{conversation.id, conversation.chatMessages.size()};
    };
    const std::optional<Stored> storedFirst = stored("First");
    const std::optional<Stored> storedSecond = stored("Second");
    if (!storedFirst || !storedSecond) {
        state.SkipWithError("the conversations could not be stored");
        return;
    }
    const Stored first = *storedFirst;
    const Stored second = *storedSecond;
    malloc_trim(0);

    QNetworkAccessManager network;
    EmbeddedChatClientOptions options;
    options.baseURL = QUrl(QString::fromStdString(bench::SealedRun::serviceURL() + "v1"));
    options.advancedModeEnabled = true;
    options.provider = ModelProvider::lmStudio;
    options.modelId = "qwen3-8b";
    ToolRegistry registry(nullptr, "1.0");
    InferenceLogger logger(7);
    AgentLoop loop(makeEmbeddedChatClient(options, &network), registry, "qwen3-8b", logger);
    AgentLoopPaneLoop paneLoop(loop, registry);
    ChatTab tab(ChatTabEnvironment{
        .loop = &paneLoop,
        .fileChooser = std::make_shared<AnsweringChooser>(folder.filePath(QStringLiteral("log.txt")))});
    tab.resize(chatWindowSize);
    tab.show();
    BenchHost host(loop);
    ChatListState list(store);
    list.setAppState(&host);
    // As the app does: every turn that ends saves the conversation.
    loop.onConversationUpdated = [&] { list.saveConversation(loop); };
    pump([] { return true; });

    StallWatch watch;
    // Renamed while nothing is open: the whole file is read and written again, on the
    // list's worker. The list shows the new title at once and again when the worker
    // has listed the files anew.
    int changes = 0;
    QObject::connect(&list, &ChatListState::changed, [&] { ++changes; });
    watch.start();
    list.renameConversation(first.id, "Renamed");
    const bool renamedDone = pump([&] { return changes >= 2; });
    const double renamed = watch.stop();
    const double renamedCpu = watch.longestCpuMs();
    if (!renamedDone) {
        state.SkipWithError("the rename did not end in two minutes");
        return;
    }

    // Opened in an empty chat, then the other in its place: the longest stall until
    // every row is made and built, or until the patience ends (a figure then too).
    const auto open = [&](const Stored& conversation, double& done) {
        watch.start();
        list.switchConversation(conversation.id);
        done = pump(
            [&] {
                return loop.conversationId() == conversation.id &&
                       loop.chatMessages().size() == conversation.messages &&
                       watch.excluding([&] { return settled(tab); });
            },
            std::chrono::minutes(3));
        return watch.stop();
    };
    // Up through it a screen at a time, as a reader pages back, 40 screens.
    const auto scrollUp = [&](double& done) {
        QScrollBar* bar = tab.messageList()->scrollArea()->verticalScrollBar();
        const int screen = tab.messageList()->scrollArea()->viewport()->height();
        watch.start();
        done = 1;
        for (int step = 0; step < 40 && done; ++step) {
            bar->setValue(std::max(0, bar->value() - screen));
            done = pump([&] { return watch.excluding([&] { return settled(tab); }); });
        }
        return watch.stop();
    };
    // One action, the longest stall until the list has settled again.
    const auto stallOf = [&](const std::function<void()>& act, const std::function<bool()>& over) {
        watch.start();
        act();
        const bool done = pump([&] { return watch.excluding([&] { return over() && settled(tab); }); });
        const double stall = watch.stop();
        return done ? stall : -1.0;
    };
    const auto listSettled = [] { return true; };
    QScrollArea* area = tab.messageList()->scrollArea();
    // The scroll bar dragged from the top to the end in 60 moves, a move a turn.
    const auto drag = [&] {
        return stallOf(
            [&] {
                QScrollBar* bar = area->verticalScrollBar();
                for (int move = 0; move <= 60; ++move) {
                    bar->setValue(int(qint64(bar->maximum()) * move / 60));
                    QCoreApplication::processEvents();
                }
            },
            listSettled);
    };
    const auto key = [&](Qt::Key which) {
        return stallOf(
            [&] {
                QKeyEvent press(QEvent::KeyPress, which, Qt::NoModifier);
                QCoreApplication::sendEvent(area, &press);
            },
            listSettled);
    };
    double dragged = -1, resized = -1, home = -1, end = -1, sent = -1, copied = -1, saved = -1, held = -1;
    double quitAfterTurn = -1, quitAfterRename = -1;
    // The quit's save, as the application makes it once the window has closed: it
    // waits for the list's file work and writes what changed.
    const auto quitSave = [&] {
        QElapsedTimer clock;
        clock.start();
        list.saveCurrentConversation();
        return double(clock.elapsed());
    };
    const double idle = residentMb();
    double opened = 0, switched = 0, scrolled = 0, openDone = 0, switchDone = 0, scrollDone = 0, openedCpu = 0,
           switchedCpu = 0, scrolledCpu = 0;
    for (auto _ : state) {
        opened = open(first, openDone);
        openedCpu = watch.longestCpuMs();
        if (openDone) {
            switched = open(second, switchDone);
            switchedCpu = watch.longestCpuMs();
        }
        if (switchDone) {
            scrolled = scrollUp(scrollDone);
            scrolledCpu = watch.longestCpuMs();
        }
        if (scrollDone) {
            held = residentMb();
            resized = stallOf(
                [&] {
                    tab.resize(chatWindowSize - QSize(300, 200));
                    QCoreApplication::processEvents();
                    tab.resize(chatWindowSize);
                },
                listSettled);
            dragged = drag();
            home = key(Qt::Key_Home);
            end = key(Qt::Key_End);
            const std::size_t before = loop.chatMessages().size();
            sent = stallOf([&] { paneLoop.sendMessage("And the snare?"); },
                           [&] { return loop.chatMessages().size() > before && !loop.isProcessing(); });
            copied = stallOf([&] { tab.copyTranscript(ChatTranscriptOption::full); },
                             [&] { return tab.transcriptFeedback().has_value(); });
            pump([&] { return !tab.transcriptFeedback(); });
            saved = stallOf([&] { tab.saveTranscript(ChatTranscriptOption::full); },
                            [&] { return tab.transcriptFeedback().has_value(); });

            // A turn ends (its save asked), then the quit at once: it waits for that
            // write. Then a rename, finished, and the quit: nothing left to write.
            const std::size_t beforeTurn = loop.chatMessages().size();
            paneLoop.sendMessage("And the hats?");
            pump([&] { return loop.chatMessages().size() > beforeTurn && !loop.isProcessing(); });
            quitAfterTurn = quitSave();
            const int changesBefore = changes;
            list.renameConversation(loop.conversationId(), "Renamed again");
            pump([&] { return changes >= changesBefore + 2; });
            quitAfterRename = quitSave();
        }
    }
    state.counters["open_stall_ms"] = opened;  // budget: at most 100
    state.counters["open_turn_cpu_ms"] = openedCpu;
    state.counters["open_finished"] = openDone;
    if (openDone) {
        state.counters["switch_stall_ms"] = switched;  // budget: at most 100
        state.counters["switch_turn_cpu_ms"] = switchedCpu;
        state.counters["switch_finished"] = switchDone;
    }
    if (switchDone) {
        state.counters["scroll_stall_ms"] = scrolled;  // budget: at most 100
        state.counters["scroll_turn_cpu_ms"] = scrolledCpu;
        state.counters["scroll_finished"] = scrollDone;
    }
    if (scrollDone) {
        state.counters["held_after_paging_mb"] = held;
        state.counters["held_before_open_mb"] = idle;
        state.counters["resize_stall_ms"] = resized;  // budget: at most 100
        state.counters["drag_stall_ms"] = dragged;    // budget: at most 100
        state.counters["home_stall_ms"] = home;       // budget: at most 100
        state.counters["end_stall_ms"] = end;         // budget: at most 100
        state.counters["send_stall_ms"] = sent;       // budget: at most 100
        state.counters["copy_stall_ms"] = copied;     // budget: at most 100
        state.counters["save_stall_ms"] = saved;      // budget: at most 100
        state.counters["quit_after_turn_ms"] = quitAfterTurn;
        state.counters["quit_after_rename_ms"] = quitAfterRename;  // budget: at most 1000
    }
    state.counters["rename_stall_ms"] = renamed;  // budget: at most 100
    state.counters["rename_turn_cpu_ms"] = renamedCpu;
}
BENCHMARK(BM_ChatWindowLargeConversation)->Iterations(1)->Unit(benchmark::kMillisecond);

// A reply of one line of `unit` repeated to 200 KB, shown finished or streamed in
// 16 KB steps a turn: the longest stall until it is all laid out.
double denseLineStall(const std::string& unit, bool streamed) {
    std::string line;
    while (line.size() < 200 * 1024) line += unit;
    test::StaticChatPaneLoop still;
    ChatTab tab(ChatTabEnvironment{.loop = &still});
    tab.resize(chatWindowSize);
    tab.show();
    pump([] { return true; });
    StallWatch watch;
    watch.start();
    still.messages = {ChatMessage(Role::user, "Write one long line")};
    if (!streamed) {
        still.messages.emplace_back(Role::assistant, line);
        still.publish();
    } else {
        still.messages.emplace_back(Role::assistant, "", ChatMessage::Extras{.isStreaming = true});
        still.processing = true;
        still.publish();
        QTimer step;
        QObject::connect(&step, &QTimer::timeout, [&] {
            still.streaming = line.substr(0, std::min(line.size(), still.streaming.size() + 16 * 1024));
            Q_EMIT still.streamingTextChanged();
            if (still.streaming.size() == line.size()) step.stop();
        });
        step.start(0);
        pump([&] { return !step.isActive(); });
    }
    const bool done = pump([&] {
        const MessageBubble* last = tab.messageList()->lastBubble();
        return last && last->isComplete() && (!streamed || last->showsWholeStream());
    });
    const double stall = watch.stop();
    return done ? stall : -1.0;
}

void BM_ChatWindowDenseLine(benchmark::State& state) {
    MelkoMotion::setSettled(true);
    double spaced = 0, unspaced = 0, streamed = 0;
    for (auto _ : state) {
        spaced = denseLineStall("*a* ", false);
        unspaced = denseLineStall("*a", false);
        streamed = denseLineStall("*a* ", true);
    }
    if (spaced < 0 || unspaced < 0 || streamed < 0) {
        state.SkipWithError("a line was not laid out in two minutes");
        return;
    }
    state.counters["spaced_stall_ms"] = spaced;      // budget: at most 100
    state.counters["unspaced_stall_ms"] = unspaced;  // budget: at most 100
    state.counters["streamed_stall_ms"] = streamed;  // budget: at most 100
}
BENCHMARK(BM_ChatWindowDenseLine)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
