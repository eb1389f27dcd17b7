/*
 * Turns a failed turn's exception into the line shown in the chat and into the fields of its log
 * entry. Errors are told apart by their C++ type first, then by kind, status or network code, and
 * each step falls through to a more general text when it has no match. A local LM Studio server
 * gets its own wording with advice appended, while other providers share the network texts. The
 * log fields are worked out apart from the chat line and know one error type; the rest are logged
 * as unexpected.
 */
#include "Agent/ChatErrorText.h"

#include <cmath>
#include <string_view>
#include <utility>

#include <QString>

#include "Networking/LoopbackService.h"
#include "Support/ErrorText.h"
#include "Support/Json.h"

namespace melko {

namespace {

// Begins with a space because it is appended straight after a finished sentence.
constexpr const char* localAdvice =
    " Local models are best for basic Ableton commands."
    " For complex multi-tool requests, switch Provider to Dezeda or OpenRouter in Settings.";

// A delay the text can show in whole seconds; negative, non-finite or huge ones
// count as absent.
std::optional<std::int64_t> wholeSeconds(std::optional<double> delay) {
    // The finite check must come before the cut to whole seconds, as NaN passes the comparison
    // with zero. A delay of 12.9 gives 12 and 0.4 gives 0.
    if (!delay || !std::isfinite(*delay) || *delay < 0) return std::nullopt;
    return doubleToInt(std::trunc(*delay));
}

std::string urlText(const HttpTransportError& error) {
    return error.failingURL().empty() ? std::string("unknown") : error.failingURL();
}

std::string trimmed(const std::string& text) {
    return QString::fromStdString(text).trimmed().toStdString();
}

// The text as a sentence of its own, so that the next one does not run into it: a
// server's message without its closing full stop gets one. Empty stays empty.
std::string sentence(const std::string& text) {
    std::string out = trimmed(text);
    if (out.empty()) return out;
    // Only this view is shortened for the test; the returned text keeps its closing marks. "(see
    // the log.)" counts as ended and stays as it is, while "(see the log)" becomes "(see the
    // log).".
    std::string_view end = out;
    // A closing quote or bracket after the stop ends the sentence with it.
    while (!end.empty() && std::string_view(")]\"'").find(end.back()) != std::string_view::npos) end.remove_suffix(1);
    // The ellipsis takes several bytes in UTF-8, so it is matched as a suffix and not looked up as
    // a single character.
    const bool ended =
        !end.empty() && (std::string_view(".!?").find(end.back()) != std::string_view::npos || end.ends_with("\u2026"));
    if (!ended) out += '.';
    return out;
}

// The server says it has no such model loaded: LM Studio answers 404 (or 400) and
// a message naming the model as not loaded or not found. A context that is too long
// for a loaded model mentions the model too, and is not one.
bool missingModel(const OpenAIChatError& error) {
    // Status, the word "model" and one of the sayings must all match. A 400 about a context too
    // long for the model passes the first two tests and fails the third.
    if (error.statusCode() != 404 && error.statusCode() != 400) return false;
    const QString body = QString::fromStdString(error.text()).toLower();
    if (!body.contains(QLatin1String("model"))) return false;
    // Compared with a lowercased body, so a new entry has to be written in lower case to match.
    static const char* const sayings[] = {"not loaded",    "not found",      "no models loaded", "no model loaded",
                                          "unknown model", "does not exist", "model_not_found"};
    for (const char* saying : sayings)
        if (body.contains(QLatin1String(saying))) return true;
    return false;
}

// Which model to load, said before the advice where the server has none by that name.
std::string loadModelText(const std::string& model) {
    if (model.empty()) return " Load a model in LM Studio, then choose it in Settings.";
    return " Load " + model + " in LM Studio, or choose a model it has loaded in Settings.";
}

std::string localChatClientText(const OpenAIChatError& error, const std::string& model) {
    switch (error.kind()) {
    case OpenAIChatError::Kind::httpError: {
        // Status 404 with the text "Model not found" and the model "m1" gives "LM Studio returned
        // HTTP 404. Model not found. Load m1 in LM Studio, or choose a model it has loaded in
        // Settings." A blank body adds nothing, not even a space.
        const std::string body = sentence(error.text());
        return "LM Studio returned HTTP " + std::to_string(error.statusCode()) + "." +
               (body.empty() ? std::string() : " " + body) +
               (missingModel(error) ? loadModelText(model) : std::string());
    }
    case OpenAIChatError::Kind::invalidResponse:
        return sentence("LM Studio returned a response Melko could not use: " + trimmed(error.text()));
    case OpenAIChatError::Kind::streamingError:
        return sentence("LM Studio stopped streaming before Melko could finish the response: " + trimmed(error.text()));
    }
    // The cases above all return, so this is reached only by a kind outside them.
    return sentence(error.what());
}

std::string localNetworkText(const HttpTransportError& error) {
    const std::string url = urlText(error);
    // Qt reports no underlying error, so the part in parentheses is always empty.
    const std::string underlying;
    // Picks the text by code. A code without a case shows its number and the error's own
    // description, closed by sentence() because the advice follows directly.
    switch (error.urlErrorCode()) {
    case -1004:
        return "Cannot connect to your local LLM at " + url + ". " +
               "Make sure LM Studio is running and listening on that address." + underlying;
    case -1003: return "Cannot find host for your local LLM at " + url + ". Check the URL in Settings." + underlying;
    case -1001:
        return "Request to your local LLM at " + url + " timed out. " +
               "The model may still be loading, or the request may be too complex." + underlying;
    case -1009: return "No network connection. Your local LLM at " + url + " is unreachable." + underlying;
    case -1005: return "Connection to your local LLM dropped mid-request." + underlying;
    default:
        return sentence("Local LLM network error (NSURLError " + std::to_string(error.urlErrorCode()) +
                        "): " + error.what());
    }
}

std::string networkText(const HttpTransportError& error) {
    const std::string url = urlText(error);
    const std::string underlying;
    // Covers the same codes as the local version, but this text is the whole message: no advice
    // follows it.
    switch (error.urlErrorCode()) {
    case -1004:
        return "Cannot reach the hosted service at " + url + ". " +
               "If you're running a debug build, a network filter (e.g. Little Snitch) may be blocking it \u2014 " +
               "check your firewall rules for Melko." + underlying;
    case -1009: return "No internet connection. Check Wi-Fi or Ethernet and try again.";
    case -1001: return "Request to " + url + " timed out. The AI service may be slow \u2014 try again.";
    case -1003: return "DNS lookup failed for " + url + ". Check your internet connection.";
    case -1005: return "Network connection dropped mid-request. Try again.";
    default: return "Network error (NSURLError " + std::to_string(error.urlErrorCode()) + "): " + error.what();
    }
}

}  // namespace

std::string providerErrorText(const OpenRouterError& error) {
    switch (error.kind()) {
    case OpenRouterError::Kind::rateLimited:
        // A usable delay of 12.9 reads "Try again in 12 seconds."; a missing or unusable one falls
        // to the vaguer line below.
        if (auto seconds = wholeSeconds(error.retryAfter()))
            return "Rate limited. Try again in " + std::to_string(*seconds) + " seconds.";
        return "Rate limited. Try again in a moment.";
    case OpenRouterError::Kind::overloaded: return "The hosted service is overloaded right now. Try again shortly.";
    default: return error.what();
    }
}

// An empty result means "no local text for this", and friendlyErrorMessage then goes on with its
// general texts.
std::optional<std::string> localModelErrorMessage(const std::exception_ptr& error, const std::string& model) {
    if (const auto chat = errorAs<OpenAIChatError>(error)) return localChatClientText(*chat, model) + localAdvice;
    if (const auto network = errorAs<HttpTransportError>(error)) return localNetworkText(*network) + localAdvice;
    return std::nullopt;
}

std::string friendlyErrorMessage(const std::exception_ptr& error, ModelProvider provider, const std::string& model) {
    // These two come before the provider check, so they read the same for each provider and carry
    // no advice about local models.
    if (const auto tooLong = errorAs<ReplyTooLongError>(error)) return tooLong->what();
    if (const auto foreign = errorAs<ForeignListenerError>(error)) return std::string(foreign->what()) + ".";
    if (provider == ModelProvider::lmStudio)
        if (auto local = localModelErrorMessage(error, model)) return *local;
    // With LM Studio a network error has already returned above, so this serves the other
    // providers.
    if (const auto network = errorAs<HttpTransportError>(error)) return networkText(*network);
    return "Unexpected error: " + errorText(error);
}

ErrorLogFields errorLogFields(const std::exception_ptr& error) {
    const auto provider = errorAs<OpenRouterError>(error);
    // An error of another type has no kind to look up and is logged without a status.
    if (!provider) return {"unexpected", errorText(error), std::nullopt};
    using K = OpenRouterError::Kind;
    // The number beside each name says where the status comes from: 0 takes the one the error
    // carries, a positive number is logged as it stands, and -1 logs none. Insufficient credits is
    // thus logged as "http_error" with 402, and a streaming error without a status.
    static const std::pair<K, std::pair<const char*, int>> table[] = {
        {K::httpError, {"http_error", 0}},
        {K::insufficientCredits, {"http_error", 402}},
        {K::rateLimited, {"rate_limited", 429}},
        {K::unauthorized, {"unauthorized", 401}},
        {K::invalidResponse, {"invalid_response", -1}},
        {K::streamingError, {"streaming_error", -1}},
        {K::overloaded, {"overloaded", 529}},
    };
    for (const auto& [kind, fields] : table) {
        if (kind != provider->kind()) continue;
        const auto [type, fixed] = fields;
        std::optional<int> status;
        if (fixed == 0) status = provider->statusCode();
        else if (fixed > 0) status = fixed;
        return {type, provider->what(), status};
    }
    // Reached when the kind has no row in the table; the provider's message is still kept.
    return {"unexpected", provider->what(), std::nullopt};
}

}  // namespace melko
