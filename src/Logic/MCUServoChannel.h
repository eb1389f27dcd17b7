#pragma once
// A V-Pot parameter on the surface as a servo channel: ticks on the strip's V-Pot,
// the value read from the strip's bottom-row cell.

#include <QPointer>

#include "Logic/ChannelEQUnit.h"
#include "Logic/LogicMCUClient.h"
#include "Logic/ServoChannel.h"
#include "Support/Cancellation.h"
#include "Support/Clock.h"

namespace melko {

class MCUServoChannel : public ServoChannel {
public:
    MCUServoChannel(LogicMCUClient* mcu, int strip, ChannelEQUnit unit, Clock::Duration settle,
                    CancellationToken token = CancellationToken::none());

    // Nothing once `token` is cancelled.
    QCoro::Task<void> nudge(int ticks) override;
    QCoro::Task<std::optional<double>> read() override;
    // Sleeps the settle time (program time); a cancelled sleep counts as ended.
    QCoro::Task<void> settle() override;

    // The bottom-row text of a cell read by unit.
    static std::optional<double> readText(const std::string& text, ChannelEQUnit unit);

private:
    QPointer<LogicMCUClient> m_mcu;
    int m_strip;
    ChannelEQUnit m_unit;
    Clock::Duration m_settle;
    CancellationToken m_token;
};

}  // namespace melko
