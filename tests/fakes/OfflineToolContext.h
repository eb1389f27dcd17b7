#pragma once
// A tool context that reaches nothing outside the process: the connection
// diagnosis probes no port, no AppleScript, setwright or file opener runs, the
// Accessibility gate stays shut, Live counts as not running, and the track roles
// are kept in the file the caller names. For fuzz targets and benchmarks whose
// registry must answer every call without waiting on the world.

#include <memory>
#include <optional>
#include <utility>

#include <QString>
#include <QCoroTask>

#include "Platform/AbletonTransport.h"
#include "Platform/AccessibilityPermission.h"
#include "Platform/FileOpener.h"
#include "Platform/ScriptRunner.h"
#include "Tools/ToolContext.h"

namespace melko::test {

inline QCoro::Task<bool> liveNotRunning() {
    co_return false;
}

inline ToolContext offlineToolContext(std::shared_ptr<AbletonTransport> client, QString trackRolesPath) {
    ToolContext context;
    context.client = std::move(client);
    context.version = "v0-offline";
    context.analyzer = AnalyzerStores::make();
    context.diagnosisPorts = {};
    context.scriptRunner = std::make_shared<UnavailableScriptRunner>();
    context.isAbletonRunning = [] { return liveNotRunning(); };
    context.accessibility = std::make_shared<ScriptedAccessibilityPermission>(false);
    context.fileOpener = std::make_shared<ScriptedFileOpener>("nothing is opened here");
    context.locateSetwright = [] { return std::optional<QString>(); };
    context.trackRolesStoragePath = std::move(trackRolesPath);
    return context;
}

}  // namespace melko::test
