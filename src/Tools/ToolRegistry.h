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

#include "Platform/DAW.h"
#include "Support/Json.h"
#include "Tools/ToolDef.h"
#include "Tools/ToolError.h"

namespace melko {

class AbletonTransport;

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
    // Registers every tool family that this build has, in the fixed order.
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

    // ----- what the owner assigns after construction -----

    std::shared_ptr<AbletonTransport> logicClient;  // the Logic transport, when Logic is wired up
    std::optional<DAW> pinnedDAW;             // the chat's DAW pin
    bool remoteScriptOutdated = false;
    bool vst3Outdated = false;
    std::optional<QString> trackRolesStoragePath;
    std::set<std::string> activeCategories;   // every key of categoryDescriptions()
    std::function<void()> onToolsChanged;     // installed by the MCP server; never invoked here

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

private:
    void registerMetaTools();
    void registerVersionTool();

    std::map<std::string, ToolDef> m_tools;
    std::uint64_t m_generation = 0;
    std::shared_ptr<AbletonTransport> m_client;
    std::string m_version;
    std::optional<std::string> m_searchAPIKey;
};

}  // namespace melko
