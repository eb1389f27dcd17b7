// The chat pane in its main states, over a loop of plain values.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QUdpSocket>
#include <QVBoxLayout>

#include "Analyzer/AnalyzerState.h"
#include "Config/UserDefaults.h"
#include "Models/ModelSettings.h"
#include "ScreenGallery.h"
#include "Views/Chat/ChatTab.h"
#include "fakes/StaticChatPaneLoop.h"

namespace melko::screens {
namespace {

using Role = ChatMessage::Role;
using Status = ChatMessage::ToolCallStatus;

// Builds the chat pane in one state after another, each from plain messages put into a static
// loop, with no model or server behind it. A variant's lambda fills the loop, stage() sets a
// ChatTab over it and publishes once, and the holder widget goes back to the gallery. Variants
// that must act on the tab afterwards, such as copying or zooming, keep the whole Stage; the
// others take only its holder. Tool messages come in pairs, a use and a result joined by the same
// call id, and count as succeeded unless another status is given.
ChatMessage tool(Role role, const std::string& name, const std::string& id, const std::string& content,
                 std::optional<Status> status = Status::succeeded) {
    return ChatMessage(role, content, {.toolName = name, .toolCallID = id, .toolCallStatus = status});
}

// The holder owns the other two, so their pointers are valid only as long as it lives.
struct Stage {
    QWidget* holder;
    test::StaticChatPaneLoop* loop;
    ChatTab* tab;
};

// The order matters: the loop is filled before the tab is built and published after it, when the
// tab is there to receive the values. A caller passes its own holder when it already needs one as
// a parent for something else, as the errors variant does for its analyzer.
Stage stage(const std::function<void(test::StaticChatPaneLoop&)>& fill, bool advanced = false,
            AnalyzerState* analyzer = nullptr, QWidget* holder = nullptr) {
    if (!holder) holder = new QWidget;
    auto* loop = new test::StaticChatPaneLoop;
    loop->setParent(holder);
    fill(*loop);
    // The stored flag is set only around the building of the settings and removed straight after.
    // Defaults outlive this widget, so a flag left behind would turn later screens advanced too.
    if (advanced) UserDefaults().setValue(ModelSettings::advancedModeDefaultsKey, true);
    auto* settings = new ModelSettings(nullptr, {}, holder);
    if (advanced) {
        settings->setLogicSupportEnabled(true);
        UserDefaults().remove(ModelSettings::advancedModeDefaultsKey);
    }
    ChatTabEnvironment environment;
    environment.loop = loop;
    environment.modelSettings = settings;
    environment.analyzer = analyzer;
    auto* tab = new ChatTab(environment, holder);
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tab);
    loop->publish();
    return {holder, loop, tab};
}

// Assigns the list instead of appending to it, so it has to come before any push_back in a
// variant. Its signature also lets it be passed to stage() as the fill itself.
void opening(test::StaticChatPaneLoop& loop) {
    loop.messages = {ChatMessage(Role::user, "How does my low end look?")};
}

// One reply with a heading, emphasis, inline code, both kinds of list, a quote, a table, a fenced
// block and a rule, so a single picture shows how they sit together. The code line is too long for
// the pane on purpose of scrolling, and the last line holds tags that must be shown as typed.
const char* markdownReply =
    "## Low end check\n"
    "The **kick** and the *bass* overlap around `80 Hz`. Try this:\n\n"
    "1. Cut the bass at 80 Hz by 3 dB\n"
    "2. Sidechain the bass to the kick\n\n"
    "- Keep the sub mono\n- Check on small speakers\n\n"
    "> A narrow cut beats a wide one.\n\n"
    "| Track | Peak | Action |\n|---|---|---|\n| Kick | 60 Hz | keep |\n| Bass | 80 Hz | cut 3 dB at Q 2.0 |\n\n"
    "```python\nset_eq(track=\"Bass\", band=2, freq=80, gain=-3.0, q=2.0)  # a long line that scrolls sideways\n```\n\n"
    "---\n"
    "Reply with <b>HTML</b> stays text.";

// The issues differ in which optional fields they carry: the first has a suggestion and an EQ flag
// on one track, the second three tracks and a verdict, the last two neither. The picture so covers
// the full card and the bare one, in three severities.
const char* mixResult = R"({"analysis_id":"a1","summary":"3 collisions","beat_start":0,"beat_end":16,"issues":[
 {"band":"bass","freq_low_hz":60,"freq_high_hz":250,"severity":"high","overlap_ratio":0.62,
  "tracks":[{"name":"Kick","has_eq8":true},{"name":"Bass"}],"suggestion":"Cut the bass at 100 Hz"},
 {"band":"low_mid","freq_low_hz":250,"freq_high_hz":500,"severity":"medium","overlap_ratio":0.4,
  "tracks":[{"name":"Keys"},{"name":"Pad"},{"name":"Guitar"}],"group_eq_verdict":"EQ on Pad is partially addressing this"},
 {"band":"presence","freq_low_hz":2000,"freq_high_hz":5000,"severity":"low","overlap_ratio":0.2,
  "tracks":[{"name":"Vocal"},{"name":"Lead"}]},
 {"band":"air","freq_low_hz":8000,"freq_high_hz":16000,"severity":"low","overlap_ratio":0.1,
  "tracks":[{"name":"Hats"},{"name":"Cymbals"}]}]})";

// The lambda is called on the spot, so the screens are registered while the program's constants
// are initialized. Only the builders are stored then; each makes its widgets when the gallery
// calls it.
const bool chatRegistered = [] {
    const QSize size(1000, 720);
    registerScreen(
        QStringLiteral("chat"),
        {
            {QStringLiteral("empty"), size, [] { return stage([](auto&) {}).holder; }},
            {QStringLiteral("thinking"), size,
             [] {
                 return stage([](test::StaticChatPaneLoop& loop) {
                            opening(loop);
                            loop.processing = true;
                        })
                     .holder;
             }},
            {QStringLiteral("streaming"), size,
             [] {
                 return stage([](test::StaticChatPaneLoop& loop) {
                            opening(loop);
                            // The message under way has empty content and is marked as streaming.
                            // The text received so far is held in the loop, apart from the message
                            // list, and breaks off in the middle of a sentence.
                            loop.messages.push_back(ChatMessage(Role::assistant, "", {.isStreaming = true}));
                            loop.processing = true;
                            loop.streaming = "Your **kick** and bass share the 60-120 Hz range, so the low end";
                        })
                     .holder;
             }},
            {QStringLiteral("tool-running"), size,
             [] {
                 return stage([](test::StaticChatPaneLoop& loop) {
                            opening(loop);
                            // A use without a result is a call still under way. The loop names the
                            // same tool as the one at work.
                            loop.messages.push_back(tool(Role::toolUse, "get_mix_issues", "m1", "{}", Status::running));
                            loop.processing = true;
                            loop.tool = "get_mix_issues";
                        })
                     .holder;
             }},
            {QStringLiteral("tool-group"), size,
             [] {
                 // Four calls in a row with different outcomes: a succeeded, b came back with an
                 // error text although its status is left at the default, c is still running and
                 // has no result, and d finished while c was under way.
                 Stage s = stage([](test::StaticChatPaneLoop& loop) {
                     opening(loop);
                     loop.messages.push_back(tool(Role::toolUse, "get_session_info", "a", "{}"));
                     loop.messages.push_back(tool(Role::toolResult, "get_session_info", "a", "{\"tempo\":120}"));
                     loop.messages.push_back(tool(Role::toolUse, "get_track_info", "b", "{}"));
                     loop.messages.push_back(tool(Role::toolResult, "get_track_info", "b", "Error: no track 9"));
                     loop.messages.push_back(tool(Role::toolUse, "set_track_volume", "c", "{}", Status::running));
                     loop.messages.push_back(tool(Role::toolUse, "get_tempo", "d", "{}"));
                     loop.messages.push_back(tool(Role::toolResult, "get_tempo", "d", "{\"tempo\":120}"));
                     loop.processing = true;
                 });
                 return s.holder;
             }},
            {QStringLiteral("markdown"), size,
             [] {
                 return stage([](test::StaticChatPaneLoop& loop) {
                            opening(loop);
                            // The suggested actions belong to the message itself, so they are
                            // passed along with its text.
                            loop.messages.push_back(ChatMessage(
                                Role::assistant, markdownReply,
                                {.suggestedActions =
                                     std::vector<SuggestedAction>{{"Apply the bass cut"}, {"Show me the spectrum"}}}));
                        })
                     .holder;
             }},
            {QStringLiteral("mix-issues"), size,
             [] {
                 return stage([](test::StaticChatPaneLoop& loop) {
                            opening(loop);
                            loop.messages.push_back(tool(Role::toolUse, "get_mix_issues", "m", "{}"));
                            loop.messages.push_back(tool(Role::toolResult, "get_mix_issues", "m", mixResult));
                        })
                     .holder;
             }},
            // A message that waited for a stopped tool, back in its conversation after
            // the tool's result came: not answered yet.
            {QStringLiteral("unanswered"), size,
             [] {
                 return stage([](test::StaticChatPaneLoop& loop) {
                            opening(loop);
                            loop.messages.push_back(tool(Role::toolUse, "play_and_capture", "p", "{}"));
                            loop.messages.push_back(
                                tool(Role::toolResult, "play_and_capture", "p", "{\"captured\":true}"));
                            loop.messages.push_back(ChatMessage(Role::user, "And the vocals?"));
                        })
                     .holder;
             }},
            {QStringLiteral("errors"), size,
             [] {
                 // Made here rather than in stage(), because the socket and the analyzer need a
                 // parent before the stage is built.
                 auto* holder = new QWidget;
                 auto* socket = new QUdpSocket(holder);
                 // Port 0 lets the system choose a free port. The socket then keeps it, so the
                 // analyzer, told to use the same one, finds it taken and raises its warning. As a
                 // child of the holder the socket stays bound for as long as the picture exists.
                 socket->bind(QHostAddress::LocalHost, 0);
                 auto* analyzer =
                     new AnalyzerState(AnalyzerState::Options{.udpPort = socket->localPort(), .brokerPort = 1}, holder);
                 analyzer->startAnalyzer(true);
                 // The warning may arrive through the event loop, so events are processed until it
                 // does. After 3000 ms the wait gives up and the picture is made without it,
                 // rather than hanging the gallery.
                 QElapsedTimer waited;
                 waited.start();
                 while (!analyzer->analyzerWarning() && waited.elapsed() < 3000) QCoreApplication::processEvents();
                 return stage(
                            [](test::StaticChatPaneLoop& loop) {
                                opening(loop);
                                // Set next to the analyzer's warning, so one picture holds both
                                // kinds of trouble.
                                loop.error = "The inference server at http://127.0.0.1:1234 did not answer.";
                            },
                            false, analyzer, holder)
                     .holder;
             }},
            {QStringLiteral("transcript-feedback"), size,
             [] {
                 Stage s = stage([](test::StaticChatPaneLoop& loop) {
                     opening(loop);
                     loop.messages.push_back(ChatMessage(Role::assistant, "The low end is balanced."));
                 });
                 s.tab->copyTranscript(ChatTranscriptOption::clean);
                 // The copy is made off the main thread; the picture holds its report.
                 settle([&] { return s.tab->transcriptStrip() != nullptr; });
                 // Stopping this timer keeps the strip from being taken away before the picture is
                 // drawn. The search returns null when there is no such timer, hence the check.
                 if (auto* end = s.tab->findChild<QTimer*>(QStringLiteral("TranscriptFeedbackEnd"))) end->stop();
                 return s.holder;
             }},
            {QStringLiteral("header-advanced"), {1000, 240}, [] { return stage([](auto&) {}, true).holder; }},
            // The pane as wide as the window's least size leaves it; a chat under way locks the DAW.
            {QStringLiteral("header-advanced-narrow-locked"), {656, 300}, [] { return stage(opening, true).holder; }},
            {QStringLiteral("zoom-max"), size,
             [] {
                 Stage s = stage([](test::StaticChatPaneLoop& loop) {
                     opening(loop);
                     loop.messages.push_back(ChatMessage(Role::assistant, "Zoomed **text** with a `code span`."));
                 });
                 // Six steps are taken as enough to reach the largest size; should the zoom range
                 // get more steps, this count has to grow with it.
                 for (int i = 0; i < 6; ++i) s.tab->applyZoom(TextZoomShortcut::increase);
                 return s.holder;
             }},
        });
    // The value carries no meaning; it only gives the constant something to be initialized with.
    return true;
}();

}  // namespace
}  // namespace melko::screens
