/*
 * Builds the AppleScript texts that read or choose a device's sidechain source by clicking through
 * Live's window, and turns the result of a run back into plain text and a list of sources. A
 * caller fills a template with getScript or setScript, has it run, hands the ScriptResult to
 * outputText, and passes the get script's text on to parseGetOutput. No state is kept between
 * calls; the functions work on their arguments and two constant texts. The bars that the get
 * script puts between names are the same ones parseGetOutput splits on, so both have to change
 * together.
 */
#include "Tools/Routing/SidechainScript.h"

#include <QString>

#include "Platform/ScriptRunner.h"
#include "Support/Utf8.h"

namespace melko {

namespace {

// Remembers in scExpanded whether the section was open before the first click, so that a section
// it had to open is folded again at the end and one the user had open is left alone. The opened
// menu is looked for among the groups beside "Device Detail", not inside the device's group. The
// try blocks swallow errors while the menu is read, so the key press and the folding still run.
// Without a matching pop up button the current source stays "No Input". A result looks like
// "Kick||No Input|Kick|Bass".
constexpr std::string_view getText = R"as(tell application "System Events"
    tell process "Live"
        tell window 1
            tell group 1
                tell group "Device Detail"
                    tell group "{device_name}"
                        set scExpanded to false
                        repeat with cb in every checkbox
                            if description of cb is "Sidechain Section" then
                                set scExpanded to (value of cb is 1)
                                if not scExpanded then
                                    click cb
                                    delay 0.3
                                end if
                                exit repeat
                            end if
                        end repeat
                        set currentSource to "No Input"
                        repeat with pu in every pop up button
                            if description of pu is "External Source" then
                                set currentSource to value of pu
                                click pu
                                delay 0.3
                                exit repeat
                            end if
                        end repeat
                    end tell
                end tell
                set sourceList to ""
                try
                    set grps to every group
                    repeat with grp in grps
                        try
                            if description of grp is "menu" then
                                set menuItems to every menu item of grp
                                repeat with mi in menuItems
                                    set miName to name of mi
                                    if sourceList is "" then
                                        set sourceList to miName
                                    else
                                        set sourceList to sourceList & "|" & miName
                                    end if
                                end repeat
                                exit repeat
                            end if
                        end try
                    end repeat
                end try
                key code 53
                delay 0.2
                if not scExpanded then
                    tell group "Device Detail"
                        tell group "{device_name}"
                            repeat with cb in every checkbox
                                if description of cb is "Sidechain Section" then
                                    click cb
                                    exit repeat
                                end if
                            end repeat
                        end tell
                    end tell
                end if
                return currentSource & "||" & sourceList
            end tell
        end tell
    end tell
end tell)as";

// Tries a menu item with exactly the given name first; if that click fails, it takes the first
// item whose name contains the source or is contained in it, so "Kick" can pick "1-Kick". After a
// click it reads the pop up button again and returns "ok:" with the value shown there, rather than
// echoing the request. A missing source comes back as an ordinary return text starting with
// "error:", so the text tells the outcome. Unlike the get script, it leaves a section it opened
// unfolded.
constexpr std::string_view setText = R"as(tell application "System Events"
    tell process "Live"
        tell window 1
            tell group 1
                tell group "Device Detail"
                    tell group "{device_name}"
                        repeat with cb in every checkbox
                            if description of cb is "Sidechain Section" then
                                if value of cb is 0 then
                                    click cb
                                    delay 0.3
                                end if
                                exit repeat
                            end if
                        end repeat
                        repeat with pu in every pop up button
                            if description of pu is "External Source" then
                                click pu
                                delay 0.3
                                exit repeat
                            end if
                        end repeat
                    end tell
                end tell
                set found to false
                set grps to every group
                repeat with grp in grps
                    try
                        if description of grp is "menu" then
                            try
                                click menu item "{source}" of grp
                                set found to true
                            on error
                                set menuItems to every menu item of grp
                                repeat with mi in menuItems
                                    set miName to name of mi
                                    if miName contains "{source}" or "{source}" contains miName then
                                        click mi
                                        set found to true
                                        exit repeat
                                    end if
                                end repeat
                            end try
                            exit repeat
                        end if
                    end try
                end repeat
                if not found then
                    key code 53
                    delay 0.2
                    return "error: source not found"
                end if
                delay 0.3
                tell group "Device Detail"
                    tell group "{device_name}"
                        set newSource to "unknown"
                        repeat with pu in every pop up button
                            if description of pu is "External Source" then
                                set newSource to value of pu
                                exit repeat
                            end if
                        end repeat
                        return "ok:" & newSource
                    end tell
                end tell
            end tell
        end tell
    end tell
end tell)as";

constexpr std::string_view deviceNamePlaceholder = "{device_name}";
constexpr std::string_view sourcePlaceholder = "{source}";

// Replaces both placeholders in one scan, so what a value brings in is never read
// as a placeholder itself.
std::string fill(std::string_view text, std::string_view deviceName, std::string_view source) {
    // Both values land inside quoted AppleScript literals, so they are escaped before insertion; a
    // bare quote in a device name would otherwise end its literal early.
    const std::string name = appleScriptEscaped(deviceName);
    const std::string chosen = appleScriptEscaped(source);
    std::string out;
    // The device name stands twice in each template and the source three times in the set script.
    // This is just a size estimate: a changed template still fills correctly, at worst with
    // another allocation.
    out.reserve(text.size() + 2 * name.size() + 3 * chosen.size());
    std::size_t at = 0;
    // The position moves through the template, not through the output. For a device named
    // "{source}", those eight characters are appended while the position skips the 13 of
    // "{device_name}", so they are not scanned.
    while (at < text.size()) {
        const std::string_view rest = text.substr(at);
        if (rest.starts_with(deviceNamePlaceholder)) {
            out += name;
            at += deviceNamePlaceholder.size();
        } else if (rest.starts_with(sourcePlaceholder)) {
            out += chosen;
            at += sourcePlaceholder.size();
        } else {
            out += text[at++];
        }
    }
    return out;
}

// Valid UTF-8 trimmed of white space and line breaks; anything else is empty.
std::string decodedTrimmed(const std::string& bytes) {
    // QString would turn malformed bytes into replacement characters without an error, so the
    // check has to come before the conversion.
    if (!isValidUtf8(bytes)) return {};
    return QString::fromStdString(bytes).trimmed().toStdString();
}

// Line breaks are kept, unlike in decodedTrimmed. Once a first character is found, the search for
// the last one cannot fail, so the length is at least 1.
std::string trimSpacesAndTabs(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

// Drops the mark wherever it occurs in the piece, not just at the front. It counts as a mark
// together with the space after it; a check mark without that space stays.
std::string withoutCheckMarks(std::string_view piece) {
    static constexpr std::string_view mark = "\u2714 ";
    std::string out;
    std::size_t at = 0;
    while (at < piece.size()) {
        if (piece.substr(at).starts_with(mark)) {
            at += mark.size();
        } else {
            out += piece[at++];
        }
    }
    return out;
}

}  // namespace

std::string_view SidechainScript::getTemplate() {
    return getText;
}

std::string_view SidechainScript::setTemplate() {
    return setText;
}

std::string SidechainScript::getScript(std::string_view deviceName) {
    // The get template has no "{source}", so the empty source is not inserted.
    return fill(getText, deviceName, {});
}

std::string SidechainScript::setScript(std::string_view deviceName, std::string_view source) {
    return fill(setText, deviceName, source);
}

bool SidechainScript::succeeded(const ScriptResult& result) {
    return result.launched && result.exitCode == 0;
}

// Checks the launch first, then the exit code, in the same order as succeeded. If the error output
// is not valid UTF-8, the text is just "error: " with nothing after it.
std::string SidechainScript::outputText(const ScriptResult& result) {
    if (!result.launched) return "error: " + result.launchError;
    if (result.exitCode != 0) return "error: " + decodedTrimmed(result.errorOutput);
    return decodedTrimmed(result.output);
}

SidechainScript::Sources SidechainScript::parseGetOutput(std::string_view output) {
    Sources sources;
    // A single bar within the current source does no harm, since only a double one ends it:
    // "A|B||C" gives "A|B" and then "C".
    const std::size_t separator = output.find("||");
    if (separator == std::string_view::npos) {
        // Text without a separator, such as an error from outputText, becomes the current source
        // whole, with no sources available.
        sources.current = std::string(output);
        return sources;
    }
    sources.current = std::string(output.substr(0, separator));
    std::string_view rest = output.substr(separator + 2);
    while (!rest.empty()) {
        const std::size_t bar = rest.find('|');
        const std::string_view piece = rest.substr(0, bar);
        if (!piece.empty()) sources.available.push_back(trimSpacesAndTabs(withoutCheckMarks(piece)));
        // The last piece has no bar after it. Without this break, npos + 1 would wrap to 0 and the
        // same piece would be read forever.
        if (bar == std::string_view::npos) break;
        rest = rest.substr(bar + 1);
    }
    return sources;
}

}  // namespace melko
