/*
 * Drives Live's windows through System Events by walking element paths, pressing what they name
 * and reading back the outcome. run() maps a worker request to one small step, so a longer job is
 * a chain of requests that relies on the state the last one left on screen, such as an open
 * Settings page or an open slot menu. The three in-process functions do whole jobs from the same
 * helpers, with fixed pauses between steps. An expected outcome comes back as text, while a
 * missing control mostly throws AppleScriptError.
 */
#include "Platform/Automation/AbletonSettingsScripts.h"

#include <fmt/format.h>

namespace melko::AbletonSettingsScripts {

namespace {

using Kind = AutomationAppleScriptRequest::Kind;

UiPath settingsGroup(const std::string& window = "Settings") {
    return {named("window", window), nth("group", 1)};
}

UiPath plus(UiPath path, UiPathStep step) {
    path.push_back(std::move(step));
    return path;
}

// Rows count from 1. Row 3 is window "Settings", group 1, group "MIDI Settings", outline 1, row 3,
// pop up button 1, so the MIDI page must be showing.
UiPath controlSurfaceCell(int row) {
    return plus(plus(plus(plus(settingsGroup(), named("group", "MIDI Settings")), nth("outline", 1)), nth("row", row)),
                nth("pop up button", 1));
}

bool settingsWindowExists(SystemEvents& events) {
    return events.exists({named("window", "Settings")}) || events.exists({named("window", "Preferences")});
}

// An attribute that is absent reads as empty, so it can be compared with a wanted text without a
// check first.
std::string text(const std::optional<std::string>& value) {
    return value.value_or("");
}

bool contains(const std::string& haystack, const char* needle) {
    return haystack.find(needle) != std::string::npos;
}

// Both phrases of a pair must occur, so a window that merely mentions disabled audio is not taken
// for the warning and its OK button is left alone.
bool isKnownWarning(const std::string& text) {
    return (contains(text, "only has input channels") && contains(text, "at least one stereo output")) ||
           (contains(text, "Audio is disabled") &&
            contains(text, "choose an audio output device in the Audio Settings"));
}

// One window's text and elements; unreadable contents count as empty.
std::vector<UiElement> contentsOf(SystemEvents& events, const UiPath& window) {
    // A refusal is passed on and ends the script, because trying further windows would not help;
    // another error only makes this one window look empty.
    try {
        return events.entireContents(window);
    } catch (const SystemEventsRefusal&) {
        throw;
    } catch (const SystemEventsError&) {
        return {};
    }
}

// Presses the OK button of the first window (by `skipSettings`) showing a known
// warning; false when none shows one.
bool dismissOneWarning(SystemEvents& events, bool skipSettings) {
    const auto names = events.windowNames();
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (skipSettings && (names[i] == "Settings" || names[i] == "Preferences")) continue;
        // Windows are addressed by position and counted from 1, so names[0] belongs to window 1.
        const auto elements = contentsOf(events, {nth("window", static_cast<int>(i) + 1)});
        // The texts are joined before matching, since a warning's two phrases may stand in
        // separate text elements.
        std::string windowText;
        for (const auto& element : elements)
            if (element.role == "AXStaticText" && element.value) windowText += " " + *element.value;
        if (!isKnownWarning(windowText)) continue;
        for (const auto& element : elements) {
            if (element.role == "AXButton" && (text(element.name) == "OK" || text(element.description) == "OK")) {
                events.press(element.path);
                return true;
            }
        }
        // A recognised warning that cannot be dismissed stops the search with an error instead of
        // being reported as no warning at all.
        throw AppleScriptError("Known Ableton audio warning did not expose an OK button");
    }
    return false;
}

// Dismisses one warning at most, so a second one needs another request. The Settings windows are
// skipped here, unlike in dismissAudioWarnings.
std::string audioWarningPass(SystemEvents& events) {
    if (!events.processExists()) return "not-running";
    events.setFrontmost();
    return dismissOneWarning(events, true) ? "dismissed" : "not-needed";
}

// Tries the menu item first and the keystroke last. "requested" after the keystroke does not
// confirm a window; the abletonSettingsOpen request answers that.
std::string settingsRequest(SystemEvents& events) {
    if (!events.processExists()) throw AppleScriptError("Ableton Live is not running");
    events.setFrontmost();
    if (settingsWindowExists(events)) return "already-open";
    // By the shortcut, not the title, so that the menus' language does not matter.
    std::optional<UiPath> item;
    // A menu that cannot be read leaves item empty, which leads on to the keystroke below; only a
    // refusal ends the script here.
    try {
        for (const auto& entry :
             events.children({nth("menu bar", 1), nth("menu bar item", 2), nth("menu", 1)}, "menu item")) {
            if (entry.menuItemCmdChar == std::string(",")) {
                item = entry.path;
                break;
            }
        }
    } catch (const SystemEventsRefusal&) {
        throw;
    } catch (const SystemEventsError&) {
    }
    if (item) {
        events.press(*item);
        // Looks up to ten times, 0.1 seconds apart, so the menu press gets about a second to show
        // a window before the keystroke is tried.
        for (int i = 0; i < 10; ++i) {
            events.delay(0.1);
            if (settingsWindowExists(events)) return "requested";
        }
    }
    // Only when the menu had no visible effect: the keystroke would close a window it opened.
    events.setFrontmost();
    events.delay(0.2);
    events.keystroke(UiKey::commandComma);
    return "requested";
}

// With `exact` the description must equal the word; otherwise containing it is enough, so "MIDI"
// also finds "Tempo & MIDI". It returns right after the press without waiting for the page, so a
// caller that goes on at once has to pause first.
void choosePage(SystemEvents& events, bool exact, const char* word, const char* failure) {
    const UiPath chooser = plus(settingsGroup(), named("radio group", "Settings Page Chooser"));
    for (const auto& button : events.children(chooser, "radio button")) {
        const std::string description = text(button.description);
        if (exact ? description == word : contains(description, word)) {
            events.press(button.path);
            return;
        }
    }
    throw AppleScriptError(failure);
}

// The outcomes of switchVST3: missing means no usable button was found, stuck means one was
// pressed but did not read "On" afterwards.
enum class Switch { missing, alreadyOn, switchedOn, stuck };

Switch switchVST3(SystemEvents& events) {
    const UiPath group = plus(settingsGroup(), named("group", "Plugin Settings"));
    for (const auto& button : events.children(group, "button")) {
        try {
            if (!contains(text(button.description), "VST3")) continue;
            // Pressed only when it reads exactly "Off", because the button toggles and a press on
            // an enabled one would turn VST3 off.
            if (button.value != std::string("Off")) return Switch::alreadyOn;
            events.press(button.path);
            events.delay(0.2);
            // A click that did not take is not a success.
            return events.attributes(button.path).value == std::string("On") ? Switch::switchedOn : Switch::stuck;
        } catch (const SystemEventsRefusal&) {
            throw;
        } catch (const SystemEventsError&) {
            // A button that fails to answer is passed over, and the next one may still be the
            // toggle.
            continue;
        }
    }
    return Switch::missing;
}

// Turns the outcome into the answer's wording. Missing and stuck give "Error: " texts rather than
// exceptions, and only the text for missing differs between the two callers.
std::string vst3Answer(Switch result, const char* missingAnswer) {
    switch (result) {
    case Switch::missing: return missingAnswer;
    case Switch::alreadyOn: return "VST3 plugins already enabled";
    case Switch::switchedOn: return "VST3 plugins enabled successfully";
    case Switch::stuck: return "Error: The VST3 toggle in Plugin Settings did not switch on";
    }
    return missingAnswer;
}

// Row numbers found by scanSlots; 0 means none, which is unambiguous because rows start at 1.
struct Scan {
    int melkoRow = 0;
    int freeRow = 0;
};

// Reads all six rows. The first "None" row is kept as free, while a later "Melko" row replaces an
// earlier one: None, Push, Melko, None, None, None gives freeRow 1 and melkoRow 3.
Scan scanSlots(SystemEvents& events) {
    Scan scan;
    for (int row = 1; row <= 6; ++row) {
        const std::string value = text(events.attributes(controlSurfaceCell(row)).value);
        if (value == "Melko") scan.melkoRow = row;
        if (value == "None" && scan.freeRow == 0) scan.freeRow = row;
    }
    return scan;
}

const char* const kNoSlot =
    "No empty Control Surface slot available. Please disable one of the existing control surfaces first.";

// An existing Melko row wins over a free one, so Melko is not set up twice. For "slot:<n>" the
// menu of that row is left open, which selectMelko depends on; for "already:<n>" nothing is
// pressed.
std::string findSlot(SystemEvents& events) {
    const Scan scan = scanSlots(events);
    if (scan.melkoRow > 0) return "already:" + std::to_string(scan.melkoRow);
    if (scan.freeRow == 0) throw AppleScriptError(kNoSlot);
    events.press(controlSurfaceCell(scan.freeRow));
    events.delay(0.5);
    return "slot:" + std::to_string(scan.freeRow);
}

// The open menu is reached through window 1, not through the Settings window by name. The group
// carries the slot number, so slot 2 looks in "Remote Script 2 Type".
UiPath melkoMenuItem(int slot) {
    return {nth("window", 1), nth("group", 1), named("group", remoteScriptGroup(slot)), named("menu item", "Melko")};
}

// Needs the slot's menu open, as findSlot leaves it. When the menu does not list Melko, escape is
// sent to dismiss it and "missing" is an ordinary answer, not an error.
std::string selectMelko(SystemEvents& events, int slot) {
    const UiPath item = melkoMenuItem(slot);
    if (!events.exists(item)) {
        events.keystroke(UiKey::escape);
        return "missing";
    }
    events.press(item);
    events.delay(0.3);
    // Only a row that then reads "Melko" counts as selected.
    if (text(events.attributes(controlSurfaceCell(slot)).value) != "Melko")
        throw AppleScriptError(fmt::format("Could not select Melko in Control Surface slot {}", slot));
    return "selected";
}

// Tries both window titles and presses the first close button found. Having no such window at all
// counts as success, so closing twice does no harm; a window without a button, or one still there
// after the press, throws.
std::string closeSettings(SystemEvents& events) {
    bool pressed = false;
    for (const char* window : {"Settings", "Preferences"}) {
        const UiPath button{named("window", window), nth("button", 1)};
        if (events.exists(button)) {
            events.press(button);
            events.delay(0.3);
            pressed = true;
            break;
        }
    }
    if (!pressed) {
        if (events.exists({named("window", "Settings")}))
            throw AppleScriptError("Could not find Ableton Settings close button");
        if (events.exists({named("window", "Preferences")}))
            throw AppleScriptError("Could not find Ableton Preferences close button");
        return {};
    }
    if (events.exists({named("window", "Settings")})) throw AppleScriptError("Could not close Ableton Settings");
    if (events.exists({named("window", "Preferences")})) throw AppleScriptError("Could not close Ableton Preferences");
    return {};
}

std::string bool_(bool value) {
    return value ? "true" : "false";
}

}  // namespace

std::string remoteScriptGroup(int slot) {
    return "Remote Script " + std::to_string(slot) + " Type";
}

// Each case is one script. Those with nothing to tell give an empty answer, which still means
// success, since failure is an exception.
std::string run(const AutomationAppleScriptRequest& request, SystemEvents& events) {
    switch (request.kind) {
    case Kind::healthCheck: events.delay(request.delaySeconds); return "worker-ok";
    case Kind::requestAuthorization: return "System Events";
    // The process is checked first, so the windows are not asked for when Live is not running.
    case Kind::abletonUIReady: return bool_(events.processExists() && !events.windowNames().empty());
    case Kind::abletonSettingsOpen: return bool_(events.processExists() && settingsWindowExists(events));
    case Kind::dismissAbletonStartupAudioWarning: return audioWarningPass(events);
    case Kind::requestAbletonSettings: return settingsRequest(events);
    case Kind::navigateToPlugins:
        choosePage(events, true, "Plug-Ins", "Could not find Ableton Plug-Ins Settings page");
        return {};
    case Kind::enableVST3:
        return vst3Answer(switchVST3(events), "Error: Could not find VST3 toggle in Plugin Settings");
    case Kind::navigateToMIDI:
        choosePage(events, false, "MIDI", "Could not find Ableton Tempo & MIDI Settings page");
        return {};
    case Kind::findControlSurfaceSlot: return findSlot(events);
    // validate() has limited the slot to 1...6, so narrowing it to int loses nothing.
    case Kind::selectMelko: return selectMelko(events, static_cast<int>(request.slot));
    case Kind::closeAbletonSettings: return closeSettings(events);
    }
    return {};
}

std::string dismissAudioWarnings(SystemEvents& events) {
    if (!events.processExists()) return "not-running";
    events.setFrontmost();
    int dismissed = 0;
    int quiet = 0;
    for (int pass = 0; pass < 120; ++pass) {
        if (dismissOneWarning(events, false)) {
            ++dismissed;
            quiet = 0;
            events.delay(0.4);
            continue;
        }
        if (++quiet == 20) return dismissed == 0 ? "not-needed" : "dismissed:" + std::to_string(dismissed);
        events.delay(0.25);
    }
    // Reached only when dismissals kept restarting the quiet count through all 120 passes, so the
    // number here is at least 1.
    return "dismissed:" + std::to_string(dismissed);
}

// Runs the whole sequence blind to timing: each pause gives Live time to show what the next step
// looks for. A missing page throws, while a missing toggle is an "Error: " answer.
std::string enableVST3OneShot(SystemEvents& events) {
    if (!events.processExists()) return "Error: Ableton Live is not running";
    events.setFrontmost();
    events.delay(0.3);
    events.keystroke(UiKey::commandComma);
    events.delay(0.5);
    choosePage(events, true, "Plug-Ins", "Could not find Ableton Plug-Ins Settings page");
    events.delay(0.3);
    return vst3Answer(switchVST3(events),
                      "Error: Could not find VST3 toggle in Plugin Settings. Ableton UI may have changed.");
}

std::string enableMelkoOneShot(SystemEvents& events) {
    if (!events.processExists()) return "Error: Ableton Live is not running";
    events.setFrontmost();
    events.delay(0.3);
    events.keystroke(UiKey::commandComma);
    events.delay(0.5);
    choosePage(events, false, "MIDI", "Could not find Ableton Tempo & MIDI Settings page");
    events.delay(0.3);
    const Scan scan = scanSlots(events);
    // Both early ends close the window with the keystroke first, so Settings does not stay open
    // when there is nothing to enable.
    if (scan.melkoRow > 0) {
        events.keystroke(UiKey::commandW);
        return "Melko is already enabled in slot " + std::to_string(scan.melkoRow);
    }
    if (scan.freeRow == 0) {
        events.keystroke(UiKey::commandW);
        throw AppleScriptError(kNoSlot);
    }
    // Opens the row's menu; the Melko item pressed next exists only while that menu is open, hence
    // the pause between them.
    events.press(controlSurfaceCell(scan.freeRow));
    events.delay(0.5);
    events.press(melkoMenuItem(scan.freeRow));
    events.delay(0.3);
    events.keystroke(UiKey::commandW);
    return "Melko enabled in slot " + std::to_string(scan.freeRow);
}

}  // namespace melko::AbletonSettingsScripts
