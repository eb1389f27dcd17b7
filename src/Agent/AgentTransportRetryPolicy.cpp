#include "Agent/AgentTransportRetryPolicy.h"

#include <algorithm>
#include <array>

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

constexpr std::array<const char*, 7> kDroppedConnectionPhrases = {"recv failure",
                                                                  "connection reset",
                                                                  "connection was reset",
                                                                  "connection lost",
                                                                  "network connection was lost",
                                                                  "empty reply from server",
                                                                  "server closed connection"};

}  // namespace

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
