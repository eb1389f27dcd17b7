#pragma once
// Two ports joined in memory: what one end sends, the other end receives, one
// delivery per send. Queued: on the thread that made the pair, in order. Direct:
// inside send(), on the sender's thread, as a peer that has answered before the
// sender's next step. Tests run the surface client on one end and a simulated
// Logic on the other.

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include <QObject>

#include "Logic/MCUMIDIPort.h"

namespace melko {

class LoopbackMidiPort : public MCUMIDIPort {
public:
    enum class Delivery { queued, direct };

    // The two ends; each delivers to the other while both are started.
    static std::pair<std::shared_ptr<LoopbackMidiPort>, std::shared_ptr<LoopbackMidiPort>> pair(
        Delivery delivery = Delivery::queued);

    void start(Handler onReceive) override;
    void send(std::span<const std::uint8_t> bytes) override;
    void stop() override;

    void setPublishedHandler(PublishedHandler handler) override;
    void setHostHandler(HostHandler handler) override;
    // Deliveries to this end lost on the way (counted).
    std::uint64_t inputLosses() const override;

    bool isStarted() const;
    // A start that throws this instead (a port that cannot be made); none to clear.
    void failNextStart(std::exception_ptr error);
    // The MIDI service taking this end away (stopped, its published handler told
    // `why`), and making it again (started as before, the handler told).
    void takeAway(const std::string& why);
    void giveBack();
    // The MIDI service telling this end that its hosts changed.
    void hostChanged(const HostChange& change);
    // Deliveries to this end for which `lose` says so are lost on the way, as in a
    // graph that dropped them, and counted in inputLosses(); none to stop.
    void loseDeliveries(std::function<bool(std::span<const std::uint8_t>)> lose);

    struct Wire;
    LoopbackMidiPort(std::shared_ptr<Wire> wire, int side);

private:
    std::shared_ptr<Wire> m_wire;
    int m_side;
};

}  // namespace melko
