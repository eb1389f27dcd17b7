#pragma once
// Closed-loop setting of a V-Pot parameter: turn, settle, read, correct.

#include "Logic/ServoChannel.h"

namespace melko {

class Clock;

class LogicServo {
public:
    // Elapsed time comes from `clock`, the program's clock when none.
    explicit LogicServo(const Clock* clock = nullptr);

    // Moves `channel` towards `target`. A target or reading that is not finite
    // gives no tick count: a non-finite target returns the first reading at once,
    // a non-finite reading counts as one that did not read. After a read that
    // failed, the next iteration reads again without turning.
    QCoro::Task<ServoResult> converge(ServoChannel& channel, double target, double seedTicksPerUnit,
                                      double floorTolerance, int maxIterations, int timeoutMs);

private:
    const Clock* m_clock;
};

}  // namespace melko
