/*
 * Sorts failures of a model request by their exception type, for two uses: a domain, code and
 * description for diagnostics, and a yes or no on trying again. Both rethrow the stored exception
 * to learn its type, and neither lets it escape. The retry decision looks at the type first and
 * falls back to the wording of the error only when the type leaves the matter open. A separate
 * text function escapes outside words for a diagnostics line.
 */
#include "Agent/AgentTransportRetryPolicy.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "Agent/ClaudeClientError.h"
#include "Agent/ClaudeStreamErrors.h"
#include "Agent/ProviderErrors.h"
#include "Support/Cancellation.h"
#include "Support/ErrorText.h"
#include "Support/Utf8.h"

namespace melko {

namespace {

constexpr const char* kURLErrorDomain = "NSURLErrorDomain";

// Codes of the URL-loading domain (as ProviderErrors maps Qt's) that a new connection may cure.
constexpr std::array<int, 9> kRetryableURLCodes = {-1001, -1003, -1004, -1005, -1006, -1008, -1009, -1200, -2000};

// Written in lower case because isRetryable lowercases the error text before searching it. The
// array size must match the number of phrases: a spare slot would hold a null pointer, which the
// search would read as a string.
constexpr std::array<const char*, 7> kDroppedConnectionPhrases = {"recv failure",
                                                                  "connection reset",
                                                                  "connection was reset",
                                                                  "connection lost",
                                                                  "network connection was lost",
                                                                  "empty reply from server",
                                                                  "server closed connection"};

}  // namespace

// A null error keeps the empty domain and code 0. An exception of a type not named below gets the
// domain "melko", also with code 0.
PlatformErrorView PlatformErrorView::of(const std::exception_ptr& error) {
    PlatformErrorView view;
    view.description = errorText(error);
    try {
        if (error) std::rethrow_exception(error);
    } catch (const HttpTransportError& e) {
        view.domain = kURLErrorDomain;
        view.code = e.urlErrorCode();
    } catch (const CancelledError&) {
        view.domain = "CancellationError";
        view.code = 1;
    } catch (const ClaudeClientError& e) {
        view.domain = "ClaudeClientError";
        view.code = static_cast<int>(e.kind());
    } catch (...) {
        view.domain = "melko";
    }
    return view;
}

std::string diagnosticsValue(std::string_view text) {
    // Invalid bytes are replaced first, so the multi-byte tests below can rely on well-formed
    // sequences.
    const std::string valid = utf8WithReplacement(text);
    std::string out;
    out.reserve(valid.size());
    const auto escape = [&out](unsigned code) { out += fmt::format("\\u{:04X}", code); };
    for (std::size_t i = 0; i < valid.size(); ++i) {
        const auto byte = static_cast<unsigned char>(valid[i]);
        // Each continue here moves the loop to the next byte, past the tests after the switch; the
        // backslash is doubled so that an escape in the output cannot be confused with the same
        // characters in the input.
        switch (byte) {
        case '\\': out += "\\\\"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        default: break;
        }
        if (byte < 0x20 || byte == 0x7F) {
            escape(byte);
        } else if (byte == 0xC2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) <= 0x9F) {
            escape(static_cast<unsigned char>(valid[++i]));  // U+0080 to U+009F, NEL among them
        } else if (byte == 0xE2 && i + 2 < valid.size() && static_cast<unsigned char>(valid[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(valid[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(valid[i + 2]) == 0xA9)) {
            escape(static_cast<unsigned char>(valid[i + 2]) == 0xA8 ? 0x2028 : 0x2029);
            // With the loop's own step this passes all three bytes of the separator.
            i += 2;
        } else {
            out += valid[i];
        }
    }
    return out;
}

bool AgentTransportRetryPolicy::isRetryable(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const IncompleteClaudeStreamError&) {
        return true;
    } catch (const CancelledError&) {
        return false;
    } catch (const ClaudeClientError&) {
        return false;
    } catch (const HttpTransportError& e) {
        // A code outside the list is not a refusal yet: control goes on to the phrase search, as
        // it does for exception types not caught by name. An unlisted code whose text says
        // "Connection reset by peer" is therefore still retried.
        if (std::find(kRetryableURLCodes.begin(), kRetryableURLCodes.end(), e.urlErrorCode()) !=
            kRetryableURLCodes.end())
            return true;
    } catch (...) {
    }
    const std::string text = lowercasedUtf8(errorText(error, ""));
    return std::any_of(kDroppedConnectionPhrases.begin(), kDroppedConnectionPhrases.end(),
                       [&](const char* phrase) { return text.find(phrase) != std::string::npos; });
}

}  // namespace melko
