#pragma once
// The surface's port on the system's MIDI service: a virtual output and a virtual
// input, both named after the port. On macOS CoreMIDI through RtMidi; on Linux
// JACK, whose server JACK_DEFAULT_SERVER picks, read and written through JACK
// itself (JackMidiPorts.h says why), one event a delivery, handed over on the
// thread that started the port. SysEx is received.
//
// A JACK server that goes away takes both endpoints with it: the port reports it,
// drops them, and asks every second for a server of that name, publishing the
// endpoints again on the first that answers. A start that finds no server does the
// same: it reports the endpoints missing, throws, and keeps asking.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "Logic/MCUMIDIPort.h"

class QObject;
class QTimer;
class RtMidiIn;
class RtMidiOut;

namespace melko {

class JackMidiPorts;

class RtMidiPort : public MCUMIDIPort {
public:
    explicit RtMidiPort(std::string name, std::string clientName = "MelkoLogic");
    ~RtMidiPort() override;

    // Throws LogicMIDIError: "MIDIClientCreate" when no MIDI service (no JACK
    // server) answers, "MIDISourceCreate" or "MIDIDestinationCreate" when a port
    // cannot be made. What was made before a failure stays until stop(). Without a
    // JACK server the published handler hears why first, and the endpoints are
    // published once one answers.
    void start(Handler onReceive) override;
    void send(std::span<const std::uint8_t> bytes) override;
    // Also ends the asking for a server that went away.
    void stop() override;
    void setPublishedHandler(PublishedHandler handler) override;

    const std::string& name() const { return m_name; }

    static constexpr std::chrono::milliseconds republishInterval{1000};

    struct Receiver;
    struct ErrorLog;

private:
    void open();
    void close();
    void serverGone(int opening, const std::string& why);
    void republish();
    // Where the endpoints were published, for the log.
    std::string where() const;

    std::string m_name;
    std::string m_clientName;
#ifdef __APPLE__
    std::unique_ptr<RtMidiOut> m_out;
    std::unique_ptr<RtMidiIn> m_in;
#else
    std::unique_ptr<JackMidiPorts> m_jack;
#endif
    std::shared_ptr<Receiver> m_receiver;
    std::shared_ptr<ErrorLog> m_errors;
    std::mutex m_sendMutex;
    bool m_sending = false;
    PublishedHandler m_publishedHandler;
    int m_openings = 0;  // which endpoints a loss report is about
    // Posted work and the republishing timer live on the starting thread.
    std::unique_ptr<QObject> m_context;
    QTimer* m_republish = nullptr;  // owned by m_context
};

}  // namespace melko
