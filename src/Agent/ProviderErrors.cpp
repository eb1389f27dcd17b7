/*
 * Builds the chat clients' exceptions, composing the user-facing sentence once in the constructor
 * so that what() can return a stored string without allocating. OpenRouterError and
 * OpenAIChatError are created through static factories, which fix the kind, the status code and
 * the unused fields before calling the private constructor. HTTP errors get their wording from
 * ProviderErrorBody, while text() keeps the string as it was passed in.
 */
#include "Agent/ProviderErrors.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QNetworkReply>

#include "Agent/ProviderErrorBody.h"
#include "Support/Json.h"

namespace melko {

namespace {

// Integer division rounds down and the KB branch has a floor of 1: 1,572,864 bytes gives "1 MB",
// and 100 bytes gives "1 KB" rather than "0 KB".
std::string sizeText(std::size_t bytes) {
    if (bytes >= 1024 * 1024) return std::to_string(bytes / (1024 * 1024)) + " MB";
    return std::to_string(std::max<std::size_t>(1, bytes / 1024)) + " KB";
}

}  // namespace

ReplyTooLongError::ReplyTooLongError(std::size_t limitBytes, Measure measure)
    : std::runtime_error(measure == Measure::text
                             ? "Melko ended this reply: its text grew past " + sizeText(limitBytes) +
                                   ", far more than a model's answer can be. The text so far is kept above."
                             : "Melko ended this reply: its stream sent more than " + sizeText(limitBytes) +
                                   ", far more than a model's answer takes. The text so far is kept above."),
      m_limitBytes(limitBytes),
      m_measure(measure) {}

namespace {

// No content type is passed on, so an HTML page is recognised by its opening markup alone.
std::string httpDescription(int statusCode, const std::string& body) {
    return "HTTP " + std::to_string(statusCode) + ": " + ProviderErrorBody::message(statusCode, body, std::nullopt);
}

// Fractions are cut off, so 2.9 reads as 2 seconds. When doubleToInt yields no value, the sentence
// leaves the waiting time out.
std::string rateLimitDescription(std::optional<double> retryAfter) {
    if (!retryAfter) return "Rate limited.";
    const auto whole = doubleToInt(std::trunc(*retryAfter));
    if (!whole) return "Rate limited.";
    return "Rate limited. Retry after " + std::to_string(*whole) + " seconds.";
}

}  // namespace

int urlLoadingErrorCode(int networkError) {
    // A failed session and a temporary network failure share -1009, so a result cannot be mapped
    // back to one Qt error.
    static const std::pair<QNetworkReply::NetworkError, int> table[] = {
        {QNetworkReply::TimeoutError, -1001},
        {QNetworkReply::HostNotFoundError, -1003},
        {QNetworkReply::ConnectionRefusedError, -1004},
        {QNetworkReply::RemoteHostClosedError, -1005},
        {QNetworkReply::NetworkSessionFailedError, -1009},
        {QNetworkReply::TemporaryNetworkFailureError, -1009},
        {QNetworkReply::SslHandshakeFailedError, -1200},
        {QNetworkReply::OperationCanceledError, -999},
    };
    for (const auto& [error, code] : table)
        if (error == networkError) return code;
    return -1;
}

// The text parameter is moved into m_text before the body runs, so the switch must read m_text.
// There is no default case: a new Kind needs its own line here, or what() returns an empty string.
OpenRouterError::OpenRouterError(Kind kind, int statusCode, std::string text, std::optional<double> retryAfter)
    : m_kind(kind), m_statusCode(statusCode), m_text(std::move(text)), m_retryAfter(retryAfter) {
    switch (kind) {
    case Kind::httpError: m_description = httpDescription(statusCode, m_text); break;
    case Kind::rateLimited: m_description = rateLimitDescription(retryAfter); break;
    case Kind::unauthorized: m_description = "Session expired or invalid."; break;
    case Kind::insufficientCredits: m_description = "Insufficient credits."; break;
    case Kind::invalidResponse: m_description = "Invalid response: " + m_text; break;
    case Kind::streamingError: m_description = "Streaming error: " + m_text; break;
    case Kind::overloaded: m_description = "The hosted service is overloaded. Please try again."; break;
    }
}

OpenRouterError OpenRouterError::httpError(int statusCode, std::string body) {
    return {Kind::httpError, statusCode, std::move(body), std::nullopt};
}
OpenRouterError OpenRouterError::rateLimited(std::optional<double> retryAfter) {
    return {Kind::rateLimited, 429, {}, retryAfter};
}
// The body is reachable through text() only; what() shows a fixed sentence for this kind and for
// insufficientCredits.
OpenRouterError OpenRouterError::unauthorized(std::string body) {
    return {Kind::unauthorized, 401, std::move(body), std::nullopt};
}
OpenRouterError OpenRouterError::insufficientCredits(std::string body) {
    return {Kind::insufficientCredits, 402, std::move(body), std::nullopt};
}
// Status 0 stands for no HTTP status, here and in streamingError.
OpenRouterError OpenRouterError::invalidResponse(std::string text) {
    return {Kind::invalidResponse, 0, std::move(text), std::nullopt};
}
OpenRouterError OpenRouterError::streamingError(std::string text) {
    return {Kind::streamingError, 0, std::move(text), std::nullopt};
}
OpenRouterError OpenRouterError::overloaded() {
    return {Kind::overloaded, 529, {}, std::nullopt};
}

// As in OpenRouterError, m_text is already filled and the parameter moved from when the
// description is built.
OpenAIChatError::OpenAIChatError(Kind kind, int statusCode, std::string text)
    : m_kind(kind), m_statusCode(statusCode), m_text(std::move(text)) {
    switch (kind) {
    case Kind::httpError: m_description = httpDescription(statusCode, m_text); break;
    case Kind::invalidResponse: m_description = "Invalid response: " + m_text; break;
    case Kind::streamingError: m_description = "Streaming error: " + m_text; break;
    }
}

OpenAIChatError OpenAIChatError::httpError(int statusCode, std::string body) {
    return {Kind::httpError, statusCode, std::move(body)};
}
OpenAIChatError OpenAIChatError::invalidResponse(std::string text) {
    return {Kind::invalidResponse, 0, std::move(text)};
}
OpenAIChatError OpenAIChatError::streamingError(std::string text) {
    return {Kind::streamingError, 0, std::move(text)};
}

}  // namespace melko
