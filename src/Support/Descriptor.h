#pragma once
// An owned file descriptor, closed when it goes, a bounded wait on one, and the
// process's limit on open descriptors.

#include <chrono>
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

// Raises the soft limit on open descriptors to the hard one (at most
// descriptorLimitCeiling): the desktop's usual soft limit of 1024 is soon reached
// by a program that serves sockets. Returns the soft limit now in force.
constexpr long long descriptorLimitCeiling = 65536;
long long raiseDescriptorLimit();

}  // namespace melko
