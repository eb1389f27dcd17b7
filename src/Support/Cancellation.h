#pragma once
// Cancellation for coroutines that cannot be cancelled from outside: work tests
// the token between its steps, and waits register to be woken early.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

namespace melko {

class CancellationToken {
public:
    // A fresh token, not cancelled. Copies share one state.
    CancellationToken();

    void cancel();
    bool isCancelled() const;

    // Runs `callback` once on cancellation (at once when already cancelled), on the
    // thread that cancels. Dropping the registration unregisters it.
    class Registration {
    public:
        Registration() = default;
        Registration(Registration&&) noexcept;
        Registration& operator=(Registration&&) noexcept;
        ~Registration();
        void reset();

    private:
        friend class CancellationToken;
        std::weak_ptr<void> m_state;
        std::uint64_t m_id = 0;
        void (*m_remove)(const std::shared_ptr<void>&, std::uint64_t) = nullptr;
    };
    [[nodiscard]] Registration onCancel(std::function<void()> callback) const;

    // A token that is never cancelled.
    static CancellationToken none();

    struct State;

private:
    std::shared_ptr<State> m_state;
};

// Thrown by work that stops because its token was cancelled.
class CancelledError : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled"; }
};

}  // namespace melko
