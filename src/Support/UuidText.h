#pragma once
// Identifiers in their hyphenated 8-4-4-4-12 text form, strictly read.

#include <optional>
#include <string>
#include <string_view>

#include <QUuid>

namespace melko {

// Upper-case canonical form, no braces.
std::string uuidText(const QUuid& id);

// Exactly 36 characters, hyphens at 8, 13, 18 and 23, hexadecimal digits of either
// case elsewhere; none for anything else (braces included).
std::optional<QUuid> parseUuid(std::string_view text);

}  // namespace melko
