/*
 * Writes a QUuid from its fields and reads one back after checking the exact shape itself, so that
 * the other forms QUuid::fromString accepts are turned away first.
 */
#include "Support/UuidText.h"

namespace melko {

std::string uuidText(const QUuid& id) {
    // Written from the fields: going through QString costs several allocations.
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    const auto hex = [&](unsigned value, int count) {
        // Highest digit first: for 0x1A and a count of 2, shift 4 gives '1' and shift 0 gives 'A'.
        for (int shift = 4 * (count - 1); shift >= 0; shift -= 4) text += digits[(value >> shift) & 0xFu];
    };
    hex(id.data1, 8);
    text += '-';
    hex(id.data2, 4);
    text += '-';
    hex(id.data3, 4);
    text += '-';
    for (int i = 0; i < 8; ++i) {
        if (i == 2) text += '-';
        hex(id.data4[i], 2);
    }
    return text;
}

std::optional<QUuid> parseUuid(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool hyphenPlace = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphenPlace) {
            if (c != '-') return std::nullopt;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return std::nullopt;
        }
    }
    const QUuid id = QUuid::fromString(QLatin1StringView(text.data(), static_cast<qsizetype>(text.size())));
    // fromString reports failure as a null id, so a null result counts as read when the text
    // itself spells the null id.
    if (id.isNull() && text != "00000000-0000-0000-0000-000000000000") return std::nullopt;
    return id;
}

}  // namespace melko
