// fake-live [--port N] [--set-file PATH] [--melko-vst3] [--sidechain-in-window]: a
// stand-in for the Ableton Live remote script on 127.0.0.1 (default port 9780).
// Every request it receives is logged on standard error.

#include <cstdio>
#include <string>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include "CommandSupport.h"
#include "FakeLive.h"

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
    parser.process(app);

    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535) {
        std::fprintf(stderr, "fake-live: invalid port %s\n", qPrintable(parser.value(portOption)));
        return 2;
    }
    melko::fakelive::FakeLive live;
    if (parser.isSet(windowSidechain)) {
        for (auto& device : live.set().tracks[2].devices)
            if (device.hasSidechain) device.sidechainOnlyInWindow = true;
    }
    if (parser.isSet(melkoVst3Option)) {
        for (auto& category : live.set().browser)
            if (category.name == "Plug-ins")
                category.children.push_back({"Melko", "query:Plugins#VST3:Melko", true, false, {}});
    }
    if (parser.isSet(setFileOption)) {
        const QString path = QFileInfo(parser.value(setFileOption)).absoluteFilePath();
        live.set().filePath = path.toStdString();
        if (!QFileInfo::exists(path)) {
            QFile file(path);
            const std::string bytes = melko::fakelive::liveSetFileBytes(live.set());
            if (!file.open(QIODevice::WriteOnly) ||
                file.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size())) {
                std::fprintf(stderr, "fake-live: cannot write %s\n", qPrintable(path));
                return 1;
            }
        }
    }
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
