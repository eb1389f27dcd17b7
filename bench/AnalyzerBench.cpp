// Spectrum analyzer benchmarks. Pairs meant to be read side by side:
//   BM_BareUdpReceive        vs BM_UdpIntake              (intake <= 2x a bare receive loop)
//   BM_IntakeOverBareReceive: the same pair interleaved, as `ratio` (fresh store / store at its cap)
//   BM_ReadAllFramesPass     vs BM_CrossTrackCollision     (analysis <= 20x one read pass)
// Targets reported as counters:
//   BM_SustainedIntake: lost == 0 at 64 tracks x 60 fps (MELKO_BENCH_SECONDS, default 60)
//   BM_StoreInsertAtCap: bytes_per_frame <= 600, time flat across caps (O(1): at
//     most 2x from a cap of 1,000 to one of 100,000)
//   BM_FanOut: lost == 0 for 4 subscribers at 5,000 datagrams/s, slow_dropped == 1;
//     /1 the same while another thread connects and closes as fast as it can
//     (floods_per_second)
//   BM_PeerLookup: whose program is at the other end of one loopback connection
//   BM_TrackKeyFlood: rss_growth_MiB < 64 for 20,000 distinct track keys (an error above)
#include <arpa/inet.h>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "Analyzer/BandAnalysis.h"
#include "Analyzer/BarkFilterbank.h"
#include "Analyzer/ConstantQFilterbank.h"
#include "Analyzer/CrossTrackCollision.h"
#include "Analyzer/ResonanceDetection.h"
#include "Analyzer/SpectrumBuffer.h"
#include "Analyzer/SpectrumDatagramBroker.h"
#include "Analyzer/SpectrumDatagramBrokerClient.h"
#include "Analyzer/SpectrumDatagramProcessor.h"
#include "Analyzer/TimeSeriesStore.h"
#include "Analyzer/UDPSpectrumReceiver.h"
#include "Support/Descriptor.h"
#include "Support/PeerCredentials.h"
#include "ThreadTime.h"

using namespace melko;

namespace {

// The number of datagrams in one tick. Loops that receive a tick count on exactly this many having
// been sent, and the per-datagram counters divide by it.
constexpr int kTracks = 64;

// Fills up to the next multiple of four, as OSC strings need. The caller adds the terminating null
// first: "/track0" with its null is 8 bytes and gets nothing, "/track10" with its null is 9 and
// grows to 12. It looks at the whole string's size, so what came before must already be aligned.
void pad(std::string& s) {
    while (s.size() % 4) s.push_back('\0');
}

// One frame as the plug-in sends it. Spectrum and loudness move from frame to
// frame like real program material, so no stage can profit from repeats.
std::string datagram(int track, float beat, bool loudness = true, int frame = 0) {
    // The parts follow in OSC order: address, type tags, then the arguments in the order of the
    // tags.
    std::string out = "/track" + std::to_string(track);
    out.push_back('\0');
    pad(out);
    // 129 floats are the beat and 128 bins, with one string more when loudness is sent. With the
    // comma and the null, the tags take 132 bytes after padding in both cases.
    out += "," + std::string(129, 'f') + (loudness ? "s" : "");
    out.push_back('\0');
    pad(out);
    // OSC numbers are big-endian, so the top byte goes first whatever the machine's own order:
    // 1.0f has the bits 3F800000 and is written as 3F 80 00 00.
    auto put = [&out](float v) {
        const auto bits = std::bit_cast<std::uint32_t>(v);
        for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<char>(bits >> shift));
    };
    put(beat);
    for (int i = 0; i < 128; ++i) {
        // -110 dB .. +10 dB after intake, so both clamps and the range between occur.
        const float db = -110.0f + static_cast<float>((i * 37 + track * 11 + frame * 5) % 121);
        // The level goes out as a linear amplitude, 60 dB below the figure computed above: 0 dB is
        // sent as 10^-3, or 0.001.
        put(std::pow(10.0f, (db - 60.0f) / 20.0f));
    }
    if (loudness) {
        // Moves in steps of 0.01 between -14.1 and -17.09. The other loudness figures are derived
        // from this one, so a frame's values agree with each other.
        const double lufs = -14.1 - 0.01 * ((frame * 7 + track) % 300);
        // Each energy is the BS.1770 loudness formula turned round, 10^((LUFS + 0.691) / 10):
        // -14.1 LUFS gives about 0.0456. The sample count grows by 4,410 a frame, a tenth of a
        // second at 44,100 Hz.
        out += fmt::format(R"({{"lufs_i":{:.2f},"lufs_s":{:.2f},"lufs_m":{:.2f},"momentary_energy":{},)"
                           R"("short_term_energy":{},"integrated_energy":{},"sample_peak_dbfs":{:.1f},)"
                           R"("sample_rate":44100,"samples_analyzed":{},"loudness_method":"bs1770"}})",
                           lufs, lufs + 0.9, lufs + 1.6, std::pow(10.0, (lufs + 1.6 + 0.691) / 10.0),
                           std::pow(10.0, (lufs + 0.9 + 0.691) / 10.0), std::pow(10.0, (lufs + 0.691) / 10.0),
                           lufs + 10.9, 4410 * (frame + 1));
        out.push_back('\0');
    }
    return out;
}

// Two UDP sockets on loopback, both closed by the destructor. One is bound to a port the system
// picks and the other sends to it, so a benchmark can be sender and receiver on a single thread.
struct UdpPair {
    int rx = ::socket(AF_INET, SOCK_DGRAM, 0);
    int tx = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    UdpPair() {
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A whole tick is sent before its first datagram is read, so the queue has to hold all 64.
        // The size is a request, which the kernel may cut to its own limit.
        int size = 4 * 1024 * 1024;
        ::setsockopt(rx, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        ::bind(rx, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        // The port was left at 0 for the bind. getsockname now writes the one that was assigned
        // into addr, which is where send() takes its destination from. The length has to hold the
        // buffer's size on the way in.
        socklen_t len = sizeof addr;
        ::getsockname(rx, reinterpret_cast<sockaddr*>(&addr), &len);
    }
    ~UdpPair() {
        ::close(rx);
        ::close(tx);
    }
    void send(const std::string& d) {
        ::sendto(tx, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    // The one receive call of every intake benchmark: a whole datagram and its sender.
    std::size_t receive(std::vector<char>& buffer) {
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        // With MSG_TRUNC the call returns the datagram's real length even if the buffer was
        // shorter. That is what lets the check below notice a cut datagram.
        const ssize_t n =
            ::recvfrom(rx, buffer.data(), buffer.size(), MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n < 0 || static_cast<std::size_t>(n) > buffer.size()) std::abort();  // a lost or cut datagram
        return static_cast<std::size_t>(n);
    }
};

// One tick of the plug-ins: a frame of every track at the same beat.
std::vector<std::string> batch(float beat, int frame = 0) {
    std::vector<std::string> out;
    for (int t = 0; t < kTracks; ++t) out.push_back(datagram(t, beat, true, frame));
    return out;
}

// Receives one tick (64 datagrams) per iteration from a real socket; `handle` is
// what is done with each. Both benchmarks of the pair receive the same bytes.
template <typename Handle>
void receiveBatches(benchmark::State& state, Handle handle) {
    UdpPair pair;
    // Larger than the biggest payload a UDP datagram can carry over IPv4, 65,507 bytes, so no
    // datagram is cut.
    std::vector<char> buffer(65536);
    int frame = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Making and sending the tick stays off the clock. It must be complete before timing
        // resumes: the receives then find their datagrams waiting, and the time spent is the
        // call's own and not a wait.
        state.PauseTiming();
        // The first tick is frame 1 at beat 0.25, and each later one moves on by a quarter beat,
        // so a track doesn't repeat a beat within a run.
        ++frame;
        const auto frames = batch(0.25f * static_cast<float>(frame), frame);
        for (const auto& d : frames) pair.send(d);
        state.ResumeTiming();
        for (int i = 0; i < kTracks; ++i) {
            const std::size_t n = pair.receive(buffer);
            bytes += n;
            handle(reinterpret_cast<const std::uint8_t*>(buffer.data()), n);
        }
    }
    state.SetItemsProcessed(state.iterations() * kTracks);
    // The lower bound of 1 keeps the division defined if no iteration ran.
    state.counters["bytes_per_datagram"] =
        static_cast<double>(bytes) / static_cast<double>(std::max<std::int64_t>(1, state.iterations() * kTracks));
}

void BM_BareUdpReceive(benchmark::State& state) {
    // The least that can be done with a datagram: its length is added up and its pointer kept
    // alive, so what remains is the cost of receiving.
    std::size_t total = 0;
    receiveBatches(state, [&](const std::uint8_t* d, std::size_t n) {
        total += n;
        benchmark::DoNotOptimize(d);
    });
    benchmark::DoNotOptimize(total);
}
BENCHMARK(BM_BareUdpReceive);

void BM_UdpIntake(benchmark::State& state) {
    auto buffer = std::make_shared<SpectrumBuffer>(44100, 2048);
    auto store = std::make_shared<TimeSeriesStore>();
    SpectrumDatagramProcessor processor(buffer, store);
    receiveBatches(state, [&](const std::uint8_t* d, std::size_t n) { processor.handleDatagram(d, n); });
    // Datagrams that were turned away or throttled cost less than stored ones, so this counter has
    // to be near zero for the time to stand for full intake.
    state.counters["rejected"] = static_cast<double>(processor.stats().rejected() + processor.stats().throttled);
}
BENCHMARK(BM_UdpIntake);

// The pair above, interleaved in one loop so that both see the same machine:
// each tick is sent twice, received bare once and received and taken in once.
// Times are the thread's CPU time (receive system calls included), which other
// load on the machine does not inflate. `ratio` is intake over bare receive
// (the target is at most 2).
void BM_IntakeOverBareReceive(benchmark::State& state) {
    auto spectrumBuffer = std::make_shared<SpectrumBuffer>(44100, 2048);
    // Arg 0: a fresh store that grows as frames arrive (the first minutes of a
    // session); arg 1: every track's ring already at its cap, so each insert
    // replaces the oldest frame (the steady state).
    const bool atCap = state.range(0) != 0;
    auto store = std::make_shared<TimeSeriesStore>(StoreConfig{44100, 2048, 128, atCap ? 1000 : 10000});
    if (atCap) {
        // Fills 1,000 frames for each of the 64 tracks before the loop starts, which is 64,000
        // inserts outside the measured time.
        const std::vector<float> bins(128, -60.0f);
        for (int t = 0; t < kTracks; ++t)
            for (int f = 0; f < 1000; ++f)
                store->addFrame(DAW::ableton, "track" + std::to_string(t), static_cast<float>(f) * 0.5f, bins,
                                std::nullopt);
    }
    SpectrumDatagramProcessor processor(spectrumBuffer, store);
    UdpPair pair;
    std::vector<char> buffer(65536);
    // Sums over all iterations. The counters are computed from these totals, so a single odd tick
    // weighs little.
    std::chrono::nanoseconds bare{}, intake{};
    std::size_t bareBytes = 0, intakeBytes = 0;
    int frame = 0;
    for (auto _ : state) {
        ++frame;
        // Both halves of the iteration send this same list, so the bare loop and the intake loop
        // receive identical bytes.
        const auto frames = batch(0.25f * static_cast<float>(frame), frame);
        for (const auto& d : frames) pair.send(d);
        // Read after the sends, so that the sending half of the system calls falls on neither
        // side.
        auto start = bench::threadCpuTime();
        for (int i = 0; i < kTracks; ++i) {
            bareBytes += pair.receive(buffer);
            benchmark::DoNotOptimize(buffer.data());
        }
        const auto bareTime = bench::threadCpuTime() - start;

        // The second copy may only go out once the bare loop has emptied the socket; otherwise the
        // two loops would take each other's datagrams.
        for (const auto& d : frames) pair.send(d);
        start = bench::threadCpuTime();
        for (int i = 0; i < kTracks; ++i) {
            const std::size_t n = pair.receive(buffer);
            intakeBytes += n;
            processor.handleDatagram(reinterpret_cast<const std::uint8_t*>(buffer.data()), n);
        }
        const auto intakeTime = bench::threadCpuTime() - start;
        bare += bareTime;
        intake += intakeTime;
        // The time the benchmark itself reports is the intake half alone. The bare half appears
        // only in the counters.
        state.SetIterationTime(std::chrono::duration<double>(intakeTime).count());
    }
    const double datagrams = static_cast<double>(std::max<std::int64_t>(1, state.iterations() * kTracks));
    state.SetItemsProcessed(state.iterations() * kTracks);
    state.counters["bare_ns"] = static_cast<double>(bare.count()) / datagrams;
    state.counters["intake_ns"] = static_cast<double>(intake.count()) / datagrams;
    // At least one nanosecond is assumed for the bare side, so the ratio stays finite even if the
    // loop didn't run.
    state.counters["ratio"] =
        static_cast<double>(intake.count()) / static_cast<double>(std::max<std::int64_t>(1, bare.count()));
    // A check on the pairing: 1 means that both halves received the same number of bytes.
    state.counters["same_bytes"] = bareBytes == intakeBytes ? 1 : 0;
    // Divided by the intake datagrams only, so 1 means that every one of them was accepted. The
    // bare copies don't reach the processor.
    state.counters["accepted"] = static_cast<double>(processor.stats().accepted) / datagrams;
}
BENCHMARK(BM_IntakeOverBareReceive)->Arg(0)->Arg(1)->UseManualTime();

void BM_SustainedIntake(benchmark::State& state) {
    // Text that isn't a number becomes 0 seconds through atof and sends nothing. The default of 60
    // seconds makes 3,600 ticks, or 230,400 datagrams.
    const char* env = std::getenv("MELKO_BENCH_SECONDS");
    const double seconds = env ? std::atof(env) : 60.0;
    for (auto _ : state) {
        auto buffer = std::make_shared<SpectrumBuffer>(44100, 2048);
        auto store = std::make_shared<TimeSeriesStore>();
        auto processor = std::make_shared<SpectrumDatagramProcessor>(buffer, store);
        UdpPair probe;  // only to find a free port
        const auto port = ntohs(probe.addr.sin_port);
        ::close(probe.rx);
        // The receiver may be given the same descriptor number that was just closed. With -1 here,
        // the probe's destructor makes a close that fails and leaves the receiver's socket alone.
        probe.rx = -1;
        UDPSpectrumReceiver receiver(port, processor, nullptr);
        receiver.start();
        if (!receiver.isRunning()) {
            state.SkipWithError("could not bind");
            return;
        }
        // Its own receiving socket stays unused. Only the destination port is changed, so that
        // send() reaches the receiver under test.
        UdpPair sender;
        sender.addr.sin_port = htons(port);
        const auto start = std::chrono::steady_clock::now();
        const int ticks = static_cast<int>(seconds * 60);
        long long sent = 0;
        for (int tick = 0; tick < ticks; ++tick) {
            // The comma operator counts each datagram right after it is sent, so the loss is
            // worked out from what was really offered.
            for (const auto& d : batch(static_cast<float>(tick) * 0.0333f, tick)) sender.send(d), ++sent;
            // Each tick waits for a fixed point after the start, so a late tick doesn't push back
            // those after it. Multiplying before dividing avoids drift from rounding: tick 0 ends
            // at 16,666 microseconds and tick 59 at exactly 1,000,000. The long long factor keeps
            // long runs from overflowing an int.
            std::this_thread::sleep_until(start + std::chrono::microseconds(1'000'000LL * (tick + 1) / 60));
        }
        // Datagrams still queued in the socket aren't lost, so the receiver gets up to five
        // seconds to catch up before anything is counted.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (receiver.stats().received < static_cast<std::uint64_t>(sent) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const auto stats = receiver.stats();
        state.counters["sent"] = static_cast<double>(sent);
        // Both counts become doubles before the subtraction, since an unsigned difference would
        // wrap if more arrived than were sent.
        state.counters["lost"] = static_cast<double>(sent) - static_cast<double>(stats.received);
        state.counters["kernel_drops"] = static_cast<double>(stats.kernelDrops);
        state.counters["rejected"] = static_cast<double>(stats.rejected);
        receiver.stop();
    }
}
BENCHMARK(BM_SustainedIntake)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Resident memory of this process, from /proc.
double residentMiB() {
    long pages = 0;
    long resident = 0;
    // The first two fields of statm are the total and the resident size, both in pages. The first
    // is read only to get to the second. If the file can't be opened or parsed, the result is 0.
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// A flood of frames that each name a new track, as any local process could send:
// what the stores keep must stay bounded. The argument is the key's length.
void BM_TrackKeyFlood(benchmark::State& state) {
    constexpr int keys = 20000;
    const auto keyBytes = static_cast<std::size_t>(state.range(0));
    // Seven characters and a null need no padding, so the rest starts at the type tags on a
    // four-byte boundary and fits behind any padded key.
    const std::string body = datagram(0, 1.0f).substr(8);  // after "/track0" and its padding
    for (auto _ : state) {
        auto buffer = std::make_shared<SpectrumBuffer>(44100, 2048);
        auto store = std::make_shared<TimeSeriesStore>();
        SpectrumDatagramProcessor processor(buffer, store);
        // Taken once the buffer and the store exist, so what they allocate when made isn't counted
        // as growth.
        const double before = residentMiB();
        std::string packet;
        for (int k = 0; k < keys; ++k) {
            std::string key = "/flood" + std::to_string(k);
            // Only ever lengthens the key: for a length of 8, "/flood0" becomes "/flood0x" and
            // "/flood12345" stays as it is. The number comes before the filling, so the keys
            // remain distinct.
            key.resize(std::max(key.size(), keyBytes), 'x');
            packet = key;
            packet.push_back('\0');
            pad(packet);
            packet += body;
            processor.handleDatagram(packet);
        }
        // Measured while the processor and its stores are still alive, so what they hold is
        // included.
        const double growth = residentMiB() - before;
        state.counters["rss_growth_MiB"] = growth;
        state.counters["tracks_kept"] = static_cast<double>(store->listTracks(DAW::ableton).size());
        state.counters["evicted"] = static_cast<double>(processor.stats().evictedTracks);
        if (growth >= 64.0) state.SkipWithError("resident memory grew by 64 MiB or more");
    }
}
BENCHMARK(BM_TrackKeyFlood)->Arg(8)->Arg(1024)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_StoreInsertAtCap(benchmark::State& state) {
    const int cap = static_cast<int>(state.range(0));
    TimeSeriesStore store(StoreConfig{44100, 2048, 128, cap});
    const std::vector<float> bins(128, -40.0f);
    LoudnessMetrics loud;
    // The loudness fields are filled in so that bytes_per_frame covers frames that carry this
    // data, not just the bins.
    loud.integratedLUFS = -14;
    loud.shortTermLUFS = -13;
    loud.momentaryLUFS = -12;
    loud.integratedEnergy = 0.03;
    loud.shortTermEnergy = 0.04;
    loud.momentaryEnergy = 0.05;
    loud.samplePeakDBFS = -3;
    loud.sampleRate = 44100;
    loud.samplesAnalyzed = 4410;
    loud.method = "bs1770";
    float beat = 0;
    // The track is filled to its cap before timing starts, so each timed insert meets a full one.
    // The beat is raised before it is passed and keeps rising across both loops.
    for (int i = 0; i < cap; ++i) store.addFrame(DAW::ableton, "t", beat += 0.01f, bins, loud);
    for (auto _ : state) store.addFrame(DAW::ableton, "t", beat += 0.01f, bins, loud);
    // An average over the frames held at the end, so whatever the store counts besides the frames
    // is spread across them.
    state.counters["bytes_per_frame"] =
        static_cast<double>(store.storageBytes()) / static_cast<double>(store.frameCount());
}
BENCHMARK(BM_StoreInsertAtCap)->Arg(1000)->Arg(10000)->Arg(100000);

// Puts 10,000 frames a sixteenth of a beat apart on each of 64 tracks, 640,000 in all. The beats
// run from 0 to 624.9375, so the range 0 to 625 used by the collision benchmark covers them all.
std::unique_ptr<TimeSeriesStore> fullStore() {
    auto store = std::make_unique<TimeSeriesStore>();
    std::vector<float> bins(128);
    for (int t = 0; t < kTracks; ++t)
        for (int f = 0; f < 10000; ++f) {
            // Levels lie between -90 and -51 and shift by track and by frame, so the -80 given to
            // the collision analysis has values on both sides of it.
            for (int i = 0; i < 128; ++i) bins[i] = -90.0f + static_cast<float>((i * 5 + t + f) % 40);
            store->addFrame(DAW::ableton, "track" + std::to_string(t), static_cast<float>(f) * 0.0625f, bins,
                            std::nullopt);
        }
    return store;
}

void BM_StoreRangeRead(benchmark::State& state) {
    // The library may call this function several times while it looks for an iteration count. The
    // static store is filled once, before the loop, and not again for each of those calls.
    static const auto store = fullStore();
    // 32 beats at sixteen frames a beat: about 512 of the track's 10,000 frames are read.
    for (auto _ : state) benchmark::DoNotOptimize(store->getFramesInRange("track7", DAW::ableton, 100, 132));
}
BENCHMARK(BM_StoreRangeRead);

void BM_ReadAllFramesPass(benchmark::State& state) {
    static const auto store = fullStore();
    for (auto _ : state) {
        std::map<std::string, std::vector<SpectrumFrame>> frames;
        // The end of the range is far beyond the last beat, so the whole of each track is read.
        for (const auto& name : store->listTracks(DAW::ableton))
            frames[name] = store->getFramesInRange(name, DAW::ableton, 0, 1e9f);
        benchmark::DoNotOptimize(frames);
    }
    state.SetItemsProcessed(state.iterations() * kTracks * 10000);
}
BENCHMARK(BM_ReadAllFramesPass)->Unit(benchmark::kMillisecond);

void BM_CrossTrackCollision(benchmark::State& state) {
    static const auto store = fullStore();
    for (auto _ : state) {
        // The read is repeated inside the timed part, as in the read pass, so this benchmark's
        // time is one such pass plus the analysis.
        std::map<std::string, std::vector<SpectrumFrame>> frames;
        for (const auto& name : store->listTracks(DAW::ableton))
            frames[name] = store->getFramesInRange(name, DAW::ableton, 0, 1e9f);
        benchmark::DoNotOptimize(analyzeCrossTrackCollision(frames, 0, 625, -80, 44100, 2048));
    }
    state.SetItemsProcessed(state.iterations() * kTracks * 10000);
}
BENCHMARK(BM_CrossTrackCollision)->Unit(benchmark::kMillisecond);

std::vector<float> sampleSpectrum() {
    std::vector<float> bins(128);
    for (int i = 0; i < 128; ++i) bins[i] = -70.0f + 20.0f * std::sin(static_cast<float>(i) * 0.3f);
    // The sine moves between -90 and -50, so this bin stands at least 40 dB above the rest and
    // gives the peak search something to find.
    bins[20] = -10;
    return bins;
}

void BM_AnalyzeBandsPerFrame(benchmark::State& state) {
    const auto bins = sampleSpectrum();
    for (auto _ : state) benchmark::DoNotOptimize(analyzeBands(bins, 44100, 2048));
}
BENCHMARK(BM_AnalyzeBandsPerFrame);

void BM_BarkBandsPerFrame(benchmark::State& state) {
    const auto bins = sampleSpectrum();
    for (auto _ : state) benchmark::DoNotOptimize(analyzeBarkBands(bins, 44100, 2048));
}
BENCHMARK(BM_BarkBandsPerFrame);

void BM_ConstantQPerFrame(benchmark::State& state) {
    const auto bins = sampleSpectrum();
    for (auto _ : state) benchmark::DoNotOptimize(analyzeCQT(bins, 44100, 2048, 32.703197f, 84, 12));
}
BENCHMARK(BM_ConstantQPerFrame);

void BM_ResonancesPerFrame(benchmark::State& state) {
    const auto bins = sampleSpectrum();
    for (auto _ : state) benchmark::DoNotOptimize(detectResonantPeaks(bins, 44100, 2048, 128, 6));
}
BENCHMARK(BM_ResonancesPerFrame);

void BM_FanOut(benchmark::State& state) {
    for (auto _ : state) {
        // A socket bound to port 0 shows which port is free. It is closed again before the broker
        // starts, because the broker has to bind that same port.
        int probe = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
        ::close(probe);
        SpectrumDatagramBroker broker(ntohs(addr.sin_port));
        if (!broker.start()) {
            state.SkipWithError("broker could not start");
            return;
        }
        std::vector<std::unique_ptr<SpectrumDatagramBrokerClient>> clients;
        for (int i = 0; i < 4; ++i) {
            // Each client gets a processor and stores of its own, so the four subscribers share no
            // state on the receiving side.
            auto processor = std::make_shared<SpectrumDatagramProcessor>(std::make_shared<SpectrumBuffer>(44100, 2048),
                                                                         std::make_shared<TimeSeriesStore>());
            clients.push_back(std::make_unique<SpectrumDatagramBrokerClient>(broker.port(), processor));
            clients.back()->start();
        }
        // A subscriber that never reads.
        const int slow = ::socket(AF_INET, SOCK_STREAM, 0);
        // Set before connecting, because the window offered to the sender is based on it from the
        // handshake on. With little room and no reads, the data soon backs up on the broker's
        // side.
        int small = 4096;
        ::setsockopt(slow, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        ::connect(slow, reinterpret_cast<sockaddr*>(&addr), sizeof addr);

        // Connections of this user's that close at once, as fast as they come.
        std::atomic<bool> flooding{state.range(0) != 0};
        std::atomic<std::uint64_t> floods{0};
        // The thread is started for both arguments. With 0 the flag is already false, so it ends
        // at once and the join below needs no special case.
        std::thread flood([&] {
            while (flooding) {
                const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
                ::close(fd);
                ++floods;
            }
        });
        const int perSecond = 5000, seconds = 3;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < perSecond * seconds; ++i) {
            // The integer division gives the 64 tracks of a round the same beat: datagrams 0 to 63
            // are at beat 0 and 64 to 127 at 0.01.
            broker.publish(datagram(i % kTracks, static_cast<float>(i / kTracks) * 0.01f));
            // Sleeping after every datagram would ask for waits of 200 microseconds. Groups of 50
            // need one wait in 10 milliseconds and still come to 5,000 a second.
            if (i % 50 == 49)
                std::this_thread::sleep_until(start + std::chrono::microseconds(1'000'000LL * (i + 1) / perSecond));
        }
        // Read before the flag is cleared and the thread joined, so the flood's rate is taken over
        // the publishing period.
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        flooding = false;
        flood.join();
        if (state.range(0) != 0) state.counters["floods_per_second"] = static_cast<double>(floods) / elapsed;
        const auto expected = static_cast<std::uint64_t>(perSecond * seconds);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The slowest of the four clients decides. Starting from the expected count also caps the
        // result there, so the unsigned subtraction for "lost" can't wrap below zero.
        auto received = [&] {
            std::uint64_t least = expected;
            for (const auto& c : clients) least = std::min(least, c->stats().frames);
            return least;
        };
        while (received() < expected && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // 0 means that each of the four clients took in all 15,000 frames before the deadline;
        // otherwise it is the shortfall of the worst one.
        state.counters["lost"] = static_cast<double>(expected - received());
        // The flood's connections that were taken before they closed count as dropped too.
        if (state.range(0) == 0)
            state.counters["slow_dropped"] = static_cast<double>(broker.stats().subscribersDropped);
        ::close(slow);
        // The clients are stopped while the broker still runs, so they don't see its connections
        // close under them.
        for (auto& c : clients) c->stop();
        broker.stop();
    }
}
BENCHMARK(BM_FanOut)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Takes the port in host order and converts it. Port 0 leaves the choice to the system when the
// address is bound.
sockaddr_in loopbackAddress(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

void BM_PeerLookup(benchmark::State& state) {
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = loopbackAddress(0);
    socklen_t size = sizeof address;
    ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), size);
    ::listen(listener.get(), 4);
    ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &size);
    // On loopback the kernel completes the connection into the listener's backlog, so one thread
    // can connect first and accept afterwards without blocking itself.
    UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    UniqueFd accepted(::accept(listener.get(), nullptr, nullptr));
    // Made once, outside the loop, so setting it up isn't part of a lookup's time.
    LoopbackPeers peers;
    for (auto _ : state) {
        const LoopbackPeer peer = peers.peerOf(accepted.get());
        // A lookup that ends in another kind may have taken a shorter path, so the run stops with
        // an error and reports no time for it.
        if (peer.kind != LoopbackPeer::Kind::user) {
            state.SkipWithError("the peer's user was not told");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PeerLookup);

}  // namespace

namespace {

// The intake without a socket, with and without loudness metadata: where its time goes.
void BM_IntakeInMemory(benchmark::State& state) {
    const bool loudness = state.range(0) != 0;
    auto buffer = std::make_shared<SpectrumBuffer>(44100, 2048);
    auto store = std::make_shared<TimeSeriesStore>();
    SpectrumDatagramProcessor processor(buffer, store);
    std::vector<std::string> frames;
    // 64 beats for 64 tracks give 4,096 datagrams, built before the clock starts. Their beats run
    // from 0 to 15.75.
    for (int b = 0; b < 64; ++b)
        for (int t = 0; t < kTracks; ++t) frames.push_back(datagram(t, static_cast<float>(b) * 0.25f, loudness));
    std::size_t i = 0;
    float offset = 0;
    for (auto _ : state) {
        if (i == frames.size()) {
            // Next pass: later beats so the throttle never engages.
            state.PauseTiming();
            // 64 beats of 0.25 make 16, so the new pass continues where the old one ended: after
            // 15.75 comes 16.
            offset += 16;
            frames.clear();
            for (int b = 0; b < 64; ++b)
                for (int t = 0; t < kTracks; ++t)
                    frames.push_back(datagram(t, offset + static_cast<float>(b) * 0.25f, loudness, b));
            i = 0;
            state.ResumeTiming();
        }
        // One datagram an iteration, so the time reported is the cost of a single frame with no
        // system call in it.
        processor.handleDatagram(frames[i++]);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IntakeInMemory)->Arg(0)->Arg(1);

}  // namespace
