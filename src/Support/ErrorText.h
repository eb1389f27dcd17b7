#pragma once

#include <exception>
#include <optional>
#include <string>

namespace melko {

// An error whose text may carry outside input (a tool name, a URI): kept whole
// as a string, embedded NULs included, where what() would stop at the first.
class TextError : public std::exception {
public:
    explicit TextError(std::string text) : m_text(std::move(text)) {}
    const char* what() const noexcept override { return m_text.c_str(); }
    const std::string& text() const noexcept { return m_text; }

private:
    std::string m_text;
};

// The text of a caught error (whole for a TextError), or `fallback` for one that
// is not a std::exception.
std::string errorText(const std::exception_ptr& error, const char* fallback = "unknown error");

// A copy of the caught error when it is an `E`, else none.
template <typename E>
std::optional<E> errorAs(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const E& e) {
        return e;
    } catch (...) {
    }
    return std::nullopt;
}

}  // namespace melko
