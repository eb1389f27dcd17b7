#pragma once
// Starting a thread that runs an event loop, at the descriptor limit. The loop's
// wake-up takes a descriptor in the new thread, and GLib ends the program (SIGTRAP)
// when there is none: one descriptor is kept aside for the next such thread while
// there is room, handed over as it starts, and taken back afterwards; when even
// then no descriptor can be had, the start is refused and says why.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QObject;
class QThread;

namespace melko::ThreadStart {

// Sets the descriptor aside now, if it is not already (a component about to need
// threads later, while there is room).
void keepRoom();
// Starts `thread` and returns once its event loop exists; none then, else why it
// did not start (the descriptor limit named, or no thread to be had). A thread that
// started but did not make its loop in time is told to quit and left to the
// caller's stop().
std::optional<std::string> start(QThread& thread);

// How long a stop waits: what a signal that ends the program left (at least 50 ms),
// when one came (see TerminationSignals), else a few seconds.
std::chrono::milliseconds stopBound();
// Ends `thread`'s event loop and waits at most `bound` for it to end; true when it
// did. A thread that did not is let go of, to end with the process (destroying a
// QThread that still runs ends the program), and the log says so.
bool stop(std::unique_ptr<QThread>& thread, std::chrono::milliseconds bound = stopBound());
// Runs `work` on the thread of `context` and waits at most `bound` for it; true
// when it ran. On a thread that does not get to it in time it runs later, or never.
bool runThere(QObject* context, std::function<void()> work, std::chrono::milliseconds bound = stopBound());

}  // namespace melko::ThreadStart
