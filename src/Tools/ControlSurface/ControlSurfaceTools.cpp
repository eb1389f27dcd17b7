// The control-surface tools: put Melko into, or take it out of, one of the six
// Control Surface slots on the "Tempo & MIDI" page of Live's Settings, by driving
// Live's interface through System Events.
//
// Each interface step is one small AppleScript whose first line names the step;
// which slot to use is decided here, between the steps. A step that fails leaves
// the Settings window open and ends the tool with the script's error.

#include <QString>

#include "Platform/ScriptRunner.h"
#include "Tools/ControlSurface/ControlSurfaceTools.h"
#include "Tools/ToolFailure.h"
#include "Tools/ToolFamilies.h"
#include "Tools/ToolRegistry.h"

namespace melko {

namespace {

// Switches a Control Surface slot by running short AppleScripts in turn and deciding between them
// in C++. Opening the Settings also returns the text of all slots, which is parsed into the row
// that holds Melko and the first free row; these two numbers drive the rest. Choosing an entry and
// closing the window rely on the page that the opening step left in front, so the order of the
// scripts matters. Step failures travel as ToolFailure, while runAppleScript returns them as text.
constexpr int slotCount = 6;
// The opening script returns this word with a successful exit, and changeSurface compares its
// output with it. Sharing the constant keeps the two sides equal.
constexpr const char* notRunningMarker = "NOT_RUNNING";

// The path to the list of slots, used both for reading the rows and for clicking them, so that the
// two address the same rows.
const char* const settingsPage = "outline 1 of group \"MIDI Settings\" of group 1 of window \"Settings\"";

// A script fragment that must sit inside a tell block for Live's process. It returns the six
// values joined by linefeeds, which parseSlots splits again. The 6 in the loop has to agree with
// slotCount.
std::string readSlotsBody() {
    return std::string("\t\tset slotValues to {}\n"
                       "\t\trepeat with n from 1 to 6\n"
                       "\t\t\tset end of slotValues to (value of pop up button 1 of row n of ") +
           settingsPage +
           ") as text\n"
           "\t\tend repeat\n"
           "\t\tset AppleScript's text item delimiters to linefeed\n"
           "\t\treturn slotValues as text\n";
}

// Tests that Live's process exists before sending keys, so Command-comma does not land in another
// program. The page is found by "MIDI" in a button's description, and the script raises an error
// if there is none. The delays give the interface time to react before the next line looks for its
// elements. It ends by reading the slots, which saves a separate step.
std::string openSettingsScript() {
    return std::string("-- melko-step: open-settings\n"
                       "tell application \"System Events\"\n"
                       "\tif not (exists process \"Live\") then return \"") +
           notRunningMarker +
           "\"\n"
           "\ttell process \"Live\"\n"
           "\t\tset frontmost to true\n"
           "\t\tdelay 0.3\n"
           "\t\tkeystroke \",\" using command down\n"
           "\t\tdelay 0.5\n"
           "\t\tset midiTab to missing value\n"
           "\t\trepeat with b in (radio buttons of radio group \"Settings Page Chooser\" of group 1 of window "
           "\"Settings\")\n"
           "\t\t\tif (description of b) contains \"MIDI\" then\n"
           "\t\t\t\tset midiTab to b\n"
           "\t\t\t\texit repeat\n"
           "\t\t\tend if\n"
           "\t\tend repeat\n"
           "\t\tif midiTab is missing value then error \"Could not find Ableton Tempo & MIDI Settings page\"\n"
           "\t\tclick midiTab\n"
           "\t\tdelay 0.3\n" +
           readSlotsBody() +
           "\tend tell\n"
           "end tell\n";
}

// Reads the slots again without opening anything, so it works only after the opening step has put
// the page on screen.
std::string readSlotsScript() {
    return "-- melko-step: read-slots\n"
           "tell application \"System Events\"\n"
           "\ttell process \"Live\"\n" +
           readSlotsBody() +
           "\tend tell\n"
           "end tell\n";
}

// `item` is "Melko" or "None" and `slot` 1 to 6: nothing from outside reaches the text.
std::string chooseSurfaceScript(int slot, const std::string& item, double settle) {
    const std::string n = std::to_string(slot);
    // For slot 2 and "None" the script clicks the pop-up in row 2, waits, then clicks "None" in
    // the group "Remote Script 2 Type". The settle time only picks one of two fixed texts: 0.5 or
    // more gives "0.5", anything less gives "0.3".
    return "-- melko-step: choose-surface " + n + " " + item +
           "\n"
           "tell application \"System Events\"\n"
           "\ttell process \"Live\"\n"
           "\t\tclick pop up button 1 of row " +
           n + " of " + settingsPage +
           "\n"
           "\t\tdelay 0.5\n"
           "\t\tclick menu item \"" +
           item + "\" of group \"Remote Script " + n +
           " Type\" of group 1 of window 1\n"
           "\t\tdelay " +
           (settle >= 0.5 ? "0.5" : "0.3") +
           "\n"
           "\tend tell\n"
           "end tell\n";
}

// System Events sends keystrokes to the frontmost program, so this counts on Live still being in
// front, as the opening step left it.
std::string closeSettingsScript() {
    return "-- melko-step: close-settings\n"
           "tell application \"System Events\"\n"
           "\ttell process \"Live\"\n"
           "\t\tkeystroke \"w\" using command down\n"
           "\tend tell\n"
           "end tell\n";
}

// Drops surrounding white space, including a final line break, so that the exact comparison with
// the marker and the test for empty output work.
std::string trimmedOutput(const std::string& text) {
    return QString::fromStdString(text).trimmed().toStdString();
}

// Turns the three outcomes into text: not started, succeeded, or ended with a nonzero code. Exit
// code 1 with an error message gives "AppleScript error: exit code 1", then the error, then any
// output, each on its own line.
std::string resultText(const ScriptResult& result) {
    if (!result.launched) return "AppleScript error: " + result.launchError;
    const std::string output = trimmedOutput(result.output);
    const std::string error = trimmedOutput(result.errorOutput);
    if (result.exitCode == 0) return output.empty() ? std::string("OK") : output;
    std::string text = "AppleScript error: exit code " + std::to_string(result.exitCode);
    if (!error.empty()) text += "\n" + error;
    if (!output.empty()) text += "\n" + output;
    return text;
}

// One step: its output, or throws the failure text as the tool's failure.
QCoro::Task<std::string> step(std::shared_ptr<ScriptRunner> runner, std::string source) {
    const ScriptResult result = co_await runner->runAppleScript(std::move(source));
    // Throwing here is what stops changeSurface between two steps, so no later click is made on an
    // interface in an unexpected state.
    if (!result.launched || result.exitCode != 0) throw ToolFailure(resultText(result));
    co_return trimmedOutput(result.output);
}

// Rows count from 1, as in the scripts, so 0 can stand for "no such slot".
struct Slots {
    std::vector<std::string> values;
    int melkoRow = 0;   // the last slot showing "Melko"
    int firstFree = 0;  // the first slot showing "None"
};

// For the lines None, Melko, None, None, None, None the result is melkoRow 2 and firstFree 1.
Slots parseSlots(const std::string& output) {
    Slots slots;
    for (const QString& line : QString::fromStdString(output).split(QLatin1Char('\n')))
        slots.values.push_back(line.trimmed().toStdString());
    // Pads a short answer with empty strings and cuts a long one, so the loop below can index all
    // six rows. An empty value matches neither name.
    slots.values.resize(slotCount);
    for (int row = 1; row <= slotCount; ++row) {
        const std::string& value = slots.values[static_cast<std::size_t>(row - 1)];
        // Later matches overwrite earlier ones here, while the next line keeps its first match
        // through the test for 0.
        if (value == "Melko") slots.melkoRow = row;
        if (value == "None" && slots.firstFree == 0) slots.firstFree = row;
    }
    return slots;
}

// "force" differs from "enable" only when Melko already holds a slot: it frees that slot and then
// enables Melko again, instead of leaving things as they are.
enum class SurfaceAction { enable, force, disable };

// Where no script can drive Live's Settings: what the user does instead, as the
// tool's answer (a request refused, not a failure of the program).
std::string switchedInLiveText(SurfaceAction action) {
    const std::string what = action == SurfaceAction::disable ? "set Melko's Control Surface slot to None"
                                                              : "choose Melko as a Control Surface";
    const Json refusal = {{"error", "Live's control surface is not switched on or off from Melko on this platform: " +
                                        what + " in Live's own settings (Settings \u2192 Link, Tempo & MIDI)."}};
    return ToolRegistry::toJSON(refusal);
}

// Runs one whole change, from opening the Settings to closing them. Each path that ends normally
// after the slots are read closes the window first.
QCoro::Task<std::string> changeSurface(std::shared_ptr<ScriptRunner> runner, SurfaceAction action) {
    // Asked before any script runs. The refusal is returned as an answer, not thrown.
    if (!runner->available()) co_return switchedInLiveText(action);
    const std::string opened = co_await step(runner, openSettingsScript());
    // Must precede the parsing: the marker would otherwise pass for the text of slot 1, and the
    // tool would go on clicking without Live.
    if (opened == notRunningMarker) throw ToolFailure("Error: Ableton Live is not running");
    Slots slots = parseSlots(opened);

    if (action == SurfaceAction::disable) {
        // Nothing to disable counts as a normal answer, not as a failure.
        if (slots.melkoRow == 0) {
            co_await step(runner, closeSettingsScript());
            co_return "Melko is not currently enabled";
        }
        co_await step(runner, chooseSurfaceScript(slots.melkoRow, "None", 0.3));
        co_await step(runner, closeSettingsScript());
        co_return "Melko disabled (was in slot " + std::to_string(slots.melkoRow) + ")";
    }

    // Kept apart because a forced reload parses the slots anew, after which the old row is gone
    // from `slots` but still needed for the final message.
    const int formerRow = slots.melkoRow;
    if (action == SurfaceAction::enable && formerRow > 0) {
        co_await step(runner, closeSettingsScript());
        co_return "Melko is already enabled in slot " + std::to_string(formerRow);
    }
    if (action == SurfaceAction::force && formerRow > 0) {
        co_await step(runner, chooseSurfaceScript(formerRow, "None", 0.5));
        // The slot just cleared now shows "None", so the free row has to be worked out again. With
        // Melko in slot 1 and the first "None" in slot 3, firstFree changes from 3 to 1. Without
        // the new reading, a full list would still look full.
        slots = parseSlots(co_await step(runner, readSlotsScript()));
    }
    // The window is closed before the throw, because here the scripts worked and only a free slot
    // is missing.
    if (slots.firstFree == 0) {
        co_await step(runner, closeSettingsScript());
        throw ToolFailure("Error: No empty Control Surface slot available");
    }
    co_await step(runner, chooseSurfaceScript(slots.firstFree, "Melko", 0.3));
    co_await step(runner, closeSettingsScript());
    const std::string slot = std::to_string(slots.firstFree);
    // A forced call that found no Melko slot did not reload anything, so it gets the plain
    // "enabled" message.
    if (action == SurfaceAction::force && formerRow > 0)
        co_return "Melko reloaded (disabled slot " + std::to_string(formerRow) + ", enabled slot " + slot + ")";
    co_return "Melko enabled in slot " + slot;
}

// A runner set in the context takes precedence; the platform's own is made only when there is
// none.
std::shared_ptr<ScriptRunner> runnerOf(const ToolContext& context) {
    return context.scriptRunner ? context.scriptRunner : makePlatformScriptRunner();
}

QCoro::Task<std::string> enableTool(std::shared_ptr<const ToolContext> context, Json args) {
    auto runner = runnerOf(*context);
    // Leaving "force" out means a plain enable, which does not touch a slot that already holds
    // Melko.
    const bool force = ToolRegistry::optionalBool(args, "force").value_or(false);
    co_return co_await changeSurface(std::move(runner), force ? SurfaceAction::force : SurfaceAction::enable);
}

QCoro::Task<std::string> disableTool(std::shared_ptr<const ToolContext> context, Json) {
    auto runner = runnerOf(*context);
    co_return co_await changeSurface(std::move(runner), SurfaceAction::disable);
}

// Unlike step, this returns a failed script as text through resultText and does not raise
// ToolFailure.
QCoro::Task<std::string> runScript(std::shared_ptr<ScriptRunner> runner, std::string source) {
    co_return resultText(co_await runner->runAppleScript(std::move(source)));
}

}  // namespace

// The key "force" declared here is the one enableTool reads, and both tools belong to the "core"
// family.
void registerControlSurfaceTools(ToolRegistry& registry, const ToolContext&) {
    registry.registerTool(
        {"enable_melko_remote_script",
         "Enable Melko in Ableton MIDI prefs.",
         "core",
         {{"force", "boolean", "true = disable then re-enable (reloads the Remote Script)", false, std::nullopt}},
         registry.handler(enableTool)});
    registry.registerTool({"disable_melko_remote_script",
                           "Remove Melko from Ableton MIDI prefs.",
                           "core",
                           {},
                           registry.handler(disableTool)});
}

// The null runner is replaced before the coroutine starts, so runScript can use its pointer
// without a test.
QCoro::Task<std::string> ControlSurfaceTools::runAppleScript(std::shared_ptr<ScriptRunner> runner, std::string source) {
    return runScript(runner ? std::move(runner) : makePlatformScriptRunner(), std::move(source));
}

}  // namespace melko
