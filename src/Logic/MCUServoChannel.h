#pragma once
// A V-Pot parameter on the surface as a servo channel: ticks on the strip's V-Pot,
// the value read from the strip's bottom-row cell.

#include <functional>

#include <QPointer>

#include "Logic/ChannelEQUnit.h"
#include "Logic/LogicMCUClient.h"
#include "Logic/ServoChannel.h"
#include "Support/Cancellation.h"
#include "Support/Clock.h"

namespace melko {

class MCUServoChannel : public ServoChannel {
public:
    // How the settle time is waited for: by default a sleep of program time; the
    // transport's also waits for Logic's answer to have had its round trip.
    using Settler = std::function<QCoro::Task<void>(Clock::Duration)>;

    MCUServoChannel(LogicMCUClient* mcu, int strip, ChannelEQUnit unit, Clock::Duration settle,
                    CancellationToken token = CancellationToken::none(), Settler settler = {});

    // Nothing once `token` is cancelled.
    QCoro::Task<void> nudge(int ticks) override;
    QCoro::Task<std::optional<double>> read() override;
    // Waits the settle time; a wait cut short by cancellation counts as ended.
    QCoro::Task<void> settle() override;

    // The bottom-row text of a cell read by unit.
    static std::optional<double> readText(const std::string& text, ChannelEQUnit unit);

private:
    QPointer<LogicMCUClient> m_mcu;
    int m_strip;
    ChannelEQUnit m_unit;
    Clock::Duration m_settle;
    CancellationToken m_token;
    Settler m_settler;
};

}  // namespace melko
