#pragma once
// The checks the tool families share before they trust the analyzer or a new MIDI
// clip: whether tracks carry the analyzer plug-in, whether Live can load it at all,
// whether the analyzer has data, and whether a MIDI track has an instrument to sound.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoroTask>

#include "Support/Json.h"

namespace melko {

class AbletonTransport;
struct ToolContext;

class AnalyzerChecks {
public:
    enum class MelkoVST3Availability { available, unavailable, unknown };

    struct AnalyzerCoverage {
        std::int64_t coveredTrackCount = 0;
        std::vector<std::string> uncoveredTrackNames;
        std::int64_t regularTrackCount = 0;
    };

    // What an analysis refusal tells the model, under "do_not_substitute".
    static const char* const noAnalysisInstruction;

    static bool deviceIsMelkoAnalyzer(const Json& device);
    static bool trackEntryHasMelkoAnalyzer(const Json& track);
    // Over a "get_all_track_devices" reply: regular, return and master tracks.
    static AnalyzerCoverage analyzerPresence(const Json& allTrackDevices);
    // Marks "has_melko" on the session overview's tracks found in the devices reply.
    static void reconcileSessionAnalyzerPresence(Json& session, const Json& allTrackDevices);

    // {"error": message, "do_not_substitute": ...} over `extra`, as tool JSON text.
    static std::string analysisRefusal(const std::string& message, const Json& extra = Json::object());
    // The refusal when the context's analyzer is missing or has no data yet; none when ready.
    static std::optional<std::string> analyzerNotReadyMessage(const ToolContext& context);

    // Whether Live's browser offers a loadable analyzer VST3 ("plugins", then "audio_effects").
    static QCoro::Task<MelkoVST3Availability> melkoVST3AvailabilityInAbleton(std::shared_ptr<AbletonTransport> client);
    static bool isMelkoVST3BrowserItem(const Json& item);
    static Json melkoVST3UnavailableResult();

    // The playable-track report for a MIDI track, loading a default instrument when
    // it has none ({} for anything but a regular MIDI track). Reads the context's
    // Ableton transport and instrument lookup when called.
    static QCoro::Task<Json> ensurePlayableMidiTrack(const ToolContext& context, std::string trackType,
                                                     std::int64_t trackIndex);
    // The warning for a regular MIDI track without devices; none otherwise or on failure.
    static QCoro::Task<std::optional<std::string>> noInstrumentWarning(std::shared_ptr<AbletonTransport> client,
                                                                       std::string trackType, std::int64_t trackIndex);
    static bool isMidiTrackInfo(const Json& info);
};

}  // namespace melko
