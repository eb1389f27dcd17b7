/*
 * Finds plug-ins on disk by the ending of their file names alone, without opening or loading them.
 * pluginFolders turns the environment or the platform's usual places into a list of folders, each
 * tagged "user" or "system", without checking that they exist. scanPlugins walks such a list,
 * skips folders it cannot open, and hands each folder's tag on to the entries found there. Folder
 * order matters when paths repeat, since the first sighting gives the tag.
 */
#include "PluginScan.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string_view>
#include <tuple>

namespace setwright {

namespace fs = std::filesystem;

namespace {

// Counted from 0 for entries directly in a scanned folder: a directory at depth 6 is still seen,
// but not entered.
constexpr int maxDepth = 6;

struct Extension {
    std::string_view suffix;
    std::string_view type;
};
constexpr Extension extensions[] = {{".vst3", "vst3"}, {".vst", "vst2"},     {".so", "vst2"},
                                    {".dll", "vst2"},  {".component", "au"}, {".amxd", "m4l"}};

std::string home() {
    const char* value = std::getenv("HOME");
    return value ? std::string(value) : std::string();
}

// The character after the prefix must be a slash, so "/home/anna" is not under "/home/ann".
// Without the empty check, an unset HOME would put every absolute path under it.
bool isUnder(const std::string& path, const std::string& folder) {
    if (folder.empty() || folder == "/") return false;
    return path == folder || (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

}  // namespace

std::vector<PluginFolder> pluginFolders() {
    const std::string homeFolder = home();
    std::vector<PluginFolder> folders;
    if (const char* list = std::getenv("SETWRIGHT_PLUGIN_PATH")) {
        std::string_view rest(list);
        while (!rest.empty()) {
            const auto colon = rest.find(':');
            const std::string folder(rest.substr(0, colon));
            // npos + 1 wraps to 0, so without this test the last folder would be read forever.
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
            if (!folder.empty()) folders.push_back({folder, isUnder(folder, homeFolder) ? "user" : "system"});
        }
        // The variable replaces the usual folders, even when it is set but empty.
        return folders;
    }
#ifdef __APPLE__
    for (const char* sub :
         {"/Library/Audio/Plug-Ins/VST3", "/Library/Audio/Plug-Ins/VST", "/Library/Audio/Plug-Ins/Components"}) {
        // With an empty home this would be the system path tagged "user", and that tag would win
        // in scanPlugins.
        if (!homeFolder.empty()) folders.push_back({homeFolder + sub, "user"});
        folders.push_back({sub, "system"});
    }
    if (!homeFolder.empty()) folders.push_back({homeFolder + "/Music/Ableton/User Library", "user"});
#else
    if (!homeFolder.empty()) {
        for (const char* sub : {"/.vst3", "/.vst", "/.lxvst", "/Music/Ableton/User Library"})
            folders.push_back({homeFolder + sub, "user"});
    }
    for (const char* folder : {"/usr/lib/vst3", "/usr/local/lib/vst3", "/usr/lib/vst", "/usr/local/lib/vst",
                               "/usr/lib/lxvst", "/usr/local/lib/lxvst"})
        folders.push_back({folder, "system"});
#endif
    return folders;
}

std::vector<PluginEntry> scanPlugins(const std::vector<PluginFolder>& folders) {
    std::vector<PluginEntry> found;
    std::set<std::string> seen;
    for (const PluginFolder& folder : folders) {
        std::error_code error;
        fs::recursive_directory_iterator it(folder.path, fs::directory_options::skip_permission_denied, error);
        if (error) continue;
        for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
            if (error) break;
            const fs::path& path = it->path();
            const std::string file = path.filename().string();
            // A name that is only a suffix, such as ".vst3", does not match, so a directory so
            // named is walked.
            const Extension* match = nullptr;
            for (const Extension& e : extensions)
                if (file.size() > e.suffix.size() && file.ends_with(e.suffix)) match = &e;
            if (match) {
                // A bundle is one plug-in: its insides are not walked.
                if (it->is_directory(error)) it.disable_recursion_pending();
                if (seen.insert(path.string()).second)
                    found.push_back({file.substr(0, file.size() - match->suffix.size()), std::string(match->type),
                                     folder.source, path.string()});
            } else if (it.depth() >= maxDepth) {
                it.disable_recursion_pending();
            }
        }
    }
    // Paths are unique here, so the order never depends on how the file system lists entries.
    std::sort(found.begin(), found.end(), [](const PluginEntry& a, const PluginEntry& b) {
        return std::tie(a.name, a.type, a.source, a.path) < std::tie(b.name, b.type, b.source, b.path);
    });
    return found;
}

}  // namespace setwright
