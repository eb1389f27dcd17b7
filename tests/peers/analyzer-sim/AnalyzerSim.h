#pragma once
// A stand-in for the analyzer plug-in: builds its OSC datagrams (track key,
// beat, linear magnitudes, loudness metadata) and sends them to a UDP port on
// 127.0.0.1 at a chosen rate, for tests, benchmarks and trying the program by hand.

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace melko::sim {

// One OSC message: address "/<trackKey>", tags ",f..f[s]", beat, magnitudes,
// then the metadata string when given.
std::string buildDatagram(const std::string& trackKey, float beat, const std::vector<float>& magnitudes,
                          const std::optional<std::string>& metadata = std::nullopt);

struct Peak {
    int bin;
    float magnitude;  // linear; 0.001 is 0 dB after intake
};

// `bins` magnitudes at `floor` with the given peaks.
std::vector<float> shapedSpectrum(int bins, float floor, const std::vector<Peak>& peaks);

// Linear magnitude that the intake turns into `db` (0.001 is 0 dB).
float magnitudeForDB(float db);

// Metadata JSON with loudness values around `lufs`.
std::string loudnessMetadata(double lufs, const std::string& displayName = {}, const std::string& daw = {},
                             int sampleRate = 44100);

// A plug-in's socket: datagrams to 127.0.0.1:<port>. A receiver takes a datagram
// only while it can still tell whose socket sent it, so a sender stays open while
// what it sent is read, as a plug-in keeps its socket while its track plays.
class UdpSender {
public:
    explicit UdpSender(std::uint16_t port);
    // One sender to `port` kept for the life of the process.
    static UdpSender& lasting(std::uint16_t port);
    ~UdpSender();
    UdpSender(const UdpSender&) = delete;
    UdpSender& operator=(const UdpSender&) = delete;
    bool send(const std::string& datagram);
    void setSendBuffer(int bytes);

private:
    int m_fd = -1;
    std::uint16_t m_port;
};

struct SimOptions {
    std::uint16_t port = 9879;
    int tracks = 4;
    double framesPerSecond = 30;
    double bpm = 120;
    double seconds = 0;   // 0: until stopped or count reached
    long long count = 0;  // frames per track; 0: no limit
    int bins = 128;
    bool loudness = true;
    bool collide = true;     // every track shares a bass peak
    std::string daw;         // "" (ableton by default), "ableton" or "logic"
    int sampleRate = 44100;  // in the loudness metadata: the rate the spectra were measured at
    std::string prefix = "track";
    // Track keys to send under instead of <prefix>1..<prefix>N (their number is the
    // track count); digits alone make instance ids, as Live's analyzers send before
    // their track names are known.
    std::vector<std::string> names;
    // Extra peaks per track key: (bin, dB), e.g. a band two tracks share or a resonance.
    std::map<std::string, std::vector<std::pair<int, float>>> peaks;
    double beatStart = 0;  // the beat of the first frame
    // How long the socket stays open after the last frame, for the receiver to read
    // what is queued while it can still tell whose it is.
    double lingerSeconds = 1.0;
};

// "track:bin:dB" as a peak of that track key; none when malformed.
std::optional<std::pair<std::string, std::pair<int, float>>> parsePeak(const std::string& text);

// Sends until done or `stop` is set; returns the number of datagrams sent.
long long runSimulation(const SimOptions& options, const std::atomic<bool>* stop = nullptr);

}  // namespace melko::sim
