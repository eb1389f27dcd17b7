// The Logic surface's hot paths, each beside a bare copy of the same bytes run in
// the same process (budgets: a full display write 4x, channel messages 2x, the
// encoders 2x), the servo in simulated time (every gain target converges in at
// most twice the ideal number of settles), and the fixed waits of the transport's
// commands against fake-logic.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <ctime>
#include <variant>
#include <vector>

#include <QCoreApplication>
#include <QCoroTask>

#include "FakeLogic.h"
#include "Logic/LogicMCUClient.h"
#include "Logic/LogicTransport.h"
#include "Logic/LogicServo.h"
#include "Logic/LoopbackMidiPort.h"
#include "Logic/LogicSurfaceModel.h"
#include "Logic/MCUEncode.h"
#include "Logic/MCUEvent.h"
#include "Logic/SysExAccumulator.h"
#include "Support/Async.h"
#include "fakes/SimulatedClock.h"

namespace {

using namespace melko;

std::vector<std::uint8_t> fullDisplayWrite() {
    std::vector<std::uint8_t> out = {0xF0, 0x00, 0x00, 0x66, 0x14, 0x12, 0x00};
    const char* names = "Kick   Snare  Bass   Keys   Pad    Vox    FX     Bus    ";
    for (int i = 0; i < 56; ++i) out.push_back(static_cast<std::uint8_t>(names[i]));
    for (int i = 0; i < 56; ++i) out.push_back(static_cast<std::uint8_t>(i % 7 == 6 ? ' ' : '0' + i % 10));
    out.push_back(0xF7);
    return out;  // 120 bytes
}

const std::vector<std::uint8_t> channelMessages = {0xE0, 0x12, 0x40, 0x90, 0x10, 0x7F, 0xD0, 0x25,
                                                   0xE1, 0x00, 0x40, 0x90, 0x5E, 0x00, 0xD1, 0x13};

// Fader, LED and meter messages one delivery each, as the port hands them over.
const std::vector<std::vector<std::uint8_t>> channelDeliveries = {{0xE0, 0x12, 0x40}, {0x90, 0x10, 0x7F}, {0xD0, 0x25},
                                                                  {0xE1, 0x00, 0x40}, {0x90, 0x5E, 0x00}, {0xD1, 0x13}};

void BM_LogicDisplayWriteBareCopy(benchmark::State& state) {
    const auto write = fullDisplayWrite();
    std::array<std::uint8_t, 112> display{};
    for (auto _ : state) {
        std::memcpy(display.data(), write.data() + 7, 112);
        benchmark::DoNotOptimize(display);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_LogicDisplayWriteBareCopy);

void BM_LogicDisplayWrite(benchmark::State& state) {
    const auto write = fullDisplayWrite();
    SysExAccumulator accumulator;
    MCUDisplayState display;
    for (auto _ : state) {
        accumulator.feed(write, [&](std::span<const std::uint8_t> message) { display.apply(message); });
        benchmark::DoNotOptimize(display);
    }
}
BENCHMARK(BM_LogicDisplayWrite);

void BM_LogicDisplayWriteWithNames(benchmark::State& state) {
    const auto write = fullDisplayWrite();
    SysExAccumulator accumulator;
    LogicSurfaceModel mirror;
    for (auto _ : state) {
        accumulator.feed(write, [&](std::span<const std::uint8_t> message) { mirror.apply(message); });
        benchmark::DoNotOptimize(mirror);
    }
}
BENCHMARK(BM_LogicDisplayWriteWithNames);

void BM_LogicChannelMessagesBareCopy(benchmark::State& state) {
    std::array<std::uint8_t, 3> sink{};
    for (auto _ : state) {
        for (const auto& delivery : channelDeliveries) {
            std::memcpy(sink.data(), delivery.data(), delivery.size());
            benchmark::DoNotOptimize(sink);
            benchmark::ClobberMemory();
        }
    }
}
BENCHMARK(BM_LogicChannelMessagesBareCopy);

void BM_LogicChannelMessages(benchmark::State& state) {
    LogicSurfaceModel mirror;
    for (auto _ : state) {
        for (const auto& delivery : channelDeliveries) {
            MCUEvent::forEachEvent(delivery, [&](const MCUEvent& event) { mirror.apply(event); });
            benchmark::DoNotOptimize(mirror);
        }
    }
}
BENCHMARK(BM_LogicChannelMessages);

// A fader move, a press (two messages) and an 8-tick V-Pot run: 11 messages,
// copied one by one.
void BM_LogicEncodeBareCopy(benchmark::State& state) {
    std::array<std::array<std::uint8_t, 3>, 11> messages{};
    messages[0] = {0xE0, 0x58, 0x6D};
    messages[1] = {0x90, 0x5E, 0x7F};
    messages[2] = {0x90, 0x5E, 0x00};
    for (std::size_t i = 3; i < 11; ++i) messages[i] = {0xB0, 0x10, 0x01};
    std::array<std::uint8_t, 33> sink{};
    for (auto _ : state) {
        for (std::size_t i = 0; i < messages.size(); ++i) std::memcpy(sink.data() + 3 * i, messages[i].data(), 3);
        benchmark::DoNotOptimize(sink);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_LogicEncodeBareCopy);

void BM_LogicEncode(benchmark::State& state) {
    std::array<std::uint8_t, 33> sink{};
    int strip = 0;
    for (auto _ : state) {
        std::size_t at = 0;
        auto put = [&](const MCUMessage& m) {
            std::memcpy(sink.data() + at, m.bytes.data(), 3);
            at += 3;
        };
        put(MCUEncode::fader(strip, 14040));
        for (const MCUMessage& m : MCUEncode::buttonPress(94)) put(m);
        const MCUMessageRun run = MCUEncode::vpotTicks(strip, 8);
        for (int i = 0; i < run.count; ++i) put(run.message);
        benchmark::DoNotOptimize(sink);
        strip = (strip + 1) & 7;
    }
}
BENCHMARK(BM_LogicEncode);

// Whole ingest on the client: accumulator, handshake check, mirror and name capture.
void BM_LogicClientIngest(benchmark::State& state) {
    auto [surfaceEnd, logicEnd] = LoopbackMidiPort::pair();
    LogicMCUClient client(surfaceEnd);
    auto packet = fullDisplayWrite();
    packet.insert(packet.end(), channelMessages.begin(), channelMessages.end());
    for (auto _ : state) {
        client.ingest(packet);
        benchmark::DoNotOptimize(client.mirrorView());
    }
}
BENCHMARK(BM_LogicClientIngest);

// A knob of `step` units a tick between low and high, shown rounded to `shown`,
// optionally logarithmic; each settle moves the simulated clock by 120 ms.
class SimulatedKnob : public ServoChannel {
public:
    SimulatedKnob(test::SimulatedClock& clock, double value, double step, double shown, double low, double high,
                  bool logarithmic)
        : m_clock(clock), m_value(value), m_step(step), m_shown(shown), m_low(low), m_high(high), m_log(logarithmic) {}
    QCoro::Task<void> nudge(int ticks) override {
        m_value = m_log ? m_value * std::pow(m_step, ticks) : m_value + ticks * m_step;
        m_value = std::clamp(m_value, m_low, m_high);
        co_return;
    }
    QCoro::Task<std::optional<double>> read() override {
        const double shown = m_log ? std::round(m_value) : std::round(m_value / m_shown) / (1.0 / m_shown);
        co_return shown;
    }
    QCoro::Task<void> settle() override {
        ++settles;
        m_clock.advance(std::chrono::milliseconds(120));
        co_return;
    }
    int settles = 0;

private:
    test::SimulatedClock& m_clock;
    double m_value, m_step, m_shown, m_low, m_high;
    bool m_log;
};

void BM_LogicServoGainSettles(benchmark::State& state) {
    test::SimulatedClock clock;
    LogicServo servo(&clock);
    double worstRatio = 0;
    int totalSettles = 0;
    bool allConverged = true;
    for (auto _ : state) {
        worstRatio = 0;
        totalSettles = 0;
        for (double target = -24; target <= 24; target += 0.5) {
            SimulatedKnob knob(clock, 0, 0.5, 0.1, -24, 24, false);
            const ServoResult result = QCoro::waitFor(servo.converge(knob, target, 2, 0.05, 30, 20000));
            allConverged = allConverged && result.converged;
            const int ticks = static_cast<int>(std::round(std::abs(target) / 0.5));
            const int ideal = std::max(1, (ticks + 7) / 8);
            worstRatio = std::max(worstRatio, static_cast<double>(knob.settles) / ideal);
            totalSettles += knob.settles;
        }
    }
    state.counters["worst_settles_over_ideal"] = worstRatio;
    state.counters["settles"] = totalSettles;
    state.counters["all_converged"] = allConverged ? 1 : 0;
}
BENCHMARK(BM_LogicServoGainSettles);

void BM_LogicServoQAndFrequency(benchmark::State& state) {
    test::SimulatedClock clock;
    LogicServo servo(&clock);
    int qSettles = 0, hzSettles = 0;
    for (auto _ : state) {
        SimulatedKnob q(clock, 0.71, 0.05, 0.01, 0.1, 12, false);
        QCoro::waitFor(servo.converge(q, 4.0, 20, 0.01, 30, 20000));
        SimulatedKnob hz(clock, 1000, 1.02, 1, 20, 20000, true);
        QCoro::waitFor(servo.converge(hz, 5000, 0.05, 10, 30, 20000));
        qSettles = q.settles;
        hzSettles = hz.settles;
    }
    state.counters["q_settles"] = qSettles;
    state.counters["q_sim_ms"] = qSettles * 120;
    state.counters["hz_settles"] = hzSettles;
    state.counters["hz_sim_ms"] = hzSettles * 120;
}
BENCHMARK(BM_LogicServoQAndFrequency);

const std::vector<std::pair<std::string, Json>>& transportCommands() {
    static const std::vector<std::pair<std::string, Json>> commands = [] {
        std::vector<std::pair<std::string, Json>> list;
        for (int track : {1, 9, 33, 64})
            list.emplace_back("set_track_volume", Json{{"track_index", track - 1}, {"volume_db", -3}});
        list.emplace_back("get_channel_eq", Json{{"track_index", 0}});
        list.emplace_back("set_channel_eq_band",
                          Json{{"track_index", 0}, {"band", "parametric_2"}, {"gain_db", -3}, {"q", 2}});
        return list;
    }();
    return commands;
}

std::string commandLabel(const std::string& command, const Json& params) {
    if (command == "set_track_volume") return "volume_track_" + std::to_string(params["track_index"].get<int>() + 1);
    return command;
}

// A command costs its fixed waits: set_track_volume on tracks 1, 9, 33 and 64 of
// 64 and the Channel EQ commands against fake-logic in simulated time (program ms
// reported per command; the real time is what the surface work costs besides).
void BM_LogicTransportWaits(benchmark::State& state) {
    auto [surfaceEnd, logicEnd] = LoopbackMidiPort::pair();
    auto client = std::make_shared<LogicMCUClient>(surfaceEnd);
    auto transport = std::make_shared<LogicTransport>(client);
    fakelogic::FakeLogic logic(logicEnd, {.tracks = fakelogic::parseTrackList("64")});
    transport->connectAsync();
    logic.start();
    while (!client->mirror().trackName(0)) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    auto clock = std::make_shared<test::SimulatedClock>();
    ScopedClock scoped(clock);
    auto simulatedMs = [&](const std::string& command, const Json& params) {
        const auto before = clock->now();
        QCoro::waitFor(transport->sendCommand(command, params));
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock->now() - before).count();
    };
    std::map<std::string, double> costs;
    for (auto _ : state) {
        for (const auto& [command, params] : transportCommands())
            costs[commandLabel(command, params) + "_ms"] = static_cast<double>(simulatedMs(command, params));
    }
    for (const auto& [name, ms] : costs) state.counters[name] = ms;
}
BENCHMARK(BM_LogicTransportWaits)->Iterations(1)->Unit(benchmark::kMillisecond);

// What a command did on the surface, in order: a message sent, or a wait.
using SurfaceStep = std::variant<std::vector<std::uint8_t>, Clock::Duration>;

// The surface's port, noting every message the client sends.
class RecordingPort : public MCUMIDIPort {
public:
    RecordingPort(std::shared_ptr<MCUMIDIPort> inner, std::vector<SurfaceStep>& steps)
        : m_inner(std::move(inner)), m_steps(steps) {}
    void start(Handler onReceive) override { m_inner->start(std::move(onReceive)); }
    void send(std::span<const std::uint8_t> bytes) override {
        m_steps.emplace_back(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        m_inner->send(bytes);
    }
    void stop() override { m_inner->stop(); }

private:
    std::shared_ptr<MCUMIDIPort> m_inner;
    std::vector<SurfaceStep>& m_steps;
};

// Simulated time that notes every wait.
class RecordingClock : public test::SimulatedClock {
public:
    explicit RecordingClock(std::vector<SurfaceStep>& steps) : m_steps(steps) {}
    std::chrono::milliseconds realInterval(Duration d) const override {
        m_steps.emplace_back(d);
        return SimulatedClock::realInterval(d);
    }

private:
    std::vector<SurfaceStep>& m_steps;
};

double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The same messages and waits without the transport: each message sent as it is,
// each wait followed by one copy of the mirror.
QCoro::Task<void> replayBare(std::vector<SurfaceStep> steps, std::shared_ptr<MCUMIDIPort> port,
                             std::shared_ptr<LogicMCUClient> client) {
    for (const SurfaceStep& step : steps) {
        if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&step)) {
            port->send(*bytes);
        } else {
            co_await sleepFor(std::get<Clock::Duration>(step), CancellationToken::none());
            LogicSurfaceModel copy = client->mirror();
            benchmark::DoNotOptimize(copy);
        }
    }
}

// The work a command does beyond its fixed waits, against the same sends and
// mirror copies done bare over the same loopback to the same fake-logic: both in
// this thread's CPU time, so the waits themselves (idle) count on neither side.
// fake-logic's own work answering the messages counts on both.
void BM_LogicTransportBeyondWaits(benchmark::State& state) {
    std::vector<SurfaceStep> steps;
    auto [surfaceEnd, logicEnd] = LoopbackMidiPort::pair();
    auto client = std::make_shared<LogicMCUClient>(std::make_shared<RecordingPort>(surfaceEnd, steps));
    auto transport = std::make_shared<LogicTransport>(client);
    fakelogic::FakeLogic logic(logicEnd, {.tracks = fakelogic::parseTrackList("64")});
    transport->connectAsync();
    logic.start();
    while (!client->mirror().trackName(0)) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    auto clock = std::make_shared<RecordingClock>(steps);
    ScopedClock scoped(clock);
    std::map<std::string, std::pair<double, double>> seconds;  // command: transport, bare
    for (auto _ : state) {
        for (const auto& [command, params] : transportCommands()) {
            steps.clear();
            double start = threadSeconds();
            QCoro::waitFor(transport->sendCommand(command, params));
            auto& [measured, bare] = seconds[commandLabel(command, params)];
            measured += threadSeconds() - start;
            std::vector<SurfaceStep> recorded = std::move(steps);
            steps.clear();
            start = threadSeconds();
            QCoro::waitFor(replayBare(recorded, surfaceEnd, client));
            bare += threadSeconds() - start;
        }
    }
    double worst = 0, measuredTotal = 0, bareTotal = 0;
    for (const auto& [label, pair] : seconds) {
        const double ratio = pair.second > 0 ? pair.first / pair.second : 0;
        state.counters[label + "_ratio"] = ratio;
        worst = std::max(worst, ratio);
        measuredTotal += pair.first;
        bareTotal += pair.second;
    }
    state.counters["ratio"] = worst;
    state.counters["all_commands_ratio"] = bareTotal > 0 ? measuredTotal / bareTotal : 0;
}
BENCHMARK(BM_LogicTransportBeyondWaits)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
