#pragma once
// A JSON value of any shape, for provider messages kept as free JSON (stored
// conversations). One type serves every component: nlohmann's value keeps each
// node's kind (null, boolean, integer, double, string, array, object).

#include "Support/Json.h"

namespace melko {

using AnyJSON = Json;

}  // namespace melko
