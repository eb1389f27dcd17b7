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

#include "Drive.h"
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

// 64 names that differ in their first 7 characters, as the LCD shows them: with
// "Track 10" ... "Track 19" every cell of a window past track 9 reads "Track 1",
// the window looks unmoved, and placement refuses track 33 as beyond the last.
std::vector<std::string> trackNames() {
    std::vector<std::string> names;
    for (int track = 1; track <= 64; ++track) names.push_back("Trk " + std::to_string(track));
    return names;
}

// fake-logic with 64 tracks behind the surface client and the transport, in
// simulated time; every message the client sends and every wait go to `steps`.
// Each wait also lets `realWait` of real time pass, in which fake-logic's answer
// (four queued hops away) must land, or the command reads a stale mirror.
struct TransportRig {
    std::vector<SurfaceStep> steps;
    std::shared_ptr<LoopbackMidiPort> surfaceEnd, logicEnd;
    std::shared_ptr<LogicMCUClient> client;
    std::shared_ptr<LogicTransport> transport;
    std::unique_ptr<fakelogic::FakeLogic> logic;
    std::shared_ptr<RecordingClock> clock = std::make_shared<RecordingClock>(steps);
    std::unique_ptr<ScopedClock> scoped;

    explicit TransportRig(std::chrono::milliseconds realWait) {
        std::tie(surfaceEnd, logicEnd) = LoopbackMidiPort::pair();
        client = std::make_shared<LogicMCUClient>(std::make_shared<RecordingPort>(surfaceEnd, steps));
        transport = std::make_shared<LogicTransport>(client);
        logic = std::make_unique<fakelogic::FakeLogic>(logicEnd, fakelogic::Options{.tracks = trackNames()});
        transport->connectAsync();
        logic->start();
        while (!client->mirror().trackName(0)) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        clock->setRealWait(realWait);
        scoped = std::make_unique<ScopedClock>(clock);
    }
    ~TransportRig() { scoped.reset(); }
};

struct Outcome {
    Json result;
    std::string error;
};

// The command's answer, or its error text: QCoro::waitFor never returns from a
// task that throws.
QCoro::Task<Outcome> attempt(std::shared_ptr<LogicTransport> transport, std::string command, Json params) {
    Outcome outcome;
    try {
        outcome.result = co_await transport->sendCommand(std::move(command), std::move(params));
    } catch (const std::exception& error) {
        outcome.error = error.what();
    }
    co_return outcome;
}

// Why the command did not do what it must on fake-logic, or empty. A wait that
// ended before fake-logic's repaint landed shows here, not as a wrong figure.
std::string miss(const std::string& command, const Json& params, const Outcome& outcome,
                 const fakelogic::FakeLogic& logic) {
    const std::string label = commandLabel(command, params);
    if (!outcome.error.empty()) return label + ": " + outcome.error;
    const Json& result = outcome.result;
    if (command == "set_track_volume") {
        const int track = params["track_index"].get<int>();
        int strip = -1;
        for (const auto& delivery : logic.received())
            if (delivery.size() == 3 && (delivery[0] & 0xF0) == 0xE0) strip = delivery[0] & 0x0F;
        const int sent = result.value("sent_value14", -1);
        if (logic.window() + strip != track || logic.tracks()[static_cast<std::size_t>(track)].volume14 != sent ||
            result.value("achieved_value14", -2) != sent)
            return label + ": the fader moved another track";
    } else if (command == "get_channel_eq") {
        if (!result.contains("bands") || result["bands"].size() != 4 || result["bands"][1].size() != 4)
            return label + ": no Channel EQ read";
    } else if (command == "set_channel_eq_band") {
        if (!result.value("achieved_gain_db_converged", false) || !result.value("achieved_q_converged", false))
            return label + ": the band did not converge";
    }
    return {};
}

// One command through the transport, noted from a clean slate; empty or the miss.
std::string runCommand(TransportRig& rig, const std::string& command, const Json& params) {
    rig.steps.clear();
    rig.logic->clearReceived();
    const auto outcome = bench::drive(attempt(rig.transport, command, params));
    return miss(command, params, *outcome, *rig.logic);
}

constexpr std::chrono::milliseconds firstRealWait{10};
constexpr int rigAttempts = 4;  // the real wait doubles after each miss

// A command costs its fixed waits: set_track_volume on tracks 1, 9, 33 and 64 of
// 64 and the Channel EQ commands against fake-logic in simulated time (program ms
// reported per command; the real time is what the surface work costs besides).
void BM_LogicTransportWaits(benchmark::State& state) {
    std::map<std::string, double> costs;
    std::string missed;
    for (auto _ : state) {
        auto realWait = firstRealWait;
        for (int tries = 0; tries < rigAttempts; ++tries, realWait *= 2) {
            TransportRig rig(realWait);
            missed.clear();
            for (const auto& [command, params] : transportCommands()) {
                const auto before = rig.clock->now();
                missed = runCommand(rig, command, params);
                if (!missed.empty()) break;
                costs[commandLabel(command, params) + "_ms"] = static_cast<double>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(rig.clock->now() - before).count());
            }
            if (missed.empty()) break;
        }
    }
    if (!missed.empty()) return state.SkipWithError(missed.c_str());
    for (const auto& [name, ms] : costs) state.counters[name] = ms;
}
BENCHMARK(BM_LogicTransportWaits)->Iterations(1)->Unit(benchmark::kMillisecond);

double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The same messages and waits without the transport: each message sent as it is,
// each wait followed by one copy of the mirror.
QCoro::Task<bool> replayBare(std::vector<SurfaceStep> steps, std::shared_ptr<MCUMIDIPort> port,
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
    co_return true;
}

// The work a command does beyond its fixed waits, against the same sends and
// mirror copies done bare over the same loopback to the same fake-logic: both in
// this thread's CPU time, so the waits themselves (idle) count on neither side.
// fake-logic's own work answering the messages counts on both.
void BM_LogicTransportBeyondWaits(benchmark::State& state) {
    std::map<std::string, std::pair<double, double>> seconds;  // command: transport, bare
    auto realWait = firstRealWait;
    auto rig = std::make_unique<TransportRig>(realWait);
    std::string missed;
    for (auto _ : state) {
        for (int tries = 0; tries < rigAttempts; ++tries) {
            std::map<std::string, std::pair<double, double>> round;
            missed.clear();
            for (const auto& [command, params] : transportCommands()) {
                double start = threadSeconds();
                missed = runCommand(*rig, command, params);
                auto& [measured, bare] = round[commandLabel(command, params)];
                measured += threadSeconds() - start;
                if (!missed.empty()) break;
                std::vector<SurfaceStep> recorded = std::move(rig->steps);
                rig->steps.clear();
                start = threadSeconds();
                bench::drive(replayBare(std::move(recorded), rig->surfaceEnd, rig->client));
                bare += threadSeconds() - start;
            }
            if (missed.empty()) {
                for (const auto& [label, pair] : round) {
                    seconds[label].first += pair.first;
                    seconds[label].second += pair.second;
                }
                break;
            }
            rig.reset();
            realWait *= 2;
            rig = std::make_unique<TransportRig>(realWait);
        }
        if (!missed.empty()) return state.SkipWithError(missed.c_str());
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
    state.counters["real_wait_ms"] = static_cast<double>(realWait.count());
}
BENCHMARK(BM_LogicTransportBeyondWaits)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
