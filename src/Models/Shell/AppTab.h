#pragma once
// The main window's tabs and the sidebar's fixed layout of them.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace melko {

enum class AppTab { chat, session, setup, projectPrep, settings };

std::string rawValue(AppTab tab);
std::string label(AppTab tab);
// The raw value in lower case.
std::string routeKey(AppTab tab);
// Exact, case-sensitive.
std::optional<AppTab> appTabFromRawValue(std::string_view raw);
// Free text: trimmed, lower-cased, "-" and "_" removed, then matched to a route key.
std::optional<AppTab> appTabFromRouteKey(std::string_view text);

namespace SidebarLayout {
inline constexpr const char* appTitle = "Melko";
inline constexpr const char* appSubtitle = "Studio Console";
inline constexpr const char* performanceSectionTitle = "Performance";
inline constexpr const char* rigSectionTitle = "Rig";
inline constexpr const char* recentChatsSectionTitle = "Recent Takes";
inline constexpr const char* expandRecentChatsTitle = "More";
inline constexpr const char* collapseRecentChatsTitle = "Less";
inline constexpr std::array<AppTab, 2> performanceOrder = {AppTab::chat, AppTab::session};
inline constexpr std::array<AppTab, 2> rigOrder = {AppTab::setup, AppTab::projectPrep};
inline constexpr std::array<AppTab, 3> configurationOrder = {AppTab::setup, AppTab::projectPrep, AppTab::settings};
inline constexpr std::array<AppTab, 5> flatOrder = {AppTab::chat, AppTab::session, AppTab::setup, AppTab::projectPrep,
                                                    AppTab::settings};
inline std::string label(AppTab tab) {
    return melko::label(tab);
}
}  // namespace SidebarLayout

}  // namespace melko
