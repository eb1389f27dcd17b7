#pragma once
// The surface's input on JACK, read from JACK itself: each JACK MIDI event reaches
// the handler as one delivery, exactly as it was sent. RtMidi's JACK input holds an
// event that opens a SysEx without closing it and joins the events after it onto
// it until one ends in F7, so a SysEx cut short (a busy graph, a dropped cycle)
// would hide the whole messages Logic sends next, or deliver them late.
//
// JACK's process thread only copies each event into a preallocated ring and wakes
// the thread that opened the input; that thread hands the events on. An event that
// finds the ring full is dropped whole and counted; the count is logged there. A
// server that goes away is noticed on JACK's thread and reported on the opener's.
// Not on macOS, where the port runs on CoreMIDI.

#if !defined(__APPLE__)

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "Logic/MidiEventRing.h"

typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;

class QSocketNotifier;

namespace melko {

class JackMidiInput {
public:
    // Called on the opener's thread with the bytes of one event. Neither handler may
    // destroy the input: they hand on what they must do.
    using Handler = std::function<void(std::span<const std::uint8_t>)>;
    // Called once on the opener's thread, after the events received before it, when
    // the server has gone away; `why` says what JACK reported.
    using LossHandler = std::function<void(const std::string& why)>;

    // Events of several periods: a ring that fills is a consumer that fell behind.
    static constexpr std::size_t defaultRingBytes = 64 * 1024;

    // Opens a client on the server JACK_DEFAULT_SERVER names, without starting one;
    // throws LogicMIDIError "MIDIClientCreate" when none answers (JACK's own
    // messages of that attempt are not printed).
    JackMidiInput(const std::string& clientName, Handler handler, LossHandler onLost,
                  std::size_t ringBytes = defaultRingBytes);
    ~JackMidiInput();
    JackMidiInput(const JackMidiInput&) = delete;
    JackMidiInput& operator=(const JackMidiInput&) = delete;

    // Publishes the input port and starts receiving; throws LogicMIDIError
    // "MIDIDestinationCreate" when the port cannot be made.
    void open(const std::string& portName);

    // Events dropped because the ring was full, since creation.
    std::uint64_t droppedEvents() const { return m_ring.dropped(); }
    // The server the client is on.
    const std::string& serverName() const { return m_serverName; }

private:
    static int process(std::uint32_t frames, void* self);
    static void shutdown(int code, const char* reason, void* self);
    void wake() noexcept;
    // On the opener's thread, when woken.
    void takeEvents();

    jack_client_t* m_client = nullptr;
    jack_port_t* m_port = nullptr;
    Handler m_handler;
    LossHandler m_onLost;
    MidiEventRing m_ring;
    std::string m_serverName;
    int m_wakeFd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    bool m_active = false;
    // Written on JACK's thread before m_serverGone is set.
    char m_goneReason[256] = {};
    std::atomic<bool> m_serverGone{false};
    bool m_lossReported = false;
    std::uint64_t m_droppedLogged = 0;
};

}  // namespace melko

#endif
