#pragma once
// The one table of named tools through which the model, the MCP server and the
// Session view act on the DAW: registration, dispatch by name with the chat's DAW
// pin, the definition export, and the argument and result helpers every tool uses.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QCoroTask>

#include "Networking/CircuitBreaker.h"
#include "Platform/DAW.h"
#include "Support/Json.h"
#include "Tools/ToolDef.h"
#include "Tools/ToolError.h"

namespace melko {

class AbletonTransport;
class AnalyzerProjectCacheScope;
class JobManager;
class ResultCache;
class ScriptRunner;
class SpectrumBuffer;
class TimeSeriesStore;

class ToolRegistry : public QObject {
    Q_OBJECT

public:
    // `client` is the Ableton transport, held for the registry's life.
    ToolRegistry(std::shared_ptr<AbletonTransport> client, std::string version,
                 std::optional<std::string> searchAPIKey = std::nullopt, QObject* parent = nullptr);
    ~ToolRegistry() override;

    // ----- the table -----

    // Stores a tool under its name, replacing one of the same name. Notifies nobody.
    void registerTool(ToolDef tool);
    // Creates a new job manager (ending the jobs of an earlier one) and registers
    // every tool family that this build has, in the fixed order.
    void registerAll();

    // Runs a tool by name. Unknown names fail first; under a Logic pin a tool
    // without a "daw" parameter (and not DAW-neutral) is refused; under any pin
    // "daw" is set to the pinned DAW. A connection error while Live is not running
    // becomes ToolError::abletonNotRunning(); every other error passes unchanged.
    QCoro::Task<std::string> execute(std::string name, Json args);

    const std::map<std::string, ToolDef>& tools() const { return m_tools; }
    // Grows with every registerTool(): lets a caller keep what it derived from the table.
    std::uint64_t tableGeneration() const { return m_generation; }
    const std::shared_ptr<AbletonTransport>& client() const { return m_client; }
    const std::string& version() const { return m_version; }
    const std::optional<std::string>& searchAPIKey() const { return m_searchAPIKey; }
    // Made by registerAll(); ended with the registry.
    const std::shared_ptr<JobManager>& jobManager() const { return m_jobManager; }
    AnalyzerProjectCacheScope& analyzerProjectCacheScope() { return *m_analyzerProjectCacheScope; }

    // ----- what the owner assigns after construction -----

    std::shared_ptr<AbletonTransport> logicClient;  // the Logic transport, when Logic is wired up
    std::optional<DAW> pinnedDAW;                   // the chat's DAW pin
    bool remoteScriptOutdated = false;
    bool vst3Outdated = false;
    std::optional<QString> trackRolesStoragePath;
    std::set<std::string> activeCategories;  // every key of categoryDescriptions()
    std::function<void()> onToolsChanged;    // installed by the MCP server; never invoked here

    // The analyzer's stores, assigned by the owner; absent until then.
    std::shared_ptr<SpectrumBuffer> spectrumBuffer;
    std::shared_ptr<TimeSeriesStore> timeSeriesStore;
    std::shared_ptr<ResultCache> resultCache;

    // Runs the control-surface tools' AppleScript; the platform's runner unless replaced.
    std::shared_ptr<ScriptRunner> scriptRunner;
    // The ports the connection diagnosis probes for the remote script. Replaceable for tests.
    std::vector<int> diagnosisPorts = {9780, 9781, 9782};

    // Answers whether Live runs, after a connection error. Replaceable for tests.
    std::function<QCoro::Task<bool>()> isAbletonRunning;

    // ----- tables -----

    static const std::map<std::string, std::string>& categoryDescriptions();
    static const std::vector<ToolSkill>& skills();
    static const std::set<std::string>& logicNeutralTools();
    std::vector<ToolSkill> toolSkills() const { return skills(); }

    // ----- definition export -----

    // Offered tools (active category, allowed under the pin), sorted by name.
    std::vector<ToolDef> toolDefs() const;
    // Every registered tool, sorted by name, unfiltered.
    std::vector<ToolDef> allToolDefs() const;
    // For the model APIs: "additionalProperties" false; "daw" hidden under a pin.
    std::vector<ToolDefinition> anthropicToolDefinitions() const;
    // For MCP "tools/list": {"name", "description", "inputSchema"} entries.
    Json mcpToolDefinitions() const;

    static bool toolAllowedUnderLogicPin(const ToolDef& tool);
    // Whether the export offers the tool now (active category, allowed under the pin).
    bool isOffered(const ToolDef& tool) const;

    // ----- argument helpers (lenient, with the alias table) -----

    static const std::vector<std::pair<std::string, std::string>>& parameterAliases();

    // The argument, or null when neither it nor one of its aliases is present. A
    // present JSON null is returned as present.
    static const Json* arg(const Json& args, std::string_view name);
    static std::string requireString(const Json& args, std::string_view name);
    static std::int64_t requireInt(const Json& args, std::string_view name);
    static std::optional<std::int64_t> optionalInt(const Json& args, std::string_view name);
    static std::optional<double> optionalDouble(const Json& args, std::string_view name);
    static std::optional<bool> optionalBool(const Json& args, std::string_view name);

    // A track in the remote script's numbering (0-based per list).
    struct ResolvedTrack {
        std::string trackType;
        std::int64_t trackIndex = 0;
        bool operator==(const ResolvedTrack&) const = default;
    };

    // Whether the tool only reads (a missing track means the master track, or the
    // first return track) or changes Live's state (a missing track is an error, so
    // a forgotten argument never acts on the wrong track).
    enum class TrackUse { read, change };

    // The model's 1-based "track_index" and "track_type" ('track', 'return', 'master').
    static ResolvedTrack resolveTrackType(const Json& args, TrackUse use = TrackUse::read);
    // As above for clips, which live on regular and return tracks only.
    static ResolvedTrack resolveClipTrackType(const Json& args, TrackUse use = TrackUse::read);
    // The track selected in Live, through "get_selected_track".
    QCoro::Task<ResolvedTrack> resolveSelectedTrackType();

    // ----- results -----

    // Track numbers back to the model's 1-based numbering, recursively.
    static Json normalizeToolResult(const Json& value, std::string_view command);
    // Sends one command on the Ableton transport and returns its normalised JSON text.
    QCoro::Task<std::string> sendAndFormat(std::string command, std::optional<Json> params = std::nullopt);
    // Compact, keys sorted, "/" as is; "{}" for an empty object; the fixed text
    // {"error": "invalid JSON object"} for anything that is not an object or array
    // or holds a non-finite number.
    static std::string toJSON(const Json& value);

    static void enrichVolume(Json& dictionary);
    static void enrichSendLevel(Json& dictionary);
    static void enrichSessionVolumes(Json& session);
    static Json formatTrackArmResult(Json result, bool requestedArm);

    struct NoteValidationResult {
        Json notes = Json::array();
        std::vector<std::string> warnings;
    };
    static NoteValidationResult validateNotes(const Json& notes);

    // The transport for a call's "daw": "logic" gives the Logic transport (an
    // error when it is not wired up), anything else the Ableton transport.
    std::shared_ptr<AbletonTransport> controlClient(const Json& args) const;

    // For handlers that hold their registry weakly: the registry, or
    // ToolError::unknownTool("registry deallocated").
    static ToolRegistry& require(const QPointer<ToolRegistry>& registry);

    // ----- analyzer presence and playable-track checks -----

    enum class MelkoVST3Availability { available, unavailable, unknown };
    struct AnalyzerCoverage {
        std::int64_t coveredTrackCount = 0;
        std::vector<std::string> uncoveredTrackNames;
        std::int64_t regularTrackCount = 0;
    };
    // A browser entry offered as a default instrument.
    struct BrowserItem {
        std::string name;
        std::string uri;
        bool isLoadable = true;
        bool isFolder = false;
    };
    // Default playable instruments, best first, at most `limit`; throws when the
    // browser cannot be read. Replaceable; the default reads "get_browser_tree".
    std::function<QCoro::Task<std::vector<BrowserItem>>(std::shared_ptr<AbletonTransport>, int limit)>
        defaultInstrumentCandidates;

    static const char* const noAnalysisInstruction;
    static bool deviceIsMelkoAnalyzer(const Json& device);
    static bool trackEntryHasMelkoAnalyzer(const Json& track);
    static AnalyzerCoverage analyzerPresence(const Json& allTrackDevices);
    static void reconcileSessionAnalyzerPresence(Json& session, const Json& allTrackDevices);
    static std::string analysisRefusal(const std::string& message, const Json& extra = Json::object());
    std::optional<std::string> analyzerNotReadyMessage() const;
    QCoro::Task<MelkoVST3Availability> melkoVST3AvailabilityInAbleton();
    static bool isMelkoVST3BrowserItem(const Json& item);
    static Json melkoVST3UnavailableResult();
    QCoro::Task<Json> ensurePlayableMidiTrack(std::string trackType, std::int64_t trackIndex);
    QCoro::Task<std::optional<std::string>> noInstrumentWarning(std::string trackType, std::int64_t trackIndex);
    static bool isMidiTrackInfo(const Json& info);

    // ----- connection tools -----

    QCoro::Task<std::string> checkConnection();
    QCoro::Task<std::string> diagnoseConnection(bool wait);
    QCoro::Task<std::string> connectionGuidance(bool isConnected, bool isReconnecting, CircuitState cbState);
    // True when a TCP connection to 127.0.0.1:port is made within 1 s.
    static QCoro::Task<bool> scanPort(int port);
    std::optional<std::string> staleComponentNote() const;
    void addStaleComponentFields(Json& result) const;

    // ----- control-surface tools -----

    // Runs AppleScript through scriptRunner; never throws. The result text as the
    // tools report it ("AppleScript error: ..." for a failed script).
    QCoro::Task<std::string> runAppleScript(std::string source);

private:
    void registerMetaTools();
    void registerVersionTool();
    void registerConnectionTools();
    void registerSessionTools();
    void registerControlSurfaceTools();
    void registerJobTools();

    std::map<std::string, ToolDef> m_tools;
    std::uint64_t m_generation = 0;
    std::shared_ptr<AbletonTransport> m_client;
    std::string m_version;
    std::optional<std::string> m_searchAPIKey;
    std::shared_ptr<JobManager> m_jobManager;
    std::unique_ptr<AnalyzerProjectCacheScope> m_analyzerProjectCacheScope;
};

}  // namespace melko
