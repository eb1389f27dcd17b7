#pragma once
// Whether a failed model request of the standalone loop is worth another attempt
// over a fresh connection, and how an error looks as a platform error object
// (domain, code, description) in the client's diagnostics lines.

#include <exception>
#include <string>
#include <string_view>

namespace melko {

struct PlatformErrorView {
    std::string domain;  // "NSURLErrorDomain" for transport failures
    int code = 0;
    std::string description;

    static PlatformErrorView of(const std::exception_ptr& error);
};

// A text from outside (a service's error words) as one value of a diagnostics line:
// line breaks and every other control character, and the backslash itself, written
// as escapes (\n, \r, \t, \\, \u00XX; the Unicode line and paragraph separators as
// \u2028 and \u2029), so that it can neither end its line nor start another.
std::string diagnosticsValue(std::string_view text);

struct AgentTransportRetryPolicy {
    // A stream that ended early, a URL-loading failure of the listed kinds (time-out,
    // host not found, refused, connection lost, DNS, resource unavailable, offline,
    // TLS, cannot load), or a description that names a dropped connection. Never
    // a cancellation or an error of the client itself (HTTP statuses are the caller's).
    static bool isRetryable(const std::exception_ptr& error);
};

}  // namespace melko
