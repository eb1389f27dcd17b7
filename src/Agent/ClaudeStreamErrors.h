#pragma once
// The two ways a response stream of the standalone loop breaks: it ended before
// the service signalled the end of the message, or it failed after answer text had
// already reached the caller (so the retried response repeats that text).

#include <exception>
#include <optional>
#include <string>

namespace melko {

class IncompleteClaudeStreamError : public std::exception {
public:
    IncompleteClaudeStreamError() = default;
    // The stream ended with the service's own "error" event: its message is the text.
    explicit IncompleteClaudeStreamError(std::string serviceMessage) : m_serviceMessage(std::move(serviceMessage)) {}

    const std::optional<std::string>& serviceMessage() const { return m_serviceMessage; }
    const char* what() const noexcept override {
        return m_serviceMessage ? m_serviceMessage->c_str()
                                : "The Melko AI stream ended before the response completed.";
    }

private:
    std::optional<std::string> m_serviceMessage;
};

class PartialClaudeStreamError : public std::exception {
public:
    explicit PartialClaudeStreamError(std::exception_ptr underlying) : m_underlying(std::move(underlying)) {
        try {
            if (m_underlying) std::rethrow_exception(m_underlying);
        } catch (const std::exception& e) {
            m_text = e.what();
        } catch (...) {
        }
    }
    const std::exception_ptr& underlying() const { return m_underlying; }
    // No text of its own: the underlying failure's.
    const char* what() const noexcept override { return m_text.c_str(); }

private:
    std::exception_ptr m_underlying;
    std::string m_text;
};

}  // namespace melko
