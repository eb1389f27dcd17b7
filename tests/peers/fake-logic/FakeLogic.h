#pragma once
// A simulated Logic Pro behind a Mackie Control surface: it asks the device query
// until the surface answers, then paints the surface from a small mixer (track
// names on the top row, LEDs, fader positions), again after every answer to a query
// it sends (a Logic sets the surface up anew each time), and acts on the buttons,
// faders and V-Pots the surface sends. It records every delivery it receives. The port is
// either one end of a LoopbackMidiPort pair (in process) or a JackSurfacePort.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QObject>
#include <QTimer>

#include "Logic/MCUMIDIPort.h"

namespace melko::fakelogic {

struct EQBand {
    double freqHz;
    double gainDB = 0;
    double q = 0.71;
};

struct Track {
    std::string name;
    int volume14 = 11700;  // -6 dB
    bool mute = false;
    bool solo = false;
    bool selected = false;
    int pan = 0;  // -64..63
    std::vector<std::string> inserts = {"Cha EQ", "Compres"};
    std::array<EQBand, 4> eq = {EQBand{100}, EQBand{500}, EQBand{2000}, EQBand{8000}};
};

enum class Mode { pan, plugin, channelEQ };

struct Options {
    std::vector<std::string> tracks;
    std::chrono::milliseconds queryInterval{500};
    bool neverAnswer = false;                   // treat the surface's answer as never received
    bool ledsOnlyOnChange = false;              // report an LED only when it changes (off is never reported first)
    bool noEcho = false;                        // never send fader positions (no echo, none painted)
    std::chrono::milliseconds repaintDelay{0};  // paint this long after what caused it
    // Paint a Channel EQ value a V-Pot turned this much later still (a busy Logic):
    // the turn lands at once, the display shows it late.
    std::chrono::milliseconds valueRepaintDelay{0};
    // After this many V-Pot turns in the Channel EQ its values show as "------", a
    // display Logic has not finished painting (-1: never).
    int valuesUnreadableAfterTurns = -1;
    // A Channel EQ band that stops short (held by something the surface cannot move):
    // its gain goes no lower than this, and with eqFrequencyHeld its frequency stays.
    double eqGainFloorDB = -24.0;
    bool eqFrequencyHeld = false;
    bool noChannelEQ = false;         // no track has a Channel EQ insert
    bool paramsOnSecondPush = false;  // the Channel EQ opens on the second V-Pot push only
    bool ledsNever = false;           // never report an LED
    int silentAfter = -1;             // stop answering after this many deliveries (-1: never)
    int window = 0;                   // the track on strip 0 at the start (0-based; kept within the last window)
    bool holdPluginPaint = false;     // paint the plug-in mode only once releaseHeldPaint() is called
};

class FakeLogic : public QObject {
    Q_OBJECT
public:
    FakeLogic(std::shared_ptr<MCUMIDIPort> port, Options options, QObject* parent = nullptr);
    ~FakeLogic() override;

    // Starts the port and the device query; throws what the port throws.
    void start();
    void stop();

    bool answered() const { return m_answered; }
    int queriesSent() const { return m_queriesSent; }
    int answersReceived() const { return m_answersReceived; }
    const std::vector<Track>& tracks() const { return m_tracks; }
    std::vector<Track>& tracks() { return m_tracks; }
    int window() const { return m_window; }
    bool playing() const { return m_playing; }
    int masterVolume14() const { return m_master; }
    Mode mode() const { return m_mode; }
    int eqPage() const { return m_eqPage; }
    // Every delivery received, in order.
    const std::vector<std::vector<std::uint8_t>>& received() const { return m_received; }
    void clearReceived() { m_received.clear(); }

    // Sends bytes as they are (scripted faults).
    void sendRaw(std::span<const std::uint8_t> bytes);
    // Sends the device query now.
    void sendQuery();
    // Paints the whole surface (after the repaint delay).
    void repaint();
    // Paints what holdPluginPaint held back, if anything.
    void releaseHeldPaint();

    // Called with a readable line for everything received (the program prints it).
    void setLogger(std::function<void(const std::string&)> logger) { m_logger = std::move(logger); }

Q_SIGNALS:
    void deliveryReceived();

private:
    void onDelivery(std::vector<std::uint8_t> bytes);
    void takeInbox();
    void onPress(std::uint8_t note);
    void onFader(int strip, int value14);
    void onVPot(int strip, int ticks);
    void onVPotPush(int strip);
    Track* selectedTrack();
    void paintNow();
    void paintLEDs();
    void sendLED(std::uint8_t note, bool on);
    void sendDisplay(int start, const std::string& text);
    void sendFader(int strip, int value14);
    std::string topRow() const;
    std::string bottomRow() const;
    Track* trackOnStrip(int strip);
    int maxWindow() const;
    void log(const std::string& line);

    std::shared_ptr<MCUMIDIPort> m_port;
    Options m_options;
    std::vector<Track> m_tracks;
    int m_window = 0;
    bool m_playing = false;
    Mode m_mode = Mode::pan;
    int m_eqPage = 0;
    int m_pushes = 0;
    int m_eqTurns = 0;
    bool m_paintHeld = false;
    int m_master = 14040;
    bool m_answered = false;
    int m_queriesSent = 0;
    int m_answersReceived = 0;
    std::vector<std::vector<std::uint8_t>> m_received;
    std::vector<std::int8_t> m_ledsSent;  // -1 never sent
    QTimer m_queryTimer;
    std::function<void(const std::string&)> m_logger;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    // What the port delivered on its own thread, in order: a flood costs that thread
    // (JACK's, real-time) an append per message and one queued call for all of them.
    // A posted event per message let a flood outlast the period, and JACK then lost
    // or repeated whole cycles of what the surface sent.
    struct Inbox {
        std::mutex mutex;
        std::vector<std::vector<std::uint8_t>> waiting;
    };
    std::shared_ptr<Inbox> m_inbox = std::make_shared<Inbox>();
};

// "Kick,Snare,Bass" or a count ("12": Track 1 ... Track 12).
std::vector<std::string> parseTrackList(const std::string& text);

}  // namespace melko::fakelogic
