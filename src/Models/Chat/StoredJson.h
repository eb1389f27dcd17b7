#pragma once
// Readers shared by the conversation file and its index entry: missing and null
// keys give none, a present value of the wrong type or form throws DecodingError.

#include <optional>
#include <string>

#include <QUuid>

#include "Support/IsoDate.h"
#include "Support/Json.h"

namespace melko::storedjson {

const Json* present(const Json& object, const char* key);
std::optional<std::string> string(const Json& object, const char* key);
std::optional<WallClockTime> date(const Json& object, const char* key);
std::optional<std::int64_t> integer(const Json& object, const char* key);
QUuid requiredId(const Json& object);

}  // namespace melko::storedjson
