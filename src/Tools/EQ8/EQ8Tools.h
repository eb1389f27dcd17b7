#pragma once
// EQ Eight in the model's units: the filter-type table, the value mappings and
// applyEQ8Move, which writes one complete move into a band (the mix tools call it).

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QCoroTask>

#include "Analyzer/EQMove.h"

namespace melko {

class AbletonTransport;

// The filter types in EQ Eight's index order.
const std::array<std::string, 8>& eq8FilterTypeNames();
// Exact name, alias, or first name containing (or contained in) the text, case
// ignored; none for anything else.
std::optional<int> eq8FilterTypeIndex(std::string_view text);
// The two names a band's Q goes by: "<band> Q <channel>", "<band> Resonance <channel>".
std::array<std::string, 2> eq8QParamNames(std::int64_t band, std::string_view channel);

// Raw values from the model's, each clamped to its range first (10 to 22000 Hz,
// -15 to 15 dB, Q 0.1 to 18).
double eq8FrequencyToRaw(double hertz);
double eq8GainToRaw(double decibels);
double eq8QToRaw(double q);
// The model's values from raw ones.
double eq8RawToFrequency(double raw);
double eq8RawToQ(double raw);

// "1.20 kHz" from 1000 Hz up, else "950 Hz".
std::string formatFrequency(double hertz);
// "+0.0 dB", "-4.5 dB".
std::string formatGain(double decibels);

// Writes `move` into one band of the EQ Eight at `deviceIndex` (remote-script track
// numbering): type, frequency, gain, Q, then switches the band on. Without `band`
// the first free band of 4, 5, 6, 7, 3, 2, 1, 8. Returns the band written. Throws
// ToolError::invalidParameter for a device that is no EQ Eight, no free band or an
// unknown filter type; transport errors pass unchanged (earlier writes stay).
QCoro::Task<std::int64_t> applyEQ8Move(std::shared_ptr<AbletonTransport> client, std::string trackType,
                                       std::int64_t trackIndex, std::int64_t deviceIndex, EQMove move,
                                       std::optional<std::int64_t> band = std::nullopt);

}  // namespace melko
