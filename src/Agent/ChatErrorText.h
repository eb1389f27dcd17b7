#pragma once
// The one line the chat shows when a turn fails, and the kind and status code its
// inference-log "error" entry carries.

#include <exception>
#include <optional>
#include <string>

#include "Agent/ModelProvider.h"
#include "Agent/ProviderErrors.h"

namespace melko {

// The chat text of an error of the Anthropic-form client.
std::string providerErrorText(const OpenRouterError& error);

// Any other error: LM Studio's own texts first when that is the provider, then the
// network texts, else "Unexpected error: " and the error's description. `model` is
// the model the request asked for.
std::string friendlyErrorMessage(const std::exception_ptr& error, ModelProvider provider,
                                 const std::string& model = {});

// The texts for a local LM Studio server, each ending with the advice on what local
// models are good for (`model`, the one asked for, named before it where the server
// has not loaded it); none for errors it has no text for.
std::optional<std::string> localModelErrorMessage(const std::exception_ptr& error, const std::string& model = {});

struct ErrorLogFields {
    std::string errorType;  // "http_error", "rate_limited", ... "unexpected"
    std::string errorMessage;
    std::optional<int> statusCode;
    bool operator==(const ErrorLogFields&) const = default;
};
ErrorLogFields errorLogFields(const std::exception_ptr& error);

}  // namespace melko
