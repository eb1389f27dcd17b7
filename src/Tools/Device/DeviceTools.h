#pragma once
// What the device tools decide on this side, for their tests and for other families:
// display values through the calibrations, the search's reading of sweep points,
// the device category names and the Auto Filter family.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Support/Json.h"

namespace melko {

class CalibrationStore;

namespace DeviceTools {

// The raw value of a display text through the device's calibration, or none (no
// number in the text, no parameter name, no calibration, or no answer from it).
std::optional<double> resolveDisplayValueViaCalibration(const CalibrationStore& store, std::string_view displayValue,
                                                        std::string_view deviceClass,
                                                        const std::optional<std::string>& parameterName);

// The number of a sweep point's display text ([raw, "text", ...]), or none.
std::optional<double> parseDisplayFromPoint(const Json& point);

// "fx" -> "audio_effects", "vst" -> "plugins"...; none for an unknown name.
std::optional<std::string> normalizeDeviceCategory(std::string_view category);

bool isAutoFilterFamilyName(std::string_view name);
// A device entry of get_track_devices, by its name or class.
bool isAutoFilterFamilyDevice(const Json& device);

// "Master", "return track <n>" or "track <n>" for a 0-based index.
std::string displayTrackLabel(std::string_view trackType, std::int64_t trackIndex);

// A number as the error texts print it: shortest exact form, at least one digit
// after the point ("-15.0", "22000.0", "0.1").
std::string shortestDecimal(double value);

}  // namespace DeviceTools

}  // namespace melko
