/*
 * Converts tabs to and from their raw names, labels and route keys. One table, indexed by the
 * enum's numeric value, supplies the names and labels, and route keys are derived from the raw
 * names. A new tab therefore needs both a table row and an entry in SidebarLayout::flatOrder.
 */
#include "Models/Shell/AppTab.h"

#include <cctype>

#include "Models/Chat/ReplyTextClasses.h"

namespace melko {

namespace {

struct TabRow {
    AppTab tab;
    const char* raw;
    const char* label;
};

// Rows must keep the declaration order of AppTab, because lookups index by the enum value.
constexpr std::array<TabRow, 5> rows{{
    {AppTab::chat, "chat", "Chat"},
    {AppTab::session, "session", "Session"},
    {AppTab::setup, "setup", "Setup"},
    {AppTab::projectPrep, "projectPrep", "Project Prep"},
    {AppTab::settings, "settings", "Settings"},
}};

std::string lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // std::tolower is undefined for negative values, hence the unsigned cast.
    for (const char c : text) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

std::string rawValue(AppTab tab) {
    return rows[static_cast<std::size_t>(tab)].raw;
}

std::string label(AppTab tab) {
    return rows[static_cast<std::size_t>(tab)].label;
}

std::string routeKey(AppTab tab) {
    return lower(rawValue(tab));
}

std::optional<AppTab> appTabFromRawValue(std::string_view raw) {
    for (const TabRow& row : rows)
        if (raw == row.raw) return row.tab;
    return std::nullopt;
}

std::optional<AppTab> appTabFromRouteKey(std::string_view text) {
    std::string key;
    // " Project-Prep" becomes "projectprep" and matches; an inner space stays, so "project prep"
    // does not.
    for (const char c : lower(replytext::trim(text, replytext::whitespaceAndNewlines)))
        if (c != '-' && c != '_') key += c;
    for (const AppTab tab : SidebarLayout::flatOrder)
        if (routeKey(tab) == key) return tab;
    return std::nullopt;
}

}  // namespace melko
