#include "Tools/ToolRegistry.h"

#include <algorithm>
#include <exception>
#include <utility>

#include <QScopeGuard>

#include "Networking/LinkError.h"
#include "Platform/AbletonTransport.h"
#include "Tools/AnalyzerChecks/AnalyzerProjectCacheScope.h"
#include "Tools/JobManager.h"
#include "Tools/ToolFamilies.h"

namespace melko {

namespace {

// A lost link to Live: the breaker is open, a reconnect is under way or failed,
// or the connection itself failed.
bool isConnectionError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const LinkError&) {
        return true;
    } catch (...) {
        return false;
    }
}

// A key as a refusal names it: as given when it is a plain name, else its JSON
// text cut short (a key is outside text of any length and content).
std::string shownKey(const std::string& key) {
    const bool plain = !key.empty() && key.size() <= 40 && std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
               c == '.';
    });
    return plain ? key : ToolRegistry::shownValue(Json(key));
}

// The refusal of a call that names keys the tool does not take: what they are and
// what the tool does take, so the caller can put it right.
ToolError unknownArgumentsError(const ToolDef& tool, const std::vector<std::string>& unknown, bool pinned) {
    std::vector<std::string> quoted;
    for (const std::string& key : unknown) quoted.push_back("'" + shownKey(key) + "'");
    std::vector<std::string> parameters;
    for (const ToolParam& p : tool.parameters) {
        // Under a pin the model is not shown "daw": the registry supplies it.
        if (pinned && p.name == "daw") continue;
        if (std::find(parameters.begin(), parameters.end(), p.name) == parameters.end()) parameters.push_back(p.name);
    }
    std::string message = tool.name + " has no parameter" + (unknown.size() > 1 ? "s " : " ") + listedNames(quoted) +
                          ", so nothing was done. ";
    message += parameters.empty() ? "It takes no parameters." : "Its parameters are " + listedNames(parameters) + ".";
    return ToolError::invalidParameter(shownKey(unknown.front()), message);
}

// What the schema says of the arguments, held before the handler can act: every
// required key there (all of the absent ones named at once), and no integer past 64
// bits, which a handler would read as no value (the master track, a default).
void checkDeclaredArguments(const ToolDef& tool, const Json& args) {
    std::vector<std::string> absent;
    for (const ToolParam& p : tool.parameters) {
        if (p.required && !ToolRegistry::arg(args, p.name) &&
            std::find(absent.begin(), absent.end(), p.name) == absent.end())
            absent.push_back(p.name);
    }
    if (!absent.empty()) throw ToolError::missingParameters(absent);
    for (const ToolParam& p : tool.parameters) {
        const auto given = args.find(p.name);
        if (given == args.end()) continue;
        if (p.type == "integer" && ToolRegistry::integerOutOfRange(*given))
            throw ToolRegistry::outOfRangeError(p.name, ToolRegistry::shownValue(*given));
        const bool integers =
            p.type == "array" && p.items && p.items->is_object() && p.items->value("type", "") == "integer";
        if (!integers || !given->is_array()) continue;
        for (const Json& element : *given)
            if (ToolRegistry::integerOutOfRange(element))
                throw ToolRegistry::outOfRangeError(p.name, ToolRegistry::shownValue(element));
    }
}

}  // namespace

bool ToolRegistry::takesArgument(const ToolDef& tool, std::string_view key, bool pinned) {
    // The registry sets "daw" itself under a pin, whatever the caller gave.
    if (pinned && key == "daw") return true;
    const auto named = [&tool](std::string_view name) {
        return std::any_of(tool.parameters.begin(), tool.parameters.end(),
                           [name](const ToolParam& p) { return p.name == name; }) ||
               std::find(tool.undeclaredArguments.begin(), tool.undeclaredArguments.end(), name) !=
                   tool.undeclaredArguments.end();
    };
    if (named(key)) return true;
    // The argument helpers find an alias where its canonical name is asked for.
    return std::any_of(parameterAliases().begin(), parameterAliases().end(),
                       [&](const auto& entry) { return entry.first == key && named(entry.second); });
}

ToolRegistry::ToolRegistry(ToolContext context, QObject* parent)
    : QObject(parent), m_context(std::make_shared<ToolContext>(std::move(context))) {
    if (!m_context->analyzerProjectCacheScope)
        m_context->analyzerProjectCacheScope = std::make_shared<AnalyzerProjectCacheScope>();
    for (const auto& [category, description] : categoryDescriptions()) activeCategories.insert(category);
}

ToolRegistry::ToolRegistry(std::shared_ptr<AbletonTransport> client, std::string version,
                           std::optional<std::string> searchAPIKey, QObject* parent)
    : ToolRegistry(
          ToolContext{
              .client = std::move(client), .version = std::move(version), .searchAPIKey = std::move(searchAPIKey)},
          parent) {}

ToolRegistry::~ToolRegistry() {
    // No job outlives the registry that started it.
    if (m_context->jobManager) m_context->jobManager->shutdown();
}

ToolHandler ToolRegistry::handler(ContextHandler body) const {
    std::weak_ptr<const ToolContext> weak = m_context;
    std::weak_ptr<CallContext> call = m_callContext;
    return [weak, call, body = std::move(body)](Json args) -> QCoro::Task<std::string> {
        std::shared_ptr<const ToolContext> context = weak.lock();
        if (!context) throw ToolError::unknownTool("registry deallocated");
        if (auto pending = call.lock(); pending && pending->next) context = std::exchange(pending->next, nullptr);
        return body(std::move(context), std::move(args));
    };
}

const std::map<std::string, std::string>& ToolRegistry::categoryDescriptions() {
    static const std::map<std::string, std::string> table = {
        {"core", "Essential tools: session info, version, connection, undo/redo, mix issues"},
        {"transport", "Playback, tempo, loop, recording, metronome"},
        {"track", "Track creation, properties (mute/solo/arm/pan), devices"},
        {"clip", "Session View clip CRUD, notes, playback"},
        {"edit", "Undo, redo, quantize, split, activate/deactivate, freeze"},
        {"arrangement", "Arrangement clips, timing, overdub"},
        {"audio", "Spectrum analysis, frequency bands, levels, mix issues"},
        {"browser", "Browser tree, sample loading, drum kits"},
        {"scene", "Scene capture, locators, capture MIDI"},
        {"options", "Grid quantization, solo mode, groove, view toggles"},
        {"advanced", "ALS operations, web search, control surface, jobs"},
        {"device", "Device parameters, chains, load/delete devices"},
        {"create", "Audio-to-MIDI conversion, stem separation (instruction-only)"},
        {"view", "View toggles: clip view, device view, browser, mixer, automation"},
    };
    return table;
}

const std::vector<ToolSkill>& ToolRegistry::skills() {
    static const std::vector<ToolSkill> table = {
        {"session_basics",
         "Session Basics",
         "Connection checks, session state, version info, and capability discovery.",
         {"core"}},
        {"playback_navigation",
         "Playback and Navigation",
         "Transport control, scenes, grid/options, and live navigation actions.",
         {"transport", "scene", "options"}},
        {"track_clip_editing",
         "Track and Clip Editing",
         "Track creation, clip creation, note editing, and standard edit actions.",
         {"track", "clip", "edit"}},
        {"devices_and_browser",
         "Devices and Browser",
         "Load instruments/effects, search the browser, and configure device/routing state.",
         {"device", "browser"}},
        {"arrangement_workflows",
         "Arrangement Workflows",
         "Arrangement timeline editing and overdub-oriented operations.",
         {"arrangement"}},
        {"mix_analysis",
         "Mix Analysis",
         "Spectrum tools, collision analysis, EQ guidance, and tonal diagnostics.",
         {"audio"}},
        {"sample_hunting",
         "Sample Hunting",
         "Search for samples and load them into the current production workflow.",
         {"browser", "audio"}},
        {"advanced_workflows",
         "Advanced Workflows",
         "ALS file operations, job control, control-surface setup, web search, and create helpers.",
         {"advanced", "create"}},
    };
    return table;
}

const std::set<std::string>& ToolRegistry::logicNeutralTools() {
    static const std::set<std::string> names = {"get_version", "web_search"};
    return names;
}

void ToolRegistry::registerTool(ToolDef tool) {
    std::string name = tool.name;
    m_tools.insert_or_assign(std::move(name), std::move(tool));
    ++m_generation;
}

void ToolRegistry::registerAll() {
    if (m_context->jobManager) m_context->jobManager->shutdown();
    m_context->jobManager = std::make_shared<JobManager>(m_context->client);
    const ToolContext& c = *m_context;
    registerMetaTools(*this, c);
    registerConnectionTools(*this, c);
    registerSessionTools(*this, c);
    registerRoleTools(*this, c);
    registerTrackTools(*this, c);
    registerClipTools(*this, c);
    registerEditTools(*this, c);
    registerTransportTools(*this, c);
    registerArrangementTools(*this, c);
    registerDeviceTools(*this, c);
    registerEQ8Tools(*this, c);
    registerBrowserTools(*this, c);
    registerAudioTools(*this, c);
    registerResonanceTools(*this, c);
    registerDrillDownTools(*this, c);
    registerPitchTools(*this, c);
    registerControlSurfaceTools(*this, c);
    registerJobTools(*this, c);
    registerALSTools(*this, c);
    registerWebSearchTools(*this, c);
    registerOptionsViewTools(*this, c);
    registerViewTools(*this, c);
    registerSceneTools(*this, c);
    registerRoutingTools(*this, c);
    registerAudioMidiTools(*this, c);
    registerSampleTools(*this, c);
}

bool ToolRegistry::toolAllowedUnderLogicPin(const ToolDef& tool) {
    for (const ToolParam& p : tool.parameters) {
        if (p.name == "daw") return true;
    }
    return logicNeutralTools().count(tool.name) > 0;
}

QCoro::Task<std::string> ToolRegistry::execute(std::string name, Json args,
                                               std::optional<CancellationToken> cancellation) {
    auto found = m_tools.find(name);
    if (found == m_tools.end()) throw ToolError::unknownTool(name);
    // Copies: the call keeps its handler even if the table changes meanwhile, and
    // the context even if the registry goes.
    const ToolDef tool = found->second;
    const std::shared_ptr<const ToolContext> context = m_context;

    if (!args.is_object()) args = Json::object();
    const std::optional<DAW> pin = pinnedDAW;
    if (pin == DAW::logic && !toolAllowedUnderLogicPin(tool)) {
        throw ToolError::invalidParameter(
            "daw", tool.name + " is not available in a Logic Pro chat. Start a new chat pinned to Ableton to use it.");
    }
    // A key the tool would not read is a mistake (a misspelt "dry_run" must not run
    // the real thing): refused before the handler can act on the rest.
    std::vector<std::string> unknown;
    for (auto it = args.begin(); it != args.end(); ++it)
        if (!takesArgument(tool, it.key(), pin.has_value())) unknown.push_back(it.key());
    if (!unknown.empty()) throw unknownArgumentsError(tool, unknown, pin.has_value());
    if (pin) args["daw"] = dawRawValue(*pin);
    checkDeclaredArguments(tool, args);

    std::shared_ptr<const ToolContext> callContext;
    if (cancellation) {
        auto own = std::make_shared<ToolContext>(*context);
        own->cancellation = std::move(cancellation);
        callContext = std::move(own);
    }
    std::exception_ptr failure;
    try {
        co_return co_await start(tool.handler, std::move(args), std::move(callContext));
    } catch (...) {
        failure = std::current_exception();
    }
    // Only a lost link asks whether Live runs at all; everything else passes unchanged.
    const std::function<QCoro::Task<bool>()> liveCheck = context->isAbletonRunning;
    if (isConnectionError(failure) && liveCheck) {
        // Awaited outside the condition: GCC miscompiles a co_await inside one.
        const bool running = co_await liveCheck();
        if (!running) throw ToolError::abletonNotRunning();
    }
    std::rethrow_exception(failure);
}

QCoro::Task<std::string> ToolRegistry::start(const ToolHandler& handler, Json args,
                                             std::shared_ptr<const ToolContext> callContext) {
    m_callContext->next = std::move(callContext);
    // Taken by a handler made by handler(); any other leaves it.
    const auto clear = qScopeGuard([this] { m_callContext->next.reset(); });
    return handler(std::move(args));
}

ToolRegistry& ToolRegistry::require(const QPointer<ToolRegistry>& registry) {
    if (!registry) throw ToolError::unknownTool("registry deallocated");
    return *registry;
}

// ----- definition export -----

bool ToolRegistry::isOffered(const ToolDef& tool) const {
    if (!activeCategories.count(tool.category)) return false;
    return pinnedDAW != DAW::logic || toolAllowedUnderLogicPin(tool);
}

std::vector<ToolDef> ToolRegistry::toolDefs() const {
    std::vector<ToolDef> out;
    for (const auto& [name, tool] : m_tools) {  // the map keeps names in byte order
        if (isOffered(tool)) out.push_back(tool);
    }
    return out;
}

std::vector<ToolDef> ToolRegistry::allToolDefs() const {
    std::vector<ToolDef> out;
    out.reserve(m_tools.size());
    for (const auto& [name, tool] : m_tools) out.push_back(tool);
    return out;
}

std::vector<ToolDefinition> ToolRegistry::anthropicToolDefinitions() const {
    std::set<std::string> excluded;
    if (pinnedDAW) excluded.insert("daw");
    std::vector<ToolDefinition> out;
    for (const auto& [name, tool] : m_tools) {
        if (isOffered(tool)) out.push_back(tool.toToolDefinition(false, excluded));
    }
    return out;
}

Json ToolRegistry::mcpToolDefinitions() const {
    Json out = Json::array();
    for (const auto& [name, tool] : m_tools) {
        if (isOffered(tool)) out.push_back(tool.toToolDefinition(false).asMCPTool());
    }
    return out;
}

}  // namespace melko
