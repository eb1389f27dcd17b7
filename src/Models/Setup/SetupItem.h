#pragma once
// The four rows of the Setup tab and the status each row shows: a badge label, an
// optional detail and an accent.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "Models/PaneAccent.h"

namespace melko {

enum class SetupItem { abletonDetection, abletonSetup, vst3Plugin, pluginSettings };

// Row order.
inline constexpr std::array<SetupItem, 4> allSetupItems = {SetupItem::abletonDetection, SetupItem::abletonSetup,
                                                           SetupItem::vst3Plugin, SetupItem::pluginSettings};

// The case name; also the row's identity.
std::string rawValue(SetupItem item);
// Exact text only.
std::optional<SetupItem> setupItemFromRawValue(std::string_view raw);

struct SetupItemStatus {
    enum class Kind { warning, error, notDone, inProgress, done };
    Kind kind = Kind::notDone;
    std::string text;  // for `warning` and `error`

    static SetupItemStatus warning(std::string text) { return {Kind::warning, std::move(text)}; }
    static SetupItemStatus error(std::string text) { return {Kind::error, std::move(text)}; }
    static SetupItemStatus notDone() { return {}; }
    static SetupItemStatus inProgress() { return {Kind::inProgress, {}}; }
    static SetupItemStatus done() { return {Kind::done, {}}; }

    std::string badgeLabel() const;
    std::optional<std::string> detail() const;
    PaneAccent badgeAccent() const;

    bool operator==(const SetupItemStatus&) const = default;
};

}  // namespace melko
