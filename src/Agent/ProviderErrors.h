#pragma once
// The errors of the chat clients; what() is the text the user reads.

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>

namespace melko {

// The code of the URL-loading domain for a QNetworkReply::NetworkError: time-out
// -1001, host not found -1003, connection refused -1004, remote host closed -1005,
// no network -1009, TLS handshake -1200, cancelled -999, anything else -1 (unknown).
int urlLoadingErrorCode(int networkError);

// The HTTP transport failed: no connection, a time-out, a connection cut.
class HttpTransportError : public std::runtime_error {
public:
    HttpTransportError(int code, const std::string& description, std::string failingURL = {})
        : std::runtime_error(description), m_code(code), m_failingURL(std::move(failingURL)) {}
    int code() const { return m_code; }  // QNetworkReply::NetworkError
    int urlErrorCode() const { return urlLoadingErrorCode(m_code); }
    // The request's URL; empty when unknown.
    const std::string& failingURL() const { return m_failingURL; }

private:
    int m_code;
    std::string m_failingURL;
};

// A reply grew past what one reply may buffer: the stream was ended there, and
// the text up to the limit is kept. The text says which was counted: the reply's
// own text, or what its stream sent (which may be far more than the text it held).
class ReplyTooLongError : public std::runtime_error {
public:
    enum class Measure { text, stream };
    ReplyTooLongError(std::size_t limitBytes, Measure measure);
    std::size_t limitBytes() const { return m_limitBytes; }
    Measure measure() const { return m_measure; }

private:
    std::size_t m_limitBytes;
    Measure m_measure;
};

class OpenRouterError : public std::exception {
public:
    enum class Kind {
        httpError,
        rateLimited,
        unauthorized,
        insufficientCredits,
        invalidResponse,
        streamingError,
        overloaded
    };

    static OpenRouterError httpError(int statusCode, std::string body);
    static OpenRouterError rateLimited(std::optional<double> retryAfter);
    static OpenRouterError unauthorized(std::string body);
    static OpenRouterError insufficientCredits(std::string body);
    static OpenRouterError invalidResponse(std::string text);
    static OpenRouterError streamingError(std::string text);
    static OpenRouterError overloaded();

    Kind kind() const { return m_kind; }
    int statusCode() const { return m_statusCode; }
    const std::string& text() const { return m_text; }  // body summary or detail
    std::optional<double> retryAfter() const { return m_retryAfter; }
    const char* what() const noexcept override { return m_description.c_str(); }

private:
    OpenRouterError(Kind kind, int statusCode, std::string text, std::optional<double> retryAfter);
    Kind m_kind;
    int m_statusCode;
    std::string m_text;
    std::optional<double> m_retryAfter;
    std::string m_description;
};

class OpenAIChatError : public std::exception {
public:
    enum class Kind { httpError, invalidResponse, streamingError };

    static OpenAIChatError httpError(int statusCode, std::string body);
    static OpenAIChatError invalidResponse(std::string text);
    static OpenAIChatError streamingError(std::string text);

    Kind kind() const { return m_kind; }
    int statusCode() const { return m_statusCode; }
    const std::string& text() const { return m_text; }
    const char* what() const noexcept override { return m_description.c_str(); }

private:
    OpenAIChatError(Kind kind, int statusCode, std::string text);
    Kind m_kind;
    int m_statusCode;
    std::string m_text;
    std::string m_description;
};

}  // namespace melko
