#pragma once
// An owned file descriptor, closed when it goes, a bounded wait on one, and the
// process's limit on open descriptors.

#include <chrono>
#include <string>
#include <utility>

namespace melko {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // Hands the descriptor over; this one then owns nothing.
    int release() { return std::exchange(m_fd, -1); }
    void reset(int fd = -1);

private:
    int m_fd = -1;
};

// Waits for `events` (as poll names them) on `fd` until `deadline`; false on
// time-out or error.
bool waitForDescriptor(int fd, short events, std::chrono::steady_clock::time_point deadline);

// Opens each of standard input, output and error that the process was started
// without on /dev/null (input: one that has ended). Called before anything opens a
// descriptor: the first one opened would take the closed number, and what is read
// from or written to the standard stream would go to it (an event loop's wake-up).
void openClosedStandardStreams();

// Raises the soft limit on open descriptors to the hard one (at most
// descriptorLimitCeiling): the desktop's usual soft limit of 1024 is soon reached
// by a program that serves sockets. Returns the soft limit now in force.
constexpr long long descriptorLimitCeiling = 65536;
long long raiseDescriptorLimit();

// Whether `count` more descriptors can be opened now (each is opened and closed
// again). Libraries that open what they need as they go may end the program when
// it runs out midway (GLib for a thread's wake-up; libjack crashes in a client's
// open): ask before calling them.
bool descriptorsToSpare(int count);
// Whether `error` (an errno) says no descriptor could be had: the process's limit
// or the system's.
bool isDescriptorLimit(int error);
// "too many open files (<n> of the <limit> descriptors this process may open are
// in use)", from what the process holds now.
std::string descriptorLimitText();

}  // namespace melko
