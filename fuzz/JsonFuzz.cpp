// Text from outside parsed as JSON: never a crash, and whatever parses prints again.
#include <cstdint>
#include <string_view>

#include "Support/Json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto value = melko::parseJson(text, nullptr, {.maxBytes = 1 << 20, .maxDepth = 64})) {
        (void)melko::jsonWireText(*value);
        (void)melko::jsonPrettyText(*value);
    }
    return 0;
}
