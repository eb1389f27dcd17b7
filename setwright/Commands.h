#pragma once
// setwright's command line: one sub-command per run, the Live Set last.
// Exit status 0 on success, 1 with a message on standard error when the work could
// not be done (nothing is written then), 2 for a command line it does not understand.

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace setwright {

// Runs `args` (the sub-command first, without the program name).
int runCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The names of a --tracks list: split at commas, with "\," a comma and "\\" a
// backslash inside a name.
std::vector<std::string> splitTrackList(std::string_view text);

}  // namespace setwright
