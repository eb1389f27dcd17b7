// The chat pane driven with QTest over a loop of plain values: typing and Return,
// the send routine's rules, pads and pills, zoom keys, the strips, the header's
// picker and DAW lock, transcript copy and save, and the rows of the list.

#include <algorithm>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include <QPointer>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QUdpSocket>

#include "Analyzer/AnalyzerState.h"
#include "Config/UserDefaults.h"
#include "Models/ModelSettings.h"
#include "Support/Clock.h"
#include "Views/Chat/ChatInputBar.h"
#include "Views/Chat/ChatMessageList.h"
#include "Views/Chat/ChatRichText.h"
#include "Views/Chat/ChatTab.h"
#include "Views/Chat/MessageBubble.h"
#include "Views/Chat/ToolCallGroupView.h"
#include "Views/Chat/ToolExecutionIndicator.h"
#include "Views/Components/MelkoInfoStrip.h"
#include "Views/Components/MelkoPromptPad.h"
#include "Views/Components/MelkoReliableMenuButton.h"
#include "Views/Components/MelkoText.h"
#include "Views/Design/MelkoMotion.h"
#include "Support/Files.h"
#include "common/SmallDisk.h"
#include "common/TestSupport.h"
#include "fakes/StaticChatPaneLoop.h"

namespace melko {
namespace {

using namespace std::chrono_literals;
using Role = ChatMessage::Role;
using Status = ChatMessage::ToolCallStatus;

class AnsweringChooser : public FileChooser {
public:
    // No value plays a cancelled panel; a path plays the user's choice.
    std::optional<QString> answer;
    // Stays empty until a panel is asked for, so a test can tell "never opened" from "opened and
    // cancelled".
    std::optional<SaveRequest> asked;
    std::optional<QString> chooseSaveFile(const SaveRequest& request, QWidget*) override {
        asked = request;
        return answer;
    }
};

// Scaled time that notes the waits asked of it: how long a strip stays is read from
// what the tab asked for, not raced against the real clock.
// Notes every wait asked of it. Program time runs at a hundredth of real time, so
// no report ends while a test looks at it; the test ends it through its timer.
class NotingClock : public ScaledClock {
public:
    NotingClock() : ScaledClock(0.01) {}
    std::chrono::milliseconds realInterval(Duration d) const override {
        {
            // The lock covers the note alone and is released before the base class works out the
            // real interval.
            std::lock_guard lock(m_lock);
            m_asked.push_back(d);
        }
        return ScaledClock::realInterval(d);
    }
    // A test takes this count as a mark before an action and passes it to longestAfter, so that
    // waits asked for earlier do not mix with those of the action.
    std::size_t waitsAsked() const {
        std::lock_guard lock(m_lock);
        return m_asked.size();
    }
    // The longest wait asked after the first `mark`, in milliseconds of program time.
    long long longestAfter(std::size_t mark) const {
        std::lock_guard lock(m_lock);
        // Starts at zero, so the answer is 0 when nothing was asked after the mark. The longest is
        // taken because an action may ask for shorter waits beside the one a test is after.
        Duration longest{};
        for (std::size_t i = mark; i < m_asked.size(); ++i) longest = std::max(longest, m_asked[i]);
        return std::chrono::duration_cast<std::chrono::milliseconds>(longest).count();
    }

private:
    // Both members are mutable because realInterval is const in the base class and still has to
    // write its note.
    mutable std::mutex m_lock;
    mutable std::vector<Duration> m_asked;
};

// The id ties a call to its result: both messages of a pair are made with the same one. The status
// defaults to succeeded because finished calls are the usual case here; a running or failed one is
// passed in.
ChatMessage toolMessage(Role role, const std::string& name, const std::string& id, const std::string& content,
                        std::optional<ChatMessage::ToolCallStatus> status = ChatMessage::ToolCallStatus::succeeded) {
    return ChatMessage(role, content, {.toolName = name, .toolCallID = id, .toolCallStatus = status});
}

// The tab is declared last, after the loop and the settings it points to, so it also goes first
// when the fixture is destroyed. TearDown resets it earlier still, while motion is still marked as
// settled.
struct ChatTabFixture : ::testing::Test {
    test::StaticChatPaneLoop loop;
    std::shared_ptr<AnsweringChooser> chooser = std::make_shared<AnsweringChooser>();
    std::unique_ptr<ModelSettings> settings;
    std::unique_ptr<ChatTab> tab;

    void SetUp() override { MelkoMotion::setSettled(true); }
    void TearDown() override {
        tab.reset();
        MelkoMotion::setSettled(false);
    }
    // Not part of SetUp, because some tests must first store a preference, install a clock or
    // start an analyzer. Without an argument the tab runs with no analyzer.
    void make(AnalyzerState* analyzer = nullptr) {
        settings = std::make_unique<ModelSettings>();
        ChatTabEnvironment environment;
        environment.loop = &loop;
        environment.analyzer = analyzer;
        environment.modelSettings = settings.get();
        environment.fileChooser = chooser;
        tab = std::make_unique<ChatTab>(environment);
        // A fixed size keeps wrapping, row heights and the scroll range the same from run to run.
        tab->resize(900, 700);
        tab->show();
        // Keys and focus need an active window; without this the editor may not hold the focus
        // that the first test checks. The turn after it lets the show and focus events arrive.
        QApplication::setActiveWindow(tab.get());
        QCoreApplication::processEvents();
    }
    ChatInputEditor* editor() { return tab->inputBar()->editor(); }
    void type(const QString& text) { QTest::keyClicks(editor(), text); }
    // Four messages, of which two are a tool's call and result. The transcript test relies on this
    // split: the clean log counts 2 messages and the full one 4.
    void conversation() {
        loop.messages = {ChatMessage(Role::user, "Check the kick"),
                         toolMessage(Role::toolUse, "get_track_info", "t1", "{}"),
                         toolMessage(Role::toolResult, "get_track_info", "t1", "{\"name\":\"Kick\"}"),
                         ChatMessage(Role::assistant, "The **kick** is fine.")};
        loop.publish();
    }
};

TEST_F(ChatTabFixture, ReturnSendsOnTheNextTurnAndShiftOrKeypadEnterBreakTheLine) {
    make();
    EXPECT_TRUE(editor()->hasFocus());
    EXPECT_TRUE(editor()->showsPlaceholder());
    EXPECT_FALSE(tab->inputBar()->button()->isEnabled());

    type(QStringLiteral("Mute"));
    // Two ways to break a line without sending: Shift with Return, and the keypad's Enter, which
    // Qt reports as a key of its own.
    QTest::keyClick(editor(), Qt::Key_Return, Qt::ShiftModifier);
    type(QStringLiteral("the"));
    QTest::keyClick(editor(), Qt::Key_Enter, Qt::KeypadModifier);
    type(QStringLiteral("drums"));
    EXPECT_EQ(editor()->toPlainText(), QStringLiteral("Mute\nthe\ndrums"));
    EXPECT_TRUE(tab->inputBar()->button()->isEnabled());
    EXPECT_EQ(tab->inputBar()->button()->model().title, "Send");

    QTest::keyClick(editor(), Qt::Key_Return);
    EXPECT_TRUE(loop.sent.empty());  // the send comes on the next turn
    QCoreApplication::processEvents();
    // The inner line breaks survive the send, and the field is empty afterwards both in the editor
    // and in the tab's own copy of the text.
    EXPECT_EQ(loop.sent, std::vector<std::string>{"Mute\nthe\ndrums"});
    EXPECT_EQ(editor()->toPlainText(), QString());
    EXPECT_EQ(tab->inputText(), QString());

    // Blank text: Return is swallowed and nothing goes out; the blanks stay.
    type(QStringLiteral("   "));
    QTest::keyClick(editor(), Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClick(editor(), Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(loop.sent.size(), 1u);
    // Three blanks and the break from Shift with Return. The plain Return added no second break,
    // which shows that it was swallowed and not passed on to the editor.
    EXPECT_EQ(editor()->toPlainText(), QStringLiteral("   \n"));
    EXPECT_TRUE(editor()->showsPlaceholder());
}

TEST_F(ChatTabFixture, TextIsTrimmedAndARunningTurnKeepsTheField) {
    make();
    // The blanks at both ends are typed so that the text sent, "tempo?", differs from the text in
    // the field.
    type(QStringLiteral("  tempo?  "));
    QTest::keyClick(editor(), Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(loop.sent, std::vector<std::string>{"tempo?"});

    loop.processing = true;
    loop.publish();
    EXPECT_EQ(tab->inputBar()->button()->model().title, "Stop");
    EXPECT_TRUE(tab->inputBar()->button()->isEnabled());
    type(QStringLiteral("and the key"));
    QTest::keyClick(editor(), Qt::Key_Return);
    QCoreApplication::processEvents();
    // The count is still 1 from the first send. Return during a turn neither sends nor queues the
    // text, and it stays in the field for later.
    EXPECT_EQ(loop.sent.size(), 1u);
    EXPECT_EQ(editor()->toPlainText(), QStringLiteral("and the key"));

    // The one button changes its role with the turn. While a turn runs the click cancels, and
    // straight after that the title is "Send" again, with no publish() from the test.
    QTest::mouseClick(tab->inputBar()->button(), Qt::LeftButton);
    EXPECT_EQ(loop.cancels, 1);
    EXPECT_EQ(tab->inputBar()->button()->model().title, "Send");
    QTest::mouseClick(tab->inputBar()->button(), Qt::LeftButton);
    // Checked without turning the event loop: a click sends at once, unlike Return in the editor,
    // which sends on the next turn.
    EXPECT_EQ(loop.sent.back(), "and the key");
}

TEST_F(ChatTabFixture, TheInputGrowsWithItsTextBetween36And100Points) {
    make();
    EXPECT_EQ(editor()->wantedHeight(), 36);
    type(QStringLiteral("one"));
    // Twelve more lines make thirteen in all, well past what fits in 100 points, so the height
    // must stop at the limit.
    for (int i = 0; i < 12; ++i) {
        QTest::keyClick(editor(), Qt::Key_Return, Qt::ShiftModifier);
        type(QStringLiteral("more"));
    }
    EXPECT_EQ(editor()->wantedHeight(), 100);
    // A megabyte pasted, and a long line without breaks: the field keeps its limit
    // and sends the whole text.
    editor()->clear();
    QString lines;
    while (lines.size() < 1024 * 1024) lines += QStringLiteral("a pasted line of a long log file\n");
    // The text starts and ends with letters and is plain ASCII. Trimming therefore removes
    // nothing, and the character count of the clipboard equals the byte count of the string sent,
    // which the last check compares.
    QApplication::clipboard()->setText(lines + QString(300 * 1024, QLatin1Char('x')));
    QTest::keyClick(editor(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(editor()->wantedHeight(), 100);
    QTest::keyClick(editor(), Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(loop.sent.back().size(), std::size_t(QApplication::clipboard()->text().trimmed().size()));
}

TEST_F(ChatTabFixture, PadsSendTheirPromptAndThenTheListReplacesTheDeck) {
    make();
    EXPECT_TRUE(tab->showsPromptDeck());
    auto* pad = tab->findChild<MelkoPromptPad*>(QStringLiteral("PromptPad:Mix check"));
    ASSERT_NE(pad, nullptr);
    // A draft stands in the field when the pad is clicked. The pad sends its own prompt and not
    // the draft, and the field is emptied.
    type(QStringLiteral("draft"));
    QTest::mouseClick(pad, Qt::LeftButton);
    // Asserted because the next line reads the first element, which must not be touched if nothing
    // was sent.
    ASSERT_EQ(loop.sent.size(), 1u);
    EXPECT_EQ(loop.sent[0], "Analyze the mix and flag frequency clashes.");
    EXPECT_EQ(editor()->toPlainText(), QString());

    loop.processing = true;  // processing alone brings the list
    loop.publish();
    EXPECT_FALSE(tab->showsPromptDeck());
    EXPECT_TRUE(tab->messageList()->showsInferenceRow());
    EXPECT_EQ(tab->statusBadgeText(), QStringLiteral("LIVE"));
    // No message was added in between, so the end of processing brings the deck back: the list
    // stays only for messages or a running turn.
    loop.processing = false;
    loop.publish();
    EXPECT_TRUE(tab->showsPromptDeck());
    EXPECT_EQ(tab->statusBadgeText(), QStringLiteral("READY"));
}

// The user's last message without an answer, while nothing works on it, says so:
// it goes to the model with the next message.
TEST_F(ChatTabFixture, AMessageNothingAnswersIsShownAsNotAnsweredYet) {
    make();
    const ChatMessage call(Role::toolUse, "Calling play_and_capture...",
                           {.toolName = "play_and_capture", .toolCallID = "p", .toolCallStatus = Status::succeeded});
    const ChatMessage result(Role::toolResult, "{\"captured\":true}",
                             {.toolName = "play_and_capture", .toolCallID = "p", .toolCallStatus = Status::succeeded});
    // The note needs two things at once: a last message from the user, and nothing at work. The
    // second case fails on the processing, the third on an answer standing last. In the last one a
    // tool's call follows the user's message, so that message is no longer the last.
    const struct {
        const char* name;
        std::vector<ChatMessage> messages;
        bool processing;
        std::optional<std::string> waiting;
        bool noted;
    } cases[] = {
        {"stopped before the reply", {ChatMessage(Role::user, "Hi")}, false, std::nullopt, true},
        {"the model at work", {ChatMessage(Role::user, "Hi")}, true, std::nullopt, false},
        {"answered",
         {ChatMessage(Role::user, "Hi"), ChatMessage(Role::assistant, "Hello")},
         false,
         std::nullopt,
         false},
        {"waiting for a stopped tool",
         {ChatMessage(Role::user, "Capture"), call, ChatMessage(Role::user, "And the vocals?")},
         true,
         "play_and_capture",
         false},
        {"back after the tool's result came while away",
         {ChatMessage(Role::user, "Capture"), call, result, ChatMessage(Role::user, "And the vocals?")},
         false,
         std::nullopt,
         true},
        {"a tool's call last", {ChatMessage(Role::user, "Capture"), call}, false, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        loop.messages = c.messages;
        loop.processing = c.processing;
        loop.waiting = c.waiting;
        // One tab goes through the cases in a row, so the note has to disappear as well as appear.
        // Cases that show it alternate with ones that do not.
        loop.publish();
        EXPECT_EQ(tab->messageList()->showsUnansweredNote(), c.noted);
    }
    // The last case does not show the note. The lookup works anyway, because findChild finds
    // hidden widgets too, and its text can be read without bringing it back.
    const auto* note = tab->messageList()->findChild<QWidget*>(QStringLiteral("UnansweredNote"));
    ASSERT_NE(note, nullptr);
    const auto* text = note->findChild<MelkoText*>();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), QStringLiteral("Not answered yet: this goes to the model with your next message."));
}

TEST_F(ChatTabFixture, PillsSendTheirLabelOnlyWhenIdleAndNotBlank) {
    make();
    // The second action is nothing but blanks. It still gets a pill, as the count of 2 below
    // shows, so the rule against blank text has to hold at the click.
    ChatMessage reply(Role::assistant, "Done.",
                      {.suggestedActions = std::vector<SuggestedAction>{{"Solo the bass"}, {"   "}}});
    loop.messages = {ChatMessage(Role::user, "Hi"), reply};
    loop.publish();
    // Kept over the publishes that follow. This works because the row keeps its bubble when only
    // the processing flag changes.
    MessageBubble* bubble = tab->messageList()->lastBubble();
    ASSERT_NE(bubble, nullptr);
    ASSERT_EQ(bubble->pills().size(), 2u);
    type(QStringLiteral("typed"));
    QTest::mouseClick(bubble->pills()[1], Qt::LeftButton);  // blank: nothing, the field stays
    EXPECT_TRUE(loop.sent.empty());
    EXPECT_EQ(editor()->toPlainText(), QStringLiteral("typed"));
    loop.processing = true;
    loop.publish();
    QTest::mouseClick(bubble->pills()[0], Qt::LeftButton);  // a running turn: nothing, the field stays
    EXPECT_TRUE(loop.sent.empty());
    EXPECT_EQ(editor()->toPlainText(), QStringLiteral("typed"));
    loop.processing = false;
    loop.publish();
    QTest::mouseClick(bubble->pills()[0], Qt::LeftButton);
    EXPECT_EQ(loop.sent, std::vector<std::string>{"Solo the bass"});
    // A pill that sends clears the typed text, as a pad does, while the two refused clicks above
    // left it alone.
    EXPECT_EQ(editor()->toPlainText(), QString());
}

TEST_F(ChatTabFixture, ZoomKeysStepTheLevelOnTheNextTurnOnlyWhileThePaneIsShown) {
    make();
    conversation();
    QTest::keyClick(editor(), Qt::Key_Equal, Qt::ControlModifier);
    // The key is already taken but the level has not moved: the step is put off to the next turn
    // of the event loop.
    EXPECT_EQ(tab->textZoom().level, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(tab->textZoom().level, 1);
    EXPECT_EQ(editor()->toPlainText(), QString());  // consumed
    EXPECT_EQ(editor()->font().pixelSize(), qRound(14.5));
    // Ten steps down from level 1: four reach -3 and the other six have no effect. The presses
    // come without a turn asked for between them, so steps waiting together must not carry the
    // level past its end.
    for (int i = 0; i < 10; ++i) QTest::keyClick(editor(), Qt::Key_Minus, Qt::ControlModifier, 0);  // key repeat
    QCoreApplication::processEvents();
    EXPECT_EQ(tab->textZoom().level, -3);
    QTest::keyClick(editor(), Qt::Key_Equal, Qt::ControlModifier | Qt::AltModifier);
    QTest::keyClick(editor(), Qt::Key_0, Qt::ControlModifier);
    QTest::keyClick(editor(), Qt::Key_Equal);
    QCoreApplication::processEvents();
    EXPECT_EQ(tab->textZoom().level, -3);
    // Command with Option, and "=" alone, reach the editor; Command with "0" inserts nothing.
    EXPECT_EQ(editor()->toPlainText(), QStringLiteral("=="));

    tab->hide();
    EXPECT_FALSE(tab->zoomMonitorInstalled());
    // Another field of the same program gets the zoom key while the pane is hidden. A key watch
    // left behind by the pane would still change the level here.
    QLineEdit other;
    other.show();
    QTest::keyClick(&other, Qt::Key_Equal, Qt::ControlModifier);
    QCoreApplication::processEvents();
    EXPECT_EQ(tab->textZoom().level, -3);
}

TEST_F(ChatTabFixture, TheToolIndicatorAndTheStripsFollowTheLoopAndTheAnalyzer) {
    // A port already held: the receiver's start fails and the banner offers a retry.
    QUdpSocket holder;
    // Port 0 lets the system choose a free port. The socket keeps it until the test ends, so the
    // analyzer given the same number cannot bind it.
    ASSERT_TRUE(holder.bind(QHostAddress::LocalHost, 0));
    AnalyzerState analyzer(AnalyzerState::Options{.udpPort = holder.localPort(), .brokerPort = test::freeTcpPort()});
    analyzer.startAnalyzer(true);
    // The warning is awaited before the tab is made, so the pane starts with the failure already
    // present.
    ASSERT_TRUE(test::waitUntil([&] { return analyzer.analyzerWarning().has_value(); }));
    make(&analyzer);

    loop.processing = false;
    loop.tool = "set_track_volume";
    loop.messages = {ChatMessage(Role::user, "Louder")};
    loop.publish();
    // A tool's name alone is not enough. The indicator needs a running turn as well, and the
    // publish below changes nothing but that.
    EXPECT_TRUE(tab->toolIndicator()->isHidden());
    loop.processing = true;
    loop.publish();
    EXPECT_FALSE(tab->toolIndicator()->isHidden());
    EXPECT_EQ(tab->toolIndicator()->text(), QStringLiteral("Running set_track_volume..."));
    QCoreApplication::processEvents();  // laid out as shown
    // A running tool takes the place of the thinking row, so the list does not show both at once.
    // The rail shows the same tool in capitals.
    EXPECT_FALSE(tab->messageList()->showsInferenceRow());
    EXPECT_EQ(tab->messageList()->rail()->busValue(), QStringLiteral("SET_TRACK_VOLUME"));

    // A message sent after a stop, while the stopped call is still out: the chat
    // says what it waits for, not that the model is thinking.
    loop.processing = false;  // Stop
    loop.tool.reset();
    loop.publish();
    EXPECT_TRUE(tab->toolIndicator()->isHidden());
    loop.processing = true;
    loop.waiting = "play_and_capture";
    loop.messages.push_back(ChatMessage(Role::user, "Now the snare"));
    loop.publish();
    EXPECT_FALSE(tab->toolIndicator()->isHidden());
    EXPECT_EQ(tab->toolIndicator()->text(), QStringLiteral("Waiting for play_and_capture to finish..."));
    // Sized to its new text at once, though it was hidden when the text changed: its
    // size does not change once laid out, and the text is whole inside it.
    const QSize shown = tab->toolIndicator()->size();
    QCoreApplication::processEvents();
    EXPECT_EQ(tab->toolIndicator()->size(), shown) << "the indicator was sized to its old text";
    // Maps the right edge of each text at its preferred width into the indicator's coordinates. If
    // that lies past the indicator's own width, the end of the text would be cut off.
    for (const MelkoText* text : tab->toolIndicator()->findChildren<MelkoText*>())
        EXPECT_LE(text->mapTo(tab->toolIndicator(), QPoint(text->sizeHint().width(), 0)).x(),
                  tab->toolIndicator()->width())
            << "the indicator cuts its text";
    EXPECT_FALSE(tab->messageList()->showsInferenceRow());
    EXPECT_EQ(tab->messageList()->rail()->busValue(), QStringLiteral("PLAY_AND_CAPTURE"));
    loop.waiting.reset();
    loop.tool = "set_track_volume";

    loop.error = "The model service is unreachable.";
    loop.publish();
    ASSERT_NE(tab->errorStrip(), nullptr);
    ASSERT_NE(tab->spectrumBanner(), nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(tab->errorStrip()->titleText()->text(), QStringLiteral("Signal Drop"));
    // Both strips are present and the error stands above the analyzer's banner. The turn before
    // this lets the layout place them, as their positions mean nothing earlier.
    EXPECT_LT(tab->errorStrip()->y(), tab->spectrumBanner()->y());
    // The port is held by a plain socket and not by another copy of the program, so the banner
    // offers a retry and no button for quitting the other one.
    EXPECT_EQ(tab->spectrumBanner()->findChild<QPushButton*>(QStringLiteral("QuitOtherMelko")), nullptr);
    EXPECT_NE(tab->spectrumBanner()->findChild<QPushButton*>(QStringLiteral("RetryAnalyzer")), nullptr);
    analyzer.stopAnalyzer();
}

TEST_F(ChatTabFixture, HeaderOffersThePickerAndTheDAWPillInAdvancedMode) {
    // Set before make(), because the settings object is created there.
    UserDefaults().setValue(ModelSettings::advancedModeDefaultsKey, true);
    make();
    EXPECT_NE(tab->modelPicker(), nullptr);
    EXPECT_EQ(tab->dawPill(), nullptr);
    EXPECT_EQ(tab->modelLabelText(), QStringLiteral("Claude Sonnet 4.5"));
    settings->setLogicSupportEnabled(true);
    QCoreApplication::processEvents();
    // The pill appears without the tab being rebuilt: the change in the settings reaches the
    // header on a later turn.
    ASSERT_NE(tab->dawPill(), nullptr);
    EXPECT_EQ(tab->dawPill()->findChild<QWidget*>(QStringLiteral("DAWLockHint")), nullptr);
    auto* logic = tab->dawPill()->findChild<QAbstractButton*>(QStringLiteral("DAWSegment:Logic"));
    ASSERT_NE(logic, nullptr);
    QTest::mouseClick(logic, Qt::LeftButton);
    EXPECT_EQ(loop.chatDAW, DAW::logic);

    conversation();  // a message locks the pill
    // Asked for again and not kept from before, since the header may have made a new pill when the
    // lock came.
    ASSERT_NE(tab->dawPill(), nullptr);
    EXPECT_NE(tab->dawPill()->findChild<QWidget*>(QStringLiteral("DAWLockHint")), nullptr);
    auto* ableton = tab->dawPill()->findChild<QAbstractButton*>(QStringLiteral("DAWSegment:Ableton"));
    QTest::mouseClick(ableton, Qt::LeftButton);
    // Still the one request from the earlier click on Logic. The click on the locked pill must not
    // reach the loop at all, not merely be refused there.
    EXPECT_EQ(loop.dawRequests.size(), 1u);
    EXPECT_EQ(loop.chatDAW, DAW::logic);
    // The preference outlives the fixture, so it is removed here to keep later tests from starting
    // in advanced mode.
    UserDefaults().remove(ModelSettings::advancedModeDefaultsKey);
}

TEST_F(ChatTabFixture, TranscriptCopyAndSaveReportAndClearOnTheClock) {
    auto clock = std::make_shared<NotingClock>();
    // Installed before make(), so that the tab and its timers are under this clock from the start.
    ScopedClock fast(clock);
    make();
    conversation();
    ASSERT_NE(tab->transcriptMenu(), nullptr);
    const auto& items = tab->transcriptMenu()->items();
    // The positions are used as numbers below: 0 copies the clean chat, 1 copies the full one, 2
    // saves the clean log and 3 saves the full one.
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[3].title, QStringLiteral("Save Full Log\u2026"));
    EXPECT_EQ(tab->transcriptButtonText(), QStringLiteral("Copy"));

    const std::size_t beforeCopy = clock->waitsAsked();
    tab->transcriptMenu()->invoke(0);  // Copy Clean Chat
    // The transcript is made away from the click, so the report is awaited before the clipboard is
    // read. Reading it straight after invoke() could still find the old contents.
    ASSERT_TRUE(test::waitUntil([&] { return tab->transcriptFeedback().has_value(); })) << "the copy made";
    const QString copied = QApplication::clipboard()->text();
    EXPECT_TRUE(copied.startsWith(QStringLiteral("=== Melko Chat Log ===\n")));
    // The clean text ends right after the reply, with no line break, and has neither the tool's
    // call nor its result. The reply keeps its Markdown marks.
    EXPECT_TRUE(copied.endsWith(
        QStringLiteral("======================\n\n[You]\nCheck the kick\n\n[Melko]\nThe **kick** is fine.")))
        << copied.toStdString();
    ASSERT_NE(tab->transcriptStrip(), nullptr);
    EXPECT_EQ(tab->transcriptStrip()->titleText()->text(), QStringLiteral("Copied Clean Chat"));
    EXPECT_EQ(tab->transcriptStrip()->detailText()->text(), QStringLiteral("2 messages ready to paste."));
    EXPECT_EQ(tab->transcriptButtonText(), QStringLiteral("Copied"));
    auto* reportEnd = tab->findChild<QTimer*>(QStringLiteral("TranscriptFeedbackEnd"));
    ASSERT_NE(reportEnd, nullptr);
    // Ends a report without waiting it out. At a hundredth of real time 1.5 s last 150 s, so the
    // running timer is restarted with 0 and fires on the next turn. It must be active first, or a
    // report that nothing would ever end could pass.
    const auto endReport = [&](const char* what) {
        EXPECT_TRUE(reportEnd->isActive()) << what;
        reportEnd->start(0);
        return test::waitUntil([&] { return !tab->transcriptFeedback(); });
    };
    EXPECT_EQ(clock->longestAfter(beforeCopy), 1500);  // a report stays 1.5 s
    // The timer's real interval must be the scaled one. Together with the line above, this shows
    // both the time asked for and that the timer uses the answer.
    EXPECT_EQ(reportEnd->interval(), clock->realInterval(std::chrono::milliseconds(1500)).count());
    ASSERT_TRUE(endReport("the copy's report")) << "the copy's report going";
    EXPECT_EQ(tab->transcriptStrip(), nullptr);
    EXPECT_EQ(tab->transcriptButtonText(), QStringLiteral("Copy"));

    QTemporaryDir dir;
    // The answer is set before the menu item is invoked, because the chooser replies within the
    // same call.
    chooser->answer = dir.filePath(QStringLiteral("take.txt"));
    tab->transcriptMenu()->invoke(3);  // Save Full Log...
    ASSERT_TRUE(chooser->asked);
    EXPECT_EQ(chooser->asked->title, QStringLiteral("Save Full Chat Log"));
    EXPECT_TRUE(chooser->asked->suggestedName.startsWith(QStringLiteral("Melko Chat Full ")));
    ASSERT_TRUE(test::waitUntil([&] { return tab->transcriptFeedback().has_value(); })) << "the log written";
    EXPECT_EQ(tab->transcriptFeedback()->detail, "4 messages written to take.txt.");
    QFile saved(*chooser->answer);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // The full log has the tool's result under its own label, with the content unchanged, which
    // the clean copy above left out.
    EXPECT_TRUE(saved.readAll().contains("[Tool Result: get_track_info]\n{\"name\":\"Kick\"}"));
    ASSERT_TRUE(endReport("the save's report")) << "the save's report going";

    // A folder that cannot be written (a file stands where the folder should be, so
    // that it fails for every user, root included): "Save Failed", held longer.
    QFile blocker(dir.filePath(QStringLiteral("locked")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    chooser->answer = dir.filePath(QStringLiteral("locked/take.txt"));
    const std::size_t beforeFailure = clock->waitsAsked();
    tab->transcriptMenu()->invoke(2);
    // Waits for an error and not just for a report, so that a success shown by mistake would time
    // out here and not pass on to the next checks.
    ASSERT_TRUE(test::waitUntil([&] { return tab->transcriptFeedback() && tab->transcriptFeedback()->isError; }))
        << "the save tried";
    EXPECT_EQ(tab->transcriptFeedback()->title, "Save Failed");
    EXPECT_TRUE(tab->transcriptFeedback()->isError);
    EXPECT_EQ(tab->transcriptButtonText(), QStringLiteral("Failed"));
    EXPECT_FALSE(QFile::exists(*chooser->answer));
    // Counted from its own mark, so the 1500 ms of the two earlier reports cannot stand in for it.
    EXPECT_EQ(clock->longestAfter(beforeFailure), 5000);  // an error stays 5 s
    EXPECT_EQ(reportEnd->interval(), clock->realInterval(std::chrono::milliseconds(5000)).count());
    ASSERT_TRUE(endReport("the error")) << "the error going";

    // A cancelled panel reports nothing.
    chooser->answer.reset();
    tab->transcriptMenu()->invoke(2);
    // Checked at once, with no wait: with no path chosen no work is started that could report
    // later.
    EXPECT_FALSE(tab->transcriptFeedback());
}

// A log saved over an older one on a full disk: "Save Failed", saying why, and the
// older file byte for byte; with room again the next save takes.
TEST_F(ChatTabFixture, ATranscriptSavedOnAFullDiskKeepsTheOlderFileAndSaysSo) {
    test::SmallDisk disk;
    // Where no small disk can be set up, the test ends here without a failure, having checked
    // nothing.
    if (!disk.ready()) return;
    make();
    conversation();
    // The home folder is asked for after the disk was made. The path has to lie where disk.fill()
    // takes the room, or the save below would succeed.
    const QString path = QDir::homePath() + QStringLiteral("/take.txt");
    // Written while there is still room. This is the file the failed save must leave as it was.
    ASSERT_TRUE(writeFileAtomically(path, "the older log"));
    disk.fill();
    chooser->answer = path;
    tab->transcriptMenu()->invoke(3);  // Save Full Log...
    ASSERT_TRUE(test::waitUntil([&] { return tab->transcriptFeedback().has_value(); })) << "the save tried";
    EXPECT_EQ(tab->transcriptFeedback()->title, "Save Failed");
    // The exact reason is checked only where the disk is a real filesystem. Elsewhere the save
    // must still fail, but the wording may differ.
    if (disk.isFilesystem()) {
        EXPECT_EQ(tab->transcriptFeedback()->detail, "Could not write take.txt: the disk is full");
    }
    EXPECT_EQ(readWholeFile(path), QByteArray("the older log"));
    disk.free();
    tab->transcriptMenu()->invoke(3);
    // Asks for a report that is not an error, since the failure from the first save may still be
    // showing when this wait begins.
    ASSERT_TRUE(test::waitUntil([&] { return tab->transcriptFeedback() && !tab->transcriptFeedback()->isError; }))
        << "the save made";
    EXPECT_TRUE(readWholeFile(path)->contains("[Tool Result: get_track_info]"));
}

// Copy Full Chat, then at once Copy Clean Chat: the clipboard ends with what was asked
// for last, though the older request (the Full log of long tool results, far longer
// to make) ends later. Two saves to one file end the same way, and the one overtaken
// reports nothing.
TEST_F(ChatTabFixture, TheLastCopyOrSaveAskedForWins) {
    make();
    ChatMessages messages{ChatMessage(Role::user, "Check the kick")};
    // 200 results of 64 KiB make about 12.5 MiB for the full log, against two short messages for
    // the clean one. The first request is thus meant to finish after the second, the order that
    // could overwrite the newer result.
    const std::string result(64 * 1024, 'r');
    for (int i = 0; i < 200; ++i) {
        const std::string id = "t" + std::to_string(i);
        messages.push_back(toolMessage(Role::toolUse, "get_track_info", id, "{}"));
        messages.push_back(toolMessage(Role::toolResult, "get_track_info", id, result));
    }
    messages.push_back(ChatMessage(Role::assistant, "The kick is fine."));
    loop.messages = messages;
    loop.publish();
    // Waits for the workers and then delivers what they posted back to this thread. Waiting for
    // the first report would not do: the overtaken request has to end too before the checks mean
    // anything.
    const auto bothEnded = [&] {
        EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(60000)) << "waited for the transcripts to be made";
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    };
    // The heading alone would not tell the two logs apart. What marks the full one is its "[Tool"
    // labels.
    const auto isClean = [](const QString& text) {
        return text.startsWith(QStringLiteral("=== Melko Chat Log ===")) && !text.contains(QStringLiteral("[Tool"));
    };

    // Cleared so that text left by an earlier test cannot pass for the result of this one.
    QApplication::clipboard()->clear();
    tab->transcriptMenu()->invoke(1);  // Copy Full Chat
    tab->transcriptMenu()->invoke(0);  // Copy Clean Chat
    bothEnded();
    EXPECT_TRUE(isClean(QApplication::clipboard()->text())) << "the clipboard holds the Full log asked for first";
    ASSERT_TRUE(tab->transcriptFeedback());
    EXPECT_EQ(tab->transcriptFeedback()->title, "Copied Clean Chat");

    QTemporaryDir dir;
    // Both saves get this one answer, so the two requests compete for the same file.
    chooser->answer = dir.filePath(QStringLiteral("take.txt"));
    tab->transcriptMenu()->invoke(3);  // Save Full Log...
    tab->transcriptMenu()->invoke(2);  // Save Clean Log..., to the same file
    bothEnded();
    QFile saved(*chooser->answer);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_TRUE(isClean(QString::fromUtf8(saved.readAll()))) << "the file holds the Full log asked for first";
    ASSERT_TRUE(tab->transcriptFeedback());
    EXPECT_EQ(tab->transcriptFeedback()->title, "Saved Clean Log");
    // Hidden files are listed too, because a temporary file left by an atomic write may have a
    // name that starts with a dot.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("take.txt")})
        << "nothing of the overtaken save is left beside it";
}

TEST_F(ChatTabFixture, RowsKeepTheirIdentityAndOnlyTheStreamingBubbleChanges) {
    make();
    loop.messages = {ChatMessage(Role::user, "Hi"), ChatMessage(Role::assistant, "Earlier **reply**")};
    loop.messages.push_back(ChatMessage(Role::user, "More"));
    // The message being streamed has no content of its own. Its text is in loop.streaming until
    // the turn ends and the test moves it into the message.
    ChatMessage streaming(Role::assistant, "", {.isStreaming = true});
    loop.messages.push_back(streaming);
    loop.processing = true;
    loop.streaming = "Hel";
    loop.publish();
    // A QPointer turns null when its widget is deleted. A row replaced by a new one would
    // therefore show up in the later checks, where a plain pointer would dangle.
    QPointer<MessageBubble> earlier = qobject_cast<MessageBubble*>(tab->messageList()->row(loop.messages[1].id));
    QPointer<MessageBubble> live = tab->messageList()->lastBubble();
    ASSERT_NE(earlier, nullptr);
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(live->activityTitle(), QStringLiteral("MELKO LIVE"));
    // With the link to Live gone the reply being written is not called live; a finished one stays "MELKO".
    tab->messageList()->setLinkGone(true);
    EXPECT_EQ(live->activityTitle(), QStringLiteral("MELKO ANSWERING"));
    EXPECT_EQ(earlier->activityTitle(), QStringLiteral("MELKO"));
    tab->messageList()->setLinkGone(false);
    EXPECT_EQ(live->activityTitle(), QStringLiteral("MELKO LIVE"));
    // Taken after the title changes and before the pieces arrive, so the later comparison covers
    // the streaming alone.
    const int earlierBuilds = earlier->rebuildCount(), liveBuilds = live->rebuildCount();
    // The cut falls inside a word and between a tag and its end, as pieces of a stream do. The
    // markup must appear as typed characters once the pieces are joined.
    for (const char* piece : {"lo <b>wor", "ld</b> <img src=\"http://x/y.png\"><script>alert(1)</script>"}) {
        loop.streaming += piece;
        // Only the signal for new text is sent, not publish(). This is the short path, which
        // updates the text view and leaves the rows and their rebuild counts alone.
        Q_EMIT loop.streamingTextChanged();
    }
    ASSERT_NE(live->streamingTextView(), nullptr);
    const QString shown = QStringLiteral("Hello <b>world</b> <img src=\"http://x/y.png\"><script>alert(1)</script>");
    EXPECT_TRUE(test::waitUntil([&] { return live->streamingTextView()->plainText() == shown; }))
        << "waited for the next frame to show the pieces; it shows "
        << live->streamingTextView()->plainText().toStdString();
    EXPECT_EQ(earlier->rebuildCount(), earlierBuilds);
    EXPECT_EQ(live->rebuildCount(), liveBuilds);

    // The turn ends: the same row shows the finished reply.
    loop.lastMessage().content = loop.streaming;
    loop.lastMessage().isStreaming = false;
    loop.streaming.clear();
    loop.processing = false;
    loop.publish();
    // The bubble that streamed now shows the finished reply. A new row here could make the list
    // flicker or lose its scroll position.
    EXPECT_EQ(tab->messageList()->lastBubble(), live);
    EXPECT_EQ(live->activityTitle(), QStringLiteral("MELKO"));
    live->copyText();
    EXPECT_EQ(QApplication::clipboard()->text(), QString::fromStdString(loop.messages.back().content));
    // The labelled copy puts the role on a line above the same text, as the transcript does.
    live->copyWithLabel();
    EXPECT_TRUE(QApplication::clipboard()->text().startsWith(QStringLiteral("[Melko]\nHello <b>")));
}

TEST_F(ChatTabFixture, ToolResultsExpandToAtMost180PointsAndGroupsFold) {
    make();
    // 200 lines are far taller than 180 points, so the expanded view must stop at its limit.
    std::string longResult;
    for (int i = 0; i < 200; ++i) longResult += "line " + std::to_string(i) + "\n";
    loop.messages = {ChatMessage(Role::user, "Inspect"),
                     toolMessage(Role::toolUse, "get_a", "a", "{}"),
                     toolMessage(Role::toolResult, "get_a", "a", longResult),
                     ChatMessage(Role::assistant, "Now more."),
                     toolMessage(Role::toolUse, "get_b", "b", "{}"),
                     toolMessage(Role::toolResult, "get_b", "b", "ok"),
                     toolMessage(Role::toolUse, "set\nc", "c", "{}", ChatMessage::ToolCallStatus::running)};
    loop.processing = true;
    loop.publish();
    const std::vector<QWidget*> rows = tab->messageList()->rows();
    // Seven messages make four rows: the user's, the get_a pair as one, the reply, and the two
    // later calls as one group. The pair stands alone because the reply separates it from the
    // others.
    ASSERT_EQ(rows.size(), 4u);
    auto* single = qobject_cast<MessageBubble*>(rows[1]);
    ASSERT_NE(single, nullptr);
    ASSERT_NE(single->resultHeader(), nullptr);
    EXPECT_EQ(single->resultHeader()->accessibleName(), QStringLiteral("Tool result: get_a, succeeded"));
    QTest::mouseClick(single->resultHeader(), Qt::LeftButton);
    ASSERT_NE(single->rawResultView(), nullptr);
    EXPECT_EQ(single->rawResultView()->height(), 180);
    EXPECT_EQ(single->resultHeader()->accessibleDescription(), QStringLiteral("Expanded"));
    QTest::mouseClick(single->resultHeader(), Qt::LeftButton);
    // Folding removes the raw view altogether and does not just hide it, so a long result costs
    // nothing while closed.
    EXPECT_EQ(single->rawResultView(), nullptr);

    auto* group = qobject_cast<ToolCallGroupView*>(rows[3]);
    ASSERT_NE(group, nullptr);
    // The group is named after the call still running, here the second of two. The line break in
    // the tool's name is shown as a space.
    EXPECT_EQ(group->title(), QStringLiteral("set c (2/2)"));
    EXPECT_EQ(group->statusSymbol(), QStringLiteral("dial.medium.fill"));
    EXPECT_TRUE(group->showsSpinner());
    EXPECT_FALSE(group->isExpanded());
    QTest::mouseClick(group->summaryPill(), Qt::LeftButton);
    EXPECT_TRUE(group->isExpanded());
    EXPECT_DOUBLE_EQ(group->chevronRotation(), 90);
    ASSERT_EQ(group->findChildren<MessageBubble*>().size(), 2u);

    // The running call finishes; the group keeps its row and its expansion.
    loop.messages.push_back(
        toolMessage(Role::toolResult, "set\nc", "c", "Error: no such track", ChatMessage::ToolCallStatus::failed));
    // Index 6 is the running call from the list above, the seventh message. The call and its
    // result both get the failed status, as they would when a tool ends.
    loop.messages.edit(6).toolCallStatus = ChatMessage::ToolCallStatus::failed;
    loop.processing = false;
    loop.publish();
    // The same widget after the update. A rebuilt group would have come back folded, and the
    // user's click would be lost.
    EXPECT_EQ(tab->messageList()->rows()[3], group);
    EXPECT_TRUE(group->isExpanded());
    EXPECT_EQ(group->title(), QStringLiteral("2 tools used"));
    // One failed call is enough to mark the whole group, although get_b succeeded.
    EXPECT_EQ(group->statusSymbol(), QStringLiteral("exclamationmark.triangle.fill"));
    EXPECT_FALSE(group->showsSpinner());
}

// The list's scroll bar once the rows are laid out: at its end, or how far short.
struct ScrollPosition {
    int value = 0;
    int maximum = 0;
};

// Reads the bar after a fixed number of turns and does not wait for a certain position. Callers
// compare value with maximum themselves, or repeat the call inside a wait when a scroll is
// animated.
ScrollPosition settledScroll(ChatMessageList& list) {
    // The rows lay out over a few turns (wrapped text, new rows, posted scrolls).
    for (int turn = 0; turn < 4; ++turn) QCoreApplication::processEvents();
    const QScrollBar* bar = list.scrollArea()->verticalScrollBar();
    return {bar->value(), bar->maximum()};
}

// Whether the last bubble shows `text` as its streamed text, waiting for the frame that draws it.
bool streamDrawn(ChatMessageList& list, const std::string& text) {
    return test::waitUntil([&] {
        // Asked for afresh on each try, because the bubble or its text view may not exist yet when
        // the wait begins.
        MessageBubble* bubble = list.lastBubble();
        return bubble && bubble->streamingTextView() &&
               bubble->streamingTextView()->plainText() == QString::fromStdString(text);
    });
}

void scrollByWheel(ChatMessageList& list, int notches) {
    QWidget* viewport = list.scrollArea()->viewport();
    const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
    // A notch is 120 in Qt's wheel units, and a positive value scrolls up. The event goes straight
    // to the viewport, so it is handled before this function returns.
    QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &wheel);
}

TEST_F(ChatTabFixture, APinnedListFollowsALongReplyToItsSuggestionsAndTheUserUnpinsIt) {
    make();
    // The second pass runs on the same tab with a new conversation, so it also shows that the list
    // is pinned again after the first pass ended with a message of the user's.
    for (const bool withSuggestions : {true, false}) {
        SCOPED_TRACE(withSuggestions ? "reply closed by suggested actions" : "plain reply");
        loop.messages = {ChatMessage(Role::user, "Check the mix"),
                         toolMessage(Role::toolUse, "get_mix_issues", "m1", "{}"),
                         toolMessage(Role::toolResult, "get_mix_issues", "m1", "{\"issues\":[]}"),
                         ChatMessage(Role::assistant, "", {.isStreaming = true})};
        loop.processing = true;
        loop.streaming.clear();
        loop.publish();
        ChatMessageList& list = *tab->messageList();
        // A precondition for the rest: without a pinned list the position checks below would be
        // about something else.
        ASSERT_TRUE(list.pin().isPinnedToBottom());

        std::string reply;
        for (int paragraph = 1; paragraph <= 18; ++paragraph) {
            reply += (paragraph > 1 ? "\n\n" : "") + std::string("Paragraph ") + std::to_string(paragraph) + ":";
            // The text grows a word at a time, with a signal for each, but the position is checked
            // once a paragraph. Many signals may fall into one frame, so streamDrawn waits for the
            // complete text first.
            for (int word = 0; word < 24; ++word) {
                reply += " band";
                loop.streaming = reply;
                Q_EMIT loop.streamingTextChanged();
            }
            ASSERT_TRUE(streamDrawn(list, reply)) << "waited for paragraph " << paragraph << " to be drawn";
            const ScrollPosition at = settledScroll(list);
            ASSERT_EQ(at.value, at.maximum) << "while paragraph " << paragraph << " streams";
        }
        // The raw block arrives in the stream but is absent from the finished content. At the
        // turn's end the text gets shorter just as the pills are added, a change of height in both
        // directions that the pinned list has to follow.
        const std::string block =
            "\n\n<suggested_actions>\n- Cut the mud at 250 Hz\n- Check the vocal chain\n</suggested_actions>";
        if (withSuggestions) {
            loop.streaming = reply + block;
            Q_EMIT loop.streamingTextChanged();
        }

        // The turn ends: the block leaves the text and the pills come under it.
        loop.lastMessage().content = reply;
        loop.lastMessage().isStreaming = false;
        if (withSuggestions)
            loop.lastMessage().suggestedActions =
                std::vector<SuggestedAction>{{"Cut the mud at 250 Hz"}, {"Check the vocal chain"}};
        loop.streaming.clear();
        loop.processing = false;
        loop.publish();
        ScrollPosition at = settledScroll(list);
        // Guards the next check: with nothing to scroll, value and maximum would both be 0 and
        // equal whatever the list did.
        EXPECT_GT(at.maximum, 0);
        EXPECT_EQ(at.value, at.maximum) << "after the reply ended";
        const auto pills = list.lastBubble()->pills();
        ASSERT_EQ(pills.size(), withSuggestions ? 2u : 0u);
        // A visible region that is not empty means that a part of the pill really lies in view. A
        // pill below the edge of the viewport would exist and still fail here.
        for (SuggestedActionPill* pill : pills) EXPECT_FALSE(pill->visibleRegion().isEmpty());

        // The user scrolls up: the list stays where they put it while more arrives.
        scrollByWheel(list, 3);
        at = settledScroll(list);
        EXPECT_LT(at.value, at.maximum);
        EXPECT_FALSE(list.pin().isPinnedToBottom());
        // The exact position the user chose. The new messages below make the list longer, so the
        // maximum changes while this value must not.
        const int userValue = at.value;
        loop.messages.push_back(toolMessage(Role::toolUse, "get_session_info", "s1", "{}"));
        loop.messages.push_back(ChatMessage(Role::assistant, "", {.isStreaming = true}));
        loop.processing = true;
        loop.streaming = "More text arrives below.";
        loop.publish();
        EXPECT_EQ(settledScroll(list).value, userValue);

        // A message of the user's pins it again.
        loop.processing = false;
        loop.lastMessage().isStreaming = false;
        loop.lastMessage().content = loop.streaming;
        loop.streaming.clear();
        loop.messages.push_back(ChatMessage(Role::user, "Thanks"));
        loop.publish();
        // A user's message scrolls with animation, so the end is reached after some turns and the
        // position is read again until it is.
        ASSERT_TRUE(test::waitUntil([&] {
            const ScrollPosition now = settledScroll(list);
            return now.value == now.maximum;
        })) << "waited for the list to return to its end after a user message";
        EXPECT_TRUE(list.pin().isPinnedToBottom());
    }
}

}  // namespace
}  // namespace melko

namespace melko {
namespace {

TEST(ChatRichTextLinks, OnlyWebLinksOpen) {
    struct Case {
        const char* link;
        bool opens;
    } cases[] = {{"https://example.com/a?b=c", true},
                 {"HTTP://example.com", true},
                 {"javascript:alert(1)", false},
                 {"file:///etc/passwd", false},
                 {"ableton://set", false},
                 {"http://", false},
                 {"", false},
                 {"mailto:a@b.c", false}};
    for (const Case& c : cases) EXPECT_EQ(ChatRichText::isOpenableLink(QString::fromLatin1(c.link)), c.opens) << c.link;
}

// Each line starts with its break, so appending the result to a text closes that text's last line
// and adds exactly `count` new ones.
std::string manyLines(int count) {
    std::string out;
    for (int i = 0; i < count; ++i)
        out += "\nline " + std::to_string(i) + " with **bold**, `code` and [a link](http://example.com) in it";
    return out;
}

// A text that continues the one shown reads again only its lines from the first
// that differs, and ends up as the same document as the whole text read at once.
TEST(ChatRichTextStreaming, AContinuedTextReadsOnlyItsChangedLines) {
    const QFont body = ChatTextZoom().bodyFont();
    QFont larger = body;
    larger.setPointSizeF(body.pointSizeF() + 3);
    struct Case {
        const char* name;
        std::string shown;
        std::string next;
        QFont nextFont;
        int linesRead;
    };
    // The number is how many lines the second text makes the view read, from the first that
    // differs to the end. Where the open last line grows that is 1. A line break at the end gives
    // 2, the line it closes and the empty one after it. A new font changes the look of the kept
    // lines, so both are read again. The long case is the grown line plus 600 new ones, 601.
    const std::vector<Case> cases = {
        {"the open line grows", "Hello **wor", "Hello **world** and `more`", body, 1},
        {"a formatted first line", "**Bold** start\nnext", "**Bold** start\nnext *line*", body, 1},
        {"a second line grows", "First **line**\nsec", "First **line**\nsecond", body, 1},
        {"a line break comes", "First\nsecond", "First\nsecond\n", body, 2},
        {"a middle line changes", "a\n*b*\nc", "a\nB and `c`", body, 1},
        {"the text shrinks", "one\ntwo\nthree", "one\ntw", body, 1},
        {"another text", "one\ntwo", "zero\ntwo", body, 2},
        {"another font", "one\ntwo", "one\ntwo!", larger, 2},
        // Characters that would start another paragraph inside a line.
        {"a paragraph separator", "one\u2029two\nthr", "one\u2029two\nthree", body, 1},
        {"a carriage return before a list marker", "a\r- item\nthr", "a\r- item\nthree", body, 1},
        {"a carriage return before a heading", "a\r\r# h\nthr", "a\r\r# h\nthree", body, 1},
        {"a frame mark", "a\uFDD0b\nthr", "a\uFDD0b\nthree", body, 1},
        // More new text than is measured: it goes straight in after the lines kept.
        {"a long continuation", "First **line**\nsec", "First **line**\nsecond" + manyLines(600), body, 601},
    };
    // A text longer than one turn's share goes in over the next turns.
    const auto setWhole = [](ChatRichText& view, const std::string& text, const QFont& font) {
        view.setMarkdown(text, font, Qt::white);
        ASSERT_TRUE(test::waitUntil([&] { return view.isComplete(); })) << "waited for the whole text to go in";
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChatRichText streamed;
        // The shown text has to be in completely before the next one is set. Otherwise the count
        // would also hold lines still outstanding from the first.
        setWhole(streamed, c.shown, body);
        setWhole(streamed, c.next, c.nextFont);
        EXPECT_EQ(streamed.linesReadLast(), c.linesRead);
        // A second view reads the same text in one go and serves as the reference. Text put
        // together in steps must give the same document and the same height.
        ChatRichText whole;
        setWhole(whole, c.next, c.nextFont);
        EXPECT_EQ(streamed.document().toHtml(), whole.document().toHtml());
        // One block for each line of the source. The separators and carriage returns inside lines
        // must not start blocks of their own, or later lines would no longer match their block
        // numbers.
        EXPECT_EQ(whole.document().blockCount(), std::count(c.next.begin(), c.next.end(), '\n') + 1);
        // Lines are spaced by their height alone, the first one too.
        for (QTextBlock block = whole.document().begin(); block.isValid(); block = block.next())
            EXPECT_EQ(block.blockFormat().topMargin() + block.blockFormat().bottomMargin(), 0) << c.name;
        EXPECT_EQ(streamed.heightForWidth(120), whole.heightForWidth(120));
    }

    // Past the shown limit the text is cut and a last line says how much is left
    // out; the reply growing changes that line alone.
    ChatRichText longText;
    // With a break after every 80 letters the text is 210000 characters long, and ten more are
    // added below. The last line then says 10010 are left out, so 200000 are shown.
    std::string reply(210000, 'a');
    for (std::size_t i = 80; i < reply.size(); i += 81) reply[i] = '\n';
    setWhole(longText, reply, body);
    reply += "bbbbbbbbbb";
    setWhole(longText, reply, body);
    // Both texts agree in all that is shown, so the added letters change just the count in the
    // closing line.
    EXPECT_EQ(longText.linesReadLast(), 1);
    EXPECT_TRUE(longText.plainText().endsWith(QStringLiteral("\u2026 10010 more characters not shown")))
        << longText.plainText().right(60).toStdString();
}

TEST_F(ChatTabFixture, HostileRepliesDrawAsTextWithoutHanging) {
    make();
    // Two tables too large to lay out as a grid: this one by its 10000 rows, the next by its 500
    // columns.
    std::string huge = "| A | B |\n|---|---|\n";
    for (int i = 0; i < 10000; ++i) huge += "| " + std::to_string(i) + " | x |\n";
    std::string wide = "|";
    for (int i = 0; i < 500; ++i) wide += " c" + std::to_string(i) + " |";
    wide += "\n|";
    for (int i = 0; i < 500; ++i) wide += "---|";
    wide += "\n";
    // One paragraph of 25,000 bold words: the reader's time grows with the square of a
    // paragraph's spans.
    std::string spans;
    for (int i = 0; i < 25000; ++i) spans += "**a** ";
    // Spans with spaces inside, which no cut between words could leave whole.
    std::string spacedSpans;
    for (int i = 0; i < 8000; ++i) spacedSpans += "**a b** [c d](http://x) ";
    // The three without checks of their own, the long unbroken line, the open code fence and the
    // open thinking tag, only have to finish.
    const std::vector<std::string> replies = {
        huge,
        wide,
        std::string(1024 * 1024, 'z'),
        spans,
        spacedSpans,
        "```python\nnever closed\n",
        "<thinking>never closed",
        "<img src=\"https://tracker.example/p.png\"><script>alert(1)</script><a href=\"javascript:x\">x</a>",
    };
    for (const std::string& reply : replies) {
        // Built directly, without a tab or a loop, so a failure here points at the bubble and its
        // text views and not at the list.
        MessageBubble bubble(ChatMessage(ChatMessage::Role::assistant, reply), std::nullopt, {}, {});
        bubble.resize(700, 400);
        bubble.show();
        // A long line goes in a share a turn.
        ASSERT_TRUE(test::waitUntil([&] { return bubble.isComplete(); })) << "waited for " << reply.substr(0, 40);
        const auto texts = bubble.findChildren<ChatRichText*>();
        if (reply == huge || reply == wide) {
            // Too many cells: the rows as text, one a line.
            ASSERT_EQ(texts.size(), 1u) << reply.substr(0, 40);
            EXPECT_TRUE(texts[0]->plainText().contains(QStringLiteral(" | ")));
        }
        if (reply == spans) {
            // Read in pieces cut between words: every span is bold, none shows its marks.
            ASSERT_EQ(texts.size(), 1u);
            // Each span holds a single "a", so the count shows that none was lost or doubled where
            // the paragraph was cut. A star left in the text would mean that a cut fell inside a
            // span.
            EXPECT_EQ(texts[0]->plainText().count(QLatin1Char('a')), 25000);
            EXPECT_FALSE(texts[0]->plainText().contains(QLatin1Char('*')));
        }
        if (reply == spacedSpans) {
            ASSERT_EQ(texts.size(), 1u);
            const QString shown = texts[0]->plainText();
            EXPECT_EQ(shown.count(QLatin1Char('a')), 8000);
            // The link's text must be whole, blank included, and its brackets gone. Both would
            // fail if a cut had separated the two words.
            EXPECT_EQ(shown.count(QStringLiteral("c d")), 8000);
            EXPECT_FALSE(shown.contains(QLatin1Char('*')));
            EXPECT_FALSE(shown.contains(QLatin1Char('[')));
        }
        if (reply.rfind("<img", 0) == 0) {
            // Markup is shown as it was written, nothing is loaded or run.
            ASSERT_EQ(texts.size(), 1u);
            EXPECT_TRUE(texts[0]->plainText().startsWith(QStringLiteral("<img src=")));
        }
    }
}

}  // namespace
}  // namespace melko
