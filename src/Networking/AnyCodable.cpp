/*
 * Normalises JSON values on reading, checks them before writing and compares them. The two readers
 * apply the same number rules, one building a new value and the other overwriting its argument, so
 * they have to change together. Readers and checker recurse through arrays and objects, one call
 * level per level of nesting.
 */
#include "Networking/AnyCodable.h"

#include <cmath>

#include "Support/CodingError.h"

namespace melko {

void readAnyCodableInPlace(Json& value) {
    switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::boolean:
    case Json::value_t::string:
    case Json::value_t::number_integer: return;
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        // An unsigned number too large for a signed 64-bit integer falls through to double:
        // 18446744073709551615 becomes about 1.8e19 and loses its low digits.
        if (auto whole = jsonToInt(value)) value = *whole;
        else value = value.get<double>();
        return;
    case Json::value_t::array:
    case Json::value_t::object:
        // Members are overwritten where they stand. If a later one throws, the earlier ones stay
        // converted.
        for (Json& member : value) readAnyCodableInPlace(member);
        return;
    default: throw DecodingError("AnyCodable: unsupported JSON type");
    }
}

AnyCodable readAnyCodable(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::boolean:
    case Json::value_t::string:
    case Json::value_t::number_integer: return value;
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        if (auto whole = jsonToInt(value)) return Json(*whole);
        return Json(value.get<double>());
    case Json::value_t::array: {
        Json out = Json::array();
        for (const auto& element : value) out.push_back(readAnyCodable(element));
        return out;
    }
    case Json::value_t::object: {
        Json out = Json::object();
        for (const auto& [key, member] : value.items()) out[key] = readAnyCodable(member);
        return out;
    }
    default: throw DecodingError("AnyCodable: unsupported JSON type");
    }
}

void checkWritable(const AnyCodable& value) {
    switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::boolean:
    case Json::value_t::string:
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return;
    case Json::value_t::number_float:
        // JSON has no form for NaN or infinity, and the library would write null in their place
        // without an error.
        if (!std::isfinite(value.get<double>()))
            throw EncodingError("AnyCodable: unable to encode the non-finite number " +
                                std::to_string(value.get<double>()));
        return;
    case Json::value_t::array:
        for (const auto& element : value) checkWritable(element);
        return;
    case Json::value_t::object:
        for (const auto& [key, member] : value.items()) checkWritable(member);
        return;
    default: throw EncodingError(std::string("AnyCodable: unsupported type ") + value.type_name());
    }
}

bool anyCodableEquals(const AnyCodable& a, const AnyCodable& b) {
    if (a.is_null() && b.is_null()) return true;
    if (a.is_boolean() && b.is_boolean()) return a.get<bool>() == b.get<bool>();
    // is_number_integer() also holds for unsigned values, so a signed 3 equals an unsigned 3,
    // while 3 against 3.0 matches no branch and ends at false.
    if (a.is_number_integer() && b.is_number_integer()) return a == b;
    if (a.is_number_float() && b.is_number_float()) return a.get<double>() == b.get<double>();
    if (a.is_string() && b.is_string()) return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
    return false;
}

}  // namespace melko
