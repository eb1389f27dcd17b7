// The standalone loop's failure rules: which failures a new connection may cure,
// which count as connection failures of each side, and the texts shown for them.

#include <gtest/gtest.h>

#include <QNetworkReply>

#include "Agent/AgentTransportRetryPolicy.h"
#include "Agent/ClaudeClientError.h"
#include "Agent/ClaudeStreamErrors.h"
#include "Agent/ConnectionFailurePresentation.h"
#include "Agent/ProviderErrors.h"
#include "Networking/CircuitOpenError.h"
#include "Networking/ConnectionError.h"
#include "Networking/ReconnectError.h"
#include "Support/Cancellation.h"
#include "Tools/ToolError.h"

using namespace melko;

namespace {

// Stores the error under its own type E, so that rules which tell failures apart by type see it as
// they would after a throw. A base class as E would slice the error.
template <typename E>
std::exception_ptr ptr(E error) {
    return std::make_exception_ptr(std::move(error));
}

// The default text names no network trouble, so cases without a text of their own rest on the
// error code.
std::exception_ptr transport(QNetworkReply::NetworkError code, const std::string& text = "Qt says no") {
    return ptr(HttpTransportError(code, text, "https://api.anthropic.com/v1/messages"));
}

// Type, code and text all matter here. A decoding failure is expected to stay final although its
// text says "connection reset", whereas a plain runtime_error with a known phrase is expected to
// be retried.
TEST(AgentFailureRules, WhatANewConnectionMayCure) {
    struct Case {
        const char* name;
        std::exception_ptr error;
        bool retryable;
    };
    // The two cancelled requests share one code and differ only in text: the mention of a reset
    // turns the expected result from false to true. Its capitals, like those in the "Empty Reply
    // From Server" case, require matching that ignores case. The rows with an empty name continue
    // "each phrase".
    const Case cases[] = {
        {"a stream that ended early", ptr(IncompleteClaudeStreamError()), true},
        {"the service's error event", ptr(IncompleteClaudeStreamError("Overloaded")), true},
        {"cancellation", ptr(CancelledError()), false},
        {"an HTTP status, judged by the caller", ptr(ClaudeClientError::httpStatus(503, "busy")), false},
        {"a decoding failure", ptr(ClaudeClientError::decodeFailed("connection reset")), false},
        {"time-out", transport(QNetworkReply::TimeoutError), true},
        {"host not found", transport(QNetworkReply::HostNotFoundError), true},
        {"refused", transport(QNetworkReply::ConnectionRefusedError), true},
        {"connection lost", transport(QNetworkReply::RemoteHostClosedError), true},
        {"offline", transport(QNetworkReply::TemporaryNetworkFailureError), true},
        {"TLS", transport(QNetworkReply::SslHandshakeFailedError), true},
        {"a cancelled request", transport(QNetworkReply::OperationCanceledError, "Operation canceled"), false},
        {"a cancelled request whose text names a reset",
         transport(QNetworkReply::OperationCanceledError, "Operation canceled: Connection RESET by peer"), true},
        {"another kind of error, phrase in capitals", ptr(std::runtime_error("curl: Empty Reply From Server")), true},
        {"another kind of error", ptr(std::runtime_error("disk full")), false},
        {"each phrase", ptr(std::runtime_error("recv failure")), true},
        {"", ptr(std::runtime_error("the network connection was lost.")), true},
        {"", ptr(std::runtime_error("Server closed connection")), true},
    };
    // The description is printed beside the name, because rows with an empty name could not be
    // told apart otherwise.
    for (const auto& c : cases)
        EXPECT_EQ(AgentTransportRetryPolicy::isRetryable(c.error), c.retryable)
            << c.name << " / " << PlatformErrorView::of(c.error).description;
}

// The wording depends on the error and the side together: the same time-out is expected bare for
// ableton and with a prefix for melkoAI. Among the HTTP statuses, 503 and 529 count as connection
// failures and get the prefix, while 500 keeps its plain text.
TEST(AgentFailureRules, TextsOfEachSide) {
    using S = ConnectionFailureSource;
    struct Case {
        std::exception_ptr error;
        S source;
        std::string text;
    };
    // Where the expected text is built from what(), only the prefix is fixed here, and the error's
    // own wording may change without breaking the case.
    const Case cases[] = {
        {ptr(ConnectionError::notConnected()), S::ableton, "Ableton connection error: Not connected to Ableton"},
        {ptr(CircuitOpenError(12)), S::ableton,
         "Ableton connection error: " + std::string(CircuitOpenError(12).what())},
        {ptr(ReconnectError(1, 3, 2.0)), S::ableton,
         "Ableton connection error: " + std::string(ReconnectError(1, 3, 2.0).what())},
        {ptr(ToolError::missingParameter("track_index")), S::ableton,
         ToolError::missingParameter("track_index").what()},
        {transport(QNetworkReply::TimeoutError, "timed out"), S::ableton, "timed out"},
        {transport(QNetworkReply::TimeoutError, "timed out"), S::melkoAI, "Melko AI connection error: timed out"},
        {ptr(ClaudeClientError::httpStatus(503, "busy")), S::melkoAI, "Melko AI connection error: HTTP 503: busy"},
        {ptr(ClaudeClientError::httpStatus(529, "over")), S::melkoAI, "Melko AI connection error: HTTP 529: over"},
        {ptr(ClaudeClientError::httpStatus(500, "oops")), S::melkoAI, "HTTP 500: oops"},
        {ptr(ClaudeClientError::missingAPIKey()), S::melkoAI, "ANTHROPIC_API_KEY not set"},
    };
    for (const auto& c : cases) EXPECT_EQ(ConnectionFailurePresentation::message(c.error, c.source), c.text);
}

TEST(AgentFailureRules, SourcesReadOnlyTheirRawValues) {
    EXPECT_EQ(connectionFailureSourceFromRaw("ableton"), ConnectionFailureSource::ableton);
    EXPECT_EQ(connectionFailureSourceFromRaw("melkoAI"), ConnectionFailureSource::melkoAI);
    // Reading is exact, including case: the display name, a capitalised form, an all-lowercase
    // form and an empty string must each give no value.
    for (const char* raw : {"Melko AI", "Ableton", "melkoai", ""})
        EXPECT_FALSE(connectionFailureSourceFromRaw(raw)) << raw;
    // The display name has a space that the raw value lacks, so the two cannot stand in for each
    // other.
    EXPECT_EQ(displayName(ConnectionFailureSource::melkoAI), "Melko AI");
    EXPECT_STREQ(IncompleteClaudeStreamError().what(), "The Melko AI stream ended before the response completed.");
}

}  // namespace
