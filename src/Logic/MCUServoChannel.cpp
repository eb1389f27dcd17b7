#include "Logic/MCUServoChannel.h"

#include "Logic/LCDValue.h"
#include "Support/Async.h"

namespace melko {

MCUServoChannel::MCUServoChannel(LogicMCUClient* mcu, int strip, ChannelEQUnit unit, Clock::Duration settle,
                                 CancellationToken token, Settler settler)
    : m_mcu(mcu),
      m_strip(strip),
      m_unit(unit),
      m_settle(settle),
      m_token(std::move(token)),
      m_settler(std::move(settler)) {}

QCoro::Task<void> MCUServoChannel::nudge(int ticks) {
    // Once the command is cancelled nothing more is turned; the loop then reads no
    // move and ends.
    if (m_mcu && !m_token.isCancelled()) m_mcu->sendVPot(m_strip, ticks);
    co_return;
}

QCoro::Task<std::optional<double>> MCUServoChannel::read() {
    if (!m_mcu) co_return std::nullopt;
    co_return readText(m_mcu->mirrorView().display.cell(1, m_strip), m_unit);
}

QCoro::Task<void> MCUServoChannel::settle() {
    if (!m_settler) {
        co_await sleepFor(m_settle, m_token);
        co_return;
    }
    try {
        co_await m_settler(m_settle);
    } catch (const CancelledError&) {
        // Carried on as if it had ended: nothing more is turned once cancelled.
    }
}

std::optional<double> MCUServoChannel::readText(const std::string& text, ChannelEQUnit unit) {
    switch (unit) {
    case ChannelEQUnit::db: return LCDValue::parseDB(text);
    case ChannelEQUnit::hz: return LCDValue::parseHz(text);
    case ChannelEQUnit::plain: return LCDValue::parsePlain(text);
    }
    return std::nullopt;
}

}  // namespace melko
