#pragma once
// Decibels to 14-bit fader positions and back, linear between Logic's anchors.

#include <array>

namespace melko {

struct LogicFaderTaper {
    struct Anchor {
        double db;
        int raw;
    };
    static constexpr std::array<Anchor, 8> anchors = {{{-70.0, 0},
                                                       {-48.0, 2340},
                                                       {-36.0, 4680},
                                                       {-24.0, 7020},
                                                       {-12.0, 9360},
                                                       {-6.0, 11700},
                                                       {0.0, 14040},
                                                       {6.0, 16383}}};

    // 0-16383; not-a-number gives the top.
    static int value14FromDB(double db);
    // -70.0 to 6.0.
    static double dbFromValue14(int value14);
};

}  // namespace melko
