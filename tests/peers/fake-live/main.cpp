// fake-live [--port N] [--set-file PATH] [--live-set FILE] [--analyzer-port N]
// [--melko-vst3] [--sidechain-in-window] [--list-indexed]: a stand-in for the Ableton Live remote
// script on 127.0.0.1 (default port 9780). Every request it receives is logged,
// with its parameters, on standard error.

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include "AnalyzerSim.h"
#include "CommandSupport.h"
#include "FakeLive.h"

namespace {

// The analyzers' frames for a played range: every quarter beat, per track that
// carries the analyzer, its spectrum's peaks over a -100 dB floor.
void sendCaptureFrames(std::uint16_t port, const melko::fakelive::LiveSet& set, double start, double end) {
    using namespace melko;
    // Kept open after the burst: the receiver takes only what it can tell is ours.
    sim::UdpSender& sender = sim::UdpSender::lasting(port);
    // 4 << 20 is 4194304. The frames leave in a burst far faster than the range would play, so the
    // socket needs room to queue them.
    sender.setSendBuffer(4 << 20);
    // Holds pointers into `set`, which stays unchanged while they are in use. Regular tracks come
    // first, then the returns, then the master, and each step sends in that order.
    std::vector<const fakelive::LiveTrack*> tracks;
    for (const auto& t : set.tracks) tracks.push_back(&t);
    for (const auto& t : set.returnTracks) tracks.push_back(&t);
    tracks.push_back(&set.master);
    // Four steps to a beat, with both ends included: a range of 4 beats gives steps 0 to 16, that
    // is 17. A fraction is cut off, so 2.6 beats end at step 10, beat 2.5. The limit in the loop
    // caps a huge range at 100000 steps.
    const long long steps = static_cast<long long>((end - start) * 4.0);
    for (long long i = 0; i <= steps && i < 100000; ++i) {
        const auto beat = static_cast<float>(start + static_cast<double>(i) * 0.25);
        for (const fakelive::LiveTrack* track : tracks) {
            if (!fakelive::LiveSet::hasAnalyzer(*track)) continue;
            std::vector<sim::Peak> peaks;
            for (const auto& [bin, db] : track->spectrumPeaks) peaks.push_back({bin, sim::magnitudeForDB(db)});
            // A track without a key of its own is identified by its name.
            const std::string key = track->analyzerKey.empty() ? track->name : track->analyzerKey;
            sender.send(sim::buildDatagram(key, beat, sim::shapedSpectrum(128, sim::magnitudeForDB(-100.0f), peaks)));
        }
        // A pause after every 64 steps gives the receiver time to empty its buffer. A range of 64
        // beats has 257 steps and so pauses four times, after steps 63, 127, 191 and 255.
        if (i % 64 == 63) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Lets the receiver take the last datagrams in before Live's reply arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
}

}  // namespace

// Reads the options, prepares the set, and only then starts to listen. Exit code 2 means an
// unusable option or input file, 1 a failure to write the set's file or to open the port.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("fake-live");
    QCommandLineParser parser;
    parser.setApplicationDescription("A stand-in for the Ableton Live remote script (JSON lines over TCP).");
    parser.addHelpOption();
    QCommandLineOption portOption("port", "TCP port on 127.0.0.1 (default 9780; 0 picks a free one).", "N", "9780");
    parser.addOption(portOption);
    QCommandLineOption setFileOption("set-file",
                                     "The set's file: get_song_file_path reports it and save_song writes it "
                                     "(a generated Live Set is written there when it does not exist).",
                                     "PATH");
    parser.addOption(setFileOption);
    QCommandLineOption melkoVst3Option("melko-vst3",
                                       "List a loadable Melko VST3 among the browser's plug-ins, as a Live that "
                                       "can load the analyzer does.");
    parser.addOption(melkoVst3Option);
    QCommandLineOption windowSidechain("sidechain-in-window",
                                       "Make the Vocals Compressor's sidechain reachable only through Live's window "
                                       "(sidechain_routing answers \"accessibility_required\").");
    parser.addOption(windowSidechain);
    QCommandLineOption listIndexedOption("list-indexed",
                                         "Read a device, chain, clip or send index below 0 from the end of its list "
                                         "(-1: the last), as a remote script that indexes Python lists does.");
    parser.addOption(listIndexedOption);
    QCommandLineOption liveSetOption("live-set",
                                     "Serve the set described in this JSON file instead of the demo set (tracks with "
                                     "groups, mutes, devices and analyzers; see README.md).",
                                     "FILE");
    parser.addOption(liveSetOption);
    QCommandLineOption analyzerPortOption(
        "analyzer-port", "play_and_capture sends the analyzers' frames for the range to this UDP port on 127.0.0.1.",
        "N");
    parser.addOption(analyzerPortOption);
    QCommandLineOption delayOption("delay",
                                   "Answer COMMAND only after MS milliseconds, as a Live busy with it does "
                                   "(e.g. play_and_capture=90000); may be given for several commands.",
                                   "COMMAND=MS");
    parser.addOption(delayOption);
    // process() ends the program by itself for --help and for unknown options, so the code below
    // sees only options declared above.
    parser.process(app);

    bool ok = false;
    // toUInt returns 0 on failure, which is also a valid request for a free port, so only `ok`
    // tells them apart. The upper limit matters because the value is later cast to 16 bits.
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535) {
        std::fprintf(stderr, "fake-live: invalid port %s\n", qPrintable(parser.value(portOption)));
        return 2;
    }
    melko::fakelive::FakeLive live;
    // Replaces the whole set, so it has to come before the options below that modify it; otherwise
    // their changes would be lost.
    if (parser.isSet(liveSetOption)) {
        QFile file(parser.value(liveSetOption));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "fake-live: cannot read %s\n", qPrintable(parser.value(liveSetOption)));
            return 2;
        }
        std::string error;
        const auto description = melko::parseJson(file.readAll().toStdString(), &error);
        if (!description) {
            std::fprintf(stderr, "fake-live: %s is not JSON: %s\n", qPrintable(parser.value(liveSetOption)),
                         error.c_str());
            return 2;
        }
        // A file can be valid JSON and still not describe a set; fromJson reports that with
        // std::invalid_argument, and the message is passed on to the user.
        try {
            live.set() = melko::fakelive::LiveSet::fromJson(*description);
        } catch (const std::invalid_argument& e) {
            std::fprintf(stderr, "fake-live: %s: %s\n", qPrintable(parser.value(liveSetOption)), e.what());
            return 2;
        }
    }
    if (parser.isSet(analyzerPortOption)) {
        const uint analyzerPort = parser.value(analyzerPortOption).toUInt(&ok);
        // Unlike --port, 0 is refused here, because frames need a real port to go to.
        if (!ok || analyzerPort == 0 || analyzerPort > 65535) {
            std::fprintf(stderr, "fake-live: invalid analyzer port %s\n", qPrintable(parser.value(analyzerPortOption)));
            return 2;
        }
        // The port is captured by value because the callback outlives this block. The check above
        // ensures that the cast to 16 bits loses nothing.
        live.setCaptureFrames([analyzerPort](const melko::fakelive::LiveSet& set, double start, double end) {
            sendCaptureFrames(static_cast<std::uint16_t>(analyzerPort), set, start, end);
        });
    }
    for (const QString& delay : parser.values(delayOption)) {
        const qsizetype equals = delay.indexOf(QLatin1Char('='));
        // For "play_and_capture=90000" the sign is at 16: the 16 characters before it are the
        // command, and 90000 is the delay. Without a sign nothing is converted and `ok` keeps an
        // older value, so the test below looks at `equals` first.
        const qlonglong ms = equals > 0 ? delay.mid(equals + 1).toLongLong(&ok) : 0;
        if (equals <= 0 || !ok || ms < 0) {
            std::fprintf(stderr, "fake-live: invalid delay %s (COMMAND=MS)\n", qPrintable(delay));
            return 2;
        }
        melko::fakelive::Fault fault;
        fault.delay = std::chrono::milliseconds(ms);
        live.setFault(delay.left(equals).toStdString(), fault);
    }
    if (parser.isSet(windowSidechain)) {
        for (auto& device : live.set().tracks[2].devices)
            if (device.hasSidechain) device.sidechainOnlyInWindow = true;
    }
    if (parser.isSet(listIndexedOption)) live.set().listIndexed = true;
    if (parser.isSet(melkoVst3Option)) {
        // The plug-in is added by category name; a set whose browser has no "Plug-ins" category
        // stays as it is.
        for (auto& category : live.set().browser)
            if (category.name == "Plug-ins")
                category.children.push_back({"Melko", "query:Plugins#VST3:Melko", true, false, {}});
    }
    if (parser.isSet(setFileOption)) {
        // Made absolute so that the path the set reports does not depend on the working directory.
        const QString path = QFileInfo(parser.value(setFileOption)).absoluteFilePath();
        live.set().filePath = path.toStdString();
        // An existing file is left untouched; only a missing one is generated, from the set as the
        // options above have shaped it.
        if (!QFileInfo::exists(path)) {
            QFile file(path);
            const std::string bytes = melko::fakelive::liveSetFileBytes(live.set());
            // write() returns the number of bytes taken, or -1, so comparing it with the full size
            // also catches a partly written file.
            if (!file.open(QIODevice::WriteOnly) ||
                file.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size())) {
                std::fprintf(stderr, "fake-live: cannot write %s\n", qPrintable(path));
                return 1;
            }
        }
    }
    // Installed before listen(), so that the first request is already logged. The flush hands each
    // line on at once to a process reading the output through a pipe.
    live.setLogger([](const std::string& line) {
        std::fprintf(stderr, "fake-live: %s\n", line.c_str());
        std::fflush(stderr);
    });
    if (!live.listen(static_cast<quint16>(port))) {
        std::fprintf(stderr, "fake-live: cannot listen on 127.0.0.1:%u: %s\n", port, qPrintable(live.errorString()));
        return 1;
    }
    // Prints the port really in use, not the one asked for: with --port 0 this line is how a
    // caller learns it.
    std::fprintf(stderr, "fake-live: listening on 127.0.0.1:%u\n", static_cast<unsigned>(live.port()));
    std::fflush(stderr);
    return app.exec();
}
