#pragma once
// How the analyzer's stores key a track: its DAW and its name. Hashed rather than
// ordered (every frame looks its track up, and a walk down a tree touches a node on
// a page of its own at each level), and found by a view without building a string.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "Analyzer/DAW.h"

namespace melko {

struct TrackKey {
    DAW daw;
    std::string track;
    bool operator==(const TrackKey&) const = default;
};

struct TrackKeyView {
    DAW daw;
    std::string_view track;
};

struct TrackKeyHash {
    using is_transparent = void;
    template <typename K>
    std::size_t operator()(const K& k) const {
        return std::hash<std::string_view>{}(std::string_view(k.track)) ^ static_cast<std::size_t>(k.daw);
    }
};

struct TrackKeyEqual {
    using is_transparent = void;
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
        return a.daw == b.daw && std::string_view(a.track) == std::string_view(b.track);
    }
};

}  // namespace melko
