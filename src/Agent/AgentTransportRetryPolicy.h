#pragma once
// Whether a failed model request of the standalone loop is worth another attempt
// over a fresh connection, and how an error looks as a platform error object
// (domain, code, description) in the client's diagnostics lines.

#include <exception>
#include <string>

namespace melko {

struct PlatformErrorView {
    std::string domain;  // "NSURLErrorDomain" for transport failures
    int code = 0;
    std::string description;

    static PlatformErrorView of(const std::exception_ptr& error);
};

struct AgentTransportRetryPolicy {
    // A stream that ended early, a URL-loading failure of the listed kinds (time-out,
    // host not found, refused, connection lost, DNS, resource unavailable, offline,
    // TLS, cannot load), or a description that names a dropped connection. Never
    // a cancellation or an error of the client itself (HTTP statuses are the caller's).
    static bool isRetryable(const std::exception_ptr& error);
};

}  // namespace melko
