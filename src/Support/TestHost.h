#pragma once
// Whether the process is a test executable. The shared test main sets it before
// any test runs; code that must never act on the real machine under tests (ejecting
// disks, sending usage events) asks it.

#include <string_view>

namespace melko {

bool isTestHost();
void setTestHost(bool testHost);

// Set by the tests for the programs they start: the process listing then keeps to the
// processes started with the same runtime folder, so parallel tests never see (or
// quit) each other's copies.
inline constexpr const char* testOwnProcessesOnlyVariable = "MELKO_TEST_OWN_PROCESSES_ONLY";

// Whether a switch's text turns it on: "1", "true", "yes" or "on", in any case,
// with space around it allowed. Anything else ("0", "false", empty, a typo) is off,
// so that a switch left half-set never changes what an ordinary run does.
bool switchReadsOn(std::string_view value);

// The test host, or MELKO_TEST_OWN_PROCESSES_ONLY set to a value that reads as on.
bool testOwnProcessesOnly();

}  // namespace melko
