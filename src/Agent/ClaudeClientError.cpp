/*
 * Builds the client's errors: each static factory ends in the one private constructor, which
 * composes the description up front, so what() can return a pointer into the object and need not
 * throw. bodyText turns raw reply bytes into text that such an error can hold.
 */
#include "Agent/ClaudeClientError.h"

#include "Support/Graphemes.h"
#include "Support/Utf8.h"

namespace melko {

ClaudeClientError::ClaudeClientError(Kind kind, int statusCode, std::string text)
    : m_kind(kind), m_statusCode(statusCode), m_text(std::move(text)) {
    switch (kind) {
    case Kind::httpStatus:
        m_description = "HTTP " + std::to_string(statusCode) + ": " + graphemePrefix(m_text, describedBodyCharacters);
        break;
    case Kind::decodeFailed: m_description = "decode failed: " + m_text; break;
    case Kind::missingAPIKey: m_description = "ANTHROPIC_API_KEY not set"; break;
    }
}

std::string ClaudeClientError::bodyText(std::string_view bytes, bool cut) {
    if (cut && !isValidUtf8(bytes)) {
        std::size_t back = 0;
        // A UTF-8 lead byte has at most three continuation bytes, so the scan back stops there. A
        // body cut after E2 82 gives back = 1 and length 3 > 2, so both bytes go; a complete last
        // character stays.
        while (back < 3 && back < bytes.size() &&
               (static_cast<unsigned char>(bytes[bytes.size() - 1 - back]) & 0xC0) == 0x80)
            ++back;
        if (back < bytes.size()) {
            const auto lead = static_cast<unsigned char>(bytes[bytes.size() - 1 - back]);
            const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            if (length > back + 1) bytes.remove_suffix(back + 1);
        }
    }
    // Invalid bytes anywhere else still replace the whole body.
    return isValidUtf8(bytes) ? std::string(bytes) : std::string("<non-utf8>");
}

ClaudeClientError ClaudeClientError::httpStatus(int statusCode, std::string body) {
    return {Kind::httpStatus, statusCode, std::move(body)};
}

ClaudeClientError ClaudeClientError::decodeFailed(std::string text) {
    return {Kind::decodeFailed, 0, std::move(text)};
}

ClaudeClientError ClaudeClientError::missingAPIKey() {
    return {Kind::missingAPIKey, 0, {}};
}

}  // namespace melko
