/*
 * Turns the paths, elements and keys that System Events works with into their JSON or text form
 * and back. Writing accepts whatever it is given, while reading checks shape and bounds and
 * answers nullopt for input it does not accept. An element carries its path inside it, so reading
 * an element also applies the path's checks. The default delay also lives here and blocks the
 * calling thread.
 */
#include "Platform/Automation/SystemEvents.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace melko {

namespace {

// An absent key and a value of another type look the same to the caller: {"name": 5} reads as no
// name, and the element is still accepted.
std::optional<std::string> optionalText(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

struct KeyRow {
    UiKey key;
    const char* name;
};
constexpr KeyRow kKeys[] = {
    {UiKey::commandComma, "command-comma"},
    {UiKey::commandW, "command-w"},
    {UiKey::escape, "escape"},
};

}  // namespace

bool isSystemEventsRefusal(std::string_view message) {
    return message.find(SystemEventsRefusal::refusalWords) != std::string_view::npos;
}

std::string describePath(const UiPath& path) {
    std::string text;
    // A path runs from the outermost step inward, so it is read backwards here: window "Settings",
    // then group 1, gives: group 1 of window "Settings" of process "Live".
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        if (!text.empty()) text += " of ";
        text += it->kind;
        text += it->name.empty() ? " " + std::to_string(it->index) : " \"" + it->name + "\"";
    }
    if (!text.empty()) text += " of ";
    return text + "process \"Live\"";
}

void SystemEvents::delay(double seconds) {
    // NaN, infinity, zero and negative values return at once, and 90 sleeps for 60 seconds.
    if (std::isfinite(seconds) && seconds > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(std::min(seconds, 60.0)));
}

Json pathToJson(const UiPath& path) {
    Json out = Json::array();
    for (const auto& step : path) {
        if (step.name.empty()) out.push_back(Json::array({step.kind, step.index}));
        else out.push_back(Json::array({step.kind, step.name}));
    }
    return out;
}

std::optional<UiPath> pathFromJson(const Json& value) {
    if (!value.is_array() || value.size() > 32) return std::nullopt;
    UiPath path;
    for (const auto& step : value) {
        if (!step.is_array() || step.size() != 2 || !step[0].is_string()) return std::nullopt;
        UiPathStep out{step[0].get<std::string>(), {}, 0};
        // The integer is read as 64 bits and held to 1 through 999 before it is narrowed to int.
        if (step[1].is_string()) out.name = step[1].get<std::string>();
        else if (step[1].is_number_integer() && step[1].get<std::int64_t>() >= 1 && step[1].get<std::int64_t>() < 1000)
            out.index = step[1].get<int>();
        else return std::nullopt;
        // An empty name leaves the index at 0, so ["group", ""] selects nothing and the whole path
        // is rejected.
        if (out.name.empty() && out.index == 0) return std::nullopt;
        path.push_back(std::move(out));
    }
    return path;
}

Json elementToJson(const UiElement& element) {
    Json out = Json::object();
    out["path"] = pathToJson(element.path);
    out["role"] = element.role;
    if (element.name) out["name"] = *element.name;
    if (element.description) out["description"] = *element.description;
    if (element.value) out["value"] = *element.value;
    if (element.menuItemCmdChar) out["AXMenuItemCmdChar"] = *element.menuItemCmdChar;
    return out;
}

std::optional<UiElement> elementFromJson(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto path = value.find("path");
    if (path == value.end()) return std::nullopt;
    auto parsed = pathFromJson(*path);
    if (!parsed) return std::nullopt;
    UiElement element;
    element.path = std::move(*parsed);
    // A missing role becomes an empty string, while a missing or malformed path above rejects the
    // element.
    element.role = optionalText(value, "role").value_or("");
    element.name = optionalText(value, "name");
    element.description = optionalText(value, "description");
    element.value = optionalText(value, "value");
    element.menuItemCmdChar = optionalText(value, "AXMenuItemCmdChar");
    return element;
}

const char* keyName(UiKey key) {
    for (const auto& row : kKeys)
        if (row.key == key) return row.name;
    return "";
}

std::optional<UiKey> keyFromName(const std::string& name) {
    for (const auto& row : kKeys)
        if (name == row.name) return row.key;
    return std::nullopt;
}

}  // namespace melko
