// The sidebar's "Recent Takes" with 2,000 and 10,000 stored conversations: the
// longest main-thread stall (budget 50 ms) from a click on "More" until the rows
// near the view are shown, while the list is then scrolled from its top to its end
// a screen at a time, and from a click on "Less" until the list is short again.

#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <QScrollArea>
#include <QScrollBar>

#include "App/AppState.h"
#include "Config/UserDefaults.h"
#include "../SealedRun.h"
#include "MainThreadWatch.h"
#include "Models/Chat/ChatHistoryStore.h"
#include "Models/Chat/ChatListState.h"
#include "Platform/AccessibilityPermission.h"
#include "Support/Files.h"
#include "Views/Design/MelkoMotion.h"
#include "Views/Shell/MainView.h"
#include "Views/Shell/SidebarView.h"

namespace {

using namespace melko;
using bench::pump;
using bench::StallWatch;

// An index of `count` conversations, newest first as the list shows them: the list
// reads only the index, so no conversation file is needed.
bool storeIndex(int count) {
    ChatHistoryStore store;
    const WallClockTime now = wallClockTime(std::chrono::system_clock::now());
    Json index = Json::array();
    for (int i = 0; i < count; ++i) {
        const WallClockTime at = now - std::chrono::minutes(i);
        ConversationSummary entry{
            QUuid::createUuid(),
            "Take " + std::to_string(i) + ": kick and bass",
            i % 3 == 0 ? std::optional<std::string>("/Music/Song " + std::to_string(i) + ".als") : std::nullopt,
            at,
            at,
            12};
        index.push_back(entry.toJson());
    }
    return writeFileAtomically(store.indexPath(), QByteArray::fromStdString(jsonPrettyWireText(index)));
}

// A few turns of the event loop: what a change asked for (layout, rows made a
// share a turn, the window's paint) has run, and what it let go is deleted, as
// the application's own loop deletes it.
bool settle() {
    const bool settled = pump([] { return true; }, std::chrono::seconds(5));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return settled;
}

void BM_SidebarRecentTakes(benchmark::State& state) {
    MelkoMotion::setSettled(true);
    const bench::ScopedHome home;
    UserDefaults().setValue("wizardCompleted", true);
    if (!storeIndex(int(state.range(0)))) {
        state.SkipWithError("the index could not be written");
        return;
    }
    AppStateServices services;
    services.accessibility = std::make_shared<ScriptedAccessibilityPermission>(true);
    services.serviceBaseURL = QUrl(QString::fromStdString(bench::SealedRun::serviceURL()));
    services.isAbletonRunning = [] { return false; };
    AppState appState(services);
    PaneTable panes;
    MainView view(appState, panes);
    view.resize(1000, 640);
    view.show();
    settle();
    SidebarView* sidebar = view.sidebar();
    if (!sidebar || !sidebar->toggleButton() ||
        appState.chatList().conversations().size() != std::size_t(state.range(0))) {
        state.SkipWithError("the sidebar does not list the conversations");
        return;
    }
    QScrollBar* bar = sidebar->findChild<QScrollArea*>()->verticalScrollBar();

    StallWatch watch;
    double more = 0, scroll = 0, less = 0;
    for (auto _ : state) {
        watch.start();
        sidebar->toggleButton()->click();
        settle();
        more = std::max(more, watch.stop());

        watch.start();
        while (bar->value() < bar->maximum()) {
            bar->setValue(bar->value() + bar->pageStep());
            settle();
        }
        scroll = std::max(scroll, watch.stop());
        bar->setValue(0);
        settle();

        watch.start();
        sidebar->toggleButton()->click();
        settle();
        less = std::max(less, watch.stop());
    }
    state.counters["more_stall_ms"] = more;
    state.counters["scroll_stall_ms"] = scroll;
    state.counters["less_stall_ms"] = less;
    MelkoMotion::setSettled(false);
}
BENCHMARK(BM_SidebarRecentTakes)->Arg(2000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
