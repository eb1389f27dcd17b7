#pragma once
// Whether Ableton Live runs for this user: a child process (pgrep, with an argument
// list and a time-out) looks for a process of this user's whose executable name is
// exactly Live's, so a command line that merely mentions "Ableton", or another
// user's program named Live, does not count.

#include <chrono>
#include <string>

#include <QCoroTask>

namespace melko {

struct LiveProcessCheck {
    // Live's executable is ".../Contents/MacOS/Live" in every edition.
    std::string executableName = "Live";
    std::chrono::milliseconds timeout = std::chrono::seconds(3);
};

// True when a process of that name runs. A check that cannot start answers false;
// one that times out answers true, so that an unknown answer never replaces a
// real connection error by "Live is not running".
QCoro::Task<bool> isLiveProcessRunning(LiveProcessCheck check = {});

}  // namespace melko
