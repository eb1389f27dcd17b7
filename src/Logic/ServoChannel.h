#pragma once
// One relative, readable parameter: turned by ticks, read back from the display.

#include <optional>

#include <QCoroTask>

namespace melko {

struct ServoResult {
    double achieved = 0;  // the last value read; not-a-number when nothing read
    int iterations = 0;
    bool converged = false;

    bool operator==(const ServoResult&) const = default;
};

class ServoChannel {
public:
    virtual ~ServoChannel() = default;
    // Turns the parameter by `ticks` steps, up when positive.
    virtual QCoro::Task<void> nudge(int ticks) = 0;
    // The current value; none when it cannot be read.
    virtual QCoro::Task<std::optional<double>> read() = 0;
    // Waits until the effect of the last nudge can be read.
    virtual QCoro::Task<void> settle() = 0;
};

}  // namespace melko
