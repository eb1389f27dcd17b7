#pragma once
// The chat's provider: the hosted service, OpenRouter, or a local LM Studio server.

#include <optional>
#include <string>
#include <string_view>

namespace melko {

enum class ModelProvider { openRouter, lmStudio, dezeda };
std::string rawValue(ModelProvider provider);
std::optional<ModelProvider> modelProviderFromRaw(std::string_view raw);  // case-sensitive

}  // namespace melko
