// fake-live [--port N] [--sidechain-in-window]: a stand-in for the Ableton Live
// remote script on 127.0.0.1 (default port 9780). Every request it receives is
// logged on standard error.

#include <cstdio>
#include <string>

#include <QCommandLineParser>
#include <QCoreApplication>

#include "FakeLive.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("fake-live");
    QCommandLineParser parser;
    parser.setApplicationDescription("A stand-in for the Ableton Live remote script (JSON lines over TCP).");
    parser.addHelpOption();
    QCommandLineOption portOption("port", "TCP port on 127.0.0.1 (default 9780; 0 picks a free one).", "N", "9780");
    parser.addOption(portOption);
    QCommandLineOption windowSidechain("sidechain-in-window",
                                       "Make the Vocals Compressor's sidechain reachable only through Live's window "
                                       "(sidechain_routing answers \"accessibility_required\").");
    parser.addOption(windowSidechain);
    parser.process(app);

    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535) {
        std::fprintf(stderr, "fake-live: invalid port %s\n", qPrintable(parser.value(portOption)));
        return 2;
    }
    melko::fakelive::LiveSet set = melko::fakelive::LiveSet::demo();
    if (parser.isSet(windowSidechain)) {
        for (auto& device : set.tracks[2].devices)
            if (device.hasSidechain) device.sidechainOnlyInWindow = true;
    }
    melko::fakelive::FakeLive live(std::move(set));
    live.setLogger([](const std::string& line) {
        std::fprintf(stderr, "fake-live: %s\n", line.c_str());
        std::fflush(stderr);
    });
    if (!live.listen(static_cast<quint16>(port))) {
        std::fprintf(stderr, "fake-live: cannot listen on 127.0.0.1:%u: %s\n", port, qPrintable(live.errorString()));
        return 1;
    }
    std::fprintf(stderr, "fake-live: listening on 127.0.0.1:%u\n", static_cast<unsigned>(live.port()));
    std::fflush(stderr);
    return app.exec();
}
