/*
 * Holds a parsed result as plain values: a summary, an optional analysis id and beat range, and a
 * list of issues, each with its band, frequency range and tracks. The static parse functions
 * return optionals, so a caller must be ready to get no model. Labels, the track summary and the
 * EQ status come from const methods of Issue and are not stored beside the fields. Equality
 * compares member by member, doubles exactly.
 */
#pragma once
// The chart model of the chat's mix-issue card, parsed from the text of a
// get_mix_issues result. Pure values.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Support/Json.h"

namespace melko {

struct MixIssueVisualization {
    struct FrequencyRange {
        double lowHz = 0;
        double highHz = 0;

        static std::optional<FrequencyRange> parse(const Json& object);
        static std::string formatRange(double lowHz, double highHz);
        bool operator==(const FrequencyRange&) const = default;
    };

    struct Track {
        std::string name;
        bool hasEQ8 = false;
        // The name doubles as the identity, so two tracks of the same name share one id.
        const std::string& id() const { return name; }
        bool operator==(const Track&) const = default;
    };

    enum class EQStatus { addressed, partial, boosting, needsCut, none };

    struct Issue {
        std::string band;
        FrequencyRange frequencyRange;
        std::vector<Track> tracks;
        double overlapRatio = 0;
        // Holds until something else is assigned, so an issue without a stated severity still
        // carries a text.
        std::string severity = "unknown";
        std::optional<std::string> suggestion;
        std::optional<std::string> groupEQVerdict;

        std::string id() const;
        std::string bandLabel() const;
        std::string trackSummary() const;
        EQStatus eqStatus() const;

        static std::optional<Issue> parse(const Json& object);
        bool operator==(const Issue&) const = default;
    };

    std::optional<std::string> analysisID;
    std::string summary;
    // Start and end are separate optionals: test each one before use, as either can be missing
    // without the other.
    std::optional<double> beatStart;
    std::optional<double> beatEnd;
    std::vector<Issue> issues;

    static std::optional<MixIssueVisualization> parse(const std::optional<std::string>& toolName,
                                                      std::string_view content);
    // The leading balanced {...} of a text (strings and escapes respected).
    static std::optional<std::string> jsonObjectPrefix(std::string_view text);
    // The chat shows this tool's result whole: only "get_mix_issues".
    static bool shouldPreserveFullToolContent(const std::optional<std::string>& toolName) {
        // A missing tool name gives false, and the comparison is exact, case included.
        return toolName && *toolName == "get_mix_issues";
    }

    bool operator==(const MixIssueVisualization&) const = default;
};

}  // namespace melko
