#pragma once
// What a group track's own EQ and dynamics devices do to a collision between its
// children: a one-line summary per device, and the verdict for one collision range.
// Pure functions. The verdict phrases are matched by substring elsewhere (the mix
// result's suggestion rules, the chat's chart model), em dashes included.

#include <cstdint>
#include <map>
#include <string>

#include "Support/Json.h"

namespace melko {

// Parameter name to value over a device's parameter list; entries without a text
// name or a finite number are skipped, a later duplicate wins.
std::map<std::string, double> paramLookup(const Json& parameters);

// One line for one active device: its EQ Eight bands, its compressor settings, or
// "<name> (<className>): active".
std::string summarizeDeviceEQ(const std::string& name, const std::string& className, const Json& parameters);

// The verdict of one group's devices on the collision range [lo, hi] Hz.
std::string crossReferenceGroupEQ(std::int64_t collisionFreqLow, std::int64_t collisionFreqHigh,
                                  const std::string& groupName, const Json& devices);

}  // namespace melko
