// fake-live's analyzer commands: placing the analyzer plug-in, the mapping of its
// instance ids to track names, and the sample library search.

#include <algorithm>
#include <cctype>

#include "CommandSupport.h"

namespace melko::fakelive {

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

void installAnalyzerCommands(FakeLive& server) {
    // Adds the analyzer as the track's last device; a track that has one already
    // keeps it ("already_present").
    server.addChangingCommand("load_melko_to_track", [](FakeLive& live, const Json& params) {
        LiveTrack& track = addressedTrack(live, params);
        if (LiveSet::hasAnalyzer(track))
            return Json{{"loaded", false}, {"verified", true}, {"already_present", true}, {"track_name", track.name}};
        track.devices.push_back(LiveSet::deviceFor("Melko", "audio_effect"));
        return Json{{"loaded", true},
                    {"verified", true},
                    {"track_name", track.name},
                    {"track_type", stringParam(params, "track_type", "track")},
                    {"track_index", intParam(params, "track_index", 0)}};
    });
    server.addCommand("get_instance_mapping", [](FakeLive& live, const Json&) {
        return Json{{"mapping", live.set().instanceMapping}};
    });
    // Case-insensitive name filter within a category ("all": every sample).
    server.addCommand("search_samples", [](FakeLive& live, const Json& params) {
        const std::string category = stringParam(params, "category", "all");
        const std::string query = lower(stringParam(params, "query", ""));
        const long long limit = std::max(0LL, intParam(params, "max_results", 20));
        Json items = Json::array();
        for (const auto& [name, kind] : live.set().samples) {
            if (category != "all" && category != kind) continue;
            if (!query.empty() && lower(name).find(query) == std::string::npos) continue;
            if (static_cast<long long>(items.size()) >= limit) break;
            items.push_back({{"name", name}, {"category", kind}, {"uri", "query:Samples#" + name}});
        }
        return Json{{"category", category}, {"query", query}, {"count", items.size()}, {"items", items}};
    });
}

}  // namespace melko::fakelive
