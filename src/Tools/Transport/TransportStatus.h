#pragma once
// Live's transport state as the model reads it: the "transport" reply with the
// playhead as bar.beat.sixteenth and the time signature, and the lenient number
// readers for the remote script's reply values.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <QCoroTask>

#include "Support/Json.h"

namespace melko {

class AbletonTransport;

// A finite number from a JSON number or a text holding one; Booleans, other texts,
// non-finite values and anything else give none.
std::optional<double> anyAsDouble(const Json* value);
// A whole number from a JSON integer, a float truncated toward zero, or a decimal
// text with an optional sign; none for anything else or past 64 bits.
std::optional<std::int64_t> anyAsInt(const Json* value);

// The position keys for a song time in beats and a signature: an unusable time (not
// finite, or too far out to count bars) reads as 0, a numerator or denominator
// below 1 as 4.
Json transportPosition(std::optional<double> songTime, std::optional<std::int64_t> numerator,
                       std::optional<std::int64_t> denominator);

// Sends "transport" {"action": "get"} on `client` and returns its reply with the
// position keys set, normalised, as JSON text.
QCoro::Task<std::string> enrichedTransportStatus(std::shared_ptr<AbletonTransport> client);

}  // namespace melko
