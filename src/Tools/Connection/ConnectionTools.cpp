// The connection tools: check_connection (a short JSON status of the link to the
// remote script) and diagnose_connection (the step-by-step setup check).
//
// The bodies copy what they need from the context before their first wait.

#include <unistd.h>

#include "Analyzer/SpectrumBuffer.h"
#include "Analyzer/TimeSeriesStore.h"
#include "Networking/LoopbackService.h"
#include "Platform/AbletonTransport.h"
#include "Support/Clock.h"
#include "Support/ErrorText.h"
#include "Support/NumberText.h"
#include "Tools/Connection/ConnectionTools.h"
#include "Tools/ToolFamilies.h"
#include "Tools/ToolRegistry.h"

namespace melko {

namespace {

// Reports how well Melko can reach Ableton Live, combining the transport's state, its circuit
// breaker, a probe of local ports and a check that Live is running. The tool functions copy
// pointers, flags and callbacks out of the context and pass them by value to coroutines, which
// then wait on the transport and turn a failed health check into text. The short check answers in
// JSON, the full one builds a numbered report and closes it with a single piece of advice. Small
// helpers hold the wording and the out-of-date fields, and the ConnectionTools methods at the end
// reuse them, so other callers get the same sentences.
Json breakerObject(const CircuitStatus& status) {
    return {{"state", circuitStateRawValue(status.state)},
            {"failure_count", status.failureCount},
            {"failure_threshold", status.failureThreshold},
            {"seconds_until_retry", status.secondsUntilRetry}};
}

// The client must not be null, since it is dereferenced at once. A client without a breaker gives
// a default CircuitStatus, so callers need no separate case for it.
CircuitStatus breakerStatus(const std::shared_ptr<AbletonTransport>& client) {
    const std::shared_ptr<CircuitBreaker> breaker = client->breaker();
    return breaker ? breaker->status() : CircuitStatus{};
}

// The order of the tests decides the advice, because several conditions can hold together. With
// Live stopped and the breaker open, the user is told to start Live, since reloading the script
// would not help before that. The force=true advice is reached only when Live runs, no
// reconnection is under way and the breaker is open.
std::string guidanceSentence(bool liveRunning, bool isReconnecting, CircuitState state) {
    if (!liveRunning) return "Ableton Live is not running. Please start Ableton Live first.";
    if (isReconnecting) return "Auto-reconnection in progress. Retry your command in a few seconds.";
    if (state == CircuitState::open)
        return "Auto-reconnection failed. Call enable_melko_remote_script with force=true to reload the Remote Script.";
    return "Connection failed. Retrying automatically -- retry your command shortly.";
}

// The check is taken by value so that it lives in the coroutine's own frame while its task is
// awaited.
QCoro::Task<bool> askLiveRunning(std::function<QCoro::Task<bool>()> check) {
    // An empty std::function would throw when called. Without a check Live counts as running, so
    // the advice moves on to the connection itself.
    if (!check) co_return true;
    co_return co_await check();
}

std::string whole(double seconds) {
    return fixed(seconds, 0);
}

// Both flags start as false, meaning current, so a default StaleFlags produces no note.
struct StaleFlags {
    bool remoteScriptOutdated = false;
    bool vst3Outdated = false;
};

// Builds one sentence for one or two outdated parts. With both flags set it reads "Ableton Remote
// Script and Melko VST3 plugin are older"; with only the second it reads "Melko VST3 plugin is
// older".
std::optional<std::string> staleNote(StaleFlags flags) {
    std::vector<std::string> names;
    if (flags.remoteScriptOutdated) names.emplace_back("Ableton Remote Script");
    if (flags.vst3Outdated) names.emplace_back("Melko VST3 plugin");
    // Returning here also guarantees that names[0] below exists.
    if (names.empty()) return std::nullopt;
    std::string joined = names[0];
    if (names.size() == 2) joined += " and " + names[1];
    return "The user's installed " + joined + " " + (names.size() == 1 ? "is" : "are") +
           " older than this Melko build. Tell them to open the Setup tab and click Update, then restart Ableton. "
           "Unexplained tool failures, missing commands, or wrong results are most likely caused by this \u2014 do "
           "not keep debugging until they have updated.";
}

// The two flags are written in every case, while "note" appears only when one of them is true, so
// a reader can take its absence to mean that both parts are current.
void addStaleFields(Json& result, StaleFlags flags) {
    result["remote_script_outdated"] = flags.remoteScriptOutdated;
    result["vst3_outdated"] = flags.vst3Outdated;
    if (auto note = staleNote(flags)) result["note"] = *note;
}

// What to do when another user's program listens where the remote script should.
std::string heldPortGuidance(const std::string& held) {
    return "Live's port " + held +
           ", so Melko does not speak to it (it would read every command). Ask that user to quit it, then restart "
           "Ableton Live.";
}

std::string describe(const std::exception_ptr& error) {
    return errorText(error, "unknown error");
}

// Asks the remote script for its health and answers with one of two JSON shapes, told apart by
// "connected". A failed health check is an ordinary answer here and does not leave as an
// exception.
QCoro::Task<std::string> checkConnectionWith(std::shared_ptr<AbletonTransport> client, StaleFlags flags,
                                             std::function<QCoro::Task<bool>()> liveCheck) {
    // Taken before the health check, so both answers show the breaker as it stood before this call
    // could affect it.
    const CircuitStatus status = breakerStatus(client);
    Json result;
    // C++ does not allow co_await inside a catch handler. The handler therefore only stores the
    // exception, and the Live check is awaited after it has ended.
    std::exception_ptr failure;
    try {
        const HealthStatus health = co_await client->healthCheck();
        result = {{"connected", true},
                  {"port", health.port},
                  {"protocol_version", health.protocolVersion},
                  {"uptime_seconds", health.uptimeSeconds},
                  {"server_thread_alive", health.serverThreadAlive},
                  {"client_count", health.clientCount},
                  {"healthy", health.healthy},
                  {"circuit_breaker", breakerObject(status)}};
        // The key is left out when the script reported no version, instead of being written as
        // null.
        if (health.version) result["version"] = *health.version;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const bool connected = client->isConnected();
        // Read before the Live check is awaited, so the guidance describes the moment just after
        // the failure and not a later state.
        const bool reconnecting = client->isReconnecting();
        (void)connected;  // the guidance does not depend on it
        const bool liveRunning = co_await askLiveRunning(liveCheck);
        // The assignment replaces the whole object, so nothing from the try block can remain
        // beside the error.
        result = {{"connected", false},
                  {"error", describe(failure)},
                  {"circuit_breaker", breakerObject(status)},
                  {"guidance", guidanceSentence(liveRunning, reconnecting, status.state)}};
        // A port held by another user's program outweighs the general guidance, because starting
        // Live or retrying would not free it.
        if (const auto held = client->portHeldByAnotherUser()) result["guidance"] = heldPortGuidance(*held);
    }
    // Must come after both branches: each assigns a whole new object and would wipe out fields
    // added earlier.
    addStaleFields(result, flags);
    co_return ToolRegistry::toJSON(result);
}

// Everything the diagnosis reads, held by value. The shared pointers keep the client and the
// analyzer stores alive while the report waits, whatever becomes of the context.
struct DiagnosisInputs {
    std::shared_ptr<AbletonTransport> client;
    StaleFlags flags;
    std::function<QCoro::Task<bool>()> liveCheck;
    std::vector<int> ports;
    std::shared_ptr<SpectrumBuffer> spectrumBuffer;
    std::shared_ptr<TimeSeriesStore> timeSeriesStore;
};

// Appends to one report step by step and goes on after a failed step, so the user sees the whole
// picture. The snapshots taken on the way (Live running, breaker status, port found, connected,
// reconnecting) are used again to pick the closing advice.
QCoro::Task<std::string> diagnoseWith(DiagnosisInputs in, bool wait) {
    std::string report = "=== Melko Setup Check ===\n\n";
    const bool liveRunning = co_await askLiveRunning(in.liveCheck);
    report += liveRunning ? "1. Ableton Live: Running [OK]\n" : "1. Ableton Live: Not running [FAIL]\n";

    // One snapshot serves both step 2 and the advice at the end, so the two cannot disagree about
    // the breaker.
    const CircuitStatus status = breakerStatus(in.client);
    switch (status.state) {
    case CircuitState::open:
        report += "2. Connection: Lost -- waiting " + whole(status.secondsUntilRetry) + "s before retrying [FAIL]\n";
        break;
    case CircuitState::closed: report += "2. Connection: OK\n"; break;
    case CircuitState::halfOpen: report += "2. Connection: Testing connection...\n"; break;
    }

    // The first open port in list order wins, and the holder recorded belongs to that port alone.
    // If the second and third ports are open, only the second is reported.
    std::optional<int> foundPort;
    std::optional<unsigned> holder;  // of the port found, when another user's
    for (int port : in.ports) {
        const ConnectionTools::PortProbe probe = co_await ConnectionTools::probePort(port);
        if (!probe.open || foundPort) continue;
        foundPort = port;
        holder = probe.otherUser;
    }
    // An open port alone does not mean that the remote script is there. When the probe names
    // another user as its owner, the step is marked as failed instead of "Responding".
    if (foundPort && holder)
        report += "3. Melko Remote Script: Port " + std::to_string(*foundPort) +
                  " is held by a program of another user (uid " + std::to_string(*holder) + ") [FAIL]\n";
    else
        report += foundPort ? "3. Melko Remote Script: Responding on port " + std::to_string(*foundPort) + " [OK]\n"
                            : std::string("3. Melko Remote Script: Not detected [FAIL]\n");

    // Both states are read after the probes have been awaited, so step 4 uses values newer than
    // the breaker status of step 2.
    const bool connected = in.client->isConnected();
    const bool reconnecting = in.client->isReconnecting();
    if (connected) {
        // The health check can fail although the client says it is connected. The failure becomes
        // a line of the report, so steps 5 and 6 are still written.
        try {
            const HealthStatus health = co_await in.client->healthCheck();
            report += "4. Communication: Working (uptime " + whole(health.uptimeSeconds) + "s) [OK]\n";
        } catch (...) {
            report += "4. Communication: Connected but health check failed -- " + errorText(std::current_exception()) +
                      " [FAIL]\n";
        }
    } else if (reconnecting) {
        const ReconnectProgress progress = in.client->reconnectProgress();
        report += "4. Communication: Reconnecting (attempt " + std::to_string(progress.attempt) + "/" +
                  std::to_string(progress.maxAttempts);
        // The time is named only when it is positive. With attempt 2 of 5 and 4 seconds left the
        // line reads "Reconnecting (attempt 2/5, next try in 4s)"; at zero the last part is
        // dropped.
        if (progress.nextRetryIn > 0) report += ", next try in " + whole(progress.nextRetryIn) + "s";
        report += ") [FAIL]\n";
        if (wait) {
            report += "   Waiting for reconnection...\n";
            // Stays empty if either the wait or the health check after it throws, so success is
            // reported only once the script has answered again.
            std::optional<double> uptime;
            try {
                // The 10 belongs to the "Wait up to 10s" in the tool's parameter text; change both
                // together.
                co_await in.client->waitForReconnect(10);
                uptime = (co_await in.client->healthCheck()).uptimeSeconds;
            } catch (...) {
            }
            report += uptime ? "   Reconnected successfully (uptime " + whole(*uptime) + "s) [OK]\n"
                             : std::string("   Still disconnected after waiting.\n");
        }
    } else {
        report += "4. Communication: Disconnected [FAIL]\n";
    }

    if (!in.spectrumBuffer) {
        report += "5. Audio Analyzer: Not initialized [FAIL]\n";
    } else if (in.spectrumBuffer->hasData()) {
        // The store is optional even when the spectrum buffer has data. A missing store counts as
        // zero tracks instead of being dereferenced.
        const std::size_t tracks = in.timeSeriesStore ? in.timeSeriesStore->listTracks(DAW::ableton).size() : 0;
        report += "5. Audio Analyzer: Running in-process, " + std::to_string(tracks) + " track(s) streaming [OK]\n";
    } else {
        report += "5. Audio Analyzer: Running but no data yet \u2014 load Melko plugins (setup_melko) [WARN]\n";
    }

    // Step 6 exists only when a part is outdated; a report that ends at step 5 means that both are
    // current.
    if (auto note = staleNote(in.flags)) report += "6. Installed Components: Out of date [WARN]\n   " + *note + "\n";

    report += "\n";
    // Only the first matching case gives advice, from the most basic cause to the least. A port
    // held by another user comes first, then Live not running, then an open breaker. The last
    // branch is reached when Live runs but no port answered.
    if (foundPort && holder) {
        report += "What to do:\n  " +
                  heldPortGuidance("127.0.0.1:" + std::to_string(*foundPort) +
                                   " is held by a program of another user (uid " + std::to_string(*holder) + ")") +
                  "\n";
    } else if (!liveRunning) {
        report += "What to do:\n"
                  "  1. Open Ableton Live\n"
                  "  2. Wait for it to fully load\n"
                  "  3. Go to Preferences > Link, Tempo & MIDI and set Melko as a Control Surface\n"
                  "  4. Retry your command\n";
    } else if (status.state == CircuitState::open) {
        report += "What to do:\n"
                  "  Multiple connection attempts have failed. Try these steps:\n"
                  "  1. Check that Ableton Live is responsive (not frozen)\n"
                  "  2. Open Preferences > Link, Tempo & MIDI and verify Melko is listed as a Control Surface\n"
                  "  3. If Melko is missing, call enable_melko_remote_script with force=true\n"
                  "  4. If Ableton is frozen, force-quit and reopen it\n";
    } else if (reconnecting) {
        report += "What to do:\n"
                  "  Melko is trying to reconnect automatically. Wait a few seconds, then retry your command.\n";
    } else if (connected) {
        report += "Everything looks good -- Melko is connected to Ableton.\n";
    } else if (foundPort) {
        report += "What to do:\n"
                  "  Melko detected a port but couldn't connect. Retrying automatically -- try your command again in "
                  "a few seconds.\n";
    } else {
        report += "What to do:\n"
                  "  Ableton is running but the Melko Remote Script isn't loaded.\n"
                  "  1. Go to Preferences > Link, Tempo & MIDI\n"
                  "  2. Set a Control Surface to 'Melko'\n"
                  "  3. Or call enable_melko_remote_script with force=true\n";
    }
    co_return report;
}

// Narrows the context to the two flags, so the coroutines need not hold the context itself.
StaleFlags staleFlags(const ToolContext& context) {
    return {context.remoteScriptOutdated, context.vst3Outdated};
}

// Not coroutines: everything the check needs is copied into its own call.
QCoro::Task<std::string> checkConnectionTool(std::shared_ptr<const ToolContext> context, Json) {
    return checkConnectionWith(context->client, staleFlags(*context), context->isAbletonRunning);
}

// The wait is opt-in: when "wait" is left out it counts as false, and the report only notes that a
// reconnection is under way.
QCoro::Task<std::string> diagnoseConnectionTool(std::shared_ptr<const ToolContext> context, Json args) {
    const bool wait = ToolRegistry::optionalBool(args, "wait").value_or(false);
    return diagnoseWith({context->client, staleFlags(*context), context->isAbletonRunning, context->diagnosisPorts,
                         context->analyzer.spectrumBuffer, context->analyzer.timeSeriesStore},
                        wait);
}

// Takes the callback by value because connectionGuidance receives its context by reference. The
// reference then need not stay valid while the Live check is awaited.
QCoro::Task<std::string> guidanceWith(std::function<QCoro::Task<bool>()> liveCheck, bool isReconnecting,
                                      CircuitState cbState) {
    const bool liveRunning = co_await askLiveRunning(liveCheck);
    co_return guidanceSentence(liveRunning, isReconnecting, cbState);
}

}  // namespace

// Registers both tools in the "core" family. The name and parameter texts are what a caller sees,
// so "wait" here must match the key that diagnoseConnectionTool reads.
void registerConnectionTools(ToolRegistry& registry, const ToolContext&) {
    registry.registerTool({"check_connection",
                           "Check Ableton connection status and uptime.",
                           "core",
                           {},
                           registry.handler(checkConnectionTool)});
    registry.registerTool({"diagnose_connection",
                           "Full diagnostic: Ableton, script, ports.",
                           "core",
                           {{"wait", "boolean", "Wait up to 10s for reconnection", false, std::nullopt}},
                           registry.handler(diagnoseConnectionTool)});
}

// The unnamed bool is the header's isConnected; the sentence does not depend on it. The callback
// is copied out of the context during this call.
QCoro::Task<std::string> ConnectionTools::connectionGuidance(const ToolContext& context, bool, bool isReconnecting,
                                                             CircuitState cbState) {
    return guidanceWith(context.isAbletonRunning, isReconnecting, cbState);
}

std::optional<std::string> ConnectionTools::staleComponentNote(const ToolContext& context) {
    return staleNote(staleFlags(context));
}

void ConnectionTools::addStaleComponentFields(const ToolContext& context, Json& result) {
    addStaleFields(result, staleFlags(context));
}

// Keeps only whether the port is open. A port held by another user's program also gives true here,
// so a caller that cares about the owner needs probePort.
QCoro::Task<bool> ConnectionTools::scanPort(int port) {
    const PortProbe probe = co_await probePort(port);
    co_return probe.open;
}

// Probes the loopback address only. The result starts as closed with no owner, and otherUser is
// set only when the lookup found one.
QCoro::Task<ConnectionTools::PortProbe> ConnectionTools::probePort(int port, LoopbackPeerLookup lookup) {
    PortProbe probe;
    // The range is checked before the cast to 16 bits, which would otherwise wrap: 70000 would
    // turn into port 4464 and a different port would be probed. An impossible number is reported
    // as closed.
    if (port < 1 || port > 65535) co_return probe;
    const LoopbackPortProbe found =
        co_await probeLoopbackPort(QHostAddress(QHostAddress::LocalHost), static_cast<quint16>(port), lookup);
    probe.open = found.open;
    if (found.otherUser) probe.otherUser = static_cast<unsigned>(*found.otherUser);
    co_return probe;
}

}  // namespace melko
