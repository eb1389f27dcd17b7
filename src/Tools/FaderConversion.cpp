#include "Tools/FaderConversion.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace melko {

namespace {

// dB = a * log10(fader) + b below the knee; each segment holds from its lower
// fader bound (and, going back, from its lower dB bound) upwards.
struct Segment {
    double lowerFader;
    double lowerDb;
    double a;
    double b;
};

constexpr std::array<Segment, 9> segments{{
    {0.3, -24.2, 50.22, 2.06},
    {0.2, -34.4, 57.92, 6.09},
    {0.15, -41.0, 52.83, 2.52},
    {0.1, -48.6, 43.16, -5.44},
    {0.07, -53.6, 32.28, -16.32},
    {0.05, -57.2, 24.64, -25.15},
    {0.03, -60.9, 16.68, -35.5},
    {0.02, -63.4, 14.2, -39.28},
    {0.0, -INFINITY, 9.97, -46.47},
}};

constexpr double knee = 0.395;
constexpr double kneeDb = -18.2;
constexpr double unity = 0.85;
constexpr double dbPerUnit = 40.0;
constexpr double maxDb = 6.0;

}  // namespace

std::optional<double> faderToDb(double fader) {
    if (std::isnan(fader) || fader <= 0.0) return std::nullopt;
    double db;
    if (fader >= knee) {
        db = std::min((fader - unity) * dbPerUnit, maxDb);
    } else {
        const Segment* segment = &segments.back();
        for (const Segment& s : segments) {
            if (fader >= s.lowerFader) {
                segment = &s;
                break;
            }
        }
        db = segment->a * std::log10(fader) + segment->b;
    }
    return std::round(db * 10.0) / 10.0;
}

double dbToFader(std::optional<double> db) {
    if (!db || std::isnan(*db)) return 0.0;
    const double d = *db;
    if (d == -INFINITY) return 0.0;
    if (d > maxDb) return 1.0;
    if (d >= kneeDb) return d / dbPerUnit + unity;
    for (const Segment& s : segments) {
        if (d >= s.lowerDb) return std::pow(10.0, (d - s.b) / s.a);
    }
    return 0.0;  // not reached: the last segment takes every finite level
}

}  // namespace melko
