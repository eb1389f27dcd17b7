#pragma once
// The names of Live Set copies that carry the analyzer: "<stem> - with melko" for
// the first injection, "<stem> - with melko N" for the Nth, and stacks of both.
// Standard C++ only: setwright names its copies with the same code.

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

    // The stem of the copy one more injection makes of `stem`.
    static std::string nextInjectedStem(std::string_view stem);
    // "<base> - with melko" for generation 1, "<base> - with melko N" after.
    static std::string injectedStem(std::string_view baseStem, std::int64_t generation);
};

}  // namespace melko
