/*
 * Keeps three counters in maps: successes and failures per call signature, and occurrences per
 * error pattern. A caller builds a key with signature or errorPattern, passes it to a record
 * method, and can give the returned count to the matching annotate method. A success resets the
 * failures of its signature but leaves the error-pattern counts alone.
 */
#include "Agent/RepeatedCallDetector.h"

#include <cmath>

#include <QList>
#include <QString>
#include <QTextBoundaryFinder>

#include "Support/Graphemes.h"
#include "Support/JsonStrict.h"

namespace melko {

namespace {

// operator[] creates a missing entry as 0, so the first call for a key returns 1.
int bump(std::map<std::string, int>& counts, const std::string& key) {
    return ++counts[key];
}

}  // namespace

int RepeatedCallDetector::record(const std::string& signature) {
    m_failureCounts[signature] = 0;
    return bump(m_counts, signature);
}

int RepeatedCallDetector::recordFailure(const std::string& signature) {
    return bump(m_failureCounts, signature);
}

int RepeatedCallDetector::recordErrorPattern(const std::string& pattern) {
    return bump(m_errorPatternCounts, pattern);
}

// Uses find so that asking about an unknown signature adds no entry.
int RepeatedCallDetector::failureCount(const std::string& signature) const {
    const auto it = m_failureCounts.find(signature);
    return it == m_failureCounts.end() ? 0 : it->second;
}

// With a threshold of 3, counts 1 and 2 return the result unchanged and 3 is the first to carry
// the note.
std::string RepeatedCallDetector::annotate(const std::string& result, int count) const {
    if (count < m_threshold) return result;
    return result + " [REPEATED " + std::to_string(count) +
           "x \u2014 this tool call is not achieving the desired effect. You MUST try a different approach: "
           "change the parameters, use a different tool, or ask the user for help.]";
}

std::string RepeatedCallDetector::annotateErrorPattern(const std::string& result, int count) const {
    if (count < m_errorPatternLimit) return result;
    return result + " [PATTERN \u2014 this tool has now failed " + std::to_string(count) +
           "x the same way with different parameters. The parameters are not the problem. Stop retrying it, "
           "explain the failure to the user, and either use a different tool or ask them for help.]";
}

std::string RepeatedCallDetector::signature(std::string_view toolName, const Json& params) {
    // Calls of one tool whose arguments cannot be written share a signature and are counted
    // together.
    return std::string(toolName) + "|" + jsonStrictWireText(params).value_or("");
}

// Lower-cases, then cuts, then masks numbers, so "Timeout after 1500 ms" and "timeout after 30 ms"
// both give "timeout after # ms". "3.14" becomes "#.#" because the dot ends the run.
std::string RepeatedCallDetector::errorPattern(std::string_view toolName, std::string_view error) {
    const QString lower = QString::fromStdString(graphemePrefix(
        QString::fromUtf8(error.data(), static_cast<qsizetype>(error.size())).toLower().toStdString(), 160));
    QString out;
    out.reserve(lower.size());
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, lower);
    qsizetype start = 0;
    bool previousNumeric = false;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        const QStringView character = QStringView(lower).mid(start, end - start);
        const bool numeric = !character.isEmpty() && QChar::isNumber(character.toUcs4().value(0));
        if (!numeric) out += character;
        else if (!previousNumeric) out += u'#';
        previousNumeric = numeric;
        start = end;
    }
    return std::string(toolName) + "|" + out.toStdString();
}

std::optional<std::string> RepeatedCallDetector::softErrorText(std::string_view result) {
    // This cheap substring test spares results without the key a full JSON parse.
    if (result.find("\"error\"") == std::string_view::npos) return std::nullopt;
    const auto parsed = parseJson(result);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const auto it = parsed->find("error");
    if (it == parsed->end() || !it->is_string()) return std::nullopt;
    auto text = it->get<std::string>();
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace melko
