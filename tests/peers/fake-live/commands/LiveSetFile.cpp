// fake-live's Live Set file commands: save_song writes the set's file (filePath) as
// Live would, now, late or never, with the bytes a test chose or a real gzip'd Live
// Set made from the in-memory set.

#include <QFile>
#include <QSaveFile>
#include <QTimer>

#include "CommandSupport.h"
#include "LiveSetGenerator.h"

namespace melko::fakelive {

namespace {

liveset::GenDevice genDevice(const LiveDevice& device) {
    return {"PluginDevice", device.name, "vst3", {}, false};
}

liveset::GenTrack genTrack(const LiveTrack& track, const char* kind) {
    liveset::GenTrack out;
    out.kind = kind;
    out.name = track.name;
    for (const auto& device : track.devices) out.devices.push_back(genDevice(device));
    return out;
}

void writeFile(const std::string& path, const std::string& bytes) {
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    file.commit();
}

}  // namespace

std::string liveSetFileBytes(const LiveSet& set) {
    liveset::GenSet gen;
    gen.creator = "Ableton Live 12.0.5 (fake-live)";
    for (const auto& track : set.tracks)
        gen.tracks.push_back(genTrack(track, track.type == "audio" ? "AudioTrack" : "MidiTrack"));
    for (const auto& track : set.returnTracks) gen.tracks.push_back(genTrack(track, "ReturnTrack"));
    gen.masterName = set.master.name;
    return liveset::gzip(liveset::liveSetXml(gen));
}

void installLiveSetFileCommands(FakeLive& server) {
    server.addCommand("save_song", [](FakeLive& live, const Json&) {
        LiveSet& set = live.set();
        if (set.filePath.empty()) throw CommandError("NO_FILE_PATH", "The Live Set has never been saved");
        ++set.saveCount;
        const std::string bytes = set.save.content ? *set.save.content : liveSetFileBytes(set);
        const std::string path = set.filePath;
        switch (set.save.write) {
        case SaveBehaviour::Write::now: writeFile(path, bytes); break;
        case SaveBehaviour::Write::late:
            QTimer::singleShot(set.save.delay, &live, [path, bytes] { writeFile(path, bytes); });
            break;
        case SaveBehaviour::Write::never: break;
        }
        return Json{{"saved", true}, {"file_path", path}};
    });
}

}  // namespace melko::fakelive
