#pragma once

#include <exception>
#include <string>

namespace melko {

// The what() text of a caught error, or `fallback` for one that is not a std::exception.
std::string errorText(const std::exception_ptr& error, const char* fallback = "unknown error");

}  // namespace melko
