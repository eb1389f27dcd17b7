#pragma once
// Counts, for one user message, repeated tool calls, failures per call and
// recurring error messages, and writes the notes the model reads in a result.
// It never refuses a call itself.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "Support/Json.h"

namespace melko {

class RepeatedCallDetector {
public:
    RepeatedCallDetector(int threshold, int failureLimit, int errorPatternLimit)
        : m_threshold(threshold), m_failureLimit(failureLimit), m_errorPatternLimit(errorPatternLimit) {}

    // A success: clears the signature's failures; returns its success count.
    int record(const std::string& signature);
    int recordFailure(const std::string& signature);
    int recordErrorPattern(const std::string& pattern);

    int failureCount(const std::string& signature) const;
    bool shouldBlock(const std::string& signature) const { return failureCount(signature) >= m_failureLimit; }

    std::string annotate(const std::string& result, int count) const;
    std::string annotateErrorPattern(const std::string& result, int count) const;

    // "<tool>|<arguments in the wire form>"; the arguments part is empty when they
    // cannot be written (non-finite numbers, invalid UTF-8).
    static std::string signature(std::string_view toolName, const Json& params);
    // "<tool>|<error lower-cased, first 160 characters, each run of numerals as #>".
    static std::string errorPattern(std::string_view toolName, std::string_view error);
    // The non-empty string "error" of a result that is a JSON object, else none.
    static std::optional<std::string> softErrorText(std::string_view result);

private:
    std::map<std::string, int> m_counts;
    std::map<std::string, int> m_failureCounts;
    std::map<std::string, int> m_errorPatternCounts;
    int m_threshold;
    int m_failureLimit;
    int m_errorPatternLimit;
};

}  // namespace melko
