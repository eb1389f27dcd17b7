// The Session and Project Prep screens under load. A refresh of a 512-track set
// with 30 devices per track applied to an open Session track list, against parsing
// the three replies' JSON alone (target: at most 3x); filtering a 5,000-plug-in
// list per keystroke, against one pass of the same substring tests over the names
// (target: at most 2x).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>

#include "Models/ProjectPrep/PluginBrowserViewModel.h"
#include "Models/ProjectPrep/ALSProcessor.h"
#include "Models/Session/SessionViewModel.h"
#include "Support/Json.h"
#include "Views/Design/MelkoMotion.h"
#include "Views/Session/TrackList.h"
#include "../BudgetReport.h"
#include "../SealedRun.h"

namespace {

using namespace melko;

// Builds synthetic load in memory and reports each screen operation as a ratio to a bare baseline
// timed in the same iteration, so the speed of the machine largely cancels out. The Session half
// applies two nearly equal sets of replies in turn to one shown track list. The plug-in half feeds
// the same search texts to the view model and to a plain substring loop. Each ratio is overwritten
// on every iteration, so the counter holds the last one. The entry point sets up the environment
// and the application before the benchmarks run.
constexpr int kTracks = 512;
constexpr int kDevices = 30;

// Kept as serialized text, so that parsing is part of every refresh, as it is of the baseline.
struct Replies {
    std::string session, devices, transport;
};

// The three replies of one refresh; `changed` tracks differ from the first version.
Replies replies(int changed) {
    Json tracks = Json::array();
    Json chains = Json::array();
    for (int i = 0; i < kTracks; ++i) {
        tracks.push_back({{"name", "Track " + std::to_string(i)},
                          {"type", i % 2 ? "audio" : "midi"},
                          {"mute", i < changed},
                          {"clip_count", i % 9}});
        // 512 tracks of 30 devices make 15,360 entries, so this reply is by far the largest of the
        // three.
        Json devices = Json::array();
        for (int d = 0; d < kDevices; ++d)
            devices.push_back({{"index", d},
                               {"name", "Device " + std::to_string(d)},
                               {"class_name", "PluginDevice"},
                               {"type", d % 3 ? "audio_effect" : "instrument"}});
        // Tracks are numbered from 1 here, while the session reply gives them by position: the
        // track at i = 0 has its devices under index 1.
        chains.push_back({{"track_index", i + 1}, {"devices", devices}});
    }
    const Json session = {{"tracks", tracks}, {"return_tracks", Json::array()}, {"master_track", {{"name", "Master"}}}};
    const Json devices = {{"tracks", chains}};
    const Json transport = {{"tempo", 124.0},
                            {"is_playing", true},
                            {"time_signature_numerator", 4},
                            {"time_signature_denominator", 4},
                            {"current_song_time", 37.5}};
    return {session.dump(), devices.dump(), transport.dump()};
}

// Mean seconds per call over `runs` calls, which must be above zero because the total is divided
// by it.
template <class F>
double secondsPer(int runs, F&& f) {
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < runs; ++i) f();
    return static_cast<double>(clock.nsecsElapsed()) / 1e9 / runs;
}

void BM_SessionRefreshOverParse(benchmark::State& state) {
    MelkoMotion::setSettled(true);
    const Replies first = replies(0);
    const Replies second = replies(3);
    TrackList list;
    list.resize(1100, 700);
    list.show();
    // One whole refresh, parsing included, so the ratio starts near 1 and a target of 3 leaves
    // about two parse times for building the tracks and updating the list.
    auto apply = [&](const Replies& r) {
        const Json session = Json::parse(r.session);
        const Json devices = Json::parse(r.devices);
        const Json transport = Json::parse(r.transport);
        auto tracks = SessionViewModel::applyTrackDevices(SessionViewModel::parseSessionInfo(session), devices);
        benchmark::DoNotOptimize(SessionViewModel::parseTransportState(transport));
        list.setTracks(tracks);
    };
    // The first fill and the events it posts are handled before timing, so the measured refreshes
    // update a filled list.
    apply(first);
    QApplication::processEvents();
    bool flip = false;
    double ratio = 0;
    for (auto _ : state) {
        const double parse = secondsPer(10, [&] {
            benchmark::DoNotOptimize(Json::parse(second.session));
            benchmark::DoNotOptimize(Json::parse(second.devices));
            benchmark::DoNotOptimize(Json::parse(second.transport));
        });
        const double refresh = secondsPer(10, [&] {
            // Alternating makes every refresh a real change: tracks 0 to 2 switch their mute state
            // and the other 509 stay equal. Applying the same version twice would measure an
            // update without differences. `flip` outlives the iteration, so the order holds across
            // iterations too.
            apply(flip ? first : second);
            flip = !flip;
        });
        ratio = refresh / parse;
    }
    state.counters["refresh_over_parse"] = ratio;
    // Describes only the last refresh, not a sum over the run.
    state.counters["rows_touched"] = list.rowsTouchedByLastUpdate();
}
BENCHMARK(BM_SessionRefreshOverParse)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_PluginFilterOverSubstring(benchmark::State& state) {
    PluginBrowserViewModel vm({std::make_shared<ALSProcessor>(std::nullopt), nullptr, nullptr});
    std::vector<PluginInfo> plugins;
    for (int i = 0; i < 5000; ++i)
        plugins.push_back(PluginInfo{"Plugin " + std::to_string(i) + (i % 7 ? " Reverb" : " Delay"), "vst3",
                                     std::nullopt, "user", "Vendor " + std::to_string(i % 40), std::nullopt});
    vm.setAllPlugins(plugins);
    // Converted ahead of timing, so the baseline pays for substring tests alone. Dereferencing the
    // vendor relies on every entry above having one.
    QStringList names;
    QStringList vendors;
    for (const auto& p : plugins) {
        names << QString::fromStdString(p.name);
        vendors << QString::fromStdString(*p.vendor);
    }
    // The texts differ in how much they keep: "r" matches all 5,000 rows through "Vendor", while
    // "re" and longer keep the 4,285 Reverb names and drop the 715 Delay ones.
    const QStringList keystrokes = {QStringLiteral("r"),    QStringLiteral("re"),    QStringLiteral("rev"),
                                    QStringLiteral("reve"), QStringLiteral("rever"), QStringLiteral("reverb")};
    double ratio = 0;
    for (auto _ : state) {
        const double bare = secondsPer(20, [&] {
            for (const QString& text : keystrokes) {
                int kept = 0;
                for (qsizetype i = 0; i < names.size(); ++i)
                    kept +=
                        names[i].contains(text, Qt::CaseInsensitive) || vendors[i].contains(text, Qt::CaseInsensitive);
                benchmark::DoNotOptimize(kept);
            }
        });
        const double filtered = secondsPer(20, [&] {
            for (const QString& text : keystrokes) {
                // No call repeats the current text, even when a round starts again with "r" after
                // "reverb".
                vm.setSearchText(text);
                benchmark::DoNotOptimize(vm.filteredIndexes());
            }
        });
        ratio = filtered / bare;
    }
    state.counters["filter_over_substring"] = ratio;
}
BENCHMARK(BM_PluginFilterOverSubstring)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    melko::bench::SealedRun sealed;
    // Must come before the application object, which picks its platform plug-in when constructed.
    // A platform already named in the environment is kept; otherwise no display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return melko::bench::runBenchmarks(argc, argv);
}
