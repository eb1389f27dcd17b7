#include "Support/TestHost.h"

#include <atomic>

namespace melko {

namespace {
std::atomic<bool> testHostFlag{false};
}

bool isTestHost() {
    return testHostFlag.load();
}

void setTestHost(bool testHost) {
    testHostFlag.store(testHost);
}

}  // namespace melko
