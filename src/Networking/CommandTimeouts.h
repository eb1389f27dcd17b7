#pragma once
// Which commands change Live, how long each may take, and which may be sent again.

#include <exception>
#include <string>
#include <string_view>
#include <unordered_set>

namespace melko {

// The 39 command names that change Live's state (exact, case-sensitive names).
const std::unordered_set<std::string>& modifyingCommands();
bool isModifyingCommand(std::string_view commandType);

// Commands that only read ("health_check" and the "get_" queries): the only ones the
// client sends again once their request has been written.
bool isReadOnlyCommand(std::string_view commandType);

// Seconds to wait for the reply of `commandType`.
double abletonCommandTimeout(std::string_view commandType, double readTimeout, double modifyingTimeout);

// True exactly when `error` is a ReconnectError and the command does not modify Live.
bool shouldWaitForReconnectBeforeCommandRetry(std::string_view commandType, const std::exception& error);

}  // namespace melko
