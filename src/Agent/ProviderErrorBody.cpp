/*
 * Reduces a failed response to one line by trying the most specific source first. The QByteArray
 * overload of message looks for a JSON error message and, failing that, hands the body as text to
 * the other overload, which looks for an HTML title or heading and finally uses the plain text.
 * JSON and plain text are whitespace-collapsed and cut at 500 characters; an HTML title goes into
 * a fixed sentence without that cut.
 */
#include "Agent/ProviderErrorBody.h"

#include <algorithm>

#include <QRegularExpression>
#include <QString>

#include "Support/Graphemes.h"
#include "Support/Json.h"
#include "Support/Utf8.h"

namespace melko::ProviderErrorBody {

namespace {

QString q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// Runs become one space first and the ends are trimmed afterwards, so " a \n b " gives "a b".
std::string collapsedWhitespace(std::string_view text) {
    static const QRegularExpression runs(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    QString out = q(text);
    out.replace(runs, QStringLiteral(" "));
    return out.trimmed().toStdString();
}

// Makes a single pass and does not rescan its output, so "&amp;lt;" becomes "&lt;" and not "<".
// Entities outside the table are copied as they are.
std::string decodeHTMLEntities(std::string_view text) {
    static constexpr std::pair<std::string_view, std::string_view> entities[] = {
        {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&#x27;", "'"}};
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        bool replaced = false;
        if (text[i] == '&') {
            for (const auto& [entity, plain] : entities) {
                if (text.substr(i).starts_with(entity)) {
                    out += plain;
                    i += entity.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out += text[i++];
    }
    return out;
}

// Prefers error.message, then a top-level message, then error as a plain string. Values of another
// type are passed over.
std::optional<std::string> jsonMessage(const QByteArray& body) {
    auto parsed = parseJson(std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const Json& object = *parsed;
    auto error = object.find("error");
    if (error != object.end() && error->is_object()) {
        auto inner = error->find("message");
        if (inner != error->end() && inner->is_string()) return inner->get<std::string>();
    }
    auto message = object.find("message");
    if (message != object.end() && message->is_string()) return message->get<std::string>();
    if (error != object.end() && error->is_string()) return error->get<std::string>();
    return std::nullopt;
}

// A content type containing "html" decides alone; otherwise the first 300 UTF-16 units are
// searched, so markup quoted deep in a plain-text body does not count.
bool isHTML(std::string_view body, const std::optional<std::string>& contentType) {
    if (contentType && q(*contentType).contains(QStringLiteral("html"), Qt::CaseInsensitive)) return true;
    const QString head = q(body).left(300).toLower();
    return head.contains(QStringLiteral("<!doctype html")) || head.contains(QStringLiteral("<html")) ||
           head.contains(QStringLiteral("<body"));
}

// The name goes into the pattern unescaped, so pass a plain tag name. The lazy capture ends at the
// first closing tag; nullopt covers both a missing element and one with no text left.
std::optional<std::string> htmlElementText(std::string_view name, std::string_view html) {
    const QString element = q(name);
    const QRegularExpression pattern(QStringLiteral("<\\s*") + element + QStringLiteral("\\b[^>]*>(.*?)<\\s*/\\s*") +
                                         element + QStringLiteral("\\s*>"),
                                     QRegularExpression::CaseInsensitiveOption |
                                         QRegularExpression::DotMatchesEverythingOption |
                                         QRegularExpression::UseUnicodePropertiesOption);
    const auto match = pattern.match(q(html));
    if (!match.hasMatch()) return std::nullopt;
    static const QRegularExpression tags(QStringLiteral("<[^>]+>"));
    QString inner = match.captured(1);
    // Tags go before entities are decoded; the other way round, "&lt;b&gt;" would turn into a tag
    // and vanish from the text.
    inner.remove(tags);
    std::string text = collapsedWhitespace(decodeHTMLEntities(inner.toStdString()));
    if (text.empty()) return std::nullopt;
    return text;
}

std::string truncated(std::string_view text, int limit) {
    // A negative limit would turn into a huge size_t, so it is raised to 0 first.
    return graphemeTruncated(text, static_cast<std::size_t>(std::max(limit, 0)));
}

std::string message(int /*statusCode*/, std::string_view body, const std::optional<std::string>& contentType) {
    const QString trimmedQ = q(body).trimmed();
    if (trimmedQ.isEmpty()) return "No response details.";
    const std::string trimmed = trimmedQ.toStdString();
    if (isHTML(trimmed, contentType)) {
        auto title = htmlElementText("title", trimmed);
        if (!title) title = htmlElementText("h1", trimmed);
        if (title) return "The AI service returned an HTML error page (" + *title + "). Try again shortly.";
        return "The AI service returned an HTML error page. Try again shortly.";
    }
    return truncated(collapsedWhitespace(trimmed), 500);
}

std::string message(const QByteArray& body, const HttpResponseHead& response) {
    if (auto json = jsonMessage(body)) return truncated(collapsedWhitespace(*json), 500);
    const std::string_view bytes(body.constData(), static_cast<std::size_t>(body.size()));
    // Invalid UTF-8 is replaced by an empty text, which yields "No response details."
    const std::string text = isValidUtf8(bytes) ? std::string(bytes) : std::string();
    return message(response.statusCode, text, response.contentType);
}

}  // namespace melko::ProviderErrorBody
