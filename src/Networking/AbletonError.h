#pragma once
// A failure that the remote script itself reports in its reply ("status": "error").

#include <optional>
#include <stdexcept>
#include <string>

#include "Support/ErrorText.h"

namespace melko {

class AbletonError : public TextError {
public:
    AbletonError(std::string code, std::string message, std::optional<std::string> guidance = std::nullopt,
                 bool recoverable = false);

    const std::string& code() const { return m_code; }
    const std::string& message() const { return m_message; }
    const std::optional<std::string>& guidance() const { return m_guidance; }
    bool recoverable() const { return m_recoverable; }

    // "[code] message", plus ". Guidance: guidance" when the guidance is not empty.
    static std::string describe(const std::string& code, const std::string& message,
                                const std::optional<std::string>& guidance);

private:
    std::string m_code;
    std::string m_message;
    std::optional<std::string> m_guidance;
    bool m_recoverable;
};

}  // namespace melko
