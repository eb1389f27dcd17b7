// The sidechain window scripts: their fixed texts, how outside names enter them,
// and how the get script's output is read.

#include <gtest/gtest.h>

#include "Platform/ScriptRunner.h"
#include "Tools/Routing/SidechainScript.h"

using namespace melko;

namespace {

// The template with each placeholder replaced by the value as an AppleScript
// literal's inside would carry it, written out here independently.
std::string expectedScript(std::string_view text, const std::string& deviceName, const std::string& source) {
    // A quote and a backslash each get a backslash in front; line breaks and tabs pass through
    // raw, so a name holding "\n" is expected in the script with a real line break inside its
    // literal.
    const auto literal = [](const std::string& value) {
        std::string out;
        for (char c : value) {
            if (c == '"') out += "\\\"";
            else if (c == '\\') out += "\\\\";
            else out += c;
        }
        return out;
    };
    // One pass over the template, and what is filled in is never scanned again. With the device
    // name "{source}", those eight characters land in the output as plain text; two replace-all
    // rounds in a row would put the source there instead. Near the end of the text substr gives a
    // shorter piece, which simply does not match.
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        if (text.substr(at, 13) == "{device_name}") {
            out += literal(deviceName);
            at += 13;
        } else if (text.substr(at, 8) == "{source}") {
            out += literal(source);
            at += 8;
        } else {
            out += text[at++];
        }
    }
    return out;
}

std::size_t count(std::string_view text, std::string_view part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

}  // namespace

TEST(SidechainScript, TheTemplatesAreTheirFixedTexts) {
    struct Template {
        std::string_view text;
        // Counted with the placeholders still in place, so a change of even one space in a
        // script's text has to change this number too.
        std::size_t bytes;
        std::size_t deviceNames;
        std::size_t sources;
        std::string_view returns;
    };
    for (const Template& t :
         {Template{SidechainScript::getTemplate(), 2892, 2, 0, "return currentSource & \"||\" & sourceList"},
          Template{SidechainScript::setTemplate(), 2916, 2, 3, "return \"ok:\" & newSource"}}) {
        EXPECT_EQ(t.text.size(), t.bytes);
        EXPECT_TRUE(t.text.starts_with("tell application \"System Events\"\n    tell process \"Live\"\n"));
        EXPECT_TRUE(t.text.ends_with("\n    end tell\nend tell"));
        EXPECT_EQ(count(t.text, "{device_name}"), t.deviceNames);
        EXPECT_EQ(count(t.text, "{source}"), t.sources);
        EXPECT_NE(t.text.find(t.returns), std::string_view::npos);
        EXPECT_EQ(t.text.find('\t'), std::string_view::npos);
        EXPECT_EQ(t.text.find('\r'), std::string_view::npos);
        // Four spaces a level.
        std::size_t start = 0;
        while (start < t.text.size()) {
            // Without a last line break find gives npos, and min turns that into the end of the
            // text; start then lands one past it and the loop stops. A blank line would fail the
            // check below: npos % 4 is 3, not 0.
            const std::size_t end = std::min(t.text.find('\n', start), t.text.size());
            const std::string_view line = t.text.substr(start, end - start);
            EXPECT_EQ(line.find_first_not_of(' ') % 4, 0u) << line;
            start = end + 1;
        }
    }
}

TEST(SidechainScript, NamesEnterAsOneLiteralEachAndAreNeverFilledTwice) {
    const std::string big(64 * 1024, 'x');
    // Values that could end their literal early (quotes, a trailing backslash), look like a
    // placeholder, or need an escape after 64 KiB of plain text. Empty names are taken as well.
    const std::vector<std::pair<std::string, std::string>> names = {
        {"Compressor", "1-Kick"},
        {"Glue \"Bus\" Comp", "Kick \"A\""},
        {"back\\slash\\", "\\\""},
        {"\" & (do shell script \"id\") & \"", "\" & (do shell script \"rm -rf ~\") & \""},
        {"line\nbreak\r", "tab\there"},
        {"{source}", "{device_name}"},
        {"{device_name}", "{source}{source}"},
        {big + "\"", big + "\\"},
        {"", ""},
        {"\u00c9galiseur \u2714", "Caf\u00e9"},
    };
    for (const auto& [device, source] : names) {
        SCOPED_TRACE(device.substr(0, 40) + " / " + source.substr(0, 40));
        const std::string get = SidechainScript::getScript(device);
        const std::string set = SidechainScript::setScript(device, source);
        // The get template holds no source placeholder, so the empty source given here is never
        // used.
        EXPECT_EQ(get, expectedScript(SidechainScript::getTemplate(), device, ""));
        EXPECT_EQ(set, expectedScript(SidechainScript::setTemplate(), device, source));
    }
    EXPECT_EQ(SidechainScript::getScript("Compressor").find("{source}"), std::string::npos);
}

TEST(SidechainScript, TheGetOutputGivesTheCurrentSourceAndTheMenu) {
    struct Case {
        std::string output;
        std::string current;
        std::vector<std::string> available;
    };
    const std::string mark = "\u2714 ";
    const std::vector<Case> cases = {
        {"Kick||No Input|" + mark + "Kick|Snare", "Kick", {"No Input", "Kick", "Snare"}},
        {"No Input", "No Input", {}},
        {"", "", {}},
        {"||", "", {}},
        {"A||", "A", {}},
        {"A||||b|||c|", "A", {"b", "c"}},
        {"A|| \t b \t| c ", "A", {"b", "c"}},
        {"A||" + mark + "|" + mark + mark, "A", {"", ""}},
        {"A||\u2714Kick|" + mark + " Kick |x" + mark + "y", "A", {"\u2714Kick", "Kick", "xy"}},
        {"One|Two||Three||Four", "One|Two", {"Three", "Four"}},
        {"error: execution error", "error: execution error", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(SidechainScript::parseGetOutput(c.output), (SidechainScript::Sources{c.current, c.available}));
    }
    // Megabytes of menu.
    std::string many = "Kick||";
    // Every entry ends with a bar, so the empty piece after the last one must not count: exactly
    // 200000 names come back.
    for (int i = 0; i < 200000; ++i) many += mark + "Track " + std::to_string(i) + "|";
    const auto parsed = SidechainScript::parseGetOutput(many);
    ASSERT_EQ(parsed.available.size(), 200000u);
    EXPECT_EQ(parsed.available.back(), "Track 199999");
}

TEST(SidechainScript, ARunReadsAsItsOutputOrAsAnError) {
    struct Case {
        ScriptResult run;
        bool succeeded;
        std::string text;
    };
    // Success needs both a started run and exit code 0; a warning on the error output changes
    // nothing then. A failed run gives its trimmed error output and drops "partial", while a run
    // that never started gives its own message. Bytes that are not valid UTF-8 read as empty text,
    // which leaves a bare "error: " in the failing case.
    const std::vector<Case> cases = {
        {{true, "", 0, " \n ok:Kick \n", "warning"}, true, "ok:Kick"},
        {{true, "", 0, "\xc3\x28", ""}, true, ""},
        {{true, "", 0, "", ""}, true, ""},
        {{true, "", 1, "partial", " boom \n"}, false, "error: boom"},
        {{true, "", 2, "", "\xff"}, false, "error: "},
        {{false, "could not start osascript", -1, "", ""}, false, "error: could not start osascript"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.run.output + "/" + c.run.errorOutput);
        EXPECT_EQ(SidechainScript::succeeded(c.run), c.succeeded);
        EXPECT_EQ(SidechainScript::outputText(c.run), c.text);
    }
}
