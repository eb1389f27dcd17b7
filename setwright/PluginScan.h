#pragma once
// The plug-ins installed on this machine, found by walking the platform's plug-in
// folders (or the folders of SETWRIGHT_PLUGIN_PATH, colon-separated, in their place).

#include <string>
#include <vector>

namespace setwright {

struct PluginEntry {
    std::string name;
    std::string type;    // "vst3", "vst2", "au", "m4l"
    std::string source;  // "user" (under the home folder) or "system"
    std::string path;
};

struct PluginFolder {
    std::string path;
    std::string source;
};

// The folders to walk: SETWRIGHT_PLUGIN_PATH's when set, else the platform's.
std::vector<PluginFolder> pluginFolders();
// Every plug-in under the folders, sorted by name, type, source and path.
std::vector<PluginEntry> scanPlugins(const std::vector<PluginFolder>& folders);

}  // namespace setwright
