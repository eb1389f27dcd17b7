// Included by its own folder's name: setwright compiles this file without Melko's include roots.
#include "ALSProjectCopyNaming.h"

namespace melko {

namespace {

// A whole signed decimal number within [2, limit], else none.
std::optional<std::int64_t> numberedTail(std::string_view tail) {
    std::size_t i = 0;
    bool negative = false;
    if (!tail.empty() && (tail[0] == '+' || tail[0] == '-')) {
        negative = tail[0] == '-';
        i = 1;
    }
    if (i == tail.size()) return std::nullopt;
    std::int64_t value = 0;
    for (; i < tail.size(); ++i) {
        const char c = tail[i];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        // Tested after each digit, so value stays far below the range of the type however long the
        // tail is. Leading zeros pass: "007" gives 7.
        if (value > ALSProjectCopyNaming::generationLimit) return std::nullopt;
    }
    // 1 is refused because injectedStem writes the first generation without a number.
    if (negative || value < 2) return std::nullopt;
    return value;
}

}  // namespace

// Peels markers off the end and adds up what they record. "Mix - with melko 3 - with melko" loses
// the plain suffix (1), then the numbered one (3), and gives base "Mix" with generation 4.
std::optional<ALSInjectedProjectIdentity> ALSProjectCopyNaming::identity(std::string_view stem) {
    if (stem.empty()) return std::nullopt;
    std::int64_t generation = 0;
    while (true) {
        if (stem.ends_with(plainSuffix)) {
            stem.remove_suffix(plainSuffix.size());
            generation += 1;
            if (generation > generationLimit) return std::nullopt;
        } else {
            const std::size_t at = stem.rfind(numberedMarker);
            if (at == std::string_view::npos) break;
            const std::string_view tail = stem.substr(at + numberedMarker.size());
            if (tail.empty()) break;
            const auto n = numberedTail(tail);
            if (!n) break;
            if (generation + *n > generationLimit) break;
            stem = stem.substr(0, at);
            generation += *n;
        }
        // A name made of nothing but markers has no set behind it.
        if (stem.empty()) return std::nullopt;
    }
    if (generation == 0) return std::nullopt;
    return ALSInjectedProjectIdentity{std::string(stem), generation};
}

std::string ALSProjectCopyNaming::injectedStem(std::string_view baseStem, std::int64_t generation) {
    std::string stem(baseStem);
    if (generation <= 1) return stem.append(plainSuffix);
    return stem.append(numberedMarker).append(std::to_string(generation));
}

std::string ALSProjectCopyNaming::nextInjectedStem(std::string_view stem) {
    // A stack collapses into one number: a stem of generation 4 becomes "<base> - with melko 5",
    // not one more suffix. A stem that identity() does not recognise is taken whole as the base.
    if (const auto known = identity(stem)) return injectedStem(known->baseStem, known->generation + 1);
    return injectedStem(stem, 1);
}

}  // namespace melko
