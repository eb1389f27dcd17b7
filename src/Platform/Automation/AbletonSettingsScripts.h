#pragma once
// The scripts that drive Live's Settings through System Events, one function
// each: the worker's twelve (by request) and the three the installer core runs
// in its own process. A script answers a text or throws AppleScriptError with
// the message to show; answers beginning "Error: " are answers, not failures.

#include <stdexcept>
#include <string>

#include "Platform/Automation/AutomationAppleScriptRequest.h"
#include "Platform/Automation/SystemEvents.h"

namespace melko {

class AppleScriptError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace AbletonSettingsScripts {

// The answer of the request's script (empty when the script answers nothing).
// The request must have passed validate(). Errors of System Events pass unchanged.
std::string run(const AutomationAppleScriptRequest& request, SystemEvents& events);

// The group of a slot's open Control Surface menu: "Remote Script <n> Type".
std::string remoteScriptGroup(int slot);

// In-process: "not-needed", "not-running" or "dismissed:<n>".
std::string dismissAudioWarnings(SystemEvents& events);
// In-process one-shot VST3 enable; leaves Settings open.
std::string enableVST3OneShot(SystemEvents& events);
// In-process one-shot control-surface enable; closes Settings itself.
std::string enableMelkoOneShot(SystemEvents& events);

}  // namespace AbletonSettingsScripts

}  // namespace melko
