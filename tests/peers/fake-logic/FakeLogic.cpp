/*
 * Plays the host's side of a MIDI control surface, keeping a small mixer model and painting it
 * back as display text, LEDs and fader positions. After start() it repeats a device query until
 * the surface answers; until then presses, faders and V-Pots are ignored. Each delivery is brought
 * to the object's own thread, recorded, and split into events that change the model. What is shown
 * depends on the mode (pan, plug-in list or channel EQ), on the window of eight tracks and on the
 * selected track. The options alter single steps, such as delaying paints or holding back echoes.
 */
#include "FakeLogic.h"

#include <algorithm>
#include <cmath>

#include <QThread>

#include <fmt/format.h>

#include "Logic/MCUButton.h"
#include "Logic/MCUEvent.h"
#include "Logic/MCUHandshake.h"
#include "Support/Clock.h"

namespace melko::fakelogic {

namespace {

// The separator goes in front of every byte but the first: 90 10 7F comes out as "90 10 7F", with
// no blank at either end.
std::string hex(std::span<const std::uint8_t> bytes) {
    std::string out;
    for (std::uint8_t b : bytes) out += fmt::format("{}{:02X}", out.empty() ? "" : " ", b);
    return out;
}

// Cuts or pads to exactly seven characters: "Compressor" becomes "Compres", and "Pan" gets four
// blanks. The rows are joined without separators, so a cell of another width would shift all the
// cells after it.
std::string cellText(const std::string& text) {
    std::string cell = text.substr(0, 7);
    cell.resize(7, ' ');
    return cell;
}

// The size is compared first, so the bytes are only indexed in a message of the expected length.
bool isAnswer(std::span<const std::uint8_t> bytes) {
    return bytes.size() == MCUHandshake::announceSize && bytes[0] == 0xF0 && bytes[1] == 0x00 && bytes[2] == 0x00 &&
           bytes[3] == 0x66 && bytes[4] == MCUHandshake::mcuDeviceID && bytes[5] == 0x01 && bytes.back() == 0xF7;
}

}  // namespace

// Digits alone are a count: "3" gives "Track 1" to "Track 3". Anything else is a comma-separated
// list in which empty entries are dropped, so "Kick,,Bass" gives two names. Blanks are kept as
// part of a name.
std::vector<std::string> parseTrackList(const std::string& text) {
    std::vector<std::string> names;
    bool numeric = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (numeric) {
        const int count = std::stoi(text);
        for (int i = 1; i <= count; ++i) names.push_back(fmt::format("Track {}", i));
        return names;
    }
    std::string current;
    // The extra comma closes the last name, which would otherwise never be added.
    for (char c : text + ",") {
        if (c == ',') {
            if (!current.empty()) names.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    return names;
}

// m_ledsSent has one entry for each of the 128 MIDI notes; -1 means that no LED message has gone
// out for that note yet.
FakeLogic::FakeLogic(std::shared_ptr<MCUMIDIPort> port, Options options, QObject* parent)
    : QObject(parent), m_port(std::move(port)), m_options(std::move(options)), m_ledsSent(128, -1) {
    for (const std::string& name : m_options.tracks) {
        Track track{.name = name};
        if (m_options.noChannelEQ) track.inserts = {"Compres", "DeEsser"};
        m_tracks.push_back(std::move(track));
    }
    // Must follow the loop above, because maxWindow() depends on the number of tracks.
    m_window = std::clamp(m_options.window, 0, maxWindow());
    m_queryTimer.setInterval(Clock::current().realInterval(m_options.queryInterval));
    QObject::connect(&m_queryTimer, &QTimer::timeout, this, [this] {
        if (m_answered) {
            m_queryTimer.stop();
            return;
        }
        sendQuery();
    });
}

// Stops the port first, since its callback uses this object.
FakeLogic::~FakeLogic() {
    stop();
}

void FakeLogic::start() {
    // The callback may still be called when this object is gone. It then finds `alive` expired and
    // returns, and it shares ownership of the inbox, so the mutex and the queue exist for as long
    // as it does.
    std::weak_ptr<int> alive = m_alive;
    std::shared_ptr<Inbox> inbox = m_inbox;
    m_port->start([this, alive, inbox](std::vector<std::uint8_t> bytes) {
        if (alive.expired()) return;
        if (QThread::currentThread() == thread()) {
            // Deliveries still waiting from another thread arrived earlier, so they are handled
            // first to keep the order.
            takeInbox();
            onDelivery(std::move(bytes));
            return;
        }
        // The port may call from its own thread: hand over to ours.
        bool first = false;
        {
            std::lock_guard lock(inbox->mutex);
            // Only the delivery that finds the queue empty posts a call. Those that follow before
            // it runs are picked up by that same call, so three quick deliveries cost one event.
            first = inbox->waiting.empty();
            inbox->waiting.push_back(std::move(bytes));
        }
        if (first) QMetaObject::invokeMethod(this, &FakeLogic::takeInbox, Qt::QueuedConnection);
    });
    // Sent directly because the timer first fires only after a full interval.
    sendQuery();
    m_queryTimer.start();
}

void FakeLogic::stop() {
    m_queryTimer.stop();
    m_port->stop();
}

void FakeLogic::log(const std::string& line) {
    if (m_logger) m_logger(line);
}

void FakeLogic::sendRaw(std::span<const std::uint8_t> bytes) {
    m_port->send(bytes);
}

void FakeLogic::sendQuery() {
    const auto query = MCUHandshake::deviceQuery(MCUHandshake::mcuDeviceID);
    ++m_queriesSent;
    log("device query sent");
    m_port->send(query);
}

// Takes the whole queue in one swap and handles it with the lock released, so the port's thread
// can go on adding meanwhile. If the queue has been emptied already, nothing happens.
void FakeLogic::takeInbox() {
    std::vector<std::vector<std::uint8_t>> taken;
    {
        std::lock_guard lock(m_inbox->mutex);
        taken.swap(m_inbox->waiting);
    }
    for (std::vector<std::uint8_t>& bytes : taken) onDelivery(std::move(bytes));
}

void FakeLogic::onDelivery(std::vector<std::uint8_t> bytes) {
    m_received.push_back(bytes);
    log("received " + hex(bytes));
    // The current delivery is already counted: with silentAfter 3, the first three are handled and
    // the fourth is only recorded and signalled. A negative value turns this off.
    if (m_options.silentAfter >= 0 && static_cast<int>(m_received.size()) > m_options.silentAfter) {
        Q_EMIT deliveryReceived();
        return;
    }
    if (isAnswer(bytes)) {
        ++m_answersReceived;
        // With neverAnswer the reply is counted but not accepted, so the queries go on and the
        // controls stay ignored.
        if (!m_options.neverAnswer) {
            if (!m_answered) log("surface answered the device query");
            m_answered = true;
            m_queryTimer.stop();
            repaint();
        }
    }
    // The event kinds are named from the surface's point of view. Here a noteLED is a button press
    // and a faderEcho is a moved fader; button releases are ignored.
    MCUEvent::forEachEvent(bytes, [this](const MCUEvent& event) {
        switch (event.kind) {
        case MCUEvent::Kind::noteLED:
            if (event.on) onPress(event.note);
            break;
        case MCUEvent::Kind::faderEcho: onFader(event.strip, event.value14); break;
        case MCUEvent::Kind::controlChange:
            // Controllers 0x10 to 0x17 are the eight V-Pots. The low four bits give the number of
            // ticks and 0x40 the direction: 0x05 is +5, 0x43 is -3, and 0x40 alone counts as one
            // tick, -1.
            if (event.cc >= 0x10 && event.cc <= 0x17) {
                const int count = std::max(1, event.value & 0x0F);
                onVPot(event.cc - 0x10, (event.value & 0x40) ? -count : count);
            }
            break;
        case MCUEvent::Kind::meter: break;
        }
    });
    // Emitted after the events are handled, so a listener finds the model up to date.
    Q_EMIT deliveryReceived();
}

// Returns null for a strip outside 0 to 7 and for one beyond the last track, so callers have to
// test the result.
Track* FakeLogic::trackOnStrip(int strip) {
    const int index = m_window + strip;
    if (strip < 0 || strip > 7 || index < 0 || index >= static_cast<int>(m_tracks.size())) return nullptr;
    return &m_tracks[static_cast<std::size_t>(index)];
}

// The last position that still fills all eight strips: 12 tracks give 4, and eight or fewer give
// 0.
int FakeLogic::maxWindow() const {
    return std::max(0, static_cast<int>(m_tracks.size()) - 8);
}

void FakeLogic::onPress(std::uint8_t note) {
    if (!m_answered) return;
    // The strip buttons come in blocks of eight notes, so the low three bits are the strip: note
    // 18 is 16 + 2, the mute of strip 2.
    const int strip = note & 0x07;
    const bool panMode = m_mode == Mode::pan;
    switch (note) {
    case MCUButton::assignPan:
        m_mode = Mode::pan;
        repaint();
        return;
    case MCUButton::assignPlugin:
        m_mode = Mode::plugin;
        m_pushes = 0;
        // The mode has already changed while the display still shows the old one;
        // releaseHeldPaint() catches up. A V-Pot push is accepted in between.
        if (m_options.holdPluginPaint) {
            m_paintHeld = true;
            return;
        }
        repaint();
        return;
    case MCUButton::cursorLeft:
    case MCUButton::cursorRight:
        if (m_mode == Mode::channelEQ) {
            m_eqPage = std::clamp(m_eqPage + (note == MCUButton::cursorRight ? 1 : -1), 0, 3);
            repaint();
        }
        return;
    case MCUButton::bankLeft:
        if (panMode) m_window = std::max(0, m_window - 8);
        repaint();
        return;
    case MCUButton::bankRight:
        // The last bank may overlap the one before: with 12 tracks, a step from 0 stops at 4, not
        // at 8. Outside pan mode the window stays put, but the display is still repainted.
        if (panMode) m_window = std::min(maxWindow(), m_window + 8);
        repaint();
        return;
    case MCUButton::channelLeft:
        if (panMode) m_window = std::max(0, m_window - 1);
        repaint();
        return;
    case MCUButton::channelRight:
        if (panMode) m_window = std::min(maxWindow(), m_window + 1);
        repaint();
        return;
    case MCUButton::play:
        m_playing = true;
        paintLEDs();
        return;
    case MCUButton::stop:
        m_playing = false;
        paintLEDs();
        return;
    default: break;
    }
    if (note >= 32 && note <= 39) {
        onVPotPush(strip);
        return;
    }
    Track* track = trackOnStrip(strip);
    if (!track) return;
    if (note >= 8 && note <= 15) track->solo = !track->solo;
    else if (note >= 16 && note <= 23) track->mute = !track->mute;
    else if (note >= 24 && note <= 31) {
        // All tracks are cleared first, so that at most one is selected.
        for (Track& other : m_tracks) other.selected = false;
        track->selected = true;
        // Outside pan mode the display shows the selected track's contents, so a new selection
        // changes the text too; in pan mode the LEDs are enough.
        if (m_mode != Mode::pan) repaint();
    } else return;
    paintLEDs();
}

Track* FakeLogic::selectedTrack() {
    for (Track& track : m_tracks)
        if (track.selected) return &track;
    return nullptr;
}

void FakeLogic::onVPotPush(int strip) {
    if (m_mode != Mode::plugin) return;
    Track* track = selectedTrack();
    // Opens the EQ only if the selected track has "Cha EQ" in the slot under this strip. The slot
    // is checked against the list's size before it is read.
    if (!track || strip >= static_cast<int>(track->inserts.size()) ||
        track->inserts[static_cast<std::size_t>(strip)] != "Cha EQ")
        return;
    ++m_pushes;
    // With paramsOnSecondPush the first push is only counted. Entering plug-in mode resets the
    // count.
    if (m_options.paramsOnSecondPush && m_pushes < 2) return;
    m_mode = Mode::channelEQ;
    m_eqPage = 2;  // Logic reopens where the user left it; the surface pages back itself
    repaint();
}

void FakeLogic::onFader(int strip, int value14) {
    if (!m_answered) return;
    if (strip == 8) {
        m_master = value14;
    } else if (Track* track = trackOnStrip(strip)) {
        track->volume14 = value14;
    } else {
        return;
    }
    // The accepted position is sent back as the echo. A strip without a track has returned above
    // and gets none.
    sendFader(strip, value14);
}

void FakeLogic::onVPot(int strip, int ticks) {
    if (!m_answered) return;
    if (m_mode == Mode::channelEQ) {
        Track* selected = selectedTrack();
        // Strips 2 to 5 hold the four bands, numbered 0 to 3; a turn on any other strip does
        // nothing and is not counted.
        if (!selected || strip < 2 || strip > 5) return;
        EQBand& band = selected->eq[static_cast<std::size_t>(strip - 2)];
        ++m_eqTurns;
        switch (m_eqPage) {
        case 0:
            // Half a decibel per tick, so three ticks add 1.5 dB. The lower limit is the higher of
            // -24 and eqGainFloorDB: a floor of -12 stops the gain there.
            band.gainDB = std::clamp(band.gainDB + 0.5 * ticks, std::max(-24.0, m_options.eqGainFloorDB), 24.0);
            break;
        case 1:
            // 24 ticks make an octave: +24 takes 1000 Hz to 2000 Hz. When the frequency is held,
            // the value stays but the repaint still follows.
            if (!m_options.eqFrequencyHeld)
                band.freqHz = std::clamp(band.freqHz * std::pow(2.0, ticks / 24.0), 20.0, 20000.0);
            break;
        case 2: band.q = std::clamp(band.q + 0.05 * ticks, 0.1, 12.0); break;
        default: return;
        }
        if (m_options.valueRepaintDelay.count() > 0) {
            // The timer covers both delays and calls paintNow() directly, because repaint() would
            // add its own delay a second time.
            QTimer::singleShot(Clock::current().realInterval(m_options.repaintDelay + m_options.valueRepaintDelay),
                               this, [this] { paintNow(); });
            return;
        }
        repaint();
        return;
    }
    if (m_mode != Mode::pan) return;
    Track* track = trackOnStrip(strip);
    if (!track) return;
    track->pan = std::clamp(track->pan + ticks, -64, 63);
    // The bottom row starts at 56, after eight cells of seven, so strip 2 is at 70. Only this one
    // cell is sent, without the repaint delay.
    sendDisplay(56 + strip * 7, cellText(fmt::format("{:>5}", track->pan)));
}

void FakeLogic::releaseHeldPaint() {
    if (!m_paintHeld) return;
    m_paintHeld = false;
    repaint();
}

// With a delay, the paint shows the state at the time the timer fires, including changes made
// while waiting. Passing `this` as the context cancels it if the object is destroyed first.
void FakeLogic::repaint() {
    if (m_options.repaintDelay.count() <= 0) {
        paintNow();
        return;
    }
    QTimer::singleShot(Clock::current().realInterval(m_options.repaintDelay), this, [this] { paintNow(); });
}

namespace {

// Decimals shrink as the value grows: 80 gives "80Hz", 1000 gives "1.00kHz" and 12500 gives
// "12.5kHz"; the last two fill a cell exactly.
std::string frequencyText(double hz) {
    if (hz >= 10000) return fmt::format("{:.1f}kHz", hz / 1000);
    if (hz >= 1000) return fmt::format("{:.2f}kHz", hz / 1000);
    return fmt::format("{:.0f}Hz", hz);
}

// Indexed by EQ page, then by strip. Columns 2 to 5 are the bands that onVPot() edits.
const char* const eqTopRows[4][8] = {
    {"LoCut", "LoShlf", "Pea1 G", "Pea2 G", "Pea3 G", "Pea4 G", "HiShlf", "HiCut"},
    {"LC Frq", "LS Frq", "P1 Frq", "P2 Frq", "P3 Frq", "P4 Frq", "HS Frq", "HC Frq"},
    {"LC Q", "LS Q", "P1 Q", "P2 Q", "P3 Q", "P4 Q", "HS Q", "HC Q"},
    {"LC On", "LS On", "P1 On", "P2 On", "P3 On", "P4 On", "HS On", "HC On"},
};

}  // namespace

// Each mode returns eight cells, 56 characters, which puts the bottom row in its place when
// paintNow() joins the two.
std::string FakeLogic::topRow() const {
    std::string row;
    if (m_mode == Mode::channelEQ) {
        for (const char* cell : eqTopRows[m_eqPage]) row += cellText(cell);
        return row;
    }
    if (m_mode == Mode::plugin) {
        for (int strip = 0; strip < 8; ++strip) row += cellText(fmt::format("Ins {}", strip + 1));
        return row;
    }
    for (int strip = 0; strip < 8; ++strip) {
        const int index = m_window + strip;
        row +=
            cellText(index < static_cast<int>(m_tracks.size()) ? m_tracks[static_cast<std::size_t>(index)].name : "");
    }
    return row;
}

std::string FakeLogic::bottomRow() const {
    std::string row;
    // selectedTrack() is not const, hence the cast; the track is only read here.
    const Track* selected = const_cast<FakeLogic*>(this)->selectedTrack();
    if (m_mode == Mode::plugin) {
        for (int strip = 0; strip < 8; ++strip) {
            const bool has = selected && strip < static_cast<int>(selected->inserts.size());
            row += cellText(has ? selected->inserts[static_cast<std::size_t>(strip)] : "");
        }
        return row;
    }
    if (m_mode == Mode::channelEQ) {
        for (int strip = 0; strip < 8; ++strip) {
            std::string text;
            // A turn is counted before its repaint, so with a limit of 3 the third turn already
            // shows dashes. A negative limit turns this off, and the on/off page stays readable.
            const bool unreadable =
                m_options.valuesUnreadableAfterTurns >= 0 && m_eqTurns >= m_options.valuesUnreadableAfterTurns;
            if (selected && strip >= 2 && strip <= 5 && unreadable && m_eqPage < 3) {
                text = "------";
            } else if (selected && strip >= 2 && strip <= 5) {
                const EQBand& band = selected->eq[static_cast<std::size_t>(strip - 2)];
                switch (m_eqPage) {
                case 0: text = fmt::format("{:.1f}dB", band.gainDB); break;
                case 1: text = frequencyText(band.freqHz); break;
                case 2: text = fmt::format("{:.2f}", band.q); break;
                default: text = "On"; break;
                }
            } else {
                // Also used for strips 2 to 5 when no track is selected.
                text = m_eqPage == 3 ? "Off" : "--";
            }
            row += cellText(text);
        }
        return row;
    }
    for (int strip = 0; strip < 8; ++strip) {
        const int index = m_window + strip;
        row += cellText(index < static_cast<int>(m_tracks.size())
                            ? fmt::format("{:>5}", m_tracks[static_cast<std::size_t>(index)].pan)
                            : "");
    }
    return row;
}

void FakeLogic::paintNow() {
    sendDisplay(0, topRow() + bottomRow());
    paintLEDs();
    for (int strip = 0; strip < 8; ++strip) {
        const Track* track = const_cast<FakeLogic*>(this)->trackOnStrip(strip);
        // A strip without a track gets its fader pulled to 0, so no position from an earlier
        // window stays behind.
        sendFader(strip, track ? track->volume14 : 0);
    }
    sendFader(8, m_master);
}

void FakeLogic::paintLEDs() {
    // Strips without a track are switched off explicitly, for the same reason as their faders.
    for (int strip = 0; strip < 8; ++strip) {
        const Track* track = trackOnStrip(strip);
        sendLED(MCUButton::solo(strip), track && track->solo);
        sendLED(MCUButton::mute(strip), track && track->mute);
        sendLED(MCUButton::select(strip), track && track->selected);
    }
    sendLED(MCUButton::play, m_playing);
    sendLED(MCUButton::stop, !m_playing);
}

void FakeLogic::sendLED(std::uint8_t note, bool on) {
    if (m_options.ledsNever) return;
    std::int8_t& last = m_ledsSent[note];
    // With ledsOnlyOnChange a repeated state is skipped, and so is "off" for a note never sent,
    // which keeps its -1. The sequence off, on, on, off therefore sends two messages: the first
    // "on" and the last "off".
    if (m_options.ledsOnlyOnChange && last == (on ? 1 : 0)) return;
    if (m_options.ledsOnlyOnChange && last < 0 && !on) return;
    last = on ? 1 : 0;
    const std::uint8_t message[] = {0x90, note, static_cast<std::uint8_t>(on ? 0x7F : 0x00)};
    m_port->send(message);
}

void FakeLogic::sendDisplay(int start, const std::string& text) {
    std::vector<std::uint8_t> message = {
        0xF0, 0x00, 0x00, 0x66, MCUHandshake::mcuDeviceID, 0x12, static_cast<std::uint8_t>(start)};
    // Bytes inside a SysEx message must stay below 0x80, since a higher one would be read as a
    // status byte; the mask ensures that.
    for (char c : text) message.push_back(static_cast<std::uint8_t>(c) & 0x7F);
    message.push_back(0xF7);
    m_port->send(message);
}

void FakeLogic::sendFader(int strip, int value14) {
    if (m_options.noEcho) return;
    // A pitch-bend message with the strip as its channel, 8 being the master. The 14-bit value
    // goes out low seven bits first: 8192 becomes 0x00, 0x40.
    const std::uint8_t message[] = {static_cast<std::uint8_t>(0xE0 | strip), static_cast<std::uint8_t>(value14 & 0x7F),
                                    static_cast<std::uint8_t>((value14 >> 7) & 0x7F)};
    m_port->send(message);
}

}  // namespace melko::fakelogic
