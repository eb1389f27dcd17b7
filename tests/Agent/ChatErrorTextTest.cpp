// The chat's error texts and the log fields of a failed turn, by error and provider.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include <QNetworkReply>

#include "Agent/ChatErrorText.h"

using namespace melko;

namespace {

// Builds a transport error as the HTTP layer would report it, with Qt's code as a plain int. The
// message is fixed, so an expected text containing "Qt says no" shows that Qt's own wording was
// passed on, and one without it shows that the chat's wording took its place.
HttpTransportError network(QNetworkReply::NetworkError code, std::string url = "http://127.0.0.1:1234/v1") {
    return HttpTransportError(static_cast<int>(code), "Qt says no", std::move(url));
}

// Starts with a space because it is appended straight after the full stop of the sentence before
// it.
const std::string advice =
    " Local models are best for basic Ableton commands. For complex multi-tool requests, switch Provider to Dezeda "
    "or OpenRouter in Settings.";

}  // namespace

TEST(ChatErrorText, ProviderErrorTexts) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Seconds are cut to a whole number, not rounded: 12.9 gives 12 and 0.4 gives 0. A missing,
    // negative or NaN wait gives "in a moment", and so does 1e300, which no integer type can hold.
    // The texts for unauthorized and insufficient credits drop the detail they were given, while
    // those for HTTP, response and streaming errors show it.
    const struct {
        OpenRouterError error;
        std::string text;
    } cases[] = {
        {OpenRouterError::rateLimited(12.9), "Rate limited. Try again in 12 seconds."},
        {OpenRouterError::rateLimited(0.4), "Rate limited. Try again in 0 seconds."},
        {OpenRouterError::rateLimited(1e9), "Rate limited. Try again in 1000000000 seconds."},
        {OpenRouterError::rateLimited(std::nullopt), "Rate limited. Try again in a moment."},
        {OpenRouterError::rateLimited(-5), "Rate limited. Try again in a moment."},
        {OpenRouterError::rateLimited(nan), "Rate limited. Try again in a moment."},
        {OpenRouterError::rateLimited(1e300), "Rate limited. Try again in a moment."},
        {OpenRouterError::overloaded(), "The hosted service is overloaded right now. Try again shortly."},
        {OpenRouterError::httpError(500, "boom"), "HTTP 500: boom"},
        {OpenRouterError::invalidResponse("Not an HTTP response"), "Invalid response: Not an HTTP response"},
        {OpenRouterError::streamingError("cut"), "Streaming error: cut"},
        {OpenRouterError::unauthorized("No auth"), "Session expired or invalid."},
        {OpenRouterError::insufficientCredits("none"), "Insufficient credits."},
    };
    for (const auto& c : cases) EXPECT_EQ(providerErrorText(c.error), c.text) << c.text;
}

TEST(ChatErrorText, LogFields) {
    const struct {
        // An exception_ptr lets one table hold errors of unrelated types, and it is also the form
        // in which errorLogFields() takes them.
        std::exception_ptr error;
        // In order: the kind of error, its message and the HTTP status, which is empty where the
        // error stands for none. Only OpenRouterError gets a kind of its own. An OpenAIChatError
        // is logged as "unexpected" without a status, even when it holds a 500. Insufficient
        // credits share the kind "http_error" and are told apart by their 402.
        ErrorLogFields fields;
    } cases[] = {
        {std::make_exception_ptr(OpenRouterError::httpError(503, "down")), {"http_error", "HTTP 503: down", 503}},
        {std::make_exception_ptr(OpenRouterError::insufficientCredits("x")),
         {"http_error", "Insufficient credits.", 402}},
        {std::make_exception_ptr(OpenRouterError::rateLimited(2.5)),
         {"rate_limited", "Rate limited. Retry after 2 seconds.", 429}},
        {std::make_exception_ptr(OpenRouterError::unauthorized("x")),
         {"unauthorized", "Session expired or invalid.", 401}},
        {std::make_exception_ptr(OpenRouterError::invalidResponse("x")),
         {"invalid_response", "Invalid response: x", std::nullopt}},
        {std::make_exception_ptr(OpenRouterError::streamingError("x")),
         {"streaming_error", "Streaming error: x", std::nullopt}},
        {std::make_exception_ptr(OpenRouterError::overloaded()),
         {"overloaded", "The hosted service is overloaded. Please try again.", 529}},
        {std::make_exception_ptr(OpenAIChatError::httpError(500, "x")), {"unexpected", "HTTP 500: x", std::nullopt}},
        {std::make_exception_ptr(network(QNetworkReply::TimeoutError)), {"unexpected", "Qt says no", std::nullopt}},
        {std::make_exception_ptr(std::runtime_error("odd")), {"unexpected", "odd", std::nullopt}},
    };
    // These messages are not the chat's. A rate limit reads "Retry after 2 seconds" here and "Try
    // again in ..." in providerErrorText(), and the overloaded texts differ too, so a change to
    // one does not carry over to the other.
    for (const auto& c : cases) EXPECT_EQ(errorLogFields(c.error), c.fields) << c.fields.errorMessage;
}

TEST(ChatErrorText, NetworkTextsForHostedProviders) {
    // Must equal the default address in network(), since the expected texts are built from it.
    const std::string url = "http://127.0.0.1:1234/v1";
    const struct {
        // Codes with a text of their own lose Qt's message. The others show it after a number from
        // Apple's NSURLError range, such as -1200 for a failed TLS handshake and -999 for a
        // cancelled request. ProtocolFailure has no closer match in this table and shows -1.
        QNetworkReply::NetworkError code;
        std::string text;
    } cases[] = {
        {QNetworkReply::ConnectionRefusedError,
         "Cannot reach the hosted service at " + url +
             ". If you're running a debug build, a network filter (e.g. Little Snitch) may be blocking it \u2014 "
             "check your firewall rules for Melko."},
        {QNetworkReply::TemporaryNetworkFailureError, "No internet connection. Check Wi-Fi or Ethernet and try again."},
        {QNetworkReply::TimeoutError, "Request to " + url + " timed out. The AI service may be slow \u2014 try again."},
        {QNetworkReply::HostNotFoundError, "DNS lookup failed for " + url + ". Check your internet connection."},
        {QNetworkReply::RemoteHostClosedError, "Network connection dropped mid-request. Try again."},
        {QNetworkReply::SslHandshakeFailedError, "Network error (NSURLError -1200): Qt says no"},
        {QNetworkReply::OperationCanceledError, "Network error (NSURLError -999): Qt says no"},
        {QNetworkReply::ProtocolFailure, "Network error (NSURLError -1): Qt says no"},
    };
    // Both hosted providers must give the same texts, so the whole table runs once for each of
    // them.
    for (auto provider : {ModelProvider::dezeda, ModelProvider::openRouter})
        for (const auto& c : cases)
            EXPECT_EQ(friendlyErrorMessage(std::make_exception_ptr(network(c.code)), provider), c.text) << c.text;

    // An error without an address says "unknown" in its place, so the sentence still reads whole.
    EXPECT_EQ(
        friendlyErrorMessage(std::make_exception_ptr(network(QNetworkReply::TimeoutError, "")), ModelProvider::dezeda),
        "Request to unknown timed out. The AI service may be slow \u2014 try again.");
    // OpenAIChatError is the local client's error. Under a hosted provider it is not interpreted
    // and comes out as "Unexpected error: " with its own message behind it, just like the plain
    // runtime_error below.
    EXPECT_EQ(friendlyErrorMessage(std::make_exception_ptr(OpenAIChatError::streamingError("cut")),
                                   ModelProvider::openRouter),
              "Unexpected error: Streaming error: cut");
    EXPECT_EQ(friendlyErrorMessage(std::make_exception_ptr(std::runtime_error("odd")), ModelProvider::dezeda),
              "Unexpected error: odd");
}

// Every local text ends with the advice; the model to load comes before it only
// where the server says it has no such model, and a cut stream asks to try again
// once, in the client's own words.
TEST(ChatErrorText, LMStudioTexts) {
    const std::string url = "http://127.0.0.1:1234/v1";
    // Names the model that the loop below passes as the third argument, so the two must be changed
    // together. It starts with a space for the same reason as the advice.
    const std::string load = " Load qwen3-8b in LM Studio, or choose a model it has loaded in Settings.";
    // Whether the load sentence appears depends on status and body together. The 404 about an
    // endpoint does not get it, as its body names no model. The 500 does not either, although its
    // body has both "model" and "not found". White space around a body is trimmed, so "  model not
    // loaded \n" becomes "model not loaded.", and a body of white space alone adds no sentence
    // after the status.
    const struct {
        std::exception_ptr error;
        // Network errors name the local address where the hosted texts spoke of the service, and
        // Qt's message gains a full stop so that the advice can follow it. The last two rows are
        // errors the local wording does not cover: they get the "Unexpected error: " prefix and no
        // advice, even the OpenRouterError, which has a text of its own under a hosted provider.
        std::string text;
    } cases[] = {
        {std::make_exception_ptr(OpenAIChatError::httpError(404, "  model not loaded \n")),
         "LM Studio returned HTTP 404. model not loaded." + load + advice},
        {std::make_exception_ptr(OpenAIChatError::httpError(404, "Model \"qwen3-8b\" not found.")),
         "LM Studio returned HTTP 404. Model \"qwen3-8b\" not found." + load + advice},
        {std::make_exception_ptr(OpenAIChatError::httpError(400, "No models loaded. Load one with lms load.")),
         "LM Studio returned HTTP 400. No models loaded. Load one with lms load." + load + advice},
        {std::make_exception_ptr(OpenAIChatError::httpError(400, " \n\t ")), "LM Studio returned HTTP 400." + advice},
        // Too long for the model loaded: the body speaks of the model, which is loaded.
        {std::make_exception_ptr(OpenAIChatError::httpError(
             400, "Trying to keep the first 5120 tokens when context the overflows. However, the model is loaded with "
                  "context length of only 4096 tokens, which is not enough.")),
         "LM Studio returned HTTP 400. Trying to keep the first 5120 tokens when context the overflows. However, "
         "the model is loaded with context length of only 4096 tokens, which is not enough." +
             advice},
        {std::make_exception_ptr(OpenAIChatError::httpError(404, "No such scenario or endpoint")),
         "LM Studio returned HTTP 404. No such scenario or endpoint." + advice},
        {std::make_exception_ptr(OpenAIChatError::httpError(500, "model crashed, not found in memory")),
         "LM Studio returned HTTP 500. model crashed, not found in memory." + advice},
        {std::make_exception_ptr(OpenAIChatError::invalidResponse("no choices")),
         "LM Studio returned a response Melko could not use: no choices." + advice},
        {std::make_exception_ptr(
             OpenAIChatError::streamingError("The reply ended before it was complete. Please try again.")),
         "LM Studio stopped streaming before Melko could finish the response: The reply ended before it was "
         "complete. Please try again." +
             advice},
        {std::make_exception_ptr(network(QNetworkReply::ConnectionRefusedError)),
         "Cannot connect to your local LLM at " + url +
             ". Make sure LM Studio is running and listening on that address." + advice},
        {std::make_exception_ptr(network(QNetworkReply::HostNotFoundError)),
         "Cannot find host for your local LLM at " + url + ". Check the URL in Settings." + advice},
        {std::make_exception_ptr(network(QNetworkReply::TimeoutError)),
         "Request to your local LLM at " + url +
             " timed out. The model may still be loading, or the request may be too complex." + advice},
        {std::make_exception_ptr(network(QNetworkReply::NetworkSessionFailedError)),
         "No network connection. Your local LLM at " + url + " is unreachable." + advice},
        {std::make_exception_ptr(network(QNetworkReply::RemoteHostClosedError)),
         "Connection to your local LLM dropped mid-request." + advice},
        {std::make_exception_ptr(network(QNetworkReply::ProtocolFailure)),
         "Local LLM network error (NSURLError -1): Qt says no." + advice},
        {std::make_exception_ptr(network(QNetworkReply::TimeoutError, "")),
         "Request to your local LLM at unknown timed out. The model may still be loading, or the request may be too "
         "complex." +
             advice},
        {std::make_exception_ptr(std::runtime_error("odd")), "Unexpected error: odd"},
        {std::make_exception_ptr(OpenRouterError::overloaded()),
         "Unexpected error: The hosted service is overloaded. Please try again."},
    };
    // The model's name is passed for each row, also for those whose text must not mention it, so a
    // load sentence in the wrong place would make the comparison fail.
    for (const auto& c : cases)
        EXPECT_EQ(friendlyErrorMessage(c.error, ModelProvider::lmStudio, "qwen3-8b"), c.text) << c.text;
    // An empty result means the error is not one the local wording knows. In the table the same
    // error comes out of friendlyErrorMessage() as "Unexpected error: odd", so the general text
    // takes over where this function gives none.
    EXPECT_EQ(localModelErrorMessage(std::make_exception_ptr(std::runtime_error("odd"))), std::nullopt);
    // No model chosen yet: the text says to load one.
    EXPECT_EQ(friendlyErrorMessage(std::make_exception_ptr(OpenAIChatError::httpError(404, "Model not found")),
                                   ModelProvider::lmStudio),
              "LM Studio returned HTTP 404. Model not found. Load a model in LM Studio, then choose it in Settings." +
                  advice);
}

// A server's message without its full stop gets one, so that the advice does not
// run into it; one that has it keeps it alone.
TEST(ChatErrorText, LMStudioSentencesEndBeforeTheNextBegins) {
    // The rows differ in how the server's text ends. "Invalid API key provided" has no closing
    // mark and gains a full stop; an exclamation mark, a full stop after a bracket and an ellipsis
    // already end the sentence and are left alone. Adding a stop to those would give "exceeded!."
    // or "again..".
    const struct {
        std::exception_ptr error;
        // "Unknown model" also counts as the server lacking the model, so that row has the load
        // sentence between the server's words and the advice. The 401 and the exceeded context go
        // straight to the advice, since loading a model would cure neither.
        std::string text;
    } cases[] = {
        {std::make_exception_ptr(OpenAIChatError::httpError(401, "Invalid API key provided")),
         "LM Studio returned HTTP 401. Invalid API key provided." + advice},
        {std::make_exception_ptr(OpenAIChatError::httpError(400, "Context length exceeded!")),
         "LM Studio returned HTTP 400. Context length exceeded!" + advice},
        {std::make_exception_ptr(OpenAIChatError::httpError(400, "Unknown model (\"qwen\").")),
         "LM Studio returned HTTP 400. Unknown model (\"qwen\"). Load qwen in LM Studio, or choose a model it has "
         "loaded in Settings." +
             advice},
        {std::make_exception_ptr(OpenAIChatError::invalidResponse("Please try again.")),
         "LM Studio returned a response Melko could not use: Please try again." + advice},
        {std::make_exception_ptr(OpenAIChatError::streamingError("Wait\u2026")),
         "LM Studio stopped streaming before Melko could finish the response: Wait\u2026" + advice},
    };
    // The model here is "qwen", so the name in the load sentence comes from this argument. It
    // matches the name in the server's message only because both were chosen alike.
    for (const auto& c : cases)
        EXPECT_EQ(friendlyErrorMessage(c.error, ModelProvider::lmStudio, "qwen"), c.text) << c.text;
}
