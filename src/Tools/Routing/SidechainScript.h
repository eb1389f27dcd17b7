#pragma once
// Live's remote interface cannot always reach a device's sidechain source; then
// the routing tools read or choose it in Live's window, through System Events,
// with these two scripts. Outside text (the device name, the source) enters them
// only as the inside of their quoted literals.

#include <string>
#include <string_view>
#include <vector>

namespace melko {

struct ScriptResult;

class SidechainScript {
public:
    // The script texts with their placeholders "{device_name}" and "{source}".
    static std::string_view getTemplate();
    static std::string_view setTemplate();

    // The templates filled in one pass, each value escaped for an AppleScript
    // string literal: a value holding a placeholder's name is not filled again.
    static std::string getScript(std::string_view deviceName);
    static std::string setScript(std::string_view deviceName, std::string_view source);

    // A run's text: the output (UTF-8, else empty) trimmed for a script that ended
    // with status 0, else "error: " and the runner's or the script's error.
    static std::string outputText(const ScriptResult& result);
    static bool succeeded(const ScriptResult& result);

    // The get script's output: the current source before the first "||", then the
    // sources of the menu separated by "|", without their check marks.
    struct Sources {
        std::string current;
        std::vector<std::string> available;
        bool operator==(const Sources&) const = default;
    };
    static Sources parseGetOutput(std::string_view output);
};

}  // namespace melko
