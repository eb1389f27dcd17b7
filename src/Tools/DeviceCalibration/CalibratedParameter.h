#pragma once
// One calibrated device parameter: how a display value maps to the raw value the
// remote script takes. Pure data with pure conversions; a conversion that cannot
// answer gives none, never a value that is not finite.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace melko {

struct CurveCoefficients {
    double a = 0;
    double b = 0;
};

struct CalibratedParameter {
    // native: the raw value is the display number; normalized: 0 to 1 through a
    // curve or measured points; quantized: the index of a labelled entry.
    enum class ParamType { native, normalized, quantized };
    // power: display = a * b^raw; linear: display = a * raw + b; lookup: the points.
    enum class CurveType { power, linear, lookup };

    ParamType type = ParamType::native;
    std::optional<std::string> unit;
    std::optional<double> min;
    std::optional<double> max;
    std::optional<CurveType> curve;
    std::optional<CurveCoefficients> coefficients;
    // [raw, display] pairs, the raw value first.
    std::optional<std::vector<std::vector<double>>> points;
    // Raw index (decimal text) to label, in the file's order.
    std::optional<std::vector<std::pair<std::string, std::string>>> options;

    // The raw value that shows `display`, clamped to 0..1 for normalized parameters.
    std::optional<double> displayToRaw(double display) const;
    // The raw index of the option labelled `label` (exact, then containment, case
    // ignored), or of the option keyed by the label's number.
    std::optional<std::int64_t> labelToRaw(std::string_view label) const;
};

// The raw value at which measured points reach `display`, clamped to 0..1.
std::optional<double> interpolateInverse(const std::vector<std::vector<double>>& points, double display);
// Whether the displays never fall, or never rise (fewer than two points: true).
bool checkMonotonic(const std::vector<std::vector<double>>& points);
// The last segment start whose display has not passed `value`.
std::size_t binarySearchLowerByDisplay(const std::vector<std::vector<double>>& points, double value, bool increasing);

}  // namespace melko
