// fake-logic: a simulated Logic Pro that drives Melko's Mackie Control surface over
// JACK. It waits for the surface's "Melko Control" ports, connects to them, asks
// the device query every 0.5 s until answered, then paints its tracks and prints
// everything the surface sends on standard error.

#include <cstdio>
#include <memory>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>

#include "FakeLogic.h"
#include "JackSurfacePort.h"

using namespace melko::fakelogic;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("fake-logic");
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "A simulated Logic Pro host speaking Mackie Control to Melko's surface ports on a JACK server "
        "(JACK_DEFAULT_SERVER picks the server).");
    parser.addHelpOption();
    QCommandLineOption tracksOption("tracks",
                                    "Track names, comma-separated, or a count such as 12 (default Kick,Snare,Bass).",
                                    "LIST", "Kick,Snare,Bass");
    QCommandLineOption portOption("port-name", "Name of the surface's ports (default \"Melko Control\").", "NAME",
                                  "Melko Control");
    QCommandLineOption neverAnswerOption("never-answer", "Ignore the surface's answer to the device query.");
    QCommandLineOption ledsOption("leds-on-change", "Report an LED only when it changes.");
    QCommandLineOption noEchoOption("no-echo", "Never send fader positions (no echo of moves, none painted).");
    QCommandLineOption noEQOption("no-channel-eq", "No track has a Channel EQ insert.");
    QCommandLineOption secondPushOption("params-on-second-push", "Open the Channel EQ on the second V-Pot push only.");
    QCommandLineOption ledsNeverOption("leds-never", "Never report an LED.");
    QCommandLineOption silentOption("silent-after", "Stop answering after N deliveries.", "N", "-1");
    QCommandLineOption delayOption("repaint-delay", "Paint this many milliseconds late.", "MS", "0");
    QCommandLineOption valueDelayOption(
        "value-repaint-delay", "Show a Channel EQ value a V-Pot turned this many milliseconds later still.", "MS", "0");
    QCommandLineOption unreadableOption(
        "values-unreadable-after", "After N V-Pot turns in the Channel EQ, show its values as \"------\".", "N", "-1");
    QCommandLineOption gainFloorOption(
        "eq-gain-floor", "Channel EQ gains stop at this many dB however far a V-Pot turns them down.", "DB", "-24");
    QCommandLineOption frequencyHeldOption("eq-frequency-held", "Channel EQ frequencies do not move.");
    QCommandLineOption windowOption("window", "Start with the window's strip 0 on track N (0-based).", "N", "0");
    QCommandLineOption quietOption("quiet", "Do not print what the surface sends.");
    parser.addOptions({tracksOption, portOption, neverAnswerOption, ledsOption, noEchoOption, delayOption, quietOption,
                       noEQOption, secondPushOption, ledsNeverOption, silentOption, valueDelayOption, unreadableOption,
                       gainFloorOption, frequencyHeldOption, windowOption});
    parser.process(app);

    Options options;
    options.tracks = parseTrackList(parser.value(tracksOption).toStdString());
    options.neverAnswer = parser.isSet(neverAnswerOption);
    options.ledsOnlyOnChange = parser.isSet(ledsOption);
    options.noEcho = parser.isSet(noEchoOption);
    options.repaintDelay = std::chrono::milliseconds(parser.value(delayOption).toInt());
    options.valueRepaintDelay = std::chrono::milliseconds(parser.value(valueDelayOption).toInt());
    options.valuesUnreadableAfterTurns = parser.value(unreadableOption).toInt();
    options.noChannelEQ = parser.isSet(noEQOption);
    options.paramsOnSecondPush = parser.isSet(secondPushOption);
    options.ledsNever = parser.isSet(ledsNeverOption);
    options.silentAfter = parser.value(silentOption).toInt();
    options.eqGainFloorDB = parser.value(gainFloorOption).toDouble();
    options.eqFrequencyHeld = parser.isSet(frequencyHeldOption);
    options.window = parser.value(windowOption).toInt();

    auto port = std::make_shared<JackSurfacePort>(parser.value(portOption).toStdString());
    FakeLogic logic(port, options);
    if (!parser.isSet(quietOption)) {
        logic.setLogger([](const std::string& line) {
            std::fprintf(stderr, "fake-logic: %s\n", line.c_str());
            std::fflush(stderr);
        });
    }

    // Wait for the surface's ports to appear, then connect once.
    QTimer finder;
    bool reported = false;
    auto attempt = [&] {
        try {
            logic.start();
            finder.stop();
            std::fprintf(stderr, "fake-logic: connected to %s and %s with %zu tracks\n", port->surfaceOutput().c_str(),
                         port->surfaceInput().c_str(), options.tracks.size());
        } catch (const std::exception& error) {
            if (!reported) std::fprintf(stderr, "fake-logic: waiting: %s\n", error.what());
            reported = true;
        }
        std::fflush(stderr);
    };
    QObject::connect(&finder, &QTimer::timeout, attempt);
    finder.start(500);
    QTimer::singleShot(0, attempt);
    return app.exec();
}
