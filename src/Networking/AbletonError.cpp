/*
 * Composes the exception's text from its parts and keeps those parts for separate access.
 */
#include "Networking/AbletonError.h"

namespace melko {

// The base class is initialised before the members, so describe() reads the arguments before the
// moves below empty them.
AbletonError::AbletonError(std::string code, std::string message, std::optional<std::string> guidance, bool recoverable)
    : TextError(describe(code, message, guidance)),
      m_code(std::move(code)),
      m_message(std::move(message)),
      m_guidance(std::move(guidance)),
      m_recoverable(recoverable) {}

std::string AbletonError::describe(const std::string& code, const std::string& message,
                                   const std::optional<std::string>& guidance) {
    std::string text = "[" + code + "] " + message;
    if (guidance && !guidance->empty()) text += ". Guidance: " + *guidance;
    return text;
}

}  // namespace melko
