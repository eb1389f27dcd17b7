#pragma once
// The errors the standalone Claude client raises itself; what() is the text the
// user reads. An HTTP status keeps the whole body; only the text shortens it.

#include <exception>
#include <string>
#include <string_view>

namespace melko {

class ClaudeClientError : public std::exception {
public:
    enum class Kind { httpStatus, decodeFailed, missingAPIKey };

    // `body` is the reply's body as UTF-8 text, or "<non-utf8>".
    static ClaudeClientError httpStatus(int statusCode, std::string body);
    static ClaudeClientError decodeFailed(std::string text);
    static ClaudeClientError missingAPIKey();

    Kind kind() const { return m_kind; }
    int statusCode() const { return m_statusCode; }  // httpStatus only, else 0
    const std::string& body() const { return m_text; }
    const std::string& text() const { return m_text; }

    // "HTTP <code>: <first 500 characters of the body>", "decode failed: <text>",
    // "ANTHROPIC_API_KEY not set".
    const std::string& description() const { return m_description; }
    const std::string& errorDescription() const { return m_description; }
    const char* what() const noexcept override { return m_description.c_str(); }

    static constexpr std::size_t describedBodyCharacters = 500;

    // A reply body as the error keeps it: its UTF-8 text, or "<non-utf8>". A body
    // `cut` at a size limit first loses a character the cut split.
    static std::string bodyText(std::string_view bytes, bool cut);

private:
    ClaudeClientError(Kind kind, int statusCode, std::string text);
    Kind m_kind;
    int m_statusCode;
    std::string m_text;
    std::string m_description;
};

}  // namespace melko
