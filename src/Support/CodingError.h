#pragma once
// Requests that cannot be written and replies that cannot be read.

#include <stdexcept>

namespace melko {

class EncodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class DecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace melko
