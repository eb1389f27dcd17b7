#pragma once
// The two forms of a tool result: the chat's (cut to 500 characters) and the
// model's (the large reports of "sync_track_names", "setup_melko" and
// "get_mix_issues" compacted to what the model needs). Neither ever fails: what
// cannot be compacted reaches the model unchanged.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "Support/Json.h"

namespace melko::ToolResultDisplay {

std::string contentForChat(const std::optional<std::string>& toolName, const std::string& result);
std::string contentForConversation(const std::optional<std::string>& toolName, const std::string& result);

// Helpers shared by the compactions (exposed for their tests).
std::string truncated(std::string_view text, std::size_t limit);
// Copies source[key] into target, a string cut to `textLimit`; nothing when absent.
void copy(const char* key, const Json& source, Json& target, std::size_t textLimit = 600);

std::string compactTrackNameSyncResult(const std::string& result);
std::string compactSetupMelkoResult(const std::string& result);
std::string compactMixIssueResult(const std::string& result);

}  // namespace melko::ToolResultDisplay
