/*
 * Turns text into a one-line escaped form, turns it back, and searches text that is already
 * escaped. Both directions and the searches rely on one rule: a backslash and the character after
 * it form a pair, read from the left. A change to the escapes written must be matched in the
 * decoder.
 */
#include "SetwrightText.h"

#include <array>

namespace melko::SetwrightText {

namespace {

constexpr char hexDigits[] = "0123456789ABCDEF";

// The UTF-8 forms of the blanks a reader trims off the ends of its lines.
constexpr std::array<std::string_view, 18> blanks = {" ",      "\t",     "\u00A0", "\u1680", "\u2000", "\u2001",
                                                     "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007",
                                                     "\u2008", "\u2009", "\u200A", "\u202F", "\u205F", "\u3000"};

// Gives the length in bytes of the blank that starts at `at`, or 0 for none; the no-break space,
// for one, is 2 bytes long. `at` must not pass the end of the text, or substr throws.
std::size_t blankAt(std::string_view text, std::size_t at) {
    for (const std::string_view blank : blanks)
        if (text.substr(at).starts_with(blank)) return blank.size();
    return 0;
}

std::size_t blankEndingAt(std::string_view text, std::size_t end) {
    for (const std::string_view blank : blanks)
        if (text.substr(0, end).ends_with(blank)) return blank.size();
    return 0;
}

void hexByte(std::string& out, char c) {
    // Without the cast a byte from 0x80 up could be negative and index outside the digits. Byte
    // 0xC2 gives digits 12 and 2, so \xC2.
    const auto u = static_cast<unsigned char>(c);
    out += "\\x";
    out += hexDigits[u >> 4];
    out += hexDigits[u & 0xF];
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string escaped(std::string_view text) {
    // The blanks at either end, byte by byte.
    std::size_t head = 0;
    while (head < text.size())
        if (const std::size_t n = blankAt(text, head)) head += n;
        else break;
    std::size_t tail = text.size();
    // Stopping at `head` keeps text made of blanks alone from being trimmed twice: for two spaces
    // head is 2, and both bytes are written as \x20.
    while (tail > head)
        if (const std::size_t n = blankEndingAt(text, tail)) tail -= n;
        else break;
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Tested before the switch, so a tab at either end becomes \x09, while one inside becomes
        // \t.
        if (i < head || i >= tail) {
            hexByte(out, c);
            continue;
        }
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '"': out += "\\\""; break;
        case '(': out += "\\("; break;
        case ')': out += "\\)"; break;
        default:
            // Bytes from 0x80 up pass unchanged, which keeps UTF-8 letters readable.
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) hexByte(out, c);
            else out += c;
        }
    }
    return out;
}

std::string decoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\\' || i + 1 == text.size()) {
            out += c;
            continue;
        }
        const char next = text[i + 1];
        switch (next) {
        case '\\':
        case '"':
        case '(':
        case ')': out += next; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'x': {
            const int high = i + 3 < text.size() ? hexValue(text[i + 2]) : -1;
            const int low = high >= 0 ? hexValue(text[i + 3]) : -1;
            // A missing or bad first digit makes `low` negative too, so one test covers both
            // digits. The backslash is then kept and the characters after it are read as plain
            // text.
            if (low < 0) {
                out += c;
                continue;
            }
            out += static_cast<char>(high * 16 + low);
            // Three here and one from the loop step over the four characters of \xHH.
            i += 3;
            continue;
        }
        default: out += c; continue;  // not one of ours: the backslash stands for itself
        }
        ++i;
    }
    return out;
}

std::size_t findUnescaped(std::string_view text, char c, std::size_t from) {
    // Starts at 0 even when `from` is larger, since only the pairs before a character tell whether
    // it is escaped. In \(a( with `from` 1, the bracket at 1 is skipped and 3 is returned.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
            continue;
        }
        if (i >= from && text[i] == c) return i;
    }
    return std::string_view::npos;
}

std::size_t findLastUnescaped(std::string_view text, char c) {
    std::size_t found = std::string_view::npos;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\') ++i;
        else if (text[i] == c) found = i;
    }
    return found;
}

}  // namespace melko::SetwrightText
