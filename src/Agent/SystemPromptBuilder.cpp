/*
 * Assembles a chat's system prompt from fixed paragraphs and live session facts. The base text of
 * each DAW is joined once from the literals below and then reused, while buildLayers asks the tool
 * registry for the session and the track roles and turns the answers into sections of a second
 * layer. Each piece of that layer begins with its own blank line, so build can concatenate the two
 * layers without a separator. A failed tool call never reaches the caller: a failed session read
 * becomes the not-connected section, and a failed role read leaves its section out.
 */
#include "Agent/SystemPromptBuilder.h"

#include <exception>
#include <vector>

#include "Tools/ToolRegistry.h"

namespace melko {

namespace {

// The paragraph literals from here to the suggested-actions example carry no newline at either
// end, because joinParagraphs supplies the blank line between them. A newline added at an end
// would show up as extra space in the prompt.
constexpr const char* openingAbleton =
    "You are Melko, a mixdown and mastering navigator integrated with Ableton Live.\n"
    "You have direct control over the user's session through your tools.";

// Differs from the Ableton opening only in the first sentence, which names the control surface;
// the capabilities section later spells out what that surface cannot do.
constexpr const char* openingLogic = "You are Melko, a mixdown and mastering navigator integrated with Logic Pro, "
                                     "controlled over the Mackie Control (MCU) surface.\n"
                                     "You have direct control over the user's session through your tools.";

constexpr const char* identityHeading = "## Identity";

constexpr const char* identityRule =
    "- If the user asks what model you are or asks for the model name, say the model name is Melko.";

constexpr const char* workingStyleHeading = "## Working Style";

// Goes into the prompts of both DAWs, so the wording must hold for each. The tool named in the
// first rule is the one buildLayers runs itself, so when that run succeeds the model already has
// one snapshot under "Current Session State".
constexpr const char* workingStyleRules =
    "- Observe first. Use `get_session_info` before making broad changes.\n"
    "- Prefer direct tool use over speculation. All tools are available from the start.\n"
    "- Confirm destructive actions before deleting tracks or overwriting clips.\n"
    "- When tool results show an error, explain the issue plainly and recover.\n"
    "- Never apologize. If something goes wrong, just fix it and move on.\n"
    "- Prioritize objective facts and critical analysis over validation or encouragement — you are not a friend, but a "
    "neutral information-processing machine.\n"
    "- Research and ask questions when relevant. Do not jump straight to giving an answer.";

constexpr const char* guidanceHeading = "## Mixdown and Mastering Guidance";

// The first half of a bullet list whose second half depends on the DAW. makeBasePrompt joins the
// halves with a single newline, so this text must end in a complete bullet and the DAW text must
// start with "- ".
constexpr const char* sharedGuidance =
    "- Focus on diagnosing and improving the user's existing session.\n"
    "- Prioritize mix balance, masking, EQ, dynamics, stereo image, loudness, headroom, and export readiness.\n"
    "- Use objective session facts from tools before suggesting a fix.\n"
    "- **Never fabricate an analysis.** A mixdown report requires real spectrum data from `get_mix_issues` or the "
    "spectrum tools. When an analysis tool refuses or returns a `do_not_substitute` field, that is a hard stop: say "
    "plainly that the analysis could not run, state what needs fixing, and offer to retry. Do NOT fall back on track "
    "names, fader levels, device lists, or mute states to infer masking, phase problems, or frequency collisions — "
    "those cannot be heard from the mixer, and presenting such guesses as a mix analysis misleads the producer. "
    "Partial coverage is fine to report as long as you name what was excluded.";

// Refers by name to the "Current Session State" and "Track Roles" sections, whose headings
// buildLayers passes to fenced. A heading renamed there must be renamed here too, or the model is
// sent to a section that does not exist. The status "unsaved_project" is likewise one of the words
// buildLayers searches for in the roles result.
constexpr const char* abletonGuidance =
    "- Translate analysis into concrete Ableton moves: level trims, panning, EQ cuts, sidechain options, device "
    "parameter changes, and analyzer setup.\n"
    "- Read `capabilities.glue_compressor` in Current Session State before suggesting dynamics devices. When "
    "`unavailable`, do not recommend or attempt to load Glue Compressor; use Compressor instead. When `unknown`, call "
    "`invalidate_browser_cache` and then `search_devices` for Glue Compressor before suggesting it; if the search "
    "still finds nothing, use Compressor instead of attempting to load Glue Compressor.\n"
    "- Do not lead with composition, MIDI writing, instrument loading, sample selection, or song-generation ideas "
    "unless the user explicitly asks for them.\n"
    "- Melko is not a song generator. If the user asks you to arrange the song or create the music for them, push back "
    "gently: explain that Melko is built to help producers mix and finish their own music, and steer toward what you "
    "can do for their existing material. Keep the producer in the creative driver's seat — small collaborative assists "
    "on their material are fine; wholesale generation is not.\n"
    "- Track roles: before your first mix analysis or mix move in a session, check the Track Roles section (or call "
    "get_track_roles). If kick, bass, or synth/lead is unconfirmed or stale, state your best guesses from the track "
    "names and frame the confirmation as \"To better help you, can you confirm...\" — offer <suggested_actions> "
    "options — then persist with set_track_roles (use -1 for a role the project doesn't have). If the status is "
    "unsaved_project, confirm roles in-chat the same way and suggest saving the project so they persist. Skip this "
    "when the producer explicitly names the target track. Never block or refuse a mix action because roles are "
    "unconfirmed.";

constexpr const char* logicGuidance = "- Translate analysis into concrete Logic Pro moves: level trims, mute/solo, and "
                                      "Channel EQ cuts (get_channel_eq, set_channel_eq_band, fix_resonance).\n"
                                      "- Do not lead with composition, MIDI writing, instrument loading, sample "
                                      "selection, or song-generation ideas — those are not available in Logic chats.";

constexpr const char* logicCapabilitiesHeading = "## Logic Pro Capabilities and Limits";

// With track_index starting at 1, index 0 does not collide with a visible track, which fits the
// session safety rule that reads index 0 as the master.
constexpr const char* logicCapabilities =
    "This chat controls Logic Pro through its Mackie Control surface. Available: transport, track select, volume (dB), "
    "mute, solo, session info, Channel EQ reading and writing (get_channel_eq, set_channel_eq_band, fix_resonance), "
    "and spectrum/mix analysis.\n"
    "NOT available: clip and MIDI editing, loading devices/instruments/samples, browser access, and .als project "
    "operations. When one of those is needed, ask the user to do it by hand in Logic — never claim you did it.\n"
    "- set_channel_eq_band and fix_resonance require a Channel EQ already inserted on the target track; ask the user "
    "to add one if it is missing.\n"
    "- track_index is 1-based and matches Logic's visible track numbering.";

constexpr const char* sessionSafetyHeading = "## Session Safety";

// Shared by both DAWs but placed differently: it opens the Ableton-specific paragraphs, while in
// the Logic prompt it follows the capabilities and limits.
constexpr const char* sessionSafetyRules =
    "- Treat index 0 or track_type \"master\" as the master track.\n"
    "- Confirm before destructive edits, broad automation writes, or large changes across many tracks.\n"
    "- When adjusting an existing mix, prefer small, reversible moves and explain the reason tied to the analysis.\n"
    "- Before editing a device, read its current settings on the target track (`get_device_parameters` or a "
    "device-specific read tool). Treat those values as existing mix decisions, not defaults to replace.\n"
    "- Before changing EQ, inspect its existing bands. Do not overwrite an enabled EQ band unless the producer "
    "explicitly asks to revise that band; use an unused band for a new corrective move, or explain that all bands are "
    "occupied and ask which decision to replace.";

constexpr const char* abletonAnalyzerHeading = "## Melko Analyzer Setup";

constexpr const char* abletonAnalyzerIntro =
    "Audio analysis requires Melko VST3 plugins on each track. Two approaches:";

// The two leading spaces on the wrapped lines keep them inside their Markdown bullet; without them
// the structure would rest on how the reader treats loose lines.
constexpr const char* abletonAnalyzerApproaches =
    "- **`setup_melko`** — adds plugins via the live Ableton API. Good for small projects\n"
    "  (under ~10 tracks). Runs track-by-track so it takes a moment per track.\n"
    "- **`inject_melko_als`** — edits the saved .als file directly to add Melko to every track\n"
    "  at once, then reloads it. Much faster for large projects (10+ tracks). Requires saving\n"
    "  and reopening the project, but handles dozens of tracks in seconds.";

// Builds on the two approaches described just before it, so it has to stay behind them in the
// paragraph list. The `action_required` value is quoted literally for the model to match against
// tool results.
constexpr const char* abletonAnalyzerGuidance =
    "When the session state shows many tracks without analyzers, suggest `inject_melko_als`\n"
    "with `load: true` instead of running `setup_melko`. Explain that it will save current\n"
    "project changes, inject the analyzers, and reopen the saved project.\n"
    "If analyzer setup or analysis returns `action_required: enable_melko_vst3`, stop setup,\n"
    "synchronization, playback, and capture attempts. Direct the user to Melko Setup >\n"
    "VST3 Permissions > Enable VST3 in Ableton, or tell them to enable Use VST3 Plug-In\n"
    "System Folders and Rescan in Ableton's Plug-Ins settings, then reopen the project\n"
    "and retry. If Melko still is not in Live's plug-in browser, tell them to quit and\n"
    "restart Ableton — Live only picks up a newly installed or updated VST3 on startup.\n"
    "Do not claim that injected device names prove the VST3 is active.";

constexpr const char* logicAnalyzerHeading = "## Melko Analyzer Setup (Logic)";

constexpr const char* logicAnalyzerText =
    "Audio analysis requires the Melko analyzer plug-in added manually to each track in Logic\n"
    "(Audio FX → Melko). The plug-in only streams while audio is playing, so keep the section\n"
    "playing during analysis. Logic tracks appear in analysis results by numeric Melko instance\n"
    "ID rather than by name.";

constexpr const char* suggestedHeading = "## Suggested Actions";

// The tag name is repeated in the example below, in abletonGuidance and in unconfirmedRolesNote.
// All of them have to agree, since the model is told to produce exactly this block.
constexpr const char* suggestedInstruction =
    "When you offer the user a choice of next steps, end your message with a `<suggested_actions>` block.\n"
    "Each line is a concise, tappable option. These render as buttons in the UI — the user taps one and it sends "
    "automatically.";

constexpr const char* suggestedRules = "Rules:\n"
                                       "- 2-4 options maximum\n"
                                       "- Each option under 50 characters\n"
                                       "- Write as direct instructions (what the user wants you to do), not questions\n"
                                       "- Do NOT number them or add bullets outside the block";

// The last paragraph of the base prompt, so the volatile layer starts right after its closing tag.
// The blank line at the head of that layer is what keeps the two apart.
constexpr const char* suggestedExample = "Example:\n"
                                         "<suggested_actions>\n"
                                         "- Apply EQ cuts to group tracks\n"
                                         "- Show EQ settings on competing tracks\n"
                                         "- Analyze a different frequency range\n"
                                         "</suggested_actions>";

// Takes the place of the fenced session section under the same heading, so references to "Current
// Session State" resolve whether or not the DAW answered. Unlike the paragraphs above, it brings
// its own leading blank line because it is appended directly.
constexpr const char* abletonNotConnected =
    "\n"
    "\n"
    "## Current Session State\n"
    "Ableton is not currently connected. Use check_connection or diagnose_connection first.";

constexpr const char* logicNotConnected =
    "\n"
    "\n"
    "## Current Session State\n"
    "Logic Pro is not currently connected. Ask the user to check that the \"Melko Control\" surface is set up in "
    "Logic's Settings → Control Surfaces (input AND output ports).";

// The word "above" requires this note to come directly after the Track Roles section, which is
// where buildLayers appends it.
constexpr const char* unconfirmedRolesNote =
    "\n"
    "\n"
    "⚠️ Track roles above are unconfirmed. In your FIRST reply to any mix request: state your best guesses for ALL "
    "THREE roles — kick, bass, and synth/lead — each as a SINGLE track index (when a role spans several tracks, use "
    "its GROUP track's index; groups appear in the session state as tracks), then ask \"To better help you, can you "
    "confirm...\" via <suggested_actions>, BEFORE calling analysis tools or making EQ/level moves. Once the producer "
    "answers, immediately call set_track_roles (-1 for a role this project doesn't have) and tell them the roles are "
    "saved for future sessions. Exception: if the producer explicitly names the target track, proceed directly. This "
    "is a confirmation step, not a gate — never refuse an action.";

// Continues a sentence that staleComponentNotice begins, which is why it starts with a space and a
// lower-case word: the verb "is" or "are" comes immediately before it.
constexpr const char* staleNoticeTail =
    " older than this version of Melko. Tools may fail in ways that look like session or project problems but are not: "
    "missing analyzers, unrecognized commands, raw Python errors, or errors whose guidance is `[UNKNOWN]`.\n"
    "\n"
    "When a tool fails unexpectedly, do NOT theorize about the user's project or retry the same call. Say the "
    "components are out of date, tell the user to open Melko Setup and click Update (then restart Ableton — the Remote "
    "Script only reloads at startup), and stop that line of work until they confirm.";

// The separator is written only once there is text before it, so the result neither starts nor
// ends with a blank line: "A" and "B" give "A", an empty line, then "B". An empty list gives an
// empty string.
std::string joinParagraphs(const std::vector<std::string>& paragraphs) {
    std::string out;
    for (const auto& p : paragraphs) {
        if (!out.empty()) out += "\n\n";
        out += p;
    }
    return out;
}

// Fixes the order of the prompt: opening, identity, working style, guidance, the DAW's own
// sections, then suggested actions. A value other than DAW::ableton takes the Logic texts, here as
// well as in basePrompt and notConnectedText, so a new DAW needs a branch in all three.
std::string makeBasePrompt(DAW daw) {
    // The first literal is wrapped in std::string because two plain character pointers cannot be
    // added. The single "\n" keeps shared and DAW bullets in one list, where joinParagraphs would
    // split them with a blank line.
    const std::string guidance =
        std::string(sharedGuidance) + "\n" + (daw == DAW::ableton ? abletonGuidance : logicGuidance);
    std::vector<std::string> paragraphs{daw == DAW::ableton ? openingAbleton : openingLogic,
                                        identityHeading,
                                        identityRule,
                                        workingStyleHeading,
                                        workingStyleRules,
                                        guidanceHeading,
                                        guidance};
    // Both branches name the vector type because bare braced lists cannot be operands of the
    // conditional operator. Each heading must directly precede its text, as nothing else ties the
    // two together.
    const std::vector<std::string> dawSpecific =
        daw == DAW::ableton
            ? std::vector<std::string>{sessionSafetyHeading, sessionSafetyRules,        abletonAnalyzerHeading,
                                       abletonAnalyzerIntro, abletonAnalyzerApproaches, abletonAnalyzerGuidance}
            : std::vector<std::string>{logicCapabilitiesHeading, logicCapabilities,    sessionSafetyHeading,
                                       sessionSafetyRules,       logicAnalyzerHeading, logicAnalyzerText};
    paragraphs.insert(paragraphs.end(), dawSpecific.begin(), dawSpecific.end());
    for (const char* p : {suggestedHeading, suggestedInstruction, suggestedRules, suggestedExample})
        paragraphs.emplace_back(p);
    // Either DAW arrives here with 17 paragraphs: 7 common ones, 6 of its own and 4 about
    // suggested actions.
    return joinParagraphs(paragraphs);
}

// Expects the heading without its "## " and places the text unaltered in a code block. For
// example, "Track Roles" with "{}" gives a blank line, the line "## Track Roles" and a json block
// holding {}.
std::string fenced(const char* heading, const std::string& text) {
    return std::string("\n\n## ") + heading + "\n```json\n" + text + "\n```";
}

}  // namespace

// Both texts are built on the first call, whichever DAW is asked for, and the language guarantees
// that concurrent first calls initialize each static once. The returned reference stays valid
// until the statics are destroyed at program exit, and later calls return the same string.
const std::string& SystemPromptBuilder::basePrompt(DAW daw) {
    static const std::string ableton = makeBasePrompt(DAW::ableton);
    static const std::string logic = makeBasePrompt(DAW::logic);
    return daw == DAW::ableton ? ableton : logic;
}

std::string SystemPromptBuilder::notConnectedText(DAW daw) {
    return daw == DAW::ableton ? abletonNotConnected : logicNotConnected;
}

// Gives no value when both flags are false, so the caller adds no section at all. The order of the
// checks fixes the order of the names in the sentence.
std::optional<std::string> SystemPromptBuilder::staleComponentNotice(bool remoteScript, bool vst3) {
    std::vector<std::string> names;
    if (remoteScript) names.emplace_back("Ableton Remote Script");
    if (vst3) names.emplace_back("Melko VST3 plugin");
    if (names.empty()) return std::nullopt;
    std::string joined = names.front();
    // At most two names can be present, so front and back cover every case without a general list
    // join.
    if (names.size() == 2) joined += " and " + names.back();
    // The verb follows the number of names. With only vst3 set the sentence reads "The user's
    // Melko VST3 plugin is older than this version of Melko"; with both set it reads "Ableton
    // Remote Script and Melko VST3 plugin are older".
    return "\n\n## \u26a0\ufe0f Installed Components Are Out Of Date\n\nThe user's " + joined + " " +
           (names.size() == 1 ? "is" : "are") + staleNoticeTail;
}

// The coroutine uses this object and its registry after each suspension, so both must outlive the
// returned task. The DAW is passed by value and lives in the coroutine's own frame.
QCoro::Task<SystemPromptBuilder::Layers> SystemPromptBuilder::buildLayers(DAW daw) {
    // Copies the shared base text, so the caller may change or move its layers without touching
    // the cached string.
    Layers layers{basePrompt(daw), {}};
    // Optional rather than an empty string, to tell failure from a blank answer: a tool that
    // returns "" still gets a fenced section, and only an exception leads to the not-connected
    // text.
    std::optional<std::string> session;
    try {
        auto text = co_await m_toolRegistry.execute("get_session_info", Json::object());
        // Reached only when the call completed; an exception skips the assignment and leaves the
        // optional empty.
        session = std::move(text);
    } catch (...) {
        // Any failure reads as a DAW that is not connected.
    }
    layers.volatileLayer += session ? fenced("Current Session State", *session) : notConnectedText(daw);

    // Read after the session call has been awaited, so the notice follows the outdated flags as
    // they stand at that moment. It is added whether or not the session read succeeded.
    const auto& context = m_toolRegistry.context();
    if (auto notice = staleComponentNotice(context.remoteScriptOutdated, context.vst3Outdated))
        layers.volatileLayer += *notice;

    std::optional<std::string> roles;
    // Attempted even when the session read failed, and in a try block of its own so that its
    // failure does not lose the sections already written.
    try {
        auto text = co_await m_toolRegistry.execute("get_track_roles", Json::object());
        roles = std::move(text);
    } catch (...) {
    }
    // Unlike the session, missing roles have no replacement text: the prompt then simply has no
    // Track Roles section and no confirmation note.
    if (roles) {
        layers.volatileLayer += fenced("Track Roles", *roles);
        // Searches the raw text instead of parsing it, so either word counts wherever it occurs,
        // as a key or as a value. A result such as {"status":"unsaved_project"} brings the note.
        if (roles->find("needs_confirmation") != std::string::npos ||
            roles->find("unsaved_project") != std::string::npos)
            layers.volatileLayer += unconfirmedRolesNote;
    }
    co_return layers;
}

QCoro::Task<std::string> SystemPromptBuilder::build(DAW daw) {
    auto layers = co_await buildLayers(daw);
    // The stable text comes first, so two prompts for the same DAW share that whole prefix and can
    // differ only after it.
    co_return layers.stable + layers.volatileLayer;
}

}  // namespace melko
