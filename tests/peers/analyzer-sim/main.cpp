// analyzer-sim: sends the analyzer plug-in's datagrams, or runs an analyzer
// input (subscribe to the fan-out, else own the port) and reports on stdout.
#include <cstdio>
#include <string>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>

#include <fmt/format.h>

#include "AnalyzerSim.h"
#include "Analyzer/AnalyzerState.h"
#include "Analyzer/SpectrumDatagramProcessor.h"
#include "Analyzer/TimeSeriesStore.h"
#include "Support/Json.h"
#include "Support/Log.h"

namespace {

// One JSON object per line, flushed at once so that a process reading through a pipe sees it
// without waiting for the buffer to fill.
void emitLine(const melko::Json& line) {
    std::fputs((line.dump() + "\n").c_str(), stdout);
    std::fflush(stdout);
}

const char* inputName(melko::AnalyzerState::Input input) {
    switch (input) {
    case melko::AnalyzerState::Input::owner: return "owner";
    case melko::AnalyzerState::Input::subscribed: return "subscribed";
    default: return "none";
    }
}

// Runs until the event loop quits. The callbacks hold references to locals of this function, which
// stay valid because exec() returns before they are destroyed.
int listen(QCoreApplication& app, const QCommandLineParser& args) {
    melko::AnalyzerState::Options options;
    options.udpPort = static_cast<std::uint16_t>(args.value("port").toUInt());
    options.brokerPort = static_cast<std::uint16_t>(args.value("broker-port").toUInt());
    options.retryInterval = std::chrono::milliseconds(args.value("retry-ms").toInt());
    melko::AnalyzerState state(options);
    auto report = [&state] {
        melko::Json line = {
            {"event", "state"}, {"input", inputName(state.input())}, {"pid", QCoreApplication::applicationPid()}};
        if (state.analyzerWarning()) line["warning"] = *state.analyzerWarning();
        emitLine(line);
    };
    // Connected before the start so that a change signalled while starting is printed too. The
    // direct call below prints a line even if nothing changed, so a reader gets a first state in
    // either case.
    QObject::connect(&state, &melko::AnalyzerState::changed, &app, report);
    state.startAnalyzer(true);
    report();
    // -1 can't equal a real count, so the first poll prints a line even when no frame has arrived.
    std::int64_t lastFrames = -1;
    QTimer poll;
    // Prints when the count differs from the last one seen, so frames that arrive between two
    // polls, 20 ms apart, share a line. A missing store counts as 0 frames.
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        const auto store = state.timeSeriesStore();
        const std::int64_t frames = store ? store->frameCount() : 0;
        if (frames == lastFrames) return;
        lastFrames = frames;
        melko::Json line = {{"event", "frames"}, {"frames", frames}, {"input", inputName(state.input())}};
        // The accepted key is left out while there is no processor.
        if (auto p = state.processor()) line["accepted"] = p->stats().accepted;
        emitLine(line);
    });
    poll.start(20);
    return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    melko::installStderrLogHandler();
    QCoreApplication::setApplicationName("analyzer-sim");
    QCommandLineParser parser;
    parser.setApplicationDescription("Sends analyzer datagrams (OSC over UDP on 127.0.0.1) like the plug-in does:\n"
                                     "  analyzer-sim [send] --port 9879 --tracks 4 --fps 30 --seconds 10\n"
                                     "or runs an analyzer input that subscribes to the fan-out or owns the port,\n"
                                     "printing one JSON line per change:\n"
                                     "  analyzer-sim listen --port 9879 --broker-port 9880");
    parser.addHelpOption();
    parser.addPositionalArgument("mode", "send (default) or listen");
    parser.addOptions({
        {"port", "UDP port on 127.0.0.1.", "port", "9879"},
        {"broker-port", "Fan-out TCP port (listen).", "port", "9880"},
        {"retry-ms", "Retry interval in milliseconds (listen).", "ms", "5000"},
        {"tracks", "Number of tracks.", "n", "4"},
        {"fps", "Frames per second per track.", "rate", "30"},
        {"bpm", "Tempo of the beat clock.", "bpm", "120"},
        {"seconds", "Stop after this many seconds (0: no limit).", "s", "0"},
        {"count", "Frames per track (0: no limit).", "n", "0"},
        {"bins", "Magnitudes per frame.", "n", "128"},
        {"daw", "DAW in the metadata: ableton or logic.", "daw", ""},
        {"prefix", "Track key prefix.", "text", "track"},
        {"no-loudness", "Send no loudness metadata."},
        {"no-collide", "Do not give every track a shared bass peak."},
        {"names", "Track keys, comma-separated, instead of <prefix>1..N (digits alone: analyzer instance ids).",
         "keys"},
        {"peak", "A peak of one track: key:bin:dB (repeatable), e.g. a shared band or a resonance.", "key:bin:dB"},
        {"beat-start", "Beat of the first frame.", "beat", "0"},
        {"sample-rate", "Sample rate in the loudness metadata, in Hz.", "hz", "44100"},
    });
    // process() prints and exits by itself on --help or an unknown option, so the code below sees
    // known options.
    parser.process(app);
    // Without a positional argument the mode is send.
    const QString mode = parser.positionalArguments().value(0, "send");
    if (mode == "listen") return listen(app, parser);
    if (mode != "send") {
        std::fputs("unknown mode; see --help\n", stderr);
        return 2;
    }
    melko::sim::SimOptions o;
    o.port = static_cast<std::uint16_t>(parser.value("port").toUInt());
    o.tracks = parser.value("tracks").toInt();
    o.framesPerSecond = parser.value("fps").toDouble();
    o.bpm = parser.value("bpm").toDouble();
    o.seconds = parser.value("seconds").toDouble();
    o.count = parser.value("count").toLongLong();
    o.bins = parser.value("bins").toInt();
    o.daw = parser.value("daw").toStdString();
    o.prefix = parser.value("prefix").toStdString();
    o.loudness = !parser.isSet("no-loudness");
    o.collide = !parser.isSet("no-collide");
    o.beatStart = parser.value("beat-start").toDouble();
    o.sampleRate = parser.value("sample-rate").toInt();
    // Empty parts are skipped, so "a,,b" gives two keys. If nothing is left, names stays empty and
    // runSimulation falls back to the prefix and the track count.
    if (parser.isSet("names"))
        for (const QString& name : parser.value("names").split(',', Qt::SkipEmptyParts))
            o.names.push_back(name.toStdString());
    // Repeated options for one key add up in its list. A malformed one ends the program with
    // status 2 before anything is sent.
    for (const QString& text : parser.values("peak")) {
        const auto peak = melko::sim::parsePeak(text.toStdString());
        if (!peak) {
            std::fprintf(stderr, "analyzer-sim: --peak wants key:bin:dB, not %s\n", qPrintable(text));
            return 2;
        }
        o.peaks[peak->first].push_back(peak->second);
    }
    // No stop flag is passed below, so a run without a limit would not end. With neither limit set
    // it sends one frame per track: four datagrams with the default track count.
    if (o.seconds <= 0 && o.count <= 0) o.count = 1;
    const long long sent = melko::sim::runSimulation(o);
    // Doubled braces are literal ones in a fmt format, so four datagrams print {"sent":4}.
    std::fputs(fmt::format("{{\"sent\":{}}}\n", sent).c_str(), stdout);
    return 0;
}
