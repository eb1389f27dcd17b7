/*
 * Packs a beat, a spectrum and an optional JSON string into OSC messages and sends them over
 * loopback UDP at a steady frame rate. runSimulation drives the rest: for each track in a frame it
 * gathers peaks, turns them into a spectrum, adds loudness metadata when asked and hands the
 * packed bytes to one socket. That socket closes with its UdpSender, so the simulation lingers
 * before it returns.
 */
#include "AnalyzerSim.h"

#include <arpa/inet.h>
#include <bit>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>

#include "Support/Json.h"

namespace melko::sim {

namespace {

// OSC strings end in a null and fill whole 4-byte groups. Callers push the null first, so a string
// of 4 characters grows to 8 bytes, and one of 7 also takes 8.
void padTo4(std::string& s) {
    while (s.size() % 4 != 0) s.push_back('\0');
}

// Shifting the bit pattern puts the high byte first whatever the host's byte order, as OSC wants:
// 1.0f goes out as 3F 80 00 00.
void appendFloat(std::string& s, float v) {
    const auto bits = std::bit_cast<std::uint32_t>(v);
    s.push_back(static_cast<char>(bits >> 24));
    s.push_back(static_cast<char>(bits >> 16));
    s.push_back(static_cast<char>(bits >> 8));
    s.push_back(static_cast<char>(bits));
}

}  // namespace

std::string buildDatagram(const std::string& trackKey, float beat, const std::vector<float>& magnitudes,
                          const std::optional<std::string>& metadata) {
    std::string out = "/" + trackKey;
    out.push_back('\0');
    padTo4(out);
    // The first f stands for the beat. With 128 magnitudes and metadata the tags are a comma, 129
    // f and an s.
    out += ",f" + std::string(magnitudes.size(), 'f') + (metadata ? "s" : "");
    out.push_back('\0');
    padTo4(out);
    appendFloat(out, beat);
    for (float m : magnitudes) appendFloat(out, m);
    if (metadata) {
        out += *metadata;
        out.push_back('\0');
        padTo4(out);
    }
    return out;
}

float magnitudeForDB(float db) {
    // Solves db = 20 * log10(m) + 60 for m: -20 dB gives 10^-4.
    return std::pow(10.0f, (db - 60.0f) / 20.0f);
}

std::vector<float> shapedSpectrum(int bins, float floor, const std::vector<Peak>& peaks) {
    std::vector<float> out(static_cast<std::size_t>(std::max(0, bins)), floor);
    // Peaks outside the spectrum are dropped, and a later peak on the same bin replaces an earlier
    // one.
    for (const auto& p : peaks)
        if (p.bin >= 0 && p.bin < bins) out[static_cast<std::size_t>(p.bin)] = p.magnitude;
    return out;
}

std::string loudnessMetadata(double lufs, const std::string& displayName, const std::string& daw, int sampleRate) {
    // The BS.1770 relation, loudness = -0.691 + 10 * log10(energy), solved for energy: -14 gives
    // about 0.0467.
    const double energy = std::pow(10.0, (lufs + 0.691) / 10.0);
    Json meta = {{"lufs_i", lufs},
                 {"lufs_s", lufs},
                 {"lufs_m", lufs},
                 {"integrated_energy", energy},
                 {"short_term_energy", energy},
                 {"momentary_energy", energy},
                 {"sample_peak_dbfs", lufs + 9.0},
                 {"sample_rate", sampleRate},
                 {"samples_analyzed", 4410},
                 {"loudness_method", "bs1770"}};
    if (!displayName.empty()) meta["track_display_name"] = displayName;
    if (!daw.empty()) meta["daw"] = daw;
    return meta.dump();
}

UdpSender::UdpSender(std::uint16_t port) : m_fd(::socket(AF_INET, SOCK_DGRAM, 0)), m_port(port) {}

UdpSender::~UdpSender() {
    if (m_fd >= 0) ::close(m_fd);
}

UdpSender& UdpSender::lasting(std::uint16_t port) {
    static std::mutex mutex;
    static std::map<std::uint16_t, std::unique_ptr<UdpSender>> senders;
    // The lock guards the map alone; callers use the returned sender without it.
    std::lock_guard lock(mutex);
    auto& sender = senders[port];
    if (!sender) sender = std::make_unique<UdpSender>(port);
    return *sender;
}

void UdpSender::setSendBuffer(int bytes) {
    ::setsockopt(m_fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

bool UdpSender::send(const std::string& datagram) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(m_port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // True when the kernel took the whole datagram, which doesn't show that a receiver got it.
    // Without a socket sendto gives -1, so the result is false.
    return ::sendto(m_fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr) ==
           static_cast<ssize_t>(datagram.size());
}

std::optional<std::pair<std::string, std::pair<int, float>>> parsePeak(const std::string& text) {
    // Splitting from the right lets a track key hold colons: "a:b:5:-10" gives key "a:b", bin 5
    // and -10 dB.
    const auto last = text.rfind(':');
    if (last == std::string::npos || last == 0) return std::nullopt;
    const auto middle = text.rfind(':', last - 1);
    if (middle == std::string::npos || middle == 0) return std::nullopt;
    try {
        std::size_t used = 0;
        const std::string binText = text.substr(middle + 1, last - middle - 1);
        const int bin = std::stoi(binText, &used);
        // Without the check on used, "5x" would pass as 5. Empty or out-of-range numbers throw and
        // end in the catch below.
        if (used != binText.size() || bin < 0) return std::nullopt;
        const std::string dbText = text.substr(last + 1);
        const float db = std::stof(dbText, &used);
        if (used != dbText.size() || !std::isfinite(db)) return std::nullopt;
        return std::pair(text.substr(0, middle), std::pair(bin, db));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

long long runSimulation(const SimOptions& o, const std::atomic<bool>* stop) {
    UdpSender sender(o.port);
    const double fps = std::max(0.1, o.framesPerSecond);
    const auto period = std::chrono::duration<double>(1.0 / fps);
    const auto start = std::chrono::steady_clock::now();
    long long sent = 0;
    for (long long frame = 0;; ++frame) {
        if (stop && stop->load()) break;
        if (o.count > 0 && frame >= o.count) break;
        // Time comes from the frame number, not the clock, so the beats are repeatable: at 30 fps
        // and 120 bpm, frame 15 is at 0.5 s, one beat after the start.
        const double elapsed = frame / fps;
        if (o.seconds > 0 && elapsed >= o.seconds) break;
        const float beat = static_cast<float>(o.beatStart + elapsed * o.bpm / 60.0);
        const int trackCount = o.names.empty() ? o.tracks : static_cast<int>(o.names.size());
        for (int t = 0; t < trackCount; ++t) {
            const std::string key =
                o.names.empty() ? fmt::format("{}{}", o.prefix, t + 1) : o.names[static_cast<std::size_t>(t)];
            std::vector<Peak> peaks;
            if (o.collide) peaks.push_back({1, magnitudeForDB(-20.0f)});                       // shared bass
            // Neighbouring tracks sit 7 bins apart and wrap inside the spectrum: with 128 bins, t
            // = 0 gets bin 5, t = 1 bin 12 and t = 18 bin 9. The max keeps the divisor above zero
            // for small spectra.
            peaks.push_back({5 + (t * 7) % std::max(1, o.bins - 6), magnitudeForDB(-10.0f)});  // own peak
            if (auto extra = o.peaks.find(key); extra != o.peaks.end())
                for (const auto& [bin, db] : extra->second) peaks.push_back({bin, magnitudeForDB(db)});
            const auto spectrum = shapedSpectrum(o.bins, magnitudeForDB(-100.0f), peaks);
            std::optional<std::string> meta;
            if (o.loudness || !o.daw.empty()) meta = loudnessMetadata(-14.0 - t, {}, o.daw, o.sampleRate);
            if (sender.send(buildDatagram(key, beat, spectrum, meta))) ++sent;
        }
        // The deadline counts from the start, so time spent sending doesn't add up to drift.
        std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                  period * static_cast<double>(frame + 1)));
    }
    const auto lingerEnd =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               std::chrono::duration<double>(std::max(0.0, o.lingerSeconds)));
    while ((!stop || !stop->load()) && std::chrono::steady_clock::now() < lingerEnd)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return sent;
}

}  // namespace melko::sim
