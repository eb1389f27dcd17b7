#pragma once
// Where Logic's Channel EQ shows on the surface in plug-in edit mode: one page per
// kind of parameter, one strip per band; a value is the bottom-row cell.

#include <optional>
#include <string>

#include "Logic/ChannelEQUnit.h"

namespace melko {

enum class ChannelEQParam { freq, gain, q, on };

struct ChannelEQParamInfo {
    static int pageIndex(ChannelEQParam param);
    static ChannelEQUnit unit(ChannelEQParam param);
};

struct ChannelEQBand {
    enum class Kind { parametric, lowCut, lowShelf, highShelf, highCut };
    Kind kind = Kind::parametric;
    int number = 1;  // parametric bands only, from 1

    static ChannelEQBand parametric(int n) { return {Kind::parametric, n}; }
    bool operator==(const ChannelEQBand& other) const {
        return kind == other.kind && (kind != Kind::parametric || number == other.number);
    }
    // The band's strip, left to right: low cut 0, low shelf 1, parametric 2-5, high shelf 6, high cut 7.
    int ordinal() const;
};

struct ChannelEQLayout {
    struct Location {
        int page;
        int strip;
        bool operator==(const Location&) const = default;
    };
    static Location locate(ChannelEQBand band, ChannelEQParam param);
    // "parametric_1" ... "parametric_4" (an integer after the prefix, sign allowed).
    static std::optional<ChannelEQBand> parseBand(const std::string& text);
    // The parameter row at the page origin: strip 0 begins "LoCut", strip 2 "Pea".
    static bool isChannelEQParamRow(const std::string& strip0, const std::string& strip2);
};

}  // namespace melko
