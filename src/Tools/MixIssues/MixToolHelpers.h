#pragma once
// What several mix tools share: a track's average spectrum, the EQ Eight in a device
// list, where a collision fix cuts each band, the sample rate frames were measured
// at, and the checks that keep bar and beat arguments within what can be played.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Analyzer/TimeSeriesStore.h"
#include "Support/Json.h"

namespace melko {

// The mean of the frames' linear amplitudes per bin, in dB (floored at -120); the
// first frame's bin count decides, a shorter frame counts as silence beyond its
// end. None for no frames.
std::optional<std::vector<float>> averageSpectrum(const std::vector<SpectrumFrame>& frames);

// The "index" of the first device whose class name holds "eq8" or whose name holds
// "eq eight" (any case); none when that device has no integer index, or no match.
std::optional<std::int64_t> findEQ8DeviceIndex(const Json& devices);

// Where a collision fix cuts each broad band, in Hz.
const std::map<std::string, double>& bandCenterFrequencies();

// The sample rate the first frame carrying one was measured at; 44,100 Hz when none does.
int framesSampleRate(const std::vector<SpectrumFrame>& frames);
// The same over several tracks' frames, taken in track-name order: the analyzers of
// one project all run at its rate.
int framesSampleRate(const std::map<std::string, std::vector<SpectrumFrame>>& framesByTrack);

// A beat bound truncated toward zero as a decimal integer; a bound that is not
// finite or does not fit 64 bits in its shortest float form instead.
std::string truncatedBeatText(float beat);

// Bars (1-based, inclusive) to beats with `beatsPerBar`: the first bar starts at
// n × (bar − 1), the last ends at n × bar. None when a bar lies so far out that its
// beat would not be a usable float.
std::optional<float> barStartBeat(std::int64_t bar, float beatsPerBar);
std::optional<float> barEndBeat(std::int64_t bar, float beatsPerBar);

// The numerator of a "get_session_info" reply as beats per bar: 4 when it is
// missing, not an integer, or below 1.
float beatsPerBar(const Json& session);

// The error object for a range that cannot be analysed or captured: bounds that are
// not finite, an end before its start (both 0 means "everything" and passes), or a
// span whose quarter-beat slots would not fit 64 bits. None for a usable range.
std::optional<Json> beatRangeError(float beatStart, float beatEnd);

}  // namespace melko
