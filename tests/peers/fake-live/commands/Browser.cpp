// fake-live's browser commands. The browser tree and its categories.

#include <functional>
#include <map>

#include "CommandSupport.h"

namespace melko::fakelive {

void installBrowserCommands(FakeLive& server) {
    // Every loadable item under one browser category, flattened in browser order.
    server.addCommand("get_category_all_items", [](FakeLive& live, const Json& params) {
        static const std::map<std::string, std::string> folders = {{"instruments", "Instruments"},
                                                                   {"audio_effects", "Audio Effects"},
                                                                   {"midi_effects", "MIDI Effects"},
                                                                   {"plugins", "Plug-ins"}};
        const std::string category = stringParam(params, "category", "");
        auto folder = folders.find(category);
        if (folder == folders.end()) throw CommandError("INVALID_CATEGORY", "Unknown browser category: " + category);
        Json items = Json::array();
        std::function<void(const BrowserNode&)> walk = [&](const BrowserNode& node) {
            if (!node.isFolder) {
                items.push_back(
                    {{"name", node.name}, {"uri", node.uri}, {"is_loadable", node.isLoadable}, {"is_folder", false}});
            }
            for (const auto& child : node.children) walk(child);
        };
        for (const auto& top : live.set().browser) {
            if (top.name == folder->second) walk(top);
        }
        return Json{{"category", category}, {"items", items}};
    });
    server.addCommand("get_browser_tree", [](FakeLive& live, const Json&) {
        Json categories = Json::array();
        for (const auto& node : live.set().browser) categories.push_back(LiveSet::browserJson(node));
        return Json{{"categories", categories}};
    });
}

}  // namespace melko::fakelive
