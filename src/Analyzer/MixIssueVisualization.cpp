/*
 * Turns the text of a tool result into a list of mix issues for display, and derives labels and an
 * EQ status from them. parse cuts the first JSON object out of the text, rejects results that are
 * errors or have the wrong shape, and lets Issue::parse and FrequencyRange::parse read each
 * element. An issue that lacks a band, a valid range or a named track is dropped, and a result
 * with no issue left is no result. The label and status methods work from the parsed fields alone.
 */
#include "Analyzer/MixIssueVisualization.h"

#include <cmath>
#include <cstdlib>

#include <QString>
#include <QStringList>

#include <fmt/format.h>

#include "Support/NumberText.h"

namespace melko {

namespace {

std::string trimmed(std::string_view s) {
    const auto isSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    std::size_t a = 0, b = s.size();
    while (a < b && isSpace(s[a])) ++a;
    while (b > a && isSpace(s[b - 1])) --b;
    return std::string(s.substr(a, b - a));
}

// A whole text that is a decimal number.
std::optional<double> decimalNumber(std::string_view text) {
    const std::string s(text);
    if (s.empty()) return std::nullopt;
    bool ok = false;
    const double v = QString::fromStdString(s).toDouble(&ok);  // locale-independent
    if (!ok || !std::isfinite(v)) return std::nullopt;
    for (char c : s)
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
            return std::nullopt;
    return v;
}

// Accepts a JSON number or a string holding one; a missing key, another type or unreadable text
// all give nullopt.
std::optional<double> numberReader(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (it->is_number()) return it->get<double>();
    if (it->is_string()) return decimalNumber(it->get<std::string>());
    return std::nullopt;
}

std::optional<std::string> stringValue(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::string lower(std::string s) {
    return QString::fromStdString(s).toLower().toStdString();
}

// Round half away from zero, as text; a bound with no whole-number form prints as is.
std::string wholeText(double v) {
    const double r = std::round(v);
    if (!std::isfinite(r) || std::fabs(r) >= 9.2e18) return fmt::format("{}", v);
    return std::to_string(static_cast<long long>(r));
}

// Drops the fraction instead of rounding, unlike wholeText: 199.9 becomes "199" here and "200"
// there. Issue::id is built on this form.
std::string truncText(double v) {
    const double t = std::trunc(v);
    if (!std::isfinite(t) || std::fabs(t) >= 9.2e18) return fmt::format("{}", v);
    return std::to_string(static_cast<long long>(t));
}

// Whole kilohertz lose their decimal, so 2000 Hz reads "2" and 2500 Hz reads "2.5".
std::string kiloText(double v) {
    std::string s = fixed(v / 1000.0, 1);
    for (std::size_t pos; (pos = s.find(".0")) != std::string::npos;) s.erase(pos, 2);
    return s;
}

}  // namespace

// Returns the text from the first brace to its matching one, so words before and after the object
// do no harm. Braces inside strings are not counted: {"a":"}"} followed by text yields the whole
// object. If the object is never closed, the result is nullopt.
std::optional<std::string> MixIssueVisualization::jsonObjectPrefix(std::string_view text) {
    const std::size_t first = text.find('{');
    if (first == std::string_view::npos) return std::nullopt;
    bool inString = false, escape = false;
    int depth = 0;
    for (std::size_t i = first; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // An escaped character is passed over, so a \" inside a string does not end it.
            if (escape) escape = false;
            else if (c == '\\') escape = true;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') inString = true;
        else if (c == '{') ++depth;
        else if (c == '}' && --depth == 0) return std::string(text.substr(first, i - first + 1));
    }
    return std::nullopt;
}

std::optional<MixIssueVisualization::FrequencyRange> MixIssueVisualization::FrequencyRange::parse(const Json& o) {
    // The presence of the short key decides which one is read. If it is there but unreadable, the
    // long key is not tried, and the range must come from the text below.
    const auto low = o.contains("freq_low_hz") ? numberReader(o, "freq_low_hz") : numberReader(o, "frequency_low_hz");
    const auto high =
        o.contains("freq_high_hz") ? numberReader(o, "freq_high_hz") : numberReader(o, "frequency_high_hz");
    if (low && high && 0 < *low && *low < *high) return FrequencyRange{*low, *high};

    const auto text = stringValue(o, "freq_range");
    if (!text) return std::nullopt;
    std::string s;
    // Removes "Hz" in any case, and thousands commas: "200-2,000 Hz" becomes "200-2000 ", and
    // after trimming the pieces are 200 and 2000.
    for (std::size_t i = 0; i < text->size(); ++i) {
        if (i + 1 < text->size() && ((*text)[i] == 'h' || (*text)[i] == 'H') &&
            ((*text)[i + 1] == 'z' || (*text)[i + 1] == 'Z')) {
            ++i;
            continue;
        }
        if ((*text)[i] != ',') s += (*text)[i];
    }
    s = trimmed(s);
    std::vector<std::string> pieces;
    // The split is at the first dash. A leading minus therefore leaves an empty first piece and
    // one joined piece, which fails the count of two, as does a lone number.
    const std::size_t dash = s.find('-');
    if (dash == std::string::npos) {
        if (!s.empty()) pieces.push_back(s);
    } else {
        for (std::string piece : {s.substr(0, dash), s.substr(dash + 1)})
            if (!piece.empty()) pieces.push_back(trimmed(piece));
    }
    if (pieces.size() != 2) return std::nullopt;
    const auto lo = decimalNumber(pieces[0]);
    const auto hi = decimalNumber(pieces[1]);
    if (lo && hi && 0 < *lo && *lo < *hi) return FrequencyRange{*lo, *hi};
    return std::nullopt;
}

// The unit follows the ends of the range: 200 to 500 gives "200-500 Hz", 2000 to 4000 gives "2-4
// kHz", and a range across 1000, such as 250 to 2500, gives "250 Hz-2.5 kHz".
std::string MixIssueVisualization::FrequencyRange::formatRange(double lowHz, double highHz) {
    if (highHz < 1000) return wholeText(lowHz) + "-" + wholeText(highHz) + " Hz";
    if (lowHz >= 1000) return kiloText(lowHz) + "-" + kiloText(highHz) + " kHz";
    return wholeText(lowHz) + " Hz-" + kiloText(highHz) + " kHz";
}

std::optional<MixIssueVisualization::Issue> MixIssueVisualization::Issue::parse(const Json& o) {
    if (!o.is_object()) return std::nullopt;
    auto band = stringValue(o, "band");
    if (!band) return std::nullopt;
    auto range = FrequencyRange::parse(o);
    if (!range) return std::nullopt;
    Issue issue;
    issue.band = *band;
    issue.frequencyRange = *range;
    if (auto tracks = o.find("tracks"); tracks != o.end() && tracks->is_array()) {
        for (const Json& t : *tracks) {
            if (!t.is_object()) continue;
            auto name = stringValue(t, "name");
            // A blank name drops the track, but an accepted name is stored untrimmed, so it still
            // matches the text that was sent.
            if (!name || trimmed(*name).empty()) continue;
            auto eq = t.find("has_eq8");
            // A missing or non-boolean has_eq8 counts as false; get<bool> is reached after the
            // type check because it throws on other types.
            issue.tracks.push_back({*name, eq != t.end() && eq->is_boolean() && eq->get<bool>()});
        }
    }
    if (issue.tracks.empty()) return std::nullopt;
    issue.overlapRatio = numberReader(o, "overlap_ratio").value_or(0.0);
    issue.severity = stringValue(o, "severity").value_or("unknown");
    issue.suggestion = stringValue(o, "suggestion");
    issue.groupEQVerdict = stringValue(o, "group_eq_verdict");
    return issue;
}

// Built from content, not position, so the same issue keeps its id when the list is reordered.
// Track order matters, and issues that differ by less than a whole hertz can share an id.
std::string MixIssueVisualization::Issue::id() const {
    std::string names;
    for (std::size_t i = 0; i < tracks.size(); ++i) names += (i ? "|" : "") + tracks[i].name;
    return band + "-" + truncText(frequencyRange.lowHz) + "-" + truncText(frequencyRange.highHz) + "-" + names;
}

std::string MixIssueVisualization::Issue::bandLabel() const {
    QString text = QString::fromStdString(band);
    text.replace(QLatin1Char('_'), QLatin1Char(' '));
    // Skipping empty parts absorbs doubled or leading underscores. "low_mid" becomes "Low Mid";
    // letters after the first keep their case.
    QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (QString& w : words) w = w.left(1).toUpper() + w.mid(1);
    return words.join(QLatin1Char(' ')).toStdString();
}

std::string MixIssueVisualization::Issue::trackSummary() const {
    std::string out;
    for (std::size_t i = 0; i < tracks.size(); ++i) out += (i ? " and " : "") + tracks[i].name;
    return out;
}

// Reads the status from phrases in free text, and the first match wins, so the order of the tests
// is part of the result. A verdict, even an empty one, takes precedence over the suggestion.
MixIssueVisualization::EQStatus MixIssueVisualization::Issue::eqStatus() const {
    const std::string text = lower(groupEQVerdict.value_or(suggestion.value_or("")));
    const auto has = [&text](const char* phrase) { return text.find(phrase) != std::string::npos; };
    if (lower(severity) == "resolved") return EQStatus::addressed;
    if (has("fully filtering") || has("covers this range")) return EQStatus::addressed;
    if (has("boosting") || has("worse")) return EQStatus::boosting;
    // Looks at each "addressing" in turn and passes over those preceded by "not ". Text with just
    // "not addressing" thus gets past this loop and can reach needsCut below; the pos >= 4 test
    // keeps the look-back inside the string.
    for (std::size_t pos = text.find("addressing"); pos != std::string::npos; pos = text.find("addressing", pos + 1))
        if (!(pos >= 4 && text.compare(pos - 4, 4, "not ") == 0)) return EQStatus::partial;
    if (has("partially") || has("filtering the")) return EQStatus::partial;
    if (has("recommend adding a cut") || has("not addressing")) return EQStatus::needsCut;
    return EQStatus::none;
}

std::optional<MixIssueVisualization> MixIssueVisualization::parse(const std::optional<std::string>& toolName,
                                                                  std::string_view content) {
    if (!shouldPreserveFullToolContent(toolName)) return std::nullopt;
    // A cheap search that turns away unrelated text before the brace scan and the JSON parse.
    if (content.find("\"issues\"") == std::string_view::npos) return std::nullopt;
    const auto prefix = jsonObjectPrefix(content);
    if (!prefix) return std::nullopt;
    const auto json = parseJson(*prefix);
    // An object with an "error" key is refused even when it also has issues.
    if (!json || !json->is_object() || json->contains("error")) return std::nullopt;
    auto issues = json->find("issues");
    if (issues == json->end() || !issues->is_array()) return std::nullopt;
    // An array of objects: one element of another kind spoils the whole result.
    for (const Json& element : *issues)
        if (!element.is_object()) return std::nullopt;
    MixIssueVisualization out;
    // An object that fails to parse as an issue is skipped, and the rest are still shown.
    for (const Json& element : *issues)
        if (auto issue = Issue::parse(element)) out.issues.push_back(std::move(*issue));
    // A returned value therefore holds at least one issue, and each issue at least one track.
    if (out.issues.empty()) return std::nullopt;
    out.analysisID = stringValue(*json, "analysis_id");
    out.summary = stringValue(*json, "summary").value_or("");
    // The beats are optional: a missing or unreadable one stays empty and does not reject the
    // result.
    out.beatStart = numberReader(*json, "beat_start");
    out.beatEnd = numberReader(*json, "beat_end");
    return out;
}

}  // namespace melko
