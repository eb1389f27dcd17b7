#pragma once
// What the tool families need from outside the registry. The registry's owner (the
// "--mcp" mode, the root state) builds one and hands it to the registry; families
// read it when they register, and their handlers when they run (ToolRegistry::
// handler()). Fields marked "owner" may be changed by the owner afterwards, on the
// main thread: handlers see the new value on their next call.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QString>
#include <QCoroTask>

#include "Analyzer/AnalyzerStores.h"
#include "Platform/AccessibilityPermission.h"
#include "Platform/BrowserCache.h"
#include "Platform/FileOpener.h"
#include "Platform/ScriptRunner.h"
#include "Support/Cancellation.h"
#include "Tools/LiveProcessCheck.h"

namespace melko {

class AbletonTransport;
class AnalyzerProjectCacheScope;
class CalibrationStore;
class JobManager;

// Default playable instruments for a bare MIDI track, best first, at most `limit`;
// throws when the browser cannot be read.
using InstrumentCandidates = std::function<QCoro::Task<std::vector<BrowserCache::BrowserItem>>(
    std::shared_ptr<AbletonTransport> client, int limit)>;

struct ToolContext {
    // The Ableton Live transport, for the registry's life.
    std::shared_ptr<AbletonTransport> client;
    // The Logic Pro transport while Logic support is on, else none (owner).
    std::shared_ptr<AbletonTransport> logicClient;
    // Without a Logic transport: why it is not known whether Logic support is on
    // ("config.json could not be read: ..."), said by the tools; empty when it is off.
    std::string logicUnknown;
    // The build version get_version answers.
    std::string version;
    // The search service's key; the web-search family registers only for a non-empty one.
    std::optional<std::string> searchAPIKey;
    // Where the web-search family sends its searches (tests: a local peer).
    std::string searchEndpoint = "https://api.search.brave.com/res/v1/web/search";
    // The analyzer's stores, absent until the owner has them (owner).
    AnalyzerStores analyzer;
    // Whether the analyzer's input receives (the UDP port or a fan-out); none: the
    // stores' presence answers (owner).
    std::function<bool()> analyzerInputRunning;
    // Made anew by ToolRegistry::registerAll(); ended with the registry.
    std::shared_ptr<JobManager> jobManager;
    // Runs the control-surface tools' AppleScript.
    std::shared_ptr<ScriptRunner> scriptRunner = makePlatformScriptRunner();
    // Whether Live runs: asked after a connection error, and by the connection tools.
    std::function<QCoro::Task<bool>()> isAbletonRunning = [] { return isLiveProcessRunning(); };
    // The ports the connection diagnosis probes for the remote script.
    std::vector<int> diagnosisPorts = {9780, 9781, 9782};
    // Whether the installed remote script, or analyzer VST3, is older than the one
    // this build carries (owner).
    bool remoteScriptOutdated = false;
    bool vst3Outdated = false;
    // Where the track-role tools keep their file instead of their default place.
    std::optional<QString> trackRolesStoragePath;
    // Clears the analyzer's stores when another project opens: one per registry,
    // made by the registry when none is given.
    std::shared_ptr<AnalyzerProjectCacheScope> analyzerProjectCacheScope;
    // How the playable-track check finds an instrument; none asks the transport's
    // browser cache for its default candidates.
    InstrumentCandidates defaultInstrumentCandidates;
    // The Accessibility gate of the keystroke save fallback.
    std::shared_ptr<AccessibilityPermission> accessibility = makePlatformAccessibilityPermission();
    // Opens a written Live Set in Live (the file's default application).
    std::shared_ptr<FileOpener> fileOpener = makePlatformFileOpener();
    // Where setwright is; none: beside the executable, then among the resources.
    std::function<std::optional<QString>()> locateSetwright;
    // The device calibrations set_device_parameter converts with; none: the store
    // shipped beside the executable (CalibrationStore::shared()).
    std::shared_ptr<const CalibrationStore> calibrationStore;
    // The running call's cancellation (a chat's Stop), on the copy of the context
    // that ToolRegistry::execute() hands that call; ToolRegistry::controlClient()
    // passes it on to the Logic transport's commands.
    std::optional<CancellationToken> cancellation;
};

}  // namespace melko
