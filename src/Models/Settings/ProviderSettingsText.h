#pragma once
// The provider sections' small rules: the OpenRouter key check, the LM Studio
// status line, the selected model's name and the time-out readout; pure.

#include <optional>
#include <string>
#include <vector>

#include "Models/ModelCatalog.h"
#include "Models/ModelSettings.h"

namespace melko {

namespace ProviderSettingsText {

inline constexpr const char* openRouterKeyPrefix = "sk-or-";
inline constexpr std::size_t openRouterKeyMinimumLength = 24;
// Far above any real key: a paste of a whole document is not one.
inline constexpr std::size_t openRouterKeyMaximumLength = 1024;
inline constexpr const char* testedLocalModelId = "qwen/qwen3-4b-thinking-2507";
inline constexpr const char* keySaved = "OpenRouter key saved.";
inline constexpr const char* keyRejected = "That does not look like an OpenRouter key.";
inline constexpr const char* keyRemoved = "Key removed.";
inline constexpr const char* noLoadedModels =
    "No loaded models found. Start the LM Studio server, load a model, then refresh.";

// White space and line breaks removed from both ends.
std::string trimmedKey(const std::string& text);
// Long enough to try (the save button's enabled state).
bool keyLongEnough(const std::string& text);
// The trimmed key when it starts with the prefix (exact case), is long enough and
// is one printable word.
std::optional<std::string> acceptedKey(const std::string& text);

enum class StatusIndicator { circle, spinner, check, cross };
struct LMStudioStatusLine {
    StatusIndicator indicator = StatusIndicator::circle;
    std::string text;
    bool operator==(const LMStudioStatusLine&) const = default;
};
LMStudioStatusLine lmStudioStatus(const LMStudioConnectionStatus& status);

// The display name of the listed model with the selected id; "None" when none has it.
std::string selectedModelName(const std::vector<ModelInfo>& models, const std::string& selectedId);
// "30s", "1m", "1m 30s".
std::string formatTimeout(double seconds);

}  // namespace ProviderSettingsText
}  // namespace melko
