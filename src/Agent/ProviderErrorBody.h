#pragma once
// Turns the body of a failed provider response into one short line for the user
// and the logs: the JSON error message, an HTML page's title, or the plain text.

#include <optional>
#include <string>
#include <string_view>

#include <QByteArray>

namespace melko {

// What the summary needs of a response head.
struct HttpResponseHead {
    int statusCode = 0;
    std::optional<std::string> contentType;  // the "Content-Type" header
    std::optional<std::string> retryAfter;   // the "Retry-After" header
};

namespace ProviderErrorBody {

std::string message(const QByteArray& body, const HttpResponseHead& response);
std::string message(int statusCode, std::string_view body, const std::optional<std::string>& contentType);

std::optional<std::string> jsonMessage(const QByteArray& body);
bool isHTML(std::string_view body, const std::optional<std::string>& contentType);
std::optional<std::string> htmlElementText(std::string_view name, std::string_view html);
std::string decodeHTMLEntities(std::string_view text);
std::string collapsedWhitespace(std::string_view text);

// The first `limit` user-visible characters and "..." when the text is longer.
std::string truncated(std::string_view text, int limit);

}  // namespace ProviderErrorBody

}  // namespace melko
