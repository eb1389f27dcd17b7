#pragma once
// The error every tool throws for an unknown tool name and for bad or missing
// arguments; what() is the text the model or the MCP client reads.

#include <stdexcept>
#include <string>
#include <vector>

#include "Support/ErrorText.h"

namespace melko {

// "a", "a and b", "a, b and c": names as a refusal lists them.
std::string listedNames(const std::vector<std::string>& names);

class ToolError : public TextError {
public:
    enum class Kind { unknownTool, missingParameter, invalidParameter, saveFailed, abletonNotRunning };

    static ToolError unknownTool(const std::string& name);
    static ToolError missingParameter(const std::string& parameter);
    // Every required parameter a call left out, in the schema's order: "Missing
    // required parameters: a, b and c" (one alone reads as missingParameter's).
    static ToolError missingParameters(const std::vector<std::string>& parameters);
    static ToolError invalidParameter(const std::string& parameter, const std::string& message);
    static ToolError saveFailed(const std::string& reason);
    static ToolError abletonNotRunning();

    Kind kind() const { return m_kind; }
    // The tool name, parameter name (the first, for several) or reason the error
    // carries (empty for abletonNotRunning).
    const std::string& subject() const { return m_subject; }

private:
    ToolError(Kind kind, std::string subject, const std::string& description);

    Kind m_kind;
    std::string m_subject;
};

}  // namespace melko
