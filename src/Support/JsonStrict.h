#pragma once
// JSON text as a strict serializer writes it: values it cannot write fail.

#include <optional>
#include <string>

#include "Support/Json.h"

namespace melko {

bool jsonHasNonFiniteNumber(const Json& value);

// The wire form, or none when the value cannot be written as JSON text: a
// non-finite number or a string that is not UTF-8 anywhere inside.
std::optional<std::string> jsonStrictWireText(const Json& value);

}  // namespace melko
