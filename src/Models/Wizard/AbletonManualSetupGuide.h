#pragma once
// The written guide for switching Melko on inside Live by hand: every instruction
// text, screenshot name and screenshot description, worded for the chosen Live
// version ("Preferences" up to Live 11, "Settings" after). Bold runs are marked
// with "**" inside the texts.

#include <optional>
#include <string>

#include "Platform/Install/InstallerRecords.h"

namespace melko {

struct AbletonManualSetupGuide {
    enum class SettingsStyle { preferences, settings };

    std::string installationName = "Ableton Live";
    SettingsStyle settingsStyle = SettingsStyle::settings;

    AbletonManualSetupGuide() = default;
    AbletonManualSetupGuide(std::string installationName, SettingsStyle settingsStyle);
    // Without an installation: "Ableton Live" in the `settings` wording.
    explicit AbletonManualSetupGuide(const std::optional<AbletonInstallation>& installation);

    std::string settingsName() const;
    std::string midiPageName() const;
    std::string openInstruction() const;
    // The same in both wordings.
    static std::string pluginInstruction();
    std::string midiInstruction() const;
    std::string pluginScreenshotName() const;
    std::string pluginScreenshotDescription() const;
    std::string midiScreenshotName() const;
    std::string midiScreenshotDescription() const;

    bool operator==(const AbletonManualSetupGuide&) const = default;
};

}  // namespace melko
