#pragma once
// The numbers behind the mix-issue card and its graph: the display range around a
// colliding band, the ticks and their labels, the plot rectangle, the track
// curves, and the card's texts. Pure; every input (NaN, infinities, a low edge of
// 0 or above the high edge, overlap outside 0..1) gives finite numbers.

#include <optional>
#include <string>
#include <vector>

#include <QPointF>
#include <QRectF>

#include "Analyzer/MixIssueVisualization.h"

namespace melko::MixIssueGraphModel {

struct DisplayRange {
    double start = 20;
    double end = 20000;
    bool operator==(const DisplayRange&) const = default;
};

DisplayRange displayRange(double lowHz, double highHz);
// 0..1 along the logarithmic axis, clamped.
double position(double frequency, const DisplayRange& range);
std::vector<double> ticks(const DisplayRange& range);
std::string tickLabel(double value);
QRectF plotRect(double width, double height);

inline constexpr int curveSampleCount = 57;
// The curve of track `trackIndex` (0-based) in `plot`: 57 points.
std::vector<QPointF> curvePoints(const MixIssueVisualization::Issue& issue, int trackIndex, const QRectF& plot,
                                 const DisplayRange& range);
double peakHeight(double overlapRatio, int trackIndex);
double curveWidthOctaves(double lowHz, double highHz);

// ----- card texts -----
enum class Tone { error, teal, warning, success, textTertiary };
Tone trackTone(int index);
Tone severityTone(const std::string& severity);
std::string statusLabel(const MixIssueVisualization::Issue& issue);
Tone statusTone(MixIssueVisualization::EQStatus status);
std::string formatBeat(double beat);
std::string headerSubtitle(const MixIssueVisualization& visualization);
// "+ N more issue(s) in the raw result", none when nothing is left out.
std::optional<std::string> footerText(std::size_t issueCount, std::size_t issueLimit);
std::string sectionTitle(const MixIssueVisualization::Issue& issue);
std::optional<std::string> adviceLine(const MixIssueVisualization::Issue& issue);
std::string accessibilityText(const MixIssueVisualization::Issue& issue);

}  // namespace melko::MixIssueGraphModel
