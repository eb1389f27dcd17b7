#include "Tools/ALS/ALSProjectCopyNaming.h"

#include <algorithm>

namespace melko {

namespace {

// N of a trailing " - with melko N" (2 to the limit), or none.
std::optional<std::int64_t> numberedGeneration(std::string_view stem, std::size_t& markerAt) {
    markerAt = stem.rfind(ALSProjectCopyNaming::numberedMarker);
    if (markerAt == std::string_view::npos) return std::nullopt;
    const std::string_view digits = stem.substr(markerAt + ALSProjectCopyNaming::numberedMarker.size());
    if (digits.empty() || digits.size() > 7 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::int64_t n = 0;
    for (char c : digits) n = n * 10 + (c - '0');
    if (n < 2 || n > ALSProjectCopyNaming::generationLimit) return std::nullopt;
    return n;
}

}  // namespace

std::optional<ALSInjectedProjectIdentity> ALSProjectCopyNaming::identity(std::string_view stem) {
    std::string_view rest = stem;
    std::int64_t total = 0;
    for (;;) {
        if (rest.ends_with(plainSuffix)) {
            if (total + 1 > generationLimit) return std::nullopt;
            total += 1;
            rest.remove_suffix(plainSuffix.size());
            continue;
        }
        std::size_t markerAt = 0;
        const auto n = numberedGeneration(rest, markerAt);
        if (!n || total + *n > generationLimit) break;
        total += *n;
        rest = rest.substr(0, markerAt);
    }
    if (total == 0 || rest.empty()) return std::nullopt;
    return ALSInjectedProjectIdentity{std::string(rest), total};
}

}  // namespace melko
