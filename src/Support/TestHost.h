#pragma once
// Whether the process is a test executable. The shared test main sets it before
// any test runs; code that must never act on the real machine under tests (ejecting
// disks, sending usage events) asks it.

namespace melko {

bool isTestHost();
void setTestHost(bool testHost);

// Set by the tests for the programs they start: the process listing then keeps to the
// processes started with the same runtime folder, so parallel tests never see (or
// quit) each other's copies.
inline constexpr const char* testOwnProcessesOnlyVariable = "MELKO_TEST_OWN_PROCESSES_ONLY";

}  // namespace melko
