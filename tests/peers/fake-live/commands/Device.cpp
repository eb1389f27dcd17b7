// fake-live's device commands. Devices on a track, and loading one from the browser.

#include <functional>
#include <map>

#include "CommandSupport.h"

namespace melko::fakelive {

void installDeviceCommands(FakeLive& server) {
    server.addCommand("get_track_devices", [](FakeLive& live, const Json& params) {
        const LiveTrack& track = addressedTrack(live, params);
        Json devices = Json::array();
        for (std::size_t i = 0; i < track.devices.size(); ++i) {
            const auto& d = track.devices[i];
            devices.push_back({{"index", i}, {"name", d.name}, {"class_name", d.className}, {"type", d.type}});
        }
        return Json{{"devices", devices}, {"device_count", track.devices.size()}};
    });
    // Loads the browser item with that uri onto the track as its last device.
    server.addCommand("load_device_to_track", [](FakeLive& live, const Json& params) {
        LiveTrack& track = addressedTrack(live, params);
        const std::string uri = stringParam(params, "item_uri", "");
        const BrowserNode* found = nullptr;
        std::string category;
        std::function<void(const BrowserNode&, const std::string&)> walk = [&](const BrowserNode& node,
                                                                               const std::string& top) {
            if (!found && node.uri == uri && node.isLoadable && !node.isFolder) {
                found = &node;
                category = top;
            }
            for (const auto& child : node.children) walk(child, top);
        };
        for (const auto& top : live.set().browser) walk(top, top.name);
        if (!found) throw CommandError("ITEM_NOT_FOUND", "No loadable browser item at " + uri);
        const std::string type = category == "Instruments"    ? "instrument"
                                 : category == "MIDI Effects" ? "midi_effect"
                                                              : "audio_effect";
        track.devices.push_back(LiveDevice{found->name, found->name, type, {}});
        return Json{{"loaded", true}, {"device_name", found->name}, {"device_count", track.devices.size()}};
    });
}

}  // namespace melko::fakelive
