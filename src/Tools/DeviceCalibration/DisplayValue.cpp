/*
 * Splits a display text into a number and a unit, scanning by hand from left to right. The
 * number's characters are collected first and converted only after the rest has been accepted as a
 * unit, and kilohertz are then scaled so that callers see a single frequency unit.
 */
#include "Tools/DeviceCalibration/DisplayValue.h"

#include <charconv>
#include <cmath>

#include <QString>

namespace melko {

namespace {

// Separator_Space also covers the no-break space, which a test for plain spaces would miss.
bool isBlank(QChar c) {
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

QString trimBlanks(const QString& text) {
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && isBlank(text[first])) ++first;
    while (last > first && isBlank(text[last - 1])) --last;
    return text.mid(first, last - first);
}

bool isAsciiDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool isRegexBlank(QChar c) {
    return c.isSpace();
}

bool isLineBreak(QChar c) {
    const char16_t u = c.unicode();
    return u == u'\n' || u == u'\r' || u == 0x0B || u == 0x0C || u == 0x85 || u == 0x2028 || u == 0x2029;
}

}  // namespace

std::optional<ParsedDisplayValue> parseDisplayValue(std::string_view text) {
    const QString trimmed = trimBlanks(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    if (trimmed.isEmpty()) return std::nullopt;

    qsizetype i = 0;
    if (trimmed[i] == QLatin1Char('-')) ++i;
    const qsizetype digitsStart = i;
    while (i < trimmed.size() && isAsciiDigit(trimmed[i])) ++i;
    // At least one digit must come before any point, which rules out ".5" and a lone "-". Digits
    // after the point may be missing, so "12." passes.
    if (i == digitsStart) return std::nullopt;
    if (i < trimmed.size() && trimmed[i] == QLatin1Char('.')) {
        ++i;
        while (i < trimmed.size() && isAsciiDigit(trimmed[i])) ++i;
    }
    const std::string number = trimmed.left(i).toStdString();
    while (i < trimmed.size() && isRegexBlank(trimmed[i])) ++i;
    const QString rest = trimmed.mid(i);
    // The unit runs to the end of the text on one line.
    for (QChar c : rest) {
        if (isLineBreak(c)) return std::nullopt;
    }

    double value = 0;
    const char* end = number.data() + number.size();
    // from_chars ignores the locale, so the point is the decimal sign on every system. A number
    // out of range comes back as an error.
    auto [stop, ec] = std::from_chars(number.data(), end, value);
    if (ec != std::errc() || stop != end || !std::isfinite(value)) return std::nullopt;

    ParsedDisplayValue parsed{value, trimBlanks(rest).toStdString()};
    // Case is ignored: "1.5 kHz" gives 1500 and "Hz". The product can overflow although value was
    // finite, hence the second check.
    if (QString::fromStdString(parsed.unit).toLower() == QLatin1String("khz")) {
        parsed.number = value * 1000;
        parsed.unit = "Hz";
        if (!std::isfinite(parsed.number)) return std::nullopt;
    }
    return parsed;
}

}  // namespace melko
