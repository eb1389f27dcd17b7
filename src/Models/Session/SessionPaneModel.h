#pragma once
// Every text of the Session screen that follows the state of the link to Live:
// header, setup steps and quick fix, buttons, and the transport bar's texts and
// readouts. Made by `make` from a flat state; pure.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Models/PaneVocabulary.h"

namespace melko {

enum class SessionPaneStatus { disconnected, waiting, connected };
std::string rawValue(SessionPaneStatus status);
std::optional<SessionPaneStatus> sessionPaneStatusFromRawValue(std::string_view raw);

struct SessionPaneModel {
    struct State {
        bool connected = false;
        bool hasTracks = false;
        std::optional<std::string> connectionError;
        bool isPlaying = false;
        double tempo = 0;
        long long timeSignatureNumerator = 4;
        long long timeSignatureDenominator = 4;
        std::string positionDisplay;
        long long currentBar = 0;
        long long currentBeat = 0;
        // The transport given is the last one read and the link to Live is down
        // since: the transport texts say so instead of claiming Live's clock.
        bool linkLost = false;
    };

    SessionPaneStatus status = SessionPaneStatus::disconnected;
    std::string eyebrow;
    std::string title;
    std::string subtitle;
    std::string badgeText;
    PaneAccent badgeAccent = PaneAccent::neutral;
    std::vector<PaneInfoStrip> steps;
    std::optional<PaneInfoStrip> quickFix;
    std::vector<PaneButton> buttons;
    std::string mixerSectionLabel;
    std::string playbackTitle;
    std::string transportBusLabel;
    std::vector<PaneChip> transportChips;
    std::vector<PaneChip> transportReadouts;

    struct TrackChipLabels {
        const char* clips;
        const char* devices;
        const char* state;
    };
    static constexpr TrackChipLabels trackChipLabels{"Clips", "Devices", "State"};
    static constexpr const char* deviceChainLabel = "Device Chain";

    static SessionPaneModel make(const State& state);
    // The title the model gives buttons of this role; empty when it has none.
    static std::string buttonTitle(PaneButtonRole role);

    bool operator==(const SessionPaneModel&) const = default;
};

}  // namespace melko
