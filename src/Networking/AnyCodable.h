#pragma once
// One JSON value of the remote-script protocol (and of tool-call input). The value
// type is melko::Json; these functions hold the protocol's reading, writing and
// equality rules.

#include "Support/Json.h"

namespace melko {

using AnyCodable = Json;

// Reading: whole numbers within the signed 64-bit range become integers (3.0 reads as
// 3), other numbers doubles; arrays and objects are read member by member. Throws
// DecodingError "AnyCodable: unsupported JSON type" for anything else (binary data).
AnyCodable readAnyCodable(const Json& value);
// The same rules applied to `value` in place (no copy of it is made); throws the same.
void readAnyCodableInPlace(Json& value);

// Writing: checks that `value` can be written. Throws EncodingError for a non-finite
// number or a value of a kind outside the seven ("AnyCodable: unsupported type ...").
void checkWritable(const AnyCodable& value);

// Equality of two values: null, booleans, integers, doubles and strings compare by
// value and kind (3 never equals 3.0); arrays and objects never compare equal.
bool anyCodableEquals(const AnyCodable& a, const AnyCodable& b);

}  // namespace melko
