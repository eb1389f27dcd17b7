/*
 * Counts and cuts UTF-8 text by grapheme cluster along two paths. Pure ASCII is handled on the
 * bytes themselves, where CR LF is the one cluster longer than a byte. Other text is converted to
 * UTF-16 and walked with QTextBoundaryFinder, and the piece is converted back, so malformed input
 * comes out repaired even when nothing is cut.
 */
#include "Support/Graphemes.h"

#include <QString>
#include <QTextBoundaryFinder>

namespace melko {

namespace {

bool isAscii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// In ASCII every byte is one character except CR LF, which is one.
std::size_t asciiCount(std::string_view text) {
    // Starts from the byte count and takes one off per CR LF pair: "a\r\nb" has 4 bytes and counts
    // 3.
    std::size_t n = text.size();
    for (std::size_t i = 1; i < text.size(); ++i)
        if (text[i] == '\n' && text[i - 1] == '\r') --n;
    return n;
}

// Byte offset after `count` characters of ASCII text.
std::size_t asciiOffset(std::string_view text, std::size_t count) {
    std::size_t i = 0;
    for (std::size_t seen = 0; i < text.size() && seen < count; ++seen) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') i += 2;
        else ++i;
    }
    return i;
}

QString toQString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The UTF-16 position after `count` characters, or -1 when the text has no more
// than `count` characters.
qsizetype positionAfter(const QString& s, std::size_t count) {
    // Position 0 is a cut with text after it only if there is text; an empty string has no more
    // than 0 characters, hence -1.
    if (count == 0) return s.isEmpty() ? -1 : 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    std::size_t seen = 0;
    while (finder.toNextBoundary() != -1) {
        ++seen;
        if (seen == count) {
            const qsizetype pos = finder.position();
            // A boundary at the very end leaves nothing to cut off, so callers get -1 and treat
            // the text as fitting.
            return pos < s.size() ? pos : -1;
        }
    }
    return -1;
}

}  // namespace

std::size_t graphemeCount(std::string_view text) {
    if (isAscii(text)) return asciiCount(text);
    const QString s = toQString(text);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    std::size_t n = 0;
    while (finder.toNextBoundary() != -1) ++n;
    return n;
}

std::string graphemePrefix(std::string_view text, std::size_t count) {
    if (isAscii(text)) return std::string(text.substr(0, asciiOffset(text, count)));
    const QString s = toQString(text);
    const qsizetype pos = positionAfter(s, count);
    if (pos < 0) return s.toStdString();
    return s.left(pos).toStdString();
}

std::string graphemeSuffix(std::string_view text, std::size_t count) {
    if (isAscii(text)) return std::string(text.substr(asciiOffset(text, count)));
    const QString s = toQString(text);
    const qsizetype pos = positionAfter(s, count);
    if (pos < 0) return {};
    return s.mid(pos).toStdString();
}

std::string graphemeTruncated(std::string_view text, std::size_t limit) {
    if (isAscii(text)) {
        const std::size_t offset = asciiOffset(text, limit);
        // Reaching the end means the text has at most `limit` characters, so no dots are added.
        if (offset >= text.size()) return std::string(text);
        return std::string(text.substr(0, offset)) + "...";
    }
    const QString s = toQString(text);
    const qsizetype pos = positionAfter(s, limit);
    if (pos < 0) return s.toStdString();
    return s.left(pos).toStdString() + "...";
}

}  // namespace melko
