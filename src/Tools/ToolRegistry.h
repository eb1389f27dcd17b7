#pragma once
// The one table of named tools through which the model, the MCP server and the
// Session view act on the DAW: registration, dispatch by name with the chat's DAW
// pin, the definition export, the category and skill tables, and the argument and
// result helpers every tool uses. The tool families live in src/Tools/<Family>/
// (Tools/ToolFamilies.h) and reach the outside world through the ToolContext.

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
#include <QCoroTask>

#include "Platform/DAW.h"
#include "Support/Json.h"
#include "Tools/ToolContext.h"
#include "Tools/ToolDef.h"
#include "Tools/ToolError.h"

namespace melko {

// What a tool that reads the analyzer's results answers before the analyzer is set up.
inline constexpr const char* kAnalyzerNotInitializedText =
    R"({"error": "Analyzer not initialized. Run setup_melko first."})";

class AbletonTransport;

class ToolRegistry : public QObject {
    Q_OBJECT

public:
    explicit ToolRegistry(ToolContext context, QObject* parent = nullptr);
    // A context of the Ableton transport, the version and the search key alone.
    ToolRegistry(std::shared_ptr<AbletonTransport> client, std::string version,
                 std::optional<std::string> searchAPIKey = std::nullopt, QObject* parent = nullptr);
    ~ToolRegistry() override;

    // ----- the table -----

    // Stores a tool under its name, replacing one of the same name. Notifies nobody.
    void registerTool(ToolDef tool);
    // Creates a new job manager (ending the jobs of an earlier one) and registers
    // every tool family, in the fixed order of Tools/ToolFamilies.h.
    void registerAll();

    // Runs a tool by name. Unknown names fail first; under a Logic pin a tool
    // without a "daw" parameter (and not DAW-neutral) is refused; so is a call whose
    // arguments hold a key the tool does not take (see takesArgument), or leave out
    // a parameter its schema requires (all of them named), or give an integer
    // parameter a value past 64 bits (integerOutOfRange), before its handler runs;
    // under any pin "daw" is set to the pinned DAW. A connection
    // error while Live is not running becomes ToolError::abletonNotRunning(); every
    // other error passes unchanged.
    // With `cancellation` the call's handler sees it in its context (the Logic
    // transport's waits then end with CancelledError when it fires).
    QCoro::Task<std::string> execute(std::string name, Json args,
                                     std::optional<CancellationToken> cancellation = std::nullopt);

    const std::map<std::string, ToolDef>& tools() const { return m_tools; }
    // Grows with every registerTool(): lets a caller keep what it derived from the table.
    std::uint64_t tableGeneration() const { return m_generation; }

    // What the families reach outside the registry; the owner changes the fields it
    // owns here (see ToolContext).
    ToolContext& context() { return *m_context; }
    const ToolContext& context() const { return *m_context; }

    // A family's handler body: the registry's context (or the call's own copy, when
    // the call has a cancellation), held for the whole call, and the call's arguments.
    using ContextHandler = std::function<QCoro::Task<std::string>(std::shared_ptr<const ToolContext>, Json args)>;
    // The handler that runs `body` with this registry's context; once the registry
    // is gone it throws ToolError::unknownTool("registry deallocated").
    ToolHandler handler(ContextHandler body) const;

    // ----- what the owner assigns after construction -----

    std::optional<DAW> pinnedDAW;            // the chat's DAW pin
    std::set<std::string> activeCategories;  // every key of categoryDescriptions()
    std::function<void()> onToolsChanged;    // installed by the MCP server; never invoked here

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
    // Whether a call of `tool` may carry `key`: one of its parameters or undeclared
    // arguments, an alias of one (see parameterAliases), or "daw" under a pin (which
    // execute() sets itself). execute() refuses a call holding any other key.
    static bool takesArgument(const ToolDef& tool, std::string_view key, bool pinned);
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
    // As optionalDouble, and the texts "inf" and "-inf" (any case, "infinity" too) as
    // the infinities JSON has no number for: for a level that may be -inf dB.
    static std::optional<double> optionalDoubleOrInfinity(const Json& args, std::string_view name);
    // A level in dB: as optionalDoubleOrInfinity, with +inf refused ("must be a level in
    // dB (-inf for silence)").
    static std::optional<double> optionalLevelDb(const Json& args, std::string_view name);
    static std::optional<bool> optionalBool(const Json& args, std::string_view name);
    // A refused value as a refusal shows it: its JSON, cut to 40 characters.
    static std::string shownValue(const Json& value);

    // Whether a value given where an integer is wanted lies past what a signed
    // 64-bit integer holds: a number beyond it either way (truncated toward zero, as
    // optionalInt reads it), one no double holds, or a decimal text beyond it.
    static bool integerOutOfRange(const Json& value);
    // The same for a JSON number token as it was written: exact, where the parsed
    // double may have rounded into the range (-9223372036854775809). False for
    // anything that is not a number token.
    static bool integerTextOutOfRange(std::string_view token);
    // "Invalid parameter 'name': name <shown> is out of range".
    static ToolError outOfRangeError(std::string_view name, std::string_view shown);
    // The refusal of a required argument that gave no value: missing only when it is
    // absent; given, what it must be and what it was ("must be a number, got \"x\"").
    [[noreturn]] static void refuseRequired(const Json& args, std::string_view name, std::string_view mustBe);

    // A track in the remote script's numbering (0-based per list).
    struct ResolvedTrack {
        std::string trackType;
        std::int64_t trackIndex = 0;
        bool operator==(const ResolvedTrack&) const = default;
        // The remote script's parameters naming this track.
        Json params() const { return Json{{"track_type", trackType}, {"track_index", trackIndex}}; }
    };

    // Whether the tool only reads (a missing track means the master track, or the
    // first return track, and a negative number the first track) or changes the
    // DAW's state (a missing or negative track number is an error, so a forgotten or
    // mistaken argument never acts on the wrong track). A change with a default
    // target reads a missing track as `read` does but still refuses a negative one.
    enum class TrackUse { read, change, changeWithDefault };

    // An integer argument as optionalInt reads it, its absence kept apart from a value
    // given without an integer reading (null, "x", [1], {}): read as absent, that
    // value would send a change to the default target instead of the one meant, so
    // unless the tool only reads it is refused, the message saying what the argument
    // `mustBe` ("must be a chain index from 0"). A number past 64 bits (2^63, 1e300)
    // is refused as out of range by every tool, reading ones too.
    static std::optional<std::int64_t> givenInt(const Json& args, std::string_view name, TrackUse use,
                                                std::string_view mustBe);

    // A number argument as optionalDouble reads it, its absence kept apart from a
    // value given without a number reading (null, "x", [1], {}): read as absent, that
    // value would leave a default in place of the one meant, so a tool that changes
    // the DAW refuses it, the message saying what the argument `mustBe`.
    static std::optional<double> givenDouble(const Json& args, std::string_view name, std::string_view mustBe);

    // The model's 1-based "track_index" and "track_type" ('track', 'return', 'master').
    static ResolvedTrack resolveTrackType(const Json& args, TrackUse use = TrackUse::read);
    // As above for clips, which live on regular and return tracks only.
    static ResolvedTrack resolveClipTrackType(const Json& args, TrackUse use = TrackUse::read);
    // A 0-based index of a device, clip or chain (`noun` names it in the refusal). A
    // tool that changes the DAW refuses a negative or unreadable one: the remote
    // script indexes lists, where -1 is the last device or clip. A reading tool
    // passes it on.
    static std::int64_t requireIndex(const Json& args, std::string_view name, std::string_view noun, TrackUse use);
    static std::optional<std::int64_t> optionalIndex(const Json& args, std::string_view name, std::string_view noun,
                                                     TrackUse use);
    // The track selected in Live, through "get_selected_track" on the Ableton
    // transport (the context's `client`).
    static QCoro::Task<ResolvedTrack> resolveSelectedTrackType(std::shared_ptr<AbletonTransport> client);

    // ----- results -----

    // Track numbers back to the model's 1-based numbering, recursively.
    static Json normalizeToolResult(const Json& value, std::string_view command);
    // Sends one command on the Ableton transport (the context's `client`, never the
    // Logic one) and returns its normalised JSON text.
    static QCoro::Task<std::string> sendAndFormat(std::shared_ptr<AbletonTransport> client, std::string command,
                                                  std::optional<Json> params = std::nullopt);
    // Compact, keys sorted, "/" as is; "{}" for an empty object; the fixed text
    // {"error": "invalid JSON object"} for anything that is not an object or array
    // or holds a non-finite number.
    static std::string toJSON(const Json& value);
    // Whether toJSON writes `value` itself: an object or array with every number finite.
    static bool isResultJSON(const Json& value);

    // "volume_db" beside a numeric "raw_fader", "level_db" beside a numeric
    // "raw_value": dB with one decimal, or "-inf" at silence. A whole-valued fader
    // value that arrived as an integer is written back as a floating-point number.
    static void enrichVolume(Json& dictionary);
    static void enrichSendLevel(Json& dictionary);
    static void enrichSessionVolumes(Json& session);
    static Json formatTrackArmResult(Json result, bool requestedArm);

    struct NoteValidationResult {
        Json notes = Json::array();
        std::vector<std::string> warnings;
    };
    static NoteValidationResult validateNotes(const Json& notes);

    // The transport for a call's "daw": "logic" gives the context's Logic transport
    // (an error when it is not wired up; bound to the context's cancellation when it
    // has one), anything else its Ableton transport.
    static std::shared_ptr<AbletonTransport> controlClient(const ToolContext& context, const Json& args);

    // For handlers that hold their registry weakly: the registry, or
    // ToolError::unknownTool("registry deallocated").
    static ToolRegistry& require(const QPointer<ToolRegistry>& registry);

private:
    // The context execute() has made for the call it is starting: a handler made by
    // handler() takes it when it is invoked, before the call's first suspension.
    struct CallContext {
        std::shared_ptr<const ToolContext> next;
    };

    // Invokes `handler` with `callContext` (if any) handed over; returns its task.
    QCoro::Task<std::string> start(const ToolHandler& handler, Json args,
                                   std::shared_ptr<const ToolContext> callContext);

    std::map<std::string, ToolDef> m_tools;
    std::uint64_t m_generation = 0;
    std::shared_ptr<ToolContext> m_context;
    std::shared_ptr<CallContext> m_callContext = std::make_shared<CallContext>();
};

}  // namespace melko
