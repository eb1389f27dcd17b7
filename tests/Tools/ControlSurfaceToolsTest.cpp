// The control-surface tools on a scripted stand-in for Live's Settings window:
// it answers each interface step the way System Events would.

#include <array>
#include <memory>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "common/MacOSWords.h"
#include "common/TestSupport.h"
#include "Platform/ScriptRunner.h"
#include "fakes/StubTransport.h"
#include "Tools/ToolFailure.h"
#include "Tools/ControlSurface/ControlSurfaceTools.h"
#include "Tools/ToolFamilies.h"
#include "Tools/ToolRegistry.h"

using namespace melko;

namespace {

// Live's six Control Surface slots behind the Settings window.
struct LiveSettings {
    // Only the open-settings step looks at this, so a tool learns that Live is not running from
    // that first step.
    bool running = true;
    // Slots are numbered from 1 in the scripts and the tools' texts, so slot 4 is slots[3].
    std::array<std::string, 6> slots = {"None", "None", "None", "None", "None", "None"};
    bool settingsOpen = false;
    std::string failStep;  // the step whose script fails
    // Each recognised step in the order it was run, with its arguments if it has any, such as
    // "choose-surface 4 None". A step made to fail is listed too.
    std::vector<std::string> steps;

    // One name per line with a line feed after the last as well. Empty slots appear as "None", so
    // a line's position gives its slot number.
    std::string slotText() const {
        std::string text;
        for (const auto& slot : slots) text += slot + "\n";
        return text;
    }

    // Plays one script without running it: the first line names the step, and the rest of the
    // source is ignored. The result carries whether the script started, the start error, the exit
    // code, the output and the error output.
    ScriptResult run(const std::string& source) {
        std::smatch m;
        // Kept in a named variable because the matches in m point into this string and are read to
        // the end of the function.
        const std::string header = source.substr(0, source.find('\n'));
        // Matches the step name and, optionally, one digit and one word. "-- melko-step:
        // choose-surface 2 Melko" gives choose-surface, 2 and Melko.
        if (!std::regex_match(header, m, std::regex(R"(-- melko-step: ([a-z-]+)(?: (\d) (\w+))?)")))
            return {true, "", 1, "", "unknown script"};
        const std::string step = m[1];
        // Recorded before the failure test, so the list shows which step a tool stopped at.
        steps.push_back(m[2].matched ? step + " " + m[2].str() + " " + m[3].str() : step);
        // An empty failStep matches no step, since the pattern asks for at least one letter.
        if (step == failStep) return {true, "", 1, "", "System Events got an error: Can't get window \"Settings\"."};
        if (step == "open-settings") {
            // Exit code 0: that Live is not running is an answer in the output and not a script
            // failure, and Settings stays closed.
            if (!running) return {true, "", 0, "NOT_RUNNING\n", ""};
            settingsOpen = true;
            return {true, "", 0, slotText(), ""};
        }
        if (step == "read-slots") return {true, "", 0, slotText(), ""};
        if (step == "choose-surface") {
            // Step "choose-surface 4 None" writes slots[3]. Freeing a slot and choosing Melko are
            // the same step with a different name.
            slots[static_cast<std::size_t>(std::stoi(m[2]) - 1)] = m[3];
            return {true, "", 0, "", ""};
        }
        if (step == "close-settings") {
            settingsOpen = false;
            return {true, "", 0, "", ""};
        }
        return {true, "", 1, "", "unknown step"};
    }
};

struct Surface {
    std::shared_ptr<LiveSettings> live = std::make_shared<LiveSettings>();
    ToolRegistry registry{std::make_shared<test::StubTransport>(), "v1"};

    // The runner goes in after the tools are registered, so they must fetch it from the context
    // when called. A later test relies on this to swap in another runner.
    Surface() {
        registerControlSurfaceTools(registry, registry.context());
        // A local copy, so the lambda shares ownership of the settings and does not hold a pointer
        // to this Surface.
        auto settings = live;
        registry.context().scriptRunner =
            std::make_shared<ScriptedScriptRunner>([settings](const std::string& s) { return settings->run(s); });
    }

    // The tool's text, or for a failure "FAILED " and its text.
    std::string call(const std::string& tool, Json args = Json::object()) {
        try {
            return test::run(registry.execute(tool, std::move(args)));
        } catch (const ToolFailure& e) {
            // Checked on every failure: what() must be a JSON object whose only key is the error
            // message.
            EXPECT_EQ(Json::parse(e.what()), (Json{{"error", e.message()}}));
            return "FAILED " + e.message();
        }
    }
};

}  // namespace

TEST(ControlSurfaceTools, SlotChoicesAsLiveShowsThem) {
    struct Case {
        const char* name;
        std::array<const char*, 6> slots;
        const char* tool;
        Json args;
        const char* result;
        std::array<const char*, 6> after;
    };
    // Enabling takes the lowest free slot. Forcing gives up Melko's own slot first and then
    // chooses: with slots 2 and 3 free and Melko in 4 it moves to 2, and with nothing else free it
    // returns to 4. Disabling clears the last Melko slot, so with Melko in 1 and 3 only slot 3
    // changes. The force argument is accepted as true, "true" and 1.
    const Case cases[] = {
        {"enable takes the first free slot",
         {"Push2", "APC40", "None", "None", "None", "None"},
         "enable_melko_remote_script",
         Json::object(),
         "Melko enabled in slot 3",
         {"Push2", "APC40", "Melko", "None", "None", "None"}},
        {"already enabled",
         {"Push2", "None", "None", "Melko", "None", "None"},
         "enable_melko_remote_script",
         {{"force", false}},
         "Melko is already enabled in slot 4",
         {"Push2", "None", "None", "Melko", "None", "None"}},
        {"force reloads into the first free slot",
         {"Push2", "None", "None", "Melko", "None", "None"},
         "enable_melko_remote_script",
         {{"force", "true"}},
         "Melko reloaded (disabled slot 4, enabled slot 2)",
         {"Push2", "Melko", "None", "None", "None", "None"}},
        {"force with no other free slot reuses its own",
         {"A", "B", "C", "Melko", "E", "F"},
         "enable_melko_remote_script",
         {{"force", 1}},
         "Melko reloaded (disabled slot 4, enabled slot 4)",
         {"A", "B", "C", "Melko", "E", "F"}},
        {"force when not enabled",
         {"A", "None", "None", "None", "None", "None"},
         "enable_melko_remote_script",
         {{"force", true}},
         "Melko enabled in slot 2",
         {"A", "Melko", "None", "None", "None", "None"}},
        {"all slots taken",
         {"A", "B", "C", "D", "E", "F"},
         "enable_melko_remote_script",
         Json::object(),
         "FAILED Error: No empty Control Surface slot available",
         {"A", "B", "C", "D", "E", "F"}},
        {"disable the last Melko slot",
         {"Melko", "None", "Melko", "None", "None", "None"},
         "disable_melko_remote_script",
         Json::object(),
         "Melko disabled (was in slot 3)",
         {"Melko", "None", "None", "None", "None", "None"}},
        {"disable when not enabled",
         {"A", "None", "None", "None", "None", "None"},
         "disable_melko_remote_script",
         Json::object(),
         "Melko is not currently enabled",
         {"A", "None", "None", "None", "None", "None"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new Surface for each row, since the tools change the slots.
        Surface s;
        for (std::size_t i = 0; i < 6; ++i) s.live->slots[i] = c.slots[i];
        EXPECT_EQ(s.call(c.tool, c.args), c.result);
        // All six slots are compared, so a tool that disturbs a neighbouring slot fails too.
        for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(s.live->slots[i], c.after[i]) << i;
        EXPECT_FALSE(s.live->settingsOpen);  // every outcome closes Settings
    }
}

TEST(ControlSurfaceTools, LiveNotRunningTouchesNothingElse) {
    for (const char* tool : {"enable_melko_remote_script", "disable_melko_remote_script"}) {
        Surface s;
        s.live->running = false;
        EXPECT_EQ(s.call(tool), "FAILED Error: Ableton Live is not running");
        // The list ends after the first step: there is no window to close when Live is not
        // running.
        EXPECT_EQ(s.live->steps, std::vector<std::string>{"open-settings"});
    }
}

TEST(ControlSurfaceTools, AFailedStepIsAFailureAndLeavesSettingsOpen) {
    Surface s;
    // Forcing needs Melko in a slot already; otherwise the tool would only enable it, and the
    // first choice would not be "4 None".
    s.live->slots[3] = "Melko";
    s.live->failStep = "choose-surface";
    EXPECT_EQ(s.call("enable_melko_remote_script", {{"force", true}}),
              "FAILED AppleScript error: exit code 1\nSystem Events got an error: Can't get window \"Settings\".");
    EXPECT_TRUE(s.live->settingsOpen);
    // The failure ends the tool at once. Neither the second choice nor close-settings is run,
    // which is why the window is still open.
    EXPECT_EQ(s.live->steps, (std::vector<std::string>{"open-settings", "choose-surface 4 None"}));
}

// Where no script can drive Live's Settings (this platform): the tools say what the
// user does instead, as their answer, and start nothing.
TEST(ControlSurfaceTools, WithoutAppleScriptTheToolsSayTheSurfaceIsSwitchedInLive) {
    Surface s;
    s.registry.context().scriptRunner = std::make_shared<UnavailableScriptRunner>();
    const std::string prefix = "Live's control surface is not switched on or off from Melko on this platform: ";
    const std::string where = " in Live's own settings (Settings \u2192 Link, Tempo & MIDI).";
    QStringList told;
    // Forcing makes no difference here: both calls must give the same advice.
    for (const Json& args : {Json::object(), Json{{"force", true}}}) {
        const std::string text = s.call("enable_melko_remote_script", args);
        // The text parses as JSON, so it came back as an ordinary answer; a thrown failure would
        // begin with "FAILED ".
        EXPECT_EQ(Json::parse(text), (Json{{"error", prefix + "choose Melko as a Control Surface" + where}}));
        told << QString::fromStdString(text);
    }
    const std::string off = s.call("disable_melko_remote_script");
    EXPECT_EQ(Json::parse(off), (Json{{"error", prefix + "set Melko's Control Surface slot to None" + where}}));
    told << QString::fromStdString(off);
    EXPECT_EQ(test::macOSOnlyWordsIn(told), QStringList());
    EXPECT_TRUE(s.live->steps.empty());
}

TEST(ControlSurfaceTools, RunAppleScriptFormsTheResultText) {
    struct Case {
        ScriptResult result;
        const char* text;
    };
    // The rules for the text: exit code 0 gives the trimmed output, or "OK" if there is none, even
    // when something was written as an error. Any other code gives the code, then the error
    // output, then the output, each trimmed and left out if blank, so code 2 with "partial" and a
    // blank error shows only "partial" below the code. A script that did not start gives its start
    // error without a code.
    const Case cases[] = {
        {{true, "", 0, "  done \n", ""}, "done"},
        {{true, "", 0, "", "warning"}, "OK"},
        {{true, "", 1, "", "x"}, "AppleScript error: exit code 1\nx"},
        {{true, "", 2, "partial\n", "\n"}, "AppleScript error: exit code 2\npartial"},
        {{true, "", 3, "out", "err"}, "AppleScript error: exit code 3\nerr\nout"},
        {{false, "No such file or directory", -1, "", ""}, "AppleScript error: No such file or directory"},
    };
    for (const Case& c : cases) {
        // The result is copied into the lambda, which returns it whatever the script says.
        auto runner = std::make_shared<ScriptedScriptRunner>([r = c.result](const std::string&) { return r; });
        EXPECT_EQ(test::run(ControlSurfaceTools::runAppleScript(runner, "return 1")), c.text);
    }
}

TEST(ControlSurfaceTools, TheScriptsNameOnlyFixedElementsAndSlotNumbers) {
    Surface s;
    // Slot 1 is taken, so the number 2 must turn up in the second script.
    s.live->slots = {"A", "None", "None", "None", "None", "None"};
    s.call("enable_melko_remote_script");
    // The cast is unchecked and holds because Surface's constructor installed a runner of this
    // type and this test has not replaced it.
    auto runner = std::static_pointer_cast<ScriptedScriptRunner>(s.registry.context().scriptRunner);
    const auto scripts = runner->scripts();
    // Opening, choosing and closing, one script each. The ASSERT keeps the subscripts below in
    // range.
    ASSERT_EQ(scripts.size(), 3u);
    EXPECT_NE(scripts[0].find("if not (exists process \"Live\") then return"), std::string::npos);
    EXPECT_NE(scripts[0].find("radio group \"Settings Page Chooser\""), std::string::npos);
    EXPECT_NE(scripts[0].find("error \"Could not find Ableton Tempo & MIDI Settings page\""), std::string::npos);
    // The slot number is part of the element's name in the window, so a wrong number would click
    // another slot's menu.
    EXPECT_NE(scripts[1].find("click menu item \"Melko\" of group \"Remote Script 2 Type\" of group 1 of window 1"),
              std::string::npos);
    EXPECT_NE(scripts[2].find("keystroke \"w\" using command down"), std::string::npos);
}
