/*
 * Converts what a user sees for a device parameter back into its raw value. displayToRaw picks a
 * route by type and curve: the number itself, the inverse of a formula, or measured points through
 * interpolateInverse, which searches by halves when checkMonotonic holds and scans the segments
 * otherwise. labelToRaw answers for quantized parameters by matching option texts. Formula and
 * point results end within 0..1.
 */
#include "Tools/DeviceCalibration/CalibratedParameter.h"

#include <algorithm>
#include <cmath>

#include <QString>

namespace melko {

namespace {

// NaN fails every comparison and would slip through to the last return, so it is caught first;
// infinities end at 0 or 1.
std::optional<double> clamped(double value) {
    if (std::isnan(value)) return std::nullopt;
    if (value <= 0) return 0.0;
    if (value > 1) return 1.0;
    return value;
}

double rawOf(const std::vector<double>& point) {
    return point[0];
}

double displayOf(const std::vector<double>& point) {
    return point[1];
}

// Linear between two points: from (0.2, 100) to (0.4, 300), a display of 150 lies a quarter of the
// way and gives 0.25. Equal displays would divide by zero, so p's raw value is taken.
std::optional<double> interpolate(const std::vector<double>& p, const std::vector<double>& q, double v) {
    if (displayOf(q) != displayOf(p))
        return clamped(rawOf(p) + (v - displayOf(p)) / (displayOf(q) - displayOf(p)) * (rawOf(q) - rawOf(p)));
    return clamped(rawOf(p));
}

QString lowered(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower();
}

// A whole decimal number with an optional sign.
std::optional<std::int64_t> decimalInteger(const std::string& text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    bool ok = false;
    const qlonglong n = QString::fromStdString(text).toLongLong(&ok, 10);
    if (!ok) return std::nullopt;
    return static_cast<std::int64_t>(n);
}

}  // namespace

// A point without both numbers makes this false, which sends interpolateInverse to the scan that
// skips such points.
bool checkMonotonic(const std::vector<std::vector<double>>& points) {
    if (points.size() < 2) return true;
    for (const auto& point : points) {
        if (point.size() < 2) return false;
    }
    bool rising = true;
    bool falling = true;
    for (std::size_t i = 1; i < points.size(); ++i) {
        if (displayOf(points[i]) < displayOf(points[i - 1])) rising = false;
        if (displayOf(points[i]) > displayOf(points[i - 1])) falling = false;
    }
    return rising || falling;
}

// The result stops at size - 2 so that the caller can read the point after it. Rounding mid up
// ends the loop: rounded down, lo = mid would repeat forever once hi is lo + 1. An equal display
// counts as not passed, so displays 0, 10, 10, 20 with value 10 give 2.
std::size_t binarySearchLowerByDisplay(const std::vector<std::vector<double>>& points, double value, bool increasing) {
    if (points.size() < 3) return 0;
    std::size_t lo = 0;
    std::size_t hi = points.size() - 2;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo + 1) / 2;
        const double d = displayOf(points[mid]);
        const bool notPassed = increasing ? d <= value : d >= value;
        if (notPassed) lo = mid;
        else hi = mid - 1;
    }
    return lo;
}

std::optional<double> interpolateInverse(const std::vector<std::vector<double>>& points, double v) {
    if (points.size() < 2) return std::nullopt;
    const auto& first = points.front();
    const auto& last = points.back();
    if (first.size() < 2 || last.size() < 2) return std::nullopt;
    if (checkMonotonic(points)) {
        const bool increasing = displayOf(first) <= displayOf(last);
        if (increasing) {
            if (v <= displayOf(first)) return clamped(rawOf(first));
            if (v >= displayOf(last)) return clamped(rawOf(last));
        } else {
            if (v >= displayOf(first)) return clamped(rawOf(first));
            if (v <= displayOf(last)) return clamped(rawOf(last));
        }
        const std::size_t i = binarySearchLowerByDisplay(points, v, increasing);
        return interpolate(points[i], points[i + 1], v);
    }
    // Displays that turn back can reach v more than once; the first segment in stored order that
    // spans it wins. A value outside them all gives none here, while the monotonic path answers
    // with an end point.
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        const auto& p = points[i];
        const auto& q = points[i + 1];
        if (p.size() < 2 || q.size() < 2) continue;
        if (displayOf(p) == displayOf(q)) continue;
        const double low = std::min(displayOf(p), displayOf(q));
        const double high = std::max(displayOf(p), displayOf(q));
        if (low <= v && v <= high) return interpolate(p, q, v);
    }
    return std::nullopt;
}

std::optional<double> CalibratedParameter::displayToRaw(double d) const {
    if (!std::isfinite(d)) return std::nullopt;
    switch (type) {
    case ParamType::native: return d;
    case ParamType::quantized: return std::nullopt;
    case ParamType::normalized: break;
    }
    // Inverse of the power formula: with a = 20 and b = 1000, a display of 200 gives log(10) /
    // log(1000), one third. b = 1 is refused because its logarithm, the divisor, is 0.
    if (curve == CurveType::power) {
        if (!coefficients) return std::nullopt;
        const auto [a, b] = *coefficients;
        if (!(a > 0) || !(b > 0) || b == 1) return std::nullopt;
        const double ratio = d / a;
        if (!(ratio > 0)) return 0.0;
        return clamped(std::log(ratio) / std::log(b));
    }
    if (curve == CurveType::linear) {
        if (!coefficients || coefficients->a == 0) return std::nullopt;
        return clamped((d - coefficients->b) / coefficients->a);
    }
    if (!points || points->size() < 2) return std::nullopt;
    return interpolateInverse(*points, d);
}

std::optional<std::int64_t> CalibratedParameter::labelToRaw(std::string_view label) const {
    if (type != ParamType::quantized || !options) return std::nullopt;
    const QString wanted = lowered(label);
    const std::pair<std::string, std::string>* match = nullptr;
    for (const auto& option : *options) {
        if (lowered(option.second) == wanted) {
            match = &option;
            break;
        }
    }
    // An empty text is held by every label: no containment for it.
    if (!match && !wanted.isEmpty()) {
        for (const auto& option : *options) {
            const QString text = lowered(option.second);
            // Containment works both ways: "low" finds "Low Shelf", and so does "low shelf 12".
            // The first such option wins. An empty option text is passed over because every label
            // contains it.
            if (!text.isEmpty() && (text.contains(wanted) || wanted.contains(text))) {
                match = &option;
                break;
            }
        }
    }
    if (match) return decimalInteger(match->first);
    const std::optional<std::int64_t> n = decimalInteger(std::string(label));
    if (!n) return std::nullopt;
    // Printing the number again drops a plus sign and leading zeros, so "+02" finds the key "2".
    const std::string key = std::to_string(*n);
    for (const auto& option : *options) {
        if (option.first == key) return *n;
    }
    return std::nullopt;
}

}  // namespace melko
