#pragma once
// The surface's MIDI port: one output Logic reads and one input Logic writes to.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace melko {

class MCUMIDIPort {
public:
    // Called with the bytes of each received delivery, on whatever thread the port
    // receives on; the receiver hands them to its own thread.
    using Handler = std::function<void(std::vector<std::uint8_t>)>;

    virtual ~MCUMIDIPort() = default;
    // Creates the endpoints; throws LogicMIDIError.
    virtual void start(Handler onReceive) = 0;
    // One message to Logic; failures are ignored.
    virtual void send(std::span<const std::uint8_t> bytes) = 0;
    // Removes the endpoints; the handler stays stored.
    virtual void stop() = 0;

    // Called on the thread that started the port when the MIDI service takes the
    // endpoints away (false, `why` saying what happened), when start() finds no MIDI
    // service to make them on and the port keeps asking for one (false, before start()
    // throws), and when the port has made them after either (true). A port whose
    // service cannot go away never calls it.
    using PublishedHandler = std::function<void(bool published, const std::string& why)>;
    virtual void setPublishedHandler(PublishedHandler handler) { static_cast<void>(handler); }

    // Called on the thread that started the port when the MIDI service stops moving
    // messages while the endpoints stay (true, `why` naming the service and what
    // happened: a JACK server that stopped running its graph), and when it moves
    // them again (false). What was queued for Logic meanwhile is dropped, not sent
    // late. A port whose service cannot stall never calls it.
    using StallHandler = std::function<void(bool stalled, const std::string& why)>;
    virtual void setStallHandler(StallHandler handler) { static_cast<void>(handler); }
    // A count that grows while the service moves messages (JACK's cycles), for a
    // caller that must see it move before it acts; none without endpoints, or for a
    // service that cannot stall.
    virtual std::optional<std::uint64_t> serviceCycles() const { return std::nullopt; }
};

}  // namespace melko
