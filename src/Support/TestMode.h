#pragma once
// Whether this process is a test run: the test main says so before any test.
// What must never leave a test (usage events) checks it.

namespace melko {

void setRunningUnderTests(bool value);
bool isRunningUnderTests();

}  // namespace melko
