#pragma once
// A tool outcome that is a failure the caller must see as one (an error result
// over MCP) while its text stays the JSON object the model reads:
// what() is {"error": <message>} as tool JSON text.

#include <stdexcept>
#include <string>

namespace melko {

class ToolFailure : public std::runtime_error {
public:
    explicit ToolFailure(const std::string& message);
    // The same failure laid out as the fixed error texts of some tools:
    // {"error": "<message>"}, one space after the colon and none elsewhere.
    static ToolFailure spaced(const std::string& message);
    const std::string& message() const { return m_message; }

private:
    ToolFailure(const std::string& message, const std::string& text);

    std::string m_message;
};

}  // namespace melko
