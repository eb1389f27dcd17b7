#pragma once
// The web pages the screens open, in one place.

namespace melko::ExternalLinks {

inline constexpr const char* openRouterKeys = "https://openrouter.ai/keys";
inline constexpr const char* lmStudioDownload = "https://lmstudio.ai/download";
inline constexpr const char* testedLocalModel = "https://lmstudio.ai/models/qwen/qwen3-4b-thinking-2507";
inline constexpr const char* lmStudioServerDocs = "https://lmstudio.ai/docs/developer/core/server";

}  // namespace melko::ExternalLinks
