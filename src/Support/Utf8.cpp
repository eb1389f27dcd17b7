/*
 * Checks, repairs, lower-cases, cuts and escapes UTF-8 text held as plain bytes. Validation and
 * the conversions that need Unicode tables go through Qt, while cutting and counting look at the
 * bytes alone and recognise continuation bytes by their top bits, 10. Both control-character
 * functions rest on controlAt, so what one reports is what the other escapes.
 */
#include "Support/Utf8.h"

#include <algorithm>
#include <cstdio>

#include <QString>
#include <QStringDecoder>

namespace melko {

bool isValidUtf8(std::string_view bytes) {
    // Stateless makes a sequence cut short at the end an error; otherwise the decoder would hold
    // it back for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    (void)text;
    return !decoder.hasError();
}

std::string utf8WithReplacement(std::string_view bytes) {
    if (isValidUtf8(bytes)) return std::string(bytes);
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())).toStdString();
}

std::string lowercasedUtf8(std::string_view text) {
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
    if (ascii) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        }
        return out;
    }
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower().toStdString();
}

// Steps back over continuation bytes: in "é" (C3 A9), 1 becomes 0. A position at or past the end
// gives the size.
std::size_t utf8CharacterStart(std::string_view text, std::size_t at) {
    at = std::min(at, text.size());
    while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    return at;
}

std::size_t characterCount(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

namespace {

// The length of the control character at `at` (1 for C0 and DEL, 2 for C1 in
// UTF-8), or 0 where there is none.
std::size_t controlAt(std::string_view text, std::size_t at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x20 || byte == 0x7f) return 1;
    // C1 controls, U+0080 to U+009F, are C2 followed by 80 to 9F in UTF-8.
    if (byte == 0xc2 && at + 1 < text.size()) {
        const auto next = static_cast<unsigned char>(text[at + 1]);
        if (next >= 0x80 && next <= 0x9f) return 2;
    }
    return 0;
}

}  // namespace

bool hasControlCharacters(std::string_view text) {
    for (std::size_t at = 0; at < text.size(); ++at)
        if (controlAt(text, at)) return true;
    return false;
}

std::string withControlCharactersEscaped(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = controlAt(text, at);
        if (length == 0) {
            out += text[at++];
            continue;
        }
        const unsigned code =
            length == 1 ? static_cast<unsigned char>(text[at]) : static_cast<unsigned char>(text[at + 1]);
        switch (code) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: {
            char escape[16];
            std::snprintf(escape, sizeof escape, "\\u%04X", code);
            out += escape;
        }
        }
        at += length;
    }
    return out;
}

}  // namespace melko
