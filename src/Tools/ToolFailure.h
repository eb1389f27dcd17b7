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
    const std::string& message() const { return m_message; }

private:
    std::string m_message;
};

}  // namespace melko
