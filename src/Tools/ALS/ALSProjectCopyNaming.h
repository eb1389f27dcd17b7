#pragma once
// The names of Live Set copies that carry the analyzer: "<stem> - with melko" for
// the first injection, "<stem> - with melko N" for the Nth, and stacks of both.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace melko {

struct ALSInjectedProjectIdentity {
    std::string baseStem;         // never empty
    std::int64_t generation = 0;  // 1 to generationLimit
    bool operator==(const ALSInjectedProjectIdentity&) const = default;
};

class ALSProjectCopyNaming {
public:
    static constexpr std::string_view plainSuffix = " - with melko";
    static constexpr std::string_view numberedMarker = " - with melko ";
    static constexpr std::int64_t generationLimit = 1000000;

    // The set an injected copy's stem (a file name without extension) came from,
    // and how many injections its name records; none for any other stem.
    static std::optional<ALSInjectedProjectIdentity> identity(std::string_view stem);
};

}  // namespace melko
