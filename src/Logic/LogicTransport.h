#pragma once
// Logic Pro behind the common transport interface: each command becomes presses,
// fader moves and V-Pot turns on the emulated surface, read back from the mirror.
// Whole commands run one at a time in arrival order (interleaved presses would act
// on the wrong track) while the client keeps ingesting. Waits are program time and
// end early, with CancelledError, when close() is called meanwhile or the caller's
// cancellation fires; what was pressed stays pressed.
//
// On a MIDI service with cycles (JACK) an answer is only ever Logic's: a command
// succeeds only once everything it sent is in the service's hands (what a stalled
// graph dropped fails it with the stall's error), and a read after a press waits,
// beside its fixed time, until the input has run echoCycles cycles after the one
// that took the press, whatever the period.

#include <deque>
#include <functional>
#include <map>
#include <memory>

#include "Logic/ChannelEQLayout.h"
#include "Support/ConnectionStateStream.h"
#include "Logic/EQInserter.h"
#include "Logic/LogicControlError.h"
#include "Logic/LogicMCUClient.h"
#include "Platform/AbletonTransport.h"
#include "Support/Cancellation.h"
#include "Support/Clock.h"

namespace melko {

class Trigger;

class LogicTransport : public AbletonTransport {
    Q_OBJECT
public:
    static constexpr Clock::Duration repaintDelay = std::chrono::milliseconds(500);
    static constexpr Clock::Duration toggleDelay = std::chrono::milliseconds(150);
    static constexpr Clock::Duration servoSettle = std::chrono::milliseconds(120);
    // A command acts only once the MIDI service has moved messages since it began (a
    // JACK cycle): it waits for that at most this long (real time), or until the
    // port reports the service stalled, and else ends as it does then.
    static constexpr std::chrono::milliseconds serviceCycleBound{2000};
    // Logic's answer to a press is read once the input has run this many cycles after
    // the one that took the press: two periods for Logic to answer in, and one more.
    static constexpr std::uint64_t echoCycles = 3;
    // A display that has not changed after its wait is waited for this much longer
    // before the commands take it as it is (a Channel EQ not there).
    static constexpr Clock::Duration lateRepaintBound = std::chrono::milliseconds(1000);
    // A window that looks unmoved while Logic's answers were lost on the way: Logic is
    // asked to paint it again, or the press made again, at most this often in one
    // placement.
    static constexpr int maxLostAnswerRetries = 4;
    static const std::string channelEQManualHint;

    // Opens nothing; the inserter defaults to the application's.
    explicit LogicTransport(std::shared_ptr<LogicMCUClient> mcu,
                            std::shared_ptr<EQInserter> eqInserter = std::make_shared<AXEQInserter>(),
                            QObject* parent = nullptr);
    ~LogicTransport() override;

    using AbletonTransport::sendCommand;
    // Throws LogicControlError (notConnected before Logic's first message, while the
    // MIDI service has taken the ports away, and while it moves no messages, saying
    // so; nothing is sent then).
    QCoro::Task<Json> sendCommand(std::string type, std::optional<Json> params) override;
    // The same for a caller that may give up: when `cancellation` fires, a command
    // still waiting for its turn leaves the queue and one under way ends at its
    // current wait, both with CancelledError; one cancelled already sends nothing.
    QCoro::Task<Json> sendCommand(std::string type, std::optional<Json> params,
                                  CancellationToken cancellation) override;
    // Opens the surface's ports; throws LogicMIDIError. Also after close().
    QCoro::Task<void> connect() override;
    // The same, a failure dropped.
    void connectAsync() override;
    // Stops the ports and ends the state stream; not final: a later connect reopens.
    void close() override;

    bool isConnected() const override;
    bool isReconnecting() const override { return false; }
    QCoro::Task<void> waitForReconnect(double timeoutSeconds) override;
    ReconnectProgress reconnectProgress() const override { return {}; }
    QCoro::Task<HealthStatus> healthCheck() override;
    std::shared_ptr<CircuitBreaker> breaker() const override { return m_breaker; }
    std::shared_ptr<BrowserCache> browserCache() override;

    // The surface client's connection-state stream: the current state first (false
    // at launch), true at Logic's first message, finished by close().
    ConnectionStateStream connectionStateStream();

    LogicMCUClient& mcu() const { return *m_mcu; }

    // The top row's eight trimmed cells joined by U+0001.
    static std::string trackRowSignature(const LogicSurfaceModel& mirror);
    // The LCD dump: "row0" and "row1", eight trimmed cells each.
    static Json dumpLCD(const LogicSurfaceModel& mirror);

private:
    class CommandTurn;

    // Why commands cannot run now: no ports yet, the ports taken away, or Logic not
    // yet heard from.
    LogicControlError notConnectedError() const;

    QCoro::Task<Json> dispatch(std::string type, Json params);
    // Returns once the MIDI service has run since the call; throws notConnectedError()
    // when it stalls or goes away first, CancelledError when `cancellation` fires.
    QCoro::Task<void> awaitServiceCycle(CancellationToken cancellation);
    // Waits until `ready()` holds, woken by what the surface client reports; false
    // once `bound` has passed first. Throws notConnectedError() when Logic goes out of
    // reach, CancelledError when `token` fires.
    QCoro::Task<bool> waitForSurface(std::function<bool()> ready, Clock::Duration bound, CancellationToken token);
    // Returns once what was sent so far is in the MIDI service's hands; throws the
    // stall's error when anything the command sent was dropped, or when the service
    // takes nothing within serviceCycleBound.
    QCoro::Task<void> awaitTaken();
    // When Logic's answer to what was sent at `sentAt` can be read: `atLeast` after
    // it, and on a service with cycles once the input has run `cycle`.
    struct Echo {
        Clock::TimePoint sentAt;
        std::optional<std::uint64_t> cycle;
        Clock::Duration atLeast{};
    };
    QCoro::Task<void> awaitEcho(Echo echo);
    // After a send: awaitTaken(), then Logic's answer as awaitEcho() has it.
    QCoro::Task<void> settle(Clock::Duration atLeast);
    // The Echo of what was sent at `sentAt` and has just been taken.
    Echo echoFrom(Clock::TimePoint sentAt, Clock::Duration atLeast) const;
    // Why messages of the command never reached Logic.
    LogicControlError droppedError() const;
    QCoro::Task<void> wait(Clock::Duration duration);
    QCoro::Task<void> press(std::uint8_t note, Clock::Duration after);

    // Placement and the mixer commands.
    QCoro::Task<int> stripFor(const Json& params);
    QCoro::Task<int> placeStrip(int global);
    QCoro::Task<void> forceLeftOrigin();
    QCoro::Task<Json> setVolume(Json params);
    QCoro::Task<Json> getVolume(Json params);
    QCoro::Task<Json> setToggle(Json params, std::string key, bool mute);
    QCoro::Task<Json> selectTrack(Json params);
    QCoro::Task<Json> transport(Json params);
    // The play LED once Logic has answered the last play or stop.
    QCoro::Task<bool> playing();
    QCoro::Task<Json> sessionInfo();

    // Channel EQ.
    QCoro::Task<bool> enterChannelEQ(int strip);
    std::optional<int> channelEQInsertStrip() const;
    bool channelEQParamsVisible() const;
    QCoro::Task<void> forcePageOrigin();
    QCoro::Task<void> pageParamTo(int page);
    std::map<int, double> readParametricBands(ChannelEQUnit unit) const;
    Json manualInsertAnswer(std::optional<std::string> band) const;
    QCoro::Task<Json> getChannelEQ(Json params);
    QCoro::Task<Json> setChannelEQBand(Json params);
    QCoro::Task<Json> probeChannelEQ(Json params);
    QCoro::Task<void> execProbeStep(const std::string& step);

    std::shared_ptr<LogicMCUClient> m_mcu;
    std::shared_ptr<EQInserter> m_eqInserter;
    std::shared_ptr<CircuitBreaker> m_breaker;
    std::shared_ptr<BrowserCache> m_browserCache;
    // Cancelled by close(); each command's own token follows it.
    CancellationToken m_token;
    // The command under way: cancelled by close() or by its caller.
    CancellationToken m_commandToken;
    // Where the messages stood when the command under way began.
    std::optional<MCUMIDIPort::SendMark> m_commandMark;
    // Why the command under way was cut short, when Logic went out of reach.
    std::optional<LogicControlError> m_cutBy;
    bool m_closing = false;
    // The last play or stop, until a read of the play LED has waited for its answer.
    std::optional<Echo> m_transportEcho;
    bool m_busy = false;
    std::deque<std::shared_ptr<Trigger>> m_waiting;
};

}  // namespace melko
