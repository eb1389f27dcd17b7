#pragma once
// The texts of the Settings screen's header and of its cache, analytics and
// acknowledgments panels, made by `make` from the current values; pure. Also the
// bounds of the cache lifetime and its key in config.json.

#include <string>
#include <vector>

#include "Models/PaneVocabulary.h"

namespace melko {

struct SettingsPaneModel {
    static constexpr long long cacheTTLMinimum = 5;
    static constexpr long long cacheTTLMaximum = 120;
    static constexpr long long cacheTTLStep = 5;
    static constexpr long long cacheTTLDefault = 10;
    static constexpr const char* cacheTTLConfigKey = "cache_ttl_minutes";

    struct State {
        long long cacheTTLMinutes = cacheTTLDefault;
        bool telemetryEnabled = true;
    };

    struct CacheModule {
        std::string sectionLabel;
        std::string title;
        PaneChip ttlChip;
        std::string description;
        std::string sliderMinLabel;
        std::string sliderMaxLabel;
        PaneChip defaultChip;
        PaneChip currentChip;
        PaneButton resetButton;
        bool resetEnabled = false;
    };

    struct PrivacyModule {
        std::string sectionLabel;
        std::string title;
        bool enabled = true;
        std::string description;
        std::string toggleHint;
    };

    struct AcknowledgmentsModule {
        struct Entry {
            std::string name;
            std::string licenseText;
        };
        std::string sectionLabel;
        std::string title;
        std::string disclosureTitle;
        std::vector<Entry> entries;
    };

    std::string eyebrow;
    std::string title;
    std::string subtitle;
    CacheModule cache;
    PrivacyModule privacy;
    AcknowledgmentsModule acknowledgments;

    static SettingsPaneModel make(const State& state);
};

}  // namespace melko
