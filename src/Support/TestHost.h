#pragma once
// Whether the process is a test executable. The shared test main sets it before
// any test runs; code that must never act on the real machine under tests (ejecting
// disks, sending usage events) asks it.

namespace melko {

bool isTestHost();
void setTestHost(bool testHost);

}  // namespace melko
