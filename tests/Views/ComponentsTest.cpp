// The shared components driven as a user would: clicks, keys, hover, and what
// they then show. Motion is settled so every look is final at once.

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>

#include <gtest/gtest.h>

#include <QPointer>

#include <QAccessible>
#include <QGraphicsEffect>
#include <QHBoxLayout>
#include <QFileDialog>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QKeySequence>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QTest>

#include "Views/Components/FocusKeeper.h"
#include "Views/Components/InstallationRow.h"
#include "Views/Components/MelkoActivityLabel.h"
#include "Views/Components/MelkoBadgeCapsule.h"
#include "Views/Components/MelkoDisclosureSection.h"
#include "Views/Components/MelkoFlowLayout.h"
#include "Views/Components/MelkoInfoStrip.h"
#include "Views/Components/MelkoPaneHeader.h"
#include "Views/Components/MelkoPromptPad.h"
#include "Views/Components/MelkoReliableMenuButton.h"
#include "Views/Components/MelkoRowStack.h"
#include "Views/Components/ReadingOrder.h"
#include "Views/Components/MelkoLink.h"
#include "Views/Components/MelkoSegmentedPicker.h"
#include "Views/Components/MelkoStreamingCursor.h"
#include "Views/Components/MelkoSwitch.h"
#include "Views/Components/MelkoTapButton.h"
#include "Views/Components/MelkoText.h"
#include "Views/Components/MelkoTrackMeter.h"
#include "Views/Components/MelkoValueScreen.h"
#include "Views/Components/StepRow.h"
#include "Views/Chat/ChatInputBar.h"
#include "Views/Chat/ChatRichText.h"
#include "Views/Chat/MessageBubble.h"
#include "Views/Design/MelkoMotion.h"
#include "Views/Session/TransportBar.h"
#include "Views/Design/MelkoStatusLight.h"
#include "Views/Design/MelkoStyle.h"
#include "Views/Design/SurfaceEffect.h"
#include "Views/Shell/MelkoWindowConfigurator.h"
#include "Views/Shell/SidebarHintsView.h"
#include "Views/screens/PaintedText.h"
#include "common/TestSupport.h"

namespace melko {
namespace {

struct Settled : ::testing::Test {
    void SetUp() override {
        static bool styled = [] {
            MelkoStyle::install(*qApp);
            return true;
        }();
        (void)styled;
        MelkoMotion::setSettled(true);
    }
    void TearDown() override { MelkoMotion::setSettled(false); }

    // Shows `widget` (owned by the fixture) at a size and lets layouts settle.
    template <typename W>
    W* show(W* widget, QSize size = {}) {
        m_owned.reset(widget);
        if (!size.isEmpty()) widget->resize(size);
        widget->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(widget));
        QApplication::processEvents();
        return widget;
    }
    std::unique_ptr<QWidget> m_owned;
};

using Components = Settled;

TEST(MelkoTrackMeter, LitSegmentsAndLevels) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double level;
        int lit;
    } cases[] = {{0, 0},  {0.01, 1}, {1e-12, 1}, {0.5, 6},  {0.51, 7}, {0.99, 12},
                 {1, 12}, {1.5, 12}, {-0.2, 0},  {nan, 12}, {inf, 12}, {-inf, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(MelkoTrackMeter::litSegments(MelkoTrackMeter::clampedLevel(c.level)), c.lit) << c.level;
    EXPECT_EQ(MelkoTrackMeter::clampedLevel(nan), 1.0);
    EXPECT_EQ(MelkoTrackMeter::clampedLevel(-inf), 0.0);
}

TEST_F(Components, MeterRisesOnShowAndFollowsItsValue) {
    auto* meter = show(new MelkoTrackMeter(0.5, MelkoTheme::accent()), {200, 10});
    EXPECT_EQ(meter->litSegments(), 6);
    meter->setValue(std::nan(""));
    EXPECT_EQ(meter->litSegments(), 12);
    meter->setValue(-3);
    EXPECT_EQ(meter->litSegments(), 0);
    meter->repaint();  // draws whatever the level, without fault
}

TEST_F(Components, MeterGlidesWhenMotionRuns) {
    MelkoMotion::setSettled(false);
    auto* meter = show(new MelkoTrackMeter(1.0, MelkoTheme::accent()), {200, 10});
    // Starts from empty and rises segment by segment.
    EXPECT_LT(meter->litSegments(), 12);
    EXPECT_TRUE(QTest::qWaitFor([&] { return meter->litSegments() == 12; }, 3000));
    meter->setValue(0.25);
    EXPECT_TRUE(QTest::qWaitFor([&] { return meter->litSegments() == 3; }, 3000));
}

TEST_F(Components, OutsideTextIsShownAsPlainText) {
    const QString markup = QStringLiteral("<b>Track</b> &amp; <a href='x'>link</a>");
    auto* strip = new MelkoInfoStrip(QStringLiteral("info.circle"), markup, markup, MelkoTheme::info());
    show(strip, {400, 80});
    EXPECT_EQ(strip->titleText()->displayedText(), markup);
    EXPECT_EQ(strip->detailText()->displayedText(), markup);
    auto* header = new MelkoPaneHeader(QStringLiteral("Rig"), markup, markup, markup, MelkoTheme::success());
    EXPECT_EQ(header->titleText()->displayedText(), markup);
    EXPECT_EQ(header->badge()->text(), markup);
    delete header;
    // No QLabel that could read markup hides inside the components.
    EXPECT_TRUE(strip->findChildren<QLabel*>().isEmpty());
}

// A failure's reason of three lines, one of them a path longer than the box is
// wide, wrapped at the narrowest a note gets (the least window's) and wider, in the
// caption font and at the largest the texts are drawn: every line it paints lies in
// the box it was given, and all of the reason is painted. (It was measured without
// its line feeds and painted with them: the box held two of its three lines.)
TEST_F(Components, AWrappedReasonIsPaintedWholeInsideItsBox) {
    const QString path = QStringLiteral(
        "/home/someone/.local/share/melko-platform-root/a-folder-with-a-long-name/another-long-folder/usr/lib/vst3");
    const QString reason = QStringLiteral("Melko could not install the required Ableton components.\n"
                                          "Installation failed: mkdir: cannot create directory '%1': File exists\n"
                                          "Try Again once the folder can be made.")
                               .arg(path);
    const QFont caption = MelkoTheme::font(TextStyle::caption);
    QFont largest = caption;
    largest.setPixelSize(caption.pixelSize() + 8);
    const struct {
        const char* what;
        QFont font;
        int width;
    } cases[] = {
        {"caption, least", caption, 220},
        {"caption, a note's width", caption, 400},
        {"largest, least", largest, 220},
        {"largest, a note's width", largest, 400},
        {"largest, a word longer than a line", largest, 120},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto* page = new QWidget;
        auto* column = new QVBoxLayout(page);
        column->setContentsMargins(0, 0, 0, 0);
        auto* text = new MelkoText(reason, c.font, MelkoTheme::error(), page);
        text->setWrap(true);
        column->addWidget(text);
        column->addStretch(1);
        show(page, {c.width, 900});
        ASSERT_EQ(text->width(), c.width);
        ASSERT_EQ(text->height(), text->heightForWidth(c.width)) << "the layout gave it the height it asked for";
        const std::vector<test::PaintedRun> runs = test::paintedText(*text);
        ASSERT_FALSE(runs.empty());
        for (const test::PaintedRun& run : runs) {
            EXPECT_LE(run.box.bottom(), text->height() + 1)
                << "\"" << run.text.toStdString() << "\" painted below the box (" << text->height() << " high)";
            EXPECT_GE(run.box.top(), -1) << run.text.toStdString();
            EXPECT_LE(run.box.right(), c.width + 1) << run.text.toStdString();
        }
        // Every line measured is a line painted, and every character is in one.
        EXPECT_EQ(text->lineBottoms(c.width).size(), runs.size());
        QString painted;
        for (const test::PaintedRun& run : runs) painted += run.text;
        QString wanted = reason;
        wanted.remove(QLatin1Char('\n'));
        painted.remove(QLatin1Char(' '));
        wanted.remove(QLatin1Char(' '));
        EXPECT_EQ(painted, wanted);
    }
}

// A wrapped text takes a line for each of its own lines, wherever it is measured
// from: an empty one too, "\r\n" ending a line as "\n" does (its "\r" is neither
// painted nor measured), a line feed at the end starting one more.
TEST_F(Components, AWrappedTextTakesALineForEachOfItsLines) {
    const struct {
        const char* what;
        QString text;
        std::size_t lines;
    } cases[] = {
        {"one line", QStringLiteral("Kick"), 1},
        {"two lines", QStringLiteral("Kick\nBass"), 2},
        {"an empty line between", QStringLiteral("Kick\n\nBass"), 3},
        {"two empty lines between", QStringLiteral("Kick\n\n\nBass"), 4},
        {"lines ended by a carriage return and a line feed", QStringLiteral("Kick\r\nBass\r\nPad"), 3},
        {"a line feed at the end", QStringLiteral("Kick\n"), 2},
    };
    const QFont caption = MelkoTheme::font(TextStyle::caption);
    const int line = int(std::ceil(QFontMetricsF(caption).height()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto* text = new MelkoText(c.text, caption, MelkoTheme::textPrimary());
        text->setWrap(true);
        show(text, {400, 200});
        const std::vector<int> bottoms = text->lineBottoms(400);
        ASSERT_EQ(bottoms.size(), c.lines);
        EXPECT_EQ(text->heightForWidth(400), bottoms.back());
        for (std::size_t i = 0; i < bottoms.size(); ++i) EXPECT_NEAR(bottoms[i], int(i + 1) * line, int(i) + 1) << i;
        QString painted;
        for (const test::PaintedRun& run : test::paintedText(*text)) painted += run.text;
        EXPECT_FALSE(painted.contains(QLatin1Char('\r'))) << painted.toStdString();
        QString wanted = c.text;
        wanted.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
        EXPECT_EQ(painted, wanted);
    }
}

// A wrapped text asks for the width of its widest line, rounded up: given that
// width, no line wraps (a width rounded down put the last word on a line of its own).
TEST_F(Components, AWrappedTextGivenTheWidthItAsksForWrapsNoLine) {
    const QFont caption = MelkoTheme::font(TextStyle::caption);
    const QFontMetricsF metrics(caption);
    const QString texts[] = {QStringLiteral("Cut the pad at 250 Hz"), QStringLiteral("Bass DI sits under the kick"),
                             QStringLiteral("Sidechain the reverb return"), QStringLiteral("Low mids: mud")};
    int fractional = 0;
    for (const QString& shown : texts) {
        SCOPED_TRACE(shown.toStdString());
        const double advance = metrics.horizontalAdvance(shown);
        fractional += advance != std::floor(advance);
        auto* text = new MelkoText(shown, caption, MelkoTheme::textPrimary());
        text->setWrap(true);
        const int asked = text->sizeHint().width();
        EXPECT_GE(asked, advance);
        EXPECT_EQ(text->lineBottoms(asked).size(), 1u) << "at " << asked << " for an advance of " << advance;
        EXPECT_EQ(text->heightForWidth(asked), text->lineBottoms(1000).back());
        delete text;
    }
    ASSERT_GT(fractional, 0) << "no text whose width falls between two whole pixels";
}

// A wrapped text laid out at one width is laid out again at that width when its
// text or its font changes: it measures what it now paints.
TEST_F(Components, AWrappedTextChangedAtTheSameWidthIsMeasuredAgain) {
    const QFont caption = MelkoTheme::font(TextStyle::caption);
    QFont larger = caption;
    larger.setPixelSize(caption.pixelSize() * 2);
    const QString longer = QStringLiteral("The kick and the bass overlap around 80 Hz; cut the bass a little there "
                                          "and let the kick through.");
    const struct {
        const char* what;
        std::function<void(MelkoText&)> change;
    } cases[] = {
        {"a longer text", [&](MelkoText& text) { text.setText(longer); }},
        {"a larger font", [&](MelkoText& text) { text.setFont(larger); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto* text = new MelkoText(QStringLiteral("Kick and bass"), caption, MelkoTheme::textPrimary());
        text->setWrap(true);
        show(text, {200, 300});
        const int before = text->heightForWidth(200);
        ASSERT_EQ(text->lineBottoms(200).size(), 1u);
        c.change(*text);
        QApplication::processEvents();
        EXPECT_GT(text->heightForWidth(200), before);
        MelkoText fresh(text->text(), text->font(), MelkoTheme::textPrimary());
        fresh.setWrap(true);
        EXPECT_EQ(text->lineBottoms(200), fresh.lineBottoms(200)) << "as a text made so at once";
    }
}

// A window's content as the main view is: Tab in reading order, and the focus of a
// control that disables itself kept in its place.
class KeepingRoot : public QWidget {
protected:
    bool focusNextPrevChild(bool next) override {
        if (keepFocusOfDisabledControl(this)) return true;
        return moveFocusInReadingOrder(this, next) || QWidget::focusNextPrevChild(next);
    }
};

// The visible stand-ins under `root`: a second copy of a button for a screen reader.
std::vector<QWidget*> shownStandIns(QWidget* root) {
    std::vector<QWidget*> out;
    for (QWidget* w : root->findChildren<QWidget*>())
        if (standInTarget(w) && (w->isVisible() || !QAccessible::queryAccessibleInterface(w)->state().invisible))
            out.push_back(w);
    return out;
}

// A button that disables itself while it works: its stand-in takes the focus in its
// place, and goes (hidden, and so gone for a screen reader) once the focus moves on.
// A button whose whole panel is disabled as it is pressed gets none: the keyboard
// moves on past the panel, and no stand-in is left behind.
TEST_F(Components, TheFocusStandInIsThereOnlyWhileItHoldsTheFocus) {
    const struct {
        const char* what;
        bool disablesPanel;
    } cases[] = {{"the button disables itself", false}, {"the button disables its panel", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto* root = new KeepingRoot;
        auto* column = new QVBoxLayout(root);
        auto* before = new QPushButton(QStringLiteral("Before"));
        auto* panel = new QWidget;
        auto* inPanel = new QVBoxLayout(panel);
        auto* work = new QPushButton(QStringLiteral("Work"));
        auto* other = new QPushButton(QStringLiteral("Other"));
        inPanel->addWidget(work);
        inPanel->addWidget(other);
        auto* after = new QPushButton(QStringLiteral("After"));
        column->addWidget(before);
        column->addWidget(panel);
        column->addWidget(after);
        QPointer<QWidget> target = c.disablesPanel ? panel : static_cast<QWidget*>(work);
        QObject::connect(work, &QPushButton::clicked, root, [target] {
            if (target) target->setEnabled(false);
        });
        show(root, {300, 200});
        root->activateWindow();
        before->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(before, Qt::Key_Tab);
        ASSERT_EQ(root->focusWidget(), work) << "Tab to Work";
        QTest::keyClick(work, Qt::Key_Space);
        QApplication::processEvents();
        if (c.disablesPanel) {
            EXPECT_TRUE(shownStandIns(root).empty()) << "a stand-in for a button of a disabled panel";
            EXPECT_FALSE(root->focusWidget() && standInTarget(root->focusWidget()));
        } else {
            ASSERT_NE(root->focusWidget(), nullptr);
            EXPECT_EQ(standInTarget(root->focusWidget()), work) << "the focus waits in Work's place";
            EXPECT_EQ(shownStandIns(root).size(), 1u);
        }
        // Tab goes on to the next control that takes it, past the disabled ones: from
        // Work's place to Other; from Before past the disabled panel to After.
        if (c.disablesPanel) {
            before->setFocus(Qt::OtherFocusReason);
            QTest::keyClick(before, Qt::Key_Tab);
            EXPECT_EQ(root->focusWidget(), after) << "Tab passes the disabled panel";
        } else {
            QTest::keyClick(root->focusWidget(), Qt::Key_Tab);
            EXPECT_EQ(root->focusWidget(), other) << "Tab goes on from Work's place";
        }
        QApplication::processEvents();
        EXPECT_TRUE(shownStandIns(root).empty()) << "a stand-in left after the focus moved on";
    }
}

// A part built anew gives the focus back where it was: to the same control (the
// second of two of one name, not the first), to its
// stand-in where the control is disabled as it works, or to the first of the controls
// after it that the new part holds; a button of a disabled panel gets neither the
// focus nor a stand-in (Tab would pass it): the next control takes it.
TEST_F(Components, APartBuiltAnewGivesTheFocusBackInItsPlace) {
    enum class Work { same, disabled, renamed, inDisabledPanel, gone, twin };
    const struct {
        const char* what;
        Work work;
        const char* focused;  // the control with the focus after, or the stand-in's
        bool standIn;
    } cases[] = {
        {"the same control", Work::same, "Work", false},
        {"the control disabled", Work::disabled, "Work", true},
        {"the control named for its work while it works", Work::renamed, "Working...", true},
        {"its panel disabled", Work::inDisabledPanel, "After", false},
        {"the control gone", Work::gone, "After", false},
        {"the second of two controls of one name", Work::twin, "Work", false},
    };
    // A part of Before, a panel holding Work, and After.
    const auto build = [](QWidget* root, Work work) {
        auto* part = new QWidget(root);
        auto* column = new QVBoxLayout(part);
        column->addWidget(new QPushButton(QStringLiteral("Before")));
        auto* panel = new QWidget;
        auto* inPanel = new QVBoxLayout(panel);
        if (work != Work::gone) {
            auto* button =
                new QPushButton(work == Work::renamed ? QStringLiteral("Working...") : QStringLiteral("Work"));
            button->setEnabled(work != Work::disabled && work != Work::renamed);
            inPanel->addWidget(button);
        }
        if (work == Work::twin) inPanel->addWidget(new QPushButton(QStringLiteral("Work")));
        panel->setEnabled(work != Work::inDisabledPanel);
        column->addWidget(panel);
        column->addWidget(new QPushButton(QStringLiteral("After")));
        root->layout()->addWidget(part);
        part->show();
        return part;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto* root = new KeepingRoot;
        // What lies outside the part (the sidebar beside a pane).
        (new QVBoxLayout(root))->addWidget(new QPushButton(QStringLiteral("Elsewhere")));
        QWidget* old = build(root, c.work == Work::twin ? Work::twin : Work::same);
        show(root, {300, 300});
        root->activateWindow();
        // The last Work (the second of the two).
        old->findChildren<QPushButton*>().at(c.work == Work::twin ? 2 : 1)->setFocus(Qt::TabFocusReason);
        {
            const FocusInPart focus(old);
            ASSERT_TRUE(focus.holds());
            old->hide();
            EXPECT_TRUE(root->focusWidget() && old->isAncestorOf(root->focusWidget()))
                << "the focus waits, not thrown elsewhere";
            QWidget* fresh = build(root, c.work);
            EXPECT_TRUE(focus.giveTo(fresh));
            QApplication::processEvents();
            QWidget* now = root->focusWidget();
            ASSERT_NE(now, nullptr);
            EXPECT_TRUE(fresh->isAncestorOf(now));
            QWidget* control = standInTarget(now) ? standInTarget(now) : now;
            EXPECT_EQ(qobject_cast<QPushButton*>(control)->text(), QLatin1String(c.focused));
            if (c.work == Work::twin) {
                EXPECT_EQ(control, fresh->findChildren<QPushButton*>().at(2)) << "the first of the two took it";
            }
            EXPECT_EQ(standInTarget(now) != nullptr, c.standIn);
            EXPECT_EQ(shownStandIns(root).size(), c.standIn ? 1u : 0u);
        }
        delete old;
    }
}

// A part built anew with nothing that takes the focus: it goes to the window's first
// stop, and never stays on the hidden control of the part that went.
TEST_F(Components, APartBuiltAnewWithNoStopHandsTheFocusOnToAVisibleOne) {
    auto* root = new KeepingRoot;
    auto* column = new QVBoxLayout(root);
    column->addWidget(new QPushButton(QStringLiteral("Elsewhere")));
    auto* old = new QWidget(root);
    (new QVBoxLayout(old))->addWidget(new QPushButton(QStringLiteral("Work")));
    column->addWidget(old);
    show(root, {300, 300});
    root->activateWindow();
    old->findChild<QPushButton*>()->setFocus(Qt::TabFocusReason);
    {
        const FocusInPart focus(old);
        old->hide();
        auto* fresh = new QWidget(root);
        (new QVBoxLayout(fresh))->addWidget(new QLabel(QStringLiteral("Done")));
        column->addWidget(fresh);
        fresh->show();
        EXPECT_FALSE(focus.giveTo(fresh));
    }
    QWidget* now = root->focusWidget();
    ASSERT_NE(now, nullptr);
    EXPECT_TRUE(now->isVisible());
    EXPECT_EQ(qobject_cast<QPushButton*>(now)->text(), QStringLiteral("Elsewhere"));
    delete old;
}

// Every text of ours is read through the text interface, each range asked for held
// to its characters (a screen reader may ask from 0 to the largest number): a
// label's as a paragraph's; a place past the text has no box.
TEST_F(Components, TextsAreReadThroughTheTextInterfaceHeldToTheirCharacters) {
    auto* holder = new QWidget;
    auto* column = new QVBoxLayout(holder);
    auto* label = new MelkoText(QStringLiteral("Low end"), QFont(), MelkoTheme::textPrimary());
    auto* paragraph = new ChatRichText;
    paragraph->setMarkdown("Cut the **bass**.", QFont(), MelkoTheme::textPrimary());
    column->addWidget(label);
    column->addWidget(paragraph);
    show(holder, {300, 200});
    const struct {
        QWidget* widget;
        QString text;
    } cases[] = {{label, QStringLiteral("Low end")}, {paragraph, QStringLiteral("Cut the bass.")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(c.widget)->textInterface();
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->characterCount(), c.text.size());
        EXPECT_EQ(text->text(0, -1), c.text);
        EXPECT_EQ(text->text(0, std::numeric_limits<int>::max()), c.text);
        EXPECT_EQ(text->text(-5, 3), c.text.left(3));
        EXPECT_EQ(text->text(5, 2), QString());
        EXPECT_TRUE(text->characterRect(int(c.text.size()) + 10).isEmpty());
        EXPECT_TRUE(text->characterRect(-1).isEmpty());
    }
}

TEST_F(Components, PaneHeaderLightsBadgeAndWrappingSubtitle) {
    auto* bare = new MelkoPaneHeader(QStringLiteral("Rig"), QStringLiteral("Setup"), QStringLiteral("Sub"),
                                     std::nullopt, MelkoTheme::success());
    EXPECT_EQ(bare->badge(), nullptr);
    EXPECT_EQ(bare->findChildren<MelkoStatusLight*>().size(), 3);
    delete bare;
    auto* empty = new MelkoPaneHeader(QStringLiteral("Rig"), QStringLiteral("Setup"), QStringLiteral("Sub"), QString(),
                                      MelkoTheme::success());
    ASSERT_NE(empty->badge(), nullptr);
    EXPECT_EQ(empty->badge()->text(), QString());
    delete empty;

    const QString longText = QString(QStringLiteral("A subtitle that goes on and on. ")).repeated(12);
    auto* header = show(new MelkoPaneHeader(QStringLiteral("Rig"), QStringLiteral("Setup"), longText, std::nullopt,
                                            MelkoTheme::success()),
                        {420, 300});
    const auto lights = header->findChildren<MelkoStatusLight*>();
    ASSERT_EQ(lights.size(), 3);
    EXPECT_EQ(lights[0]->color(), MelkoTheme::error());
    EXPECT_EQ(lights[1]->color(), MelkoTheme::warning());
    EXPECT_EQ(lights[2]->color(), MelkoTheme::success());
    // The subtitle wraps under the title: several lines, its whole height shown.
    auto* subtitle = header->subtitleText();
    EXPECT_TRUE(subtitle->wraps());
    EXPECT_GE(subtitle->height(), subtitle->heightForWidth(subtitle->width()));
    EXPECT_GT(subtitle->height(), 3 * QFontMetrics(subtitle->font()).height());
}

TEST_F(Components, ActivityLabelKeepsOneUpperCaseLine) {
    auto* label = new MelkoActivityLabel(QStringLiteral("Running get_session_info"), MelkoTheme::warning());
    auto* holder = new QWidget;
    auto* layout = new QHBoxLayout(holder);
    layout->addWidget(label);
    show(holder, {40, 30});
    EXPECT_EQ(label->titleText()->displayedText(), QStringLiteral("RUNNING GET_SESSION_INFO"));
    // A narrow parent does not squeeze it below its whole width.
    EXPECT_GE(label->titleText()->width(), label->titleText()->sizeHint().width());
    label->titleText()->resize(label->titleText()->sizeHint().width() / 2, 12);
    EXPECT_GE(label->titleText()->drawnPointSize(), 9 * 0.8 - 1e-9);
}

TEST_F(Components, ValueScreenShrinksLongValuesOnOneLine) {
    auto* screen = show(
        new MelkoValueScreen(QStringLiteral("Cache"), QString(QStringLiteral("9")).repeated(60), MelkoTheme::warning()),
        {180, 70});
    EXPECT_FALSE(screen->valueText()->wraps());
    EXPECT_DOUBLE_EQ(screen->valueText()->drawnPointSize(), 16 * 0.8);
    EXPECT_EQ(screen->labelText()->displayedText(), QStringLiteral("CACHE"));
}

TEST_F(Components, StreamingCursorBlinksOnlyWhileShown) {
    MelkoMotion::setSettled(false);
    auto* cursor = show(new MelkoStreamingCursor);
    EXPECT_TRUE(cursor->isBlinking());
    EXPECT_TRUE(QTest::qWaitFor([&] { return cursor->barOpacity() < 0.5; }, 2000));
    cursor->hide();
    EXPECT_FALSE(cursor->isBlinking());
    EXPECT_EQ(cursor->barOpacity(), 1.0);
}

TEST_F(Components, StatusLightPulseStartsOnceAndStops) {
    MelkoMotion::setSettled(false);
    auto* light = show(new MelkoStatusLight(MelkoTheme::success(), true, 10, false));
    EXPECT_FALSE(light->isPulsing());
    light->setPulse(true);
    EXPECT_TRUE(light->isPulsing());
    EXPECT_TRUE(QTest::qWaitFor([&] { return light->pulsePhase() > 0.05; }, 3000));
    const double phase = light->pulsePhase();
    light->setPulse(true);  // already breathing: not restarted
    EXPECT_GE(light->pulsePhase(), phase);
    light->setActive(false);
    EXPECT_FALSE(light->isPulsing());
    EXPECT_TRUE(QTest::qWaitFor([&] { return light->pulsePhase() == 0.0; }, 1000));
    // Made with a colour only: lit, 10 wide, steady.
    MelkoStatusLight plain(MelkoTheme::info());
    EXPECT_TRUE(plain.isActive());
    EXPECT_FALSE(plain.pulse());
    EXPECT_EQ(plain.sizeHint(), QSize(10, 10));
}

TEST_F(Components, TapButtonDimsWhileHeldAndTakesClicksAnywhere) {
    auto* pad = show(
        new MelkoPromptPad(QStringLiteral("music.note"), QStringLiteral("Title"), QStringLiteral("Subtitle"), [] {}),
        {260, 120});
    int clicks = 0;
    QObject::connect(pad, &QAbstractButton::clicked, [&] { ++clicks; });
    // The title's own widget does not take the mouse: the press reaches the button.
    const QPoint onTitle = pad->titleText()->mapTo(pad, pad->titleText()->rect().center());
    QTest::mousePress(pad, Qt::LeftButton, {}, onTitle);
    EXPECT_DOUBLE_EQ(pad->contentOpacity(), 0.84);
    QTest::mouseRelease(pad, Qt::LeftButton, {}, onTitle);
    EXPECT_DOUBLE_EQ(pad->contentOpacity(), 1.0);
    // An empty corner of the card.
    QTest::mouseClick(pad, Qt::LeftButton, {}, QPoint(pad->width() - 3, pad->height() - 3));
    EXPECT_EQ(clicks, 2);
}

TEST_F(Components, PromptPadRunsItsActionAndLiftsUnderThePointer) {
    int runs = 0;
    auto* pad =
        show(new MelkoPromptPad(QStringLiteral("music.note"), QStringLiteral("Title"),
                                QStringLiteral("A subtitle long enough to wrap onto a second line in a narrow card"),
                                [&] { ++runs; }),
             {200, 104});
    EXPECT_GE(pad->height(), 104);
    QTest::mouseClick(pad, Qt::LeftButton);
    EXPECT_EQ(runs, 1);
    QTest::keyClick(pad, Qt::Key_Space);
    EXPECT_EQ(runs, 2);
    QEvent away(QEvent::Leave);
    QApplication::sendEvent(pad, &away);
    EXPECT_FALSE(pad->isHovering());
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), pad->mapToGlobal(QPointF(10, 10)));
    QApplication::sendEvent(pad, &enter);
    EXPECT_TRUE(pad->isHovering());
    EXPECT_DOUBLE_EQ(pad->hoverProgress(), 1.0);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(pad, &leave);
    EXPECT_DOUBLE_EQ(pad->hoverProgress(), 0.0);
    EXPECT_GE(pad->heightForWidth(200), 104);
}

TEST_F(Components, StyledButtonsPressAndDisable) {
    for (auto style : {MelkoButtonStyle::primary, MelkoButtonStyle::secondary, MelkoButtonStyle::accessory}) {
        auto* button = show(new QPushButton(QStringLiteral("Install")));
        setMelkoButtonStyle(button, style);
        button->adjustSize();
        const ButtonLook look = buttonLook(style);
        const QFontMetrics metrics(button->font());
        EXPECT_GE(button->sizeHint().width(), metrics.horizontalAdvance(QStringLiteral("Install")) + 2 * look.padH);
        EXPECT_GE(button->sizeHint().height(), metrics.height() + 2 * look.padV - 1);
        QTest::mousePress(button, Qt::LeftButton);
        QApplication::processEvents();
        EXPECT_DOUBLE_EQ(button->property("melkoPressProgress").toDouble(), 1.0);
        QTest::mouseRelease(button, Qt::LeftButton);
        QApplication::processEvents();
        EXPECT_DOUBLE_EQ(button->property("melkoPressProgress").toDouble(), 0.0);
        // The whole plate takes the click, padding included.
        int clicks = 0;
        QObject::connect(button, &QAbstractButton::clicked, [&] { ++clicks; });
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(2, button->height() / 2));
        EXPECT_EQ(clicks, 1);
        button->setEnabled(false);
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(clicks, 1);
        // Disabled buttons are drawn at 0.6: lighter than enabled ones on a dark ground.
        button->setEnabled(true);
        const QImage enabled = button->grab().toImage();
        button->setEnabled(false);
        const QImage disabled = button->grab().toImage();
        EXPECT_NE(enabled, disabled);
    }
}

TEST_F(Components, SelectableRowHitsItsRoundedPlateOnly) {
    AbletonInstallation live("Live 12", "/Applications/Live 12.app", "", std::nullopt, std::nullopt, false, {});
    int picks = 0;
    auto* row = show(new InstallationRow(live, false, [&] { ++picks; }), {360, 80});
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(1, 1));  // outside the rounded corner
    EXPECT_EQ(picks, 0);
    QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
    EXPECT_EQ(picks, 1);
    // Pressing does not change the look.
    const QImage before = row->grab().toImage();
    QTest::mousePress(row, Qt::LeftButton, {}, row->rect().center());
    EXPECT_EQ(row->grab().toImage(), before);
    QTest::mouseRelease(row, Qt::LeftButton, {}, row->rect().center());
}

TEST_F(Components, InstallationRowRunningLines) {
    const struct {
        std::vector<int> pids;
        bool selected;
        bool hasLine;
        QString icon;
        QColor color;
    } cases[] = {
        {{}, false, false, QString(), QColor()},
        {{11}, false, true, QStringLiteral("play.circle.fill"), MelkoTheme::success()},
        {{11, 12}, false, true, QStringLiteral("exclamationmark.triangle.fill"), MelkoTheme::warning()},
        {{11, 12},
         true,
         true,
         QStringLiteral("exclamationmark.triangle.fill"),
         withOpacity(MelkoTheme::backgroundBase(), 0.86)},
        {{11}, true, true, QStringLiteral("play.circle.fill"), withOpacity(MelkoTheme::backgroundBase(), 0.86)},
    };
    for (const auto& c : cases) {
        AbletonInstallation live("Live 12", "/Applications/Live 12.app", "", std::nullopt, std::nullopt, false, c.pids);
        InstallationRow row(live, c.selected, {});
        ASSERT_EQ(row.runningText() != nullptr, c.hasLine) << c.pids.size();
        EXPECT_EQ(row.stateIcon(),
                  c.selected ? QStringLiteral("dot.radiowaves.left.and.right") : QStringLiteral("circle"));
        if (!c.hasLine) continue;
        EXPECT_EQ(row.runningIcon(), c.icon);
        EXPECT_EQ(row.runningLabelColor(), c.color);
        EXPECT_EQ(row.runningText()->text(), QString::fromStdString(*live.runningInstanceLabel()));
    }
    // A long path keeps one line, shortened in the middle: both ends stay.
    const std::string path = "/Users/someone/" + std::string(200, 'x') + "/Ableton Live 12.app";
    AbletonInstallation far("Live", path, "", std::nullopt, std::nullopt, false, {});
    auto* row = show(new InstallationRow(far, false, {}), {300, 80});
    EXPECT_FALSE(row->pathText()->wraps());
    const QString shown = QFontMetrics(row->pathText()->font())
                              .elidedText(QString::fromStdString(path), Qt::ElideMiddle, row->pathText()->width());
    EXPECT_TRUE(shown.startsWith(QStringLiteral("/Users")));
    EXPECT_TRUE(shown.endsWith(QStringLiteral("12.app")));
}

TEST_F(Components, DisclosureOwnsItsExpansion) {
    MelkoDisclosureOptions options;
    auto* section = show(new MelkoDisclosureSection(QStringLiteral("Plugin Browser"), options), {300, 200});
    auto* content = new QWidget;
    section->contentLayout()->addWidget(content);
    auto* a11y = QAccessible::queryAccessibleInterface(section->headerButton());
    ASSERT_NE(a11y, nullptr);
    EXPECT_EQ(a11y->text(QAccessible::Name), QStringLiteral("Plugin Browser"));
    EXPECT_EQ(a11y->text(QAccessible::Value), QStringLiteral("Collapsed"));
    EXPECT_EQ(a11y->text(QAccessible::Help), QStringLiteral("Expands this section."));
    EXPECT_FALSE(section->contentArea()->isVisible());
    EXPECT_EQ(section->chevronRotation(), 0);

    QTest::mouseClick(section->headerButton(), Qt::LeftButton);
    EXPECT_TRUE(section->isExpanded());
    EXPECT_TRUE(section->contentArea()->isVisible());
    EXPECT_EQ(section->chevronRotation(), 90);
    EXPECT_EQ(a11y->text(QAccessible::Value), QStringLiteral("Expanded"));
    EXPECT_EQ(a11y->text(QAccessible::Help), QStringLiteral("Collapses this section."));
    QTest::keyClick(section->headerButton(), Qt::Key_Space);
    EXPECT_FALSE(section->isExpanded());

    MelkoDisclosureOptions startsOpen;
    startsOpen.startsExpanded = true;
    MelkoDisclosureSection open(QStringLiteral("Open"), startsOpen);
    EXPECT_TRUE(open.isExpanded());
}

TEST_F(Components, DisclosureWithCallerOwnedExpansion) {
    bool flag = true;
    int writes = 0;
    MelkoDisclosureOptions options;
    options.isExpanded = BoolBinding{[&] { return flag; },
                                     [&](bool v) {
                                         flag = v;
                                         ++writes;
                                     }};
    options.startsExpanded = false;  // the binding wins
    options.panelStyle = MelkoPanelStyle::surface;
    options.sectionPadding = 20;
    auto* section = show(new MelkoDisclosureSection(QStringLiteral("Custom Location"), options), {300, 200});
    EXPECT_TRUE(section->isExpanded());
    EXPECT_TRUE(section->contentArea()->isVisible());
    QTest::mouseClick(section->headerButton(), Qt::LeftButton);
    EXPECT_FALSE(flag);
    EXPECT_EQ(writes, 1);
    EXPECT_FALSE(section->contentArea()->isVisible());
    flag = true;  // changed by the caller
    section->syncExpansion();
    EXPECT_TRUE(section->contentArea()->isVisible());
    // On a panel, the header sits inside the section padding.
    EXPECT_GE(section->headerButton()->mapTo(section, QPoint(0, 0)).x(), 20);
}

TEST_F(Components, MenuButtonBuildsItsMenuOnEveryPress) {
    std::vector<QString> ran;
    auto item = [&](QString title, std::optional<QString> image = std::nullopt) {
        return MelkoMenuActionItem{title, image, [&ran, title] { ran.push_back(title); }};
    };
    // The label holds a button of its own, which must never take the click.
    auto* label = new QPushButton(QStringLiteral("Model"));
    int labelClicks = 0;
    QObject::connect(label, &QPushButton::clicked, [&] { ++labelClicks; });
    auto* button = show(new MelkoReliableMenuButton({item("Sonnet", QStringLiteral("checkmark.circle.fill")),
                                                     item("Opus", QStringLiteral("no.such.symbol"))},
                                                    QStringLiteral("Choose a model"), label),
                        {160, 30});
    EXPECT_EQ(button->toolTip(), QStringLiteral("Choose a model"));
    QPointer<QMenu> shown;
    QPoint at;
    QObject::connect(button, &MelkoReliableMenuButton::menuShown, [&](QMenu* menu) {
        shown = menu;
        at = button->mapToGlobal(QPoint(0, button->height() + 4));
    });
    // Through the window, as a real click: it lands on the label's spot.
    QTest::mouseClick(button->window()->windowHandle(), Qt::LeftButton, {},
                      label->mapTo(button->window(), label->rect().center()));
    EXPECT_EQ(labelClicks, 0);
    ASSERT_NE(shown, nullptr);
    ASSERT_EQ(shown->actions().size(), 2);
    EXPECT_EQ(shown->actions()[0]->text(), QStringLiteral("Sonnet"));
    EXPECT_FALSE(shown->actions()[0]->icon().isNull());
    EXPECT_TRUE(shown->actions()[1]->icon().isNull());
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown->isVisible(); }, 2000));
    EXPECT_EQ(shown->pos(), at);
    shown->actions()[1]->trigger();
    EXPECT_EQ(ran, std::vector<QString>{QStringLiteral("Opus")});
    shown->close();

    // New items: the next press shows them.
    button->setItems({item("Haiku")});
    button->setHelpText(std::nullopt);
    EXPECT_TRUE(button->toolTip().isEmpty());
    shown = nullptr;
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_NE(shown, nullptr);
    ASSERT_EQ(shown->actions().size(), 1);
    // Items shortened while a menu is open: an entry past the end does nothing.
    button->setItems({});
    shown->actions()[0]->trigger();
    EXPECT_EQ(ran.size(), 1u);
    button->invoke(-1);
    button->invoke(7);
    EXPECT_EQ(ran.size(), 1u);
    shown->close();
    // An empty list still opens a menu, without entries.
    shown = nullptr;
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->actions().isEmpty());
    shown->close();
}

TEST_F(Components, StepRowRendersItsFixedEmphasis) {
    std::unique_ptr<QWidget> row(stepRow(2, QStringLiteral("Open **Settings**")));
    auto* text = row->findChild<QLabel*>(QStringLiteral("stepText"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->textFormat(), Qt::RichText);
    EXPECT_TRUE(text->text().contains(QStringLiteral("Settings")));
    EXPECT_FALSE(text->text().contains(QStringLiteral("**")));
}

TEST_F(Components, SidebarHintsPanelPerTab) {
    const std::pair<AppTab, int> tabs[] = {
        {AppTab::chat, 2}, {AppTab::session, 3}, {AppTab::setup, 2}, {AppTab::projectPrep, 4}, {AppTab::settings, 3}};
    for (const auto& [tab, count] : tabs) {
        SidebarHintsView view({SidebarHintCatalog::sectionTitle, SidebarHintCatalog::hints(tab),
                               SidebarHintsPresentation::bottomOverlay});
        EXPECT_EQ(view.lineTexts().size(), count) << rawValue(tab);
        EXPECT_EQ(view.titleText()->displayedText(), QStringLiteral("CUE NOTES"));
        EXPECT_EQ(view.lineTexts().front()->text(), QString::fromStdString(SidebarHintCatalog::hints(tab).front()));
    }
    // No lines: the title row alone. A long line wraps, and the panel scrolls.
    auto* empty = new SidebarHintsView({"Cue Notes", {}, SidebarHintsPresentation::bottomOverlay});
    EXPECT_TRUE(empty->lineTexts().isEmpty());
    delete empty;
    std::vector<std::string> lines(8, std::string(200, 'w') + " <i>markup</i> stays text");
    auto* view = show(new SidebarHintsView({"Cue Notes", lines, SidebarHintsPresentation::bottomOverlay}), {240, 110});
    EXPECT_TRUE(view->lineTexts().front()->wraps());
    EXPECT_TRUE(view->lineTexts().front()->text().endsWith(QStringLiteral("<i>markup</i> stays text")));
    EXPECT_GT(view->scrollArea()->verticalScrollBar()->maximum(), 0);
}

TEST_F(Components, NestedSurfacesLeaveTheEffectToTheOutermost) {
    auto* outer = new MelkoPanel(MelkoPanelStyle::surface, false, 16, 20);
    auto* inner = new MelkoValueScreen(QStringLiteral("Tempo"), QStringLiteral("120"), MelkoTheme::accent());
    outer->contentLayout()->addWidget(inner);
    show(outer, {300, 140});
    // Qt cannot draw an effect inside another: only the outer panel keeps its shadow.
    EXPECT_TRUE(outer->graphicsEffect()->isEnabled());
    EXPECT_FALSE(inner->graphicsEffect()->isEnabled());
    for (auto* light : inner->findChildren<MelkoStatusLight*>()) EXPECT_FALSE(light->graphicsEffect()->isEnabled());
    // Moved out to a plain parent, the inner one draws its own again.
    QWidget plain;
    inner->setParent(&plain);
    inner->show();
    EXPECT_TRUE(inner->graphicsEffect()->isEnabled());
}

// A click where a user's pointer would be: through the window, so whatever lies
// under the point takes it.
void clickInWindow(QWidget* widget, QPoint at) {
    QWidget* top = widget->window();
    ASSERT_NE(top->windowHandle(), nullptr);
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, widget->mapTo(top, at));
    QApplication::processEvents();
}

TEST_F(Components, EveryCustomControlTakesClicksOverWhatItDraws) {
    // One control of each kind at the size it is laid out at. It is clicked at the
    // middle and 4 points in from both ends (at its middle height), and each click
    // acts once; where its box holds more than it draws, a click there does nothing.
    struct Control {
        const char* name;
        QWidget* widget;
        std::function<int()> acted;
        std::vector<QPoint> outside = {};
        std::function<void()> afterClick = {};  // puts it back for the next click
        QRect drawn = {};                       // what it draws, when less than its box
    };
    auto counter = std::make_shared<int>(0);
    const auto count = [counter] { ++*counter; };
    const auto acted = [counter] { return *counter; };
    const ChatTextZoom zoom;
    std::vector<std::function<Control()>> makers = {
        [&] {
            auto* w = new MelkoSwitch;
            QObject::connect(w, &QCheckBox::toggled, count);
            return Control{"switch (the knob at either end)", w, acted};
        },
        [&] {
            auto* w = new MelkoSwitch(QStringLiteral("Logic Pro support"));
            QObject::connect(w, &QCheckBox::toggled, count);
            return Control{"switch with its text", w, acted};
        },
        [&] {
            auto* w = new MelkoSegmentedPicker(
                {QStringLiteral("Dezeda"), QStringLiteral("OpenRouter"), QStringLiteral("LM Studio")}, 0);
            w->resize(320, w->sizeHint().height());
            QObject::connect(w, &MelkoSegmentedPicker::picked, [w, count](int index) {
                w->setCurrentIndex(index);  // the caller takes each choice
                count();
            });
            return Control{"segmented picker (middle, first, last segment)", w, acted};
        },
        [&] {
            auto* w = new MelkoTapButton;
            w->contentLayout()->addWidget(new MelkoText(QStringLiteral("More"), MelkoTheme::font(TextStyle::caption),
                                                        MelkoTheme::accentBright()));
            QObject::connect(w, &QAbstractButton::clicked, count);
            return Control{"tap button", w, acted};
        },
        [&] {
            auto* w = new MelkoSelectableRowButton(false, false, MelkoTheme::accent());
            w->contentLayout()->addWidget(new MelkoText(QStringLiteral("Ableton Live 12 Suite"),
                                                        MelkoTheme::font(TextStyle::body), MelkoTheme::textPrimary()));
            w->resize(260, 44);
            QObject::connect(w, &QAbstractButton::clicked, count);
            return Control{"selectable row", w, acted, {QPoint(1, 1), QPoint(258, 42)}};
        },
        [&] {
            auto* w = new MelkoReliableMenuButton(
                {}, std::nullopt,
                new MelkoText(QStringLiteral("claude-sonnet-4.5"), MelkoTheme::font(TextStyle::caption),
                              MelkoTheme::textPrimary()));
            QObject::connect(w, &MelkoReliableMenuButton::menuShown, count);
            return Control{"menu button", w, acted, {}, [w] {
                               if (QMenu* menu = w->openMenu()) menu->close();
                           }};
        },
        [&] {
            auto* w = new MelkoPromptPad(QStringLiteral("waveform"), QStringLiteral("Mix check"),
                                         QStringLiteral("Analyze the mix and flag frequency clashes."), count);
            w->resize(240, 110);
            return Control{"prompt pad", w, acted};
        },
        [&] {
            auto* w = new MelkoDisclosureSection(QStringLiteral("Open Source Licenses"));
            w->resize(320, w->sizeHint().height());
            QObject::connect(w, &MelkoDisclosureSection::expandedChanged, count);
            return Control{"disclosure row", static_cast<QWidget*>(w->headerButton()), acted};
        },
        [&] {
            auto* w = new SuggestedActionPill(QStringLiteral("Cut the mud at 250 Hz"), zoom, count);
            return Control{"suggestion pill", w, acted};
        },
        [&] {
            auto* w = new MelkoLink(QStringLiteral("Create or manage keys at OpenRouter"),
                                    MelkoTheme::font(TextStyle::caption));
            QObject::connect(w, &QAbstractButton::clicked, count);
            return Control{"link", w, acted};
        },
        [&] {
            auto* w = new QPushButton(QStringLiteral("Choose Ableton & Enable Melko"));
            compatBorderedProminentButtonStyle(w);
            setMelkoButtonSymbol(w, QStringLiteral("slider.horizontal.3"));
            QObject::connect(w, &QAbstractButton::clicked, count);
            return Control{"styled push button (its padding included)", w, acted};
        },
        [&] {
            auto* w = new ChatPrimaryButton;
            w->setModel(ChatInputBarModel("Hello", false).sendButton);
            QObject::connect(w, &QAbstractButton::clicked, count);
            const QPoint centre = w->rect().center();
            return Control{"chat send button (its disc, not the glow)",
                           w,
                           acted,
                           {QPoint(3, 3), QPoint(w->width() - 4, w->height() - 4)},
                           {},
                           QRect(centre.x() - 36, centre.y() - 36, 73, 73)};
        },
        [&] {
            auto* w = new SkinnedTransportButton(QStringLiteral("play.fill"), MelkoTheme::success(), 46, true);
            w->resize(w->sizeHint());
            QObject::connect(w, &QAbstractButton::clicked, count);
            const int left = w->width() / 2 - 23;
            return Control{"transport button (its circle)", w, acted, {QPoint(1, 1)}, {}, QRect(left, 1, 46, 46)};
        },
    };
    for (const auto& make : makers) {
        *counter = 0;
        Control control = make();
        SCOPED_TRACE(control.name);
        QWidget* host = control.widget->window() == control.widget ? control.widget : control.widget->window();
        show(host, host->size().isEmpty() || host->size() == QSize(640, 480) ? host->sizeHint() : host->size());
        QWidget* w = control.widget;
        const QRect drawn = control.drawn.isEmpty() ? w->rect() : control.drawn;
        const int middle = drawn.center().y();
        const std::vector<QPoint> inside = {QPoint(drawn.center().x(), middle), QPoint(drawn.left() + 4, middle),
                                            QPoint(drawn.right() - 4, middle)};
        for (const QPoint& at : inside) {
            const int before = control.acted();
            clickInWindow(w, at);
            EXPECT_EQ(control.acted(), before + 1)
                << "a click at " << at.x() << "," << at.y() << " of " << w->width() << "x" << w->height();
            if (control.afterClick) control.afterClick();
        }
        for (const QPoint& at : control.outside) {
            const int before = control.acted();
            clickInWindow(w, at);
            EXPECT_EQ(control.acted(), before) << "a click outside what it draws, at " << at.x() << "," << at.y();
            if (control.afterClick) control.afterClick();
        }
    }
}

TEST_F(Components, TextsAreDrawnAsTheyStandWithoutMnemonics) {
    const QString title = QStringLiteral("Choose Ableton & Enable Melko");
    // No shortcut is taken from an ampersand.
    EXPECT_TRUE(QKeySequence::mnemonic(title).isEmpty());
    QPushButton stock(title);
    EXPECT_TRUE(stock.shortcut().isEmpty());
    // A stock label asked to show or hide mnemonics draws the ampersand all the same.
    const auto drawn = [&](int flags) {
        QImage image(QSize(320, 24), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setFont(stock.font());
        stock.style()->drawItemText(&painter, image.rect(), Qt::AlignLeft | Qt::AlignVCenter | flags, stock.palette(),
                                    true, title, QPalette::ButtonText);
        return image;
    };
    EXPECT_EQ(drawn(Qt::TextShowMnemonic), drawn(0));
    EXPECT_EQ(drawn(Qt::TextShowMnemonic | Qt::TextHideMnemonic), drawn(0));
    // A menu entry keeps it too.
    auto* button = show(new MelkoReliableMenuButton({{QStringLiteral("Drums & Bass"), std::nullopt, [] {}}},
                                                    std::nullopt, new QLabel(QStringLiteral("Model"))),
                        {120, 30});
    QMenu* menu = nullptr;
    QObject::connect(button, &MelkoReliableMenuButton::menuShown, [&](QMenu* shown) { menu = shown; });
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->iconText(), QStringLiteral("Drums & Bass"));  // the text a menu shows
    menu->close();
}

TEST(MelkoMotionReveal, AFinishedRevealHandsTheShadowsInsideBack) {
    MelkoMotion::setSettled(false);
    QWidget section;
    auto* layout = new QVBoxLayout(&section);
    auto* row = new MelkoPanel(MelkoPanelStyle::inset, false, 8, 14);
    layout->addWidget(row);
    section.resize(240, 80);
    section.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&section));
    MelkoMotion::reveal(&section, 0);
    // While the section fades in, Qt cannot draw the row's shadow inside its effect.
    EXPECT_FALSE(row->graphicsEffect()->isEnabled());
    EXPECT_TRUE(test::waitUntil([&] { return section.graphicsEffect() == nullptr; }))
        << "waited for the reveal to finish and leave no effect behind";
    EXPECT_TRUE(row->graphicsEffect()->isEnabled());
    // A panel's own shadow is not a fade: it stays after its reveal.
    MelkoMotion::reveal(row, 0);
    EXPECT_TRUE(test::waitUntil([&] {
        auto* effect = qobject_cast<SurfaceEffect*>(row->graphicsEffect());
        return effect && effect->opacity() == 1.0;
    })) << "waited for the panel's reveal to finish";
    QApplication::processEvents();
    EXPECT_NE(row->graphicsEffect(), nullptr);
}

TEST(MelkoWindowConfigurator, SmallWindowGrowsToTheMinimumKeepingItsOrigin) {
    QWidget window;
    window.setGeometry(120, 80, 800, 400);
    MelkoWindowConfigurator configurator(&window);
    EXPECT_EQ(window.minimumSize(), QSize(900, 480));
    EXPECT_EQ(window.geometry(), QRect(120, 80, 900, 480));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.resize(600, 300);  // the minimum holds
    QApplication::processEvents();
    EXPECT_GE(window.width(), 900);
    EXPECT_GE(window.height(), 480);
    EXPECT_FALSE(configurator.chrome().needsConfiguration(configurator.window()));
    EXPECT_EQ(configurator.chrome().observerRegistrations(), 1);
}

// The wrapping row: items at their own width on one line while they fit, the rest on
// the next; a trailing item at its line's end; the height follows the lines.
TEST(MelkoFlowLayout, WrapsWhatNoLongerFitsAndKeepsTrailingItemsAtTheEnd) {
    struct Block : QWidget {
        QSize hint;
        explicit Block(QSize size) : hint(size) {}
        QSize sizeHint() const override { return hint; }
    };
    QWidget row;
    auto* flow = new MelkoFlowLayout(&row, 10, 6);
    std::vector<QWidget*> items;
    for (int i = 0; i < 3; ++i) {
        auto* item = new Block(QSize(100, 20 + 10 * i));
        items.push_back(item);
        flow->addWidget(item, i == 0 ? Qt::Alignment() : Qt::AlignRight);
    }
    const struct {
        int width;
        std::vector<QRect> expected;
        int height;
    } cases[] = {
        // One line, the trailing two at its end, each centred on the line's height.
        {400, {QRect(0, 10, 100, 20), QRect(190, 5, 100, 30), QRect(300, 0, 100, 40)}, 40},
        // The third goes on a second line; each trailing one at its line's end.
        {250, {QRect(0, 5, 100, 20), QRect(150, 0, 100, 30), QRect(150, 36, 100, 40)}, 76},
        // Narrower than one item: each on its own line, as wide as the row.
        {80, {QRect(0, 0, 80, 20), QRect(0, 26, 80, 30), QRect(0, 62, 80, 40)}, 102},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        EXPECT_EQ(flow->heightForWidth(c.width), c.height);
        flow->setGeometry(QRect(0, 0, c.width, c.height));
        for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i]->geometry(), c.expected[i]) << "item " << i;
    }
    EXPECT_EQ(flow->sizeHint(), QSize(320, 40));
}

// An item whose height follows its width (a wrapping text) takes the height of the
// width its line gives it. A parent given less height than the row asks squeezes the
// row's neighbours first; given less still, the row keeps its lines as they are (each
// item at its height, none over another) and its parent says the height it needs,
// which a scrolling page gives it.
TEST(MelkoFlowLayout, AWrappingItemTakesTheHeightOfItsWidthAndAShortParentLeavesTheLinesWhole) {
    struct Block : QWidget {
        QSize hint;
        explicit Block(QSize size) : hint(size) {}
        QSize sizeHint() const override { return hint; }
    };
    // 6000 square points of text: 300 x 20 on one line, taller as it narrows.
    struct Wrapping : QWidget {
        QSize sizeHint() const override { return {300, 20}; }
        bool hasHeightForWidth() const override { return true; }
        int heightForWidth(int width) const override { return (6000 + width - 1) / std::max(width, 1); }
    };
    QWidget holder;
    auto* column = new QVBoxLayout(&holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* row = new QWidget;
    auto* flow = new MelkoFlowLayout(row, 10, 6);
    auto* block = new Block(QSize(100, 20));
    auto* text = new Wrapping;
    flow->addWidget(block);
    flow->addWidget(text);
    column->addWidget(row);
    auto* filler = new Block(QSize(120, 40));
    filler->setMinimumHeight(10);
    filler->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    column->addWidget(filler, 1);

    const struct {
        int width;
        QRect text;
        int height;
    } widths[] = {
        {420, QRect(110, 0, 300, 20), 20},  // one line
        {300, QRect(0, 26, 300, 20), 46},   // the text on a line of its own
        {200, QRect(0, 26, 200, 30), 56},   // narrower: taller
        {120, QRect(0, 26, 120, 50), 76},
    };
    for (const auto& w : widths) {
        SCOPED_TRACE(w.width);
        EXPECT_EQ(flow->heightForWidth(w.width), w.height);
        EXPECT_EQ(flow->minimumHeightForWidth(w.width), w.height);
        flow->setGeometry(QRect(0, 0, w.width, w.height));
        EXPECT_EQ(block->geometry(), QRect(0, 0, 100, 20));
        EXPECT_EQ(text->geometry(), w.text);
    }

    // Less height than the row and its neighbour ask: the neighbour gives first.
    EXPECT_EQ(holder.heightForWidth(120), 76 + 40);
    holder.resize(120, 90);
    holder.show();
    QApplication::processEvents();
    EXPECT_EQ(row->geometry(), QRect(0, 0, 120, 76));
    EXPECT_EQ(text->geometry(), QRect(0, 26, 120, 50));
    EXPECT_EQ(filler->height(), 14);
    // Less than the row alone asks: its lines stay as they are; the holder asks for the rest.
    holder.setFixedHeight(60);
    QApplication::processEvents();
    EXPECT_LT(row->height(), 76);
    EXPECT_EQ(block->geometry(), QRect(0, 0, 100, 20));
    EXPECT_EQ(text->geometry(), QRect(0, 26, 120, 50));
    EXPECT_EQ(holder.heightForWidth(120), 76 + 40);
}

// Qt's own file dialog names its fields with mnemonics ("File &name:"): the label is
// drawn as the plain text, its marker hidden, never as "&".
TEST_F(Settled, ADialogLabelShowsItsMnemonicWithoutTheAmpersand) {
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    QPointer<QLabel> named;
    for (QLabel* label : dialog.findChildren<QLabel*>())
        if (label->text().contains(QStringLiteral("&name"))) named = label;
    ASSERT_NE(named, nullptr) << "the dialog's file name label";
    ASSERT_NE(named->buddy(), nullptr);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // The same text without the marker, drawn by a label of the same size and look.
    QWidget holder;
    auto* plain = new QLabel(QString(named->text()).remove(QLatin1Char('&')), &holder);
    plain->setFont(named->font());
    plain->setPalette(named->palette());
    plain->setAlignment(named->alignment());
    plain->setContentsMargins(named->contentsMargins());
    plain->setGeometry(QRect(QPoint(0, 0), named->size()));
    holder.resize(named->size());
    const QImage shown = named->grab().toImage();
    const QImage expected = plain->grab().toImage();
    ASSERT_EQ(shown.size(), expected.size());
    EXPECT_EQ(shown, expected) << "\"" << named->text().toStdString() << "\" is not drawn as its plain text";
}

// A menu bar drawn inside the window comes on top of the content's minimum: the
// window holds 900 x 480 below its bar, and the chrome sees the content alone.
TEST(MelkoWindowConfigurator, AnInWindowMenuBarAddsItsHeightToTheMinimum) {
    QMainWindow window;
    window.menuBar()->setNativeMenuBar(false);
    window.menuBar()->addMenu(QStringLiteral("File"))->addAction(QStringLiteral("Close"));
    window.setCentralWidget(new QWidget);
    window.setGeometry(120, 80, 800, 400);
    MelkoWindowConfigurator configurator(&window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QApplication::processEvents();
    configurator.update();
    const int bar = window.menuBar()->height();
    ASSERT_GT(bar, 0);
    EXPECT_EQ(window.minimumSize(), QSize(900, 480 + bar));
    EXPECT_EQ(window.size(), QSize(900, 480 + bar));
    EXPECT_EQ(window.centralWidget()->height(), 480);
    // What the chrome reads is the content: the rule holds, nothing to configure.
    EXPECT_EQ(configurator.window().minSize().height, 480);
    EXPECT_EQ(configurator.window().frame().height, 480);
    EXPECT_FALSE(configurator.chrome().needsConfiguration(configurator.window()));
    // Asked for less, the window keeps the content's minimum below the bar.
    window.resize(600, 300);
    QApplication::processEvents();
    configurator.update();
    EXPECT_GE(window.height(), 480 + bar);
    EXPECT_GE(window.centralWidget()->height(), 480);
    EXPECT_GE(window.centralWidget()->width(), 900);
}

// Rows stacked at their own heights in a stack held by a layout: a row added, shown,
// hidden or deleted moves the others and never resizes them (a layout of the rows
// squeezed them all into its old height first, laying each out again), and the
// stack asks exactly the rows' heights and spacing.
TEST(MelkoRowStack, RowsKeepTheirOwnHeightsWhateverIsAddedOrTakenAway) {
    struct Row : QWidget {
        int perWidth;  // its height is this many pixels for each 100 of width
        int resizes = 0;
        int presses = 0;
        explicit Row(int per, QWidget* parent) : QWidget(parent), perWidth(per) {
            QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
            policy.setHeightForWidth(true);
            setSizePolicy(policy);
        }
        bool hasHeightForWidth() const override { return true; }
        int heightForWidth(int width) const override { return perWidth * width / 100; }
        QSize sizeHint() const override { return {100, perWidth}; }
        QSize minimumSizeHint() const override { return {20, 1}; }
        void resizeEvent(QResizeEvent* event) override {
            QWidget::resizeEvent(event);
            ++resizes;
        }
        void mousePressEvent(QMouseEvent*) override { ++presses; }
    };
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    auto* stack = new MelkoRowStack(5);
    column->addWidget(stack);
    column->addStretch(1);
    window.resize(400, 900);
    window.show();
    const auto settle = [] {
        for (int pass = 0; pass < 4; ++pass) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    };
    settle();
    std::vector<Row*> rows;
    const auto add = [&](int index, int perWidth) {
        auto* row = new Row(perWidth, stack);
        stack->insert(index, row);
        rows.insert(rows.begin() + index, row);
        return row;
    };
    const auto expectStacked = [&](const char* step) {
        SCOPED_TRACE(step);
        settle();
        const int width = stack->width();
        int y = 0;
        for (Row* row : rows) {
            if (row->isHidden()) continue;
            EXPECT_EQ(row->geometry(), QRect(0, y, width, row->perWidth * width / 100));
            y += row->perWidth * width / 100 + 5;
        }
        EXPECT_EQ(stack->heightForWidth(width), std::max(0, y - 5));
        EXPECT_EQ(stack->height(), std::max(0, y - 5)) << "the layout above gives it what it asks";
    };
    add(0, 10);
    add(1, 20);
    expectStacked("two rows");
    for (Row* row : rows) row->resizes = 0;
    add(0, 30);  // before the others, as a reopened conversation's rows come
    add(2, 15);
    expectStacked("two more, one at the front and one between");
    EXPECT_EQ(rows[1]->resizes + rows[3]->resizes, 0) << "rows already there were only moved";
    EXPECT_EQ(rows[0]->resizes, 1) << "a new row is laid out once, at the stack's width";
    rows[1]->hide();
    expectStacked("one hidden");
    rows[1]->show();
    expectStacked("shown again");
    delete rows[2];
    rows.erase(rows.begin() + 2);
    expectStacked("one deleted");
    EXPECT_EQ(stack->count(), 3);
    window.resize(200, 900);
    settle();
    EXPECT_LT(stack->width(), 400);
    expectStacked("narrower");

    // A row let go leaves a space of its height, and a row put back fills it: the
    // rows after it stay where they were.
    const int width = stack->width();
    const int whole = stack->heightForWidth(width);
    const QRect after = rows[2]->geometry();
    ASSERT_EQ(stack->release(1), rows[1]);
    EXPECT_EQ(stack->rowAt(1), nullptr);
    EXPECT_EQ(stack->indexOf(rows[1]), 1) << "the space keeps the row's key";
    settle();
    EXPECT_EQ(stack->heightForWidth(width), whole);
    EXPECT_EQ(rows[2]->geometry(), after);
    EXPECT_LT(rows[1]->geometry().bottom(), 0) << "the row let go is out of sight";
    stack->fill(1, rows[1]);
    expectStacked("put back");
    // ... and takes the pointer again, as before it was let go.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // At a point of the window, as the pointer does: a row that lets the pointer
    // through is passed over there.
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, rows[1]->mapTo(&window, rows[1]->rect().center()));
    EXPECT_EQ(rows[1]->presses, 1) << "the row put back takes no click";
    // A space made for a row not there yet, at a guessed height.
    int key = 0;
    stack->insertSpace(0, &key, 40);
    settle();
    EXPECT_EQ(stack->heightOf(0), 40);
    EXPECT_EQ(stack->topOf(1), 45);
    EXPECT_EQ(stack->heightForWidth(width), whole + 45);
    stack->remove({&key});
    expectStacked("space taken away");
}

TEST(MelkoRowStack, ASpaceGrowsAsItsWidthNarrows) {
    QWidget window;
    auto* stack = new MelkoRowStack(0, &window);
    stack->resize(400, 0);
    int key = 0;
    stack->insertSpace(0, &key, 248);  // a line of 48 and 200 of wrapped text at 400
    EXPECT_EQ(stack->heightForWidth(400), 248);
    EXPECT_EQ(stack->heightForWidth(200), 48 + 400);
    EXPECT_EQ(stack->heightForWidth(800), 48 + 100);
    int small = 0;
    stack->insertSpace(1, &small, 30);  // one line: no wrapped text
    EXPECT_EQ(stack->heightForWidth(200), 48 + 400 + 30);
}

// Scaled spaces (a column of guesses far higher than a widget may be) keep at least
// a point each, in order; rows keep their whole height, and the unscaled total is known.
TEST(MelkoRowStack, ScaledSpacesKeepAPointEachAndRowsTheirHeight) {
    QWidget window;
    auto* stack = new MelkoRowStack(0, &window);
    stack->resize(400, 0);
    struct Row : QWidget {
        using QWidget::QWidget;
        QSize sizeHint() const override { return {100, 30}; }
    };
    int large = 0, small = 0;
    stack->insertSpace(0, &large, 1000);
    stack->insertSpace(1, &small, 10);
    stack->insert(2, new Row(stack));
    stack->setSpaceScale(0.01);
    EXPECT_EQ(stack->heightOf(0), 10);
    EXPECT_EQ(stack->heightOf(1), 1);
    EXPECT_EQ(stack->heightOf(2), 30);
    EXPECT_EQ(stack->heightForWidth(400), 41);
    EXPECT_EQ(stack->heights(400).spaces, 1010);
    EXPECT_EQ(stack->heights(400).rows, 30);
    stack->setSpaceScale(1.0);
    EXPECT_EQ(stack->heightForWidth(400), 1040);
}

}  // namespace
}  // namespace melko
