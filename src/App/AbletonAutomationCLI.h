#pragma once
// The Ableton setup automation without screens ("--test-enable-vst3",
// "--test-enable-all"): runs once, prints the outcome, gives the exit status.

#include <memory>

#include <QCoroTask>

#include "App/RunMode.h"

namespace melko {

class AbletonAutomationInstalling;

namespace AbletonAutomationCLI {

// Runs the steps of `mode` against `core` (a new installer core when none).
QCoro::Task<int> run(AutomationMode mode, std::shared_ptr<AbletonAutomationInstalling> core = nullptr);

}  // namespace AbletonAutomationCLI

}  // namespace melko
