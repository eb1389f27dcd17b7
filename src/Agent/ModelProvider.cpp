/*
 * Maps a provider to its raw string and back; the reverse lookup compares against the forward one,
 * so a new enumerator has to join both the switch and the list.
 */
#include "Agent/ModelProvider.h"

namespace melko {

std::string rawValue(ModelProvider provider) {
    switch (provider) {
    case ModelProvider::openRouter: return "openRouter";
    case ModelProvider::lmStudio: return "lmStudio";
    case ModelProvider::dezeda: return "dezeda";
    }
    return "dezeda";
}

std::optional<ModelProvider> modelProviderFromRaw(std::string_view raw) {
    for (auto p : {ModelProvider::openRouter, ModelProvider::lmStudio, ModelProvider::dezeda})
        if (rawValue(p) == raw) return p;
    return std::nullopt;
}

}  // namespace melko
