/*
 * Turns a mix issue's band, overlap and status into graph geometry, tones and text, keeping no
 * state between calls. A graph starts with displayRange, and the same result must go to ticks,
 * position and curvePoints so that lines, band and curves share one logarithmic axis. Numbers that
 * are not finite are replaced before the arithmetic, since one NaN would spread through the
 * logarithms into the drawing.
 */
#include "Views/Chat/MixIssueGraphModel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <QString>

namespace melko::MixIssueGraphModel {

namespace {

double finiteOr(double value, double fallback) {
    return std::isfinite(value) ? value : fallback;
}

// Band edges that every formula can take: finite, positive, low below high.
std::pair<double, double> usableBand(double lowHz, double highHz) {
    // finiteOr comes first because std::clamp cannot repair a NaN. The high edge falls back to the
    // clamped low, so (500, NaN) becomes the zero-width band 500 to 500.
    double low = std::clamp(finiteOr(lowHz, 20.0), 1.0, 20000.0);
    double high = std::clamp(finiteOr(highHz, low), 1.0, 20000.0);
    if (high < low) std::swap(low, high);
    return {low, high};
}

}  // namespace

// Leaves room around the band, from a third of its low edge to four times its high edge: 200 to
// 400 Hz gives about 66.7 to 1600. The start * 4 term keeps two octaves in view when the high edge
// lies below the low one, unless the 20 kHz cap cuts in.
DisplayRange displayRange(double lowHz, double highHz) {
    const double low = finiteOr(lowHz, 20.0);
    const double high = finiteOr(highHz, low);
    const double start = std::max(low / 3.0, 20.0);
    const double end = std::min(std::max(high * 4.0, start * 4.0), 20000.0);
    // A band above 60 kHz would give an empty range: show the top two octaves.
    if (!(start < end)) return {5000, 20000};
    return {start, end};
}

double position(double frequency, const DisplayRange& range) {
    const double span = std::log10(range.end) - std::log10(range.start);
    if (!(span > 0)) return 0;
    // Raising the frequency to the range start keeps zero and negative values out of log10. On 20
    // to 20000, 200 Hz lands at (2.301 - 1.301) / 3, about 0.33.
    const double f = std::max(finiteOr(frequency, range.start), range.start);
    return std::clamp((std::log10(f) - std::log10(range.start)) / span, 0.0, 1.0);
}

std::vector<double> ticks(const DisplayRange& range) {
    static const double candidates[] = {20, 40, 80, 120, 250, 500, 1000, 2000, 5000, 10000, 20000};
    std::vector<double> out;
    for (double c : candidates)
        if (c >= range.start && c <= range.end) out.push_back(c);
    if (out.size() >= 3) return out;
    // A range near the top can hold too few round values: 6000 to 20000 has just 10000 and 20000,
    // so the ticks become 6000, 13000 and 20000.
    return {range.start, (range.start + range.end) / 2, range.end};
}

std::string tickLabel(double value) {
    if (!std::isfinite(value)) return "-";
    if (value < 1000) return std::to_string(static_cast<long long>(std::llround(value))) + " Hz";
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", value / 1000);
    return QString::fromLatin1(text).remove(QStringLiteral(".0")).toStdString() + " kHz";
}

QRectF plotRect(double width, double height) {
    // The height loses 10 above the plot and 20 below it, where the card puts its tick labels. The
    // minimum of 1 keeps the size positive in a tiny box.
    return QRectF(8, 10, std::max(width - 16, 1.0), std::max(height - 30, 1.0));
}

double peakHeight(double overlapRatio, int trackIndex) {
    const double overlap = finiteOr(overlapRatio, 0);
    // A fraction of the plot height: overlap 0.5 on track 1 gives 0.58 + 0.18 + 0.04 = 0.80, while
    // overlap 1 on track 0 gives 0.94 and is cut to 0.92, leaving headroom.
    return std::min(0.58 + 0.36 * overlap + 0.04 * trackIndex, 0.92);
}

double curveWidthOctaves(double lowHz, double highHz) {
    const auto [low, high] = usableBand(lowHz, highHz);
    // Used as the bell's standard deviation: a one-octave band gives 0.55. The minimum of 0.22
    // stops a zero-width band from causing a division by zero in curvePoints.
    return std::max(0.55 * std::log2(high / low), 0.22);
}

std::vector<QPointF> curvePoints(const MixIssueVisualization::Issue& issue, int trackIndex, const QRectF& plot,
                                 const DisplayRange& range) {
    static const double shifts[] = {-0.16, 0.10, 0.28};
    const auto [low, high] = usableBand(issue.frequencyRange.lowHz, issue.frequencyRange.highHz);
    // The shifts are in octaves and keep similar curves from hiding each other. For 200 to 400 Hz
    // the centre 300 moves to about 268, 322 and 364; later tracks reuse the last shift.
    const double centre = (low + high) / 2 * std::pow(2.0, shifts[std::clamp(trackIndex, 0, 2)]);
    const double width = curveWidthOctaves(issue.frequencyRange.lowHz, issue.frequencyRange.highHz);
    const double peak = peakHeight(issue.overlapRatio, trackIndex);
    std::vector<QPointF> points;
    points.reserve(curveSampleCount);
    for (int i = 0; i < curveSampleCount; ++i) {
        // Equal frequency ratios give equal steps in x, and dividing by the count less one puts
        // the last sample on range.end.
        const double f = range.start * std::pow(range.end / range.start, double(i) / (curveSampleCount - 1));
        const double octaves = std::log2(f / centre);
        const double g = std::exp(-(octaves * octaves) / (2 * width * width));
        points.emplace_back(plot.left() + position(f, range) * plot.width(), plot.bottom() - plot.height() * peak * g);
    }
    return points;
}

Tone trackTone(int index) {
    if (index <= 0) return Tone::error;
    return index == 1 ? Tone::teal : Tone::warning;
}

Tone severityTone(const std::string& severity) {
    const QString s = QString::fromStdString(severity).toLower();
    if (s == QLatin1String("high")) return Tone::error;
    if (s == QLatin1String("medium")) return Tone::warning;
    if (s == QLatin1String("resolved")) return Tone::success;
    return Tone::teal;
}

std::string statusLabel(const MixIssueVisualization::Issue& issue) {
    switch (issue.eqStatus()) {
    case MixIssueVisualization::EQStatus::addressed: return "EQ addressed";
    case MixIssueVisualization::EQStatus::partial: return "EQ partial";
    case MixIssueVisualization::EQStatus::boosting: return "EQ boosting";
    case MixIssueVisualization::EQStatus::needsCut: return "Needs cut";
    case MixIssueVisualization::EQStatus::none: break;
    }
    // Without an EQ status the label falls back to the issue's severity in capitals.
    return QString::fromStdString(issue.severity).toUpper().toStdString();
}

Tone statusTone(MixIssueVisualization::EQStatus status) {
    switch (status) {
    case MixIssueVisualization::EQStatus::addressed: return Tone::success;
    case MixIssueVisualization::EQStatus::partial: return Tone::warning;
    case MixIssueVisualization::EQStatus::boosting: return Tone::error;
    case MixIssueVisualization::EQStatus::needsCut: return Tone::warning;
    case MixIssueVisualization::EQStatus::none: break;
    }
    return Tone::textTertiary;
}

std::string formatBeat(double beat) {
    if (!std::isfinite(beat)) return "-";
    // The bound stays below the limit of long long, beyond which the cast is undefined. 16.0
    // prints as "16", 16.5 as "16.5".
    if (beat == std::floor(beat) && std::fabs(beat) < 9.0e18) return std::to_string(static_cast<long long>(beat));
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", beat);
    return text;
}

std::string headerSubtitle(const MixIssueVisualization& v) {
    const std::size_t n = v.issues.size();
    std::string text = std::to_string(n) + " collision" + (n == 1 ? "" : "s");
    if (v.beatStart && v.beatEnd) text += " / beats " + formatBeat(*v.beatStart) + "-" + formatBeat(*v.beatEnd);
    return text;
}

std::optional<std::string> footerText(std::size_t issueCount, std::size_t issueLimit) {
    // Returning here also keeps the unsigned subtraction below from wrapping.
    if (issueCount <= issueLimit) return std::nullopt;
    const std::size_t n = issueCount - issueLimit;
    return "+ " + std::to_string(n) + " more issue" + (n == 1 ? "" : "s") + " in the raw result";
}

std::string sectionTitle(const MixIssueVisualization::Issue& issue) {
    return MixIssueVisualization::FrequencyRange::formatRange(issue.frequencyRange.lowHz, issue.frequencyRange.highHz) +
           " / " + issue.bandLabel();
}

std::optional<std::string> adviceLine(const MixIssueVisualization::Issue& issue) {
    // An empty verdict counts as missing, so the suggestion takes its place.
    if (issue.groupEQVerdict && !issue.groupEQVerdict->empty()) return issue.groupEQVerdict;
    return issue.suggestion;
}

std::string accessibilityText(const MixIssueVisualization::Issue& issue) {
    const double percent = finiteOr(issue.overlapRatio, 0) * 100;
    // The comparison also fails for an infinite product, so llround never gets a value it cannot
    // represent; such an overlap is read out as 0.
    const long long rounded = std::fabs(percent) < 9.0e18 ? std::llround(percent) : 0;
    return issue.bandLabel() + " collision from " +
           MixIssueVisualization::FrequencyRange::formatRange(issue.frequencyRange.lowHz, issue.frequencyRange.highHz) +
           ", " + issue.trackSummary() + ", " + std::to_string(rounded) + " percent overlap, " + statusLabel(issue) +
           ".";
}

}  // namespace melko::MixIssueGraphModel
