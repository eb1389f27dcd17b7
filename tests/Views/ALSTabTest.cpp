// The Project Prep screen with the real setwright and scripted stand-ins: drops,
// the Live Sets opened with the application, result cards in each state, the strip
// pass and the plug-in browser from scan to insertion.

#include <memory>

#include <gtest/gtest.h>

#include <QPointer>

#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "LiveSetGenerator.h"
#include "Models/ProjectPrep/ALSProcessor.h"
#include "Platform/FileChooser.h"
#include "Views/Components/MelkoDisclosureSection.h"
#include "Views/Components/MelkoSegmentedPicker.h"
#include "Views/Design/MelkoMotion.h"
#include "Views/ProjectPrep/ALSTab.h"
#include "Views/ProjectPrep/PluginBrowserSection.h"
#include "common/TestSupport.h"
#include "fakes/FakeWorkspace.h"

namespace melko {

// Stands for the application state's list of Live Sets opened with the program.
class PendingList : public QObject {
    Q_OBJECT
public:
    // Tests may assign this directly to seed the list without a signal; going through add()
    // announces the change.
    QStringList files;
    // The signal goes out synchronously, so a listener that takes the files at once has already
    // emptied the list when this returns.
    void add(const QStringList& more) {
        files += more;
        Q_EMIT changed();
    }
    // The list is emptied before the signal goes out, so a slot that calls take() again gets
    // nothing and emits nothing, which ends the recursion. Taking from an empty list is silent.
    QStringList take() {
        QStringList taken = std::exchange(files, {});
        if (!taken.isEmpty()) Q_EMIT changed();
        return taken;
    }
Q_SIGNALS:
    void changed();
};

namespace {

using namespace std::chrono_literals;

// The tab keeps a pointer to `pending` and a callback into this fixture, so `tab` is declared
// after them: members are destroyed in reverse order, and the tab has to go first.
struct ALSTabFixture : ::testing::Test {
    QTemporaryDir dir;
    PendingList pending;
    std::shared_ptr<test::FakeWorkspace> workspace = std::make_shared<test::FakeWorkspace>();
    std::shared_ptr<ScriptedFileChooser> chooser = std::make_shared<ScriptedFileChooser>();
    std::unique_ptr<ALSTab> tab;

    void SetUp() override { MelkoMotion::setSettled(true); }
    // Builds the tab under test. A `tool` of nullopt stands for a machine without setwright, and
    // `shown` false leaves the tab built but off screen. The new tab is constructed before the old
    // one is released, so a test that calls this repeatedly resets `tab` in between to keep two
    // tabs from listening to `pending` together.
    void make(std::optional<QString> tool = test::binary(QStringLiteral("setwright")), bool shown = true) {
        auto processor = std::make_shared<ALSProcessor>(std::move(tool));
        ALSViewModel::Services services;
        services.processor = processor;
        services.workspace = workspace;
        services.fileChooser = chooser;
        services.reportOutcome = [](ProductAnalyticsOutcome) {};
        // The browser section shares the tab's processor, workspace and chooser, so one
        // `openedURLs` list and one queue of chosen files serve both halves of the screen.
        PluginBrowserViewModel::Services browser{processor, workspace, chooser};
        tab = std::make_unique<ALSTab>(std::move(services), std::move(browser),
                                       ALSTab::PendingFiles{&pending, [this] { return pending.take(); }});
        tab->resize(1000, 900);
        if (shown) tab->show();
        QCoreApplication::processEvents();
    }
    // Writes the generator's sample set into the temporary directory. A failed write is recorded
    // but the path is still returned, because a fatal assertion cannot be used in a function that
    // returns a value.
    std::string set(const QString& name) {
        const std::string path = QDir(dir.path()).filePath(name).toStdString();
        EXPECT_TRUE(liveset::writeLiveSet(path, liveset::sampleSet()));
        return path;
    }
    // Waits for the running inspections, injections or strips to reach zero, then handles pending
    // events so the cards can catch up. It returns false after 30 seconds, so callers assert on
    // it; with nothing started it returns true at once.
    bool settled() {
        const bool done = test::waitUntil([&] { return tab->viewModel().runsInFlight() == 0; }, 30s);
        QCoreApplication::processEvents();
        return done;
    }
    // Sends the enter and drop events straight to the zone. The mime data can live on the stack
    // because sendEvent returns only after the handler has run. Empty `urls` or `text` leave that
    // format out altogether, so a text-only drop has no URL format.
    void drop(const QList<QUrl>& urls, const QString& text = {}) {
        auto* zone = tab->dropZone();
        QMimeData data;
        if (!urls.isEmpty()) data.setUrls(urls);
        if (!text.isEmpty()) data.setText(text);
        const QPoint at = zone->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(zone, &enter);
        // Sampled between the two events, the only moment at which the hover state can be seen
        // from here.
        targetedWhileHovering = tab->viewModel().isDropTargeted();
        // Sent even if the enter event was refused. Qt would not deliver a drop after a refusal,
        // so this also exercises the drop handler on data it did not accept.
        QDropEvent dropped(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(zone, &dropped);
        QCoreApplication::processEvents();
    }
    // Holds the value from the latest drop() only.
    bool targetedWhileHovering = false;
};

TEST_F(ALSTabFixture, AnEmptyTabAndDropsThatHoldNoLiveSet) {
    make();
    EXPECT_FALSE(tab->showsResults());
    EXPECT_FALSE(tab->stripSection()->isExpanded());
    EXPECT_FALSE(tab->pluginBrowser()->disclosure()->isExpanded());
    EXPECT_NE(tab->button(QStringLiteral("Browse for .als Files")), nullptr);

    // Without URLs the zone does not even light up.
    drop({}, QStringLiteral("just text"));
    EXPECT_FALSE(targetedWhileHovering);
    // A directory with the right extension and a text file that is never created: both are URLs,
    // so hovering lights the zone, yet neither may produce a card.
    QDir(dir.path()).mkdir(QStringLiteral("Folder.als"));
    drop({QUrl::fromLocalFile(dir.path() + QStringLiteral("/Folder.als")),
          QUrl::fromLocalFile(dir.path() + QStringLiteral("/notes.txt"))});
    EXPECT_TRUE(targetedWhileHovering);
    EXPECT_FALSE(tab->viewModel().isDropTargeted());
    EXPECT_FALSE(tab->showsResults());
}

// Follows one set through the whole screen: drop, inspection, injection into a copy, opening that
// copy, and finally stripping it. The later steps rely on the URL recorded when the copy was first
// opened.
TEST_F(ALSTabFixture, ADroppedSetIsInspectedInjectedAndReinspected) {
    make();
    const std::string song = set(QStringLiteral("Song.als"));
    drop({QUrl::fromLocalFile(QString::fromStdString(song)),
          QUrl::fromLocalFile(dir.path() + QStringLiteral("/loop.wav"))});
    ASSERT_TRUE(tab->showsResults());
    ASSERT_EQ(tab->resultCards().size(), 1u);
    // Checked before settled(), while the run is still in flight; the audio file dropped alongside
    // has produced no card.
    EXPECT_EQ(tab->resultCards()[0]->actionText(), QStringLiteral("spinner"));
    ASSERT_TRUE(settled());
    ALSFileResultView* card = tab->resultCards()[0];
    EXPECT_EQ(card->actionText(), QStringLiteral("Open in Ableton"));
    const QStringList texts = card->texts();
    EXPECT_TRUE(texts.contains(QStringLiteral("Song.als")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Injection Complete: Injected Melko into 6 of 8 track(s).")));
    static_cast<QPushButton*>(card->findChild<QPushButton*>())->click();
    ASSERT_EQ(workspace->openedURLs.size(), 1u);
    // What opens is the prepared copy, not the set that was dropped.
    EXPECT_TRUE(workspace->openedURLs[0].toLocalFile().endsWith(QStringLiteral("Song - with melko.als")));
    // Where no opener can be started, the card says why nothing opened.
    workspace->openFailure = "xdg-open was not found (it comes with xdg-utils)";
    tab->resultCards()[0]->findChild<QPushButton*>()->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(tab->resultCards()[0]->texts().contains(
        QStringLiteral("Could Not Open: Could not open Song - with melko.als: xdg-open was not found (it comes with "
                       "xdg-utils)")))
        << tab->resultCards()[0]->texts().join(QLatin1Char('|')).toStdString();
    workspace->openFailure.reset();

    // The strip pass on the prepared copy.
    chooser->enqueue({workspace->openedURLs[0].toLocalFile().toStdString()});
    // The section starts collapsed, so one toggle opens it. The chooser's answer is queued
    // beforehand because the Browse click asks for it.
    tab->stripSection()->toggleExpanded();
    static_cast<QPushButton*>(tab->button(QStringLiteral("Browse for .als Files to Strip")))->click();
    ASSERT_TRUE(settled());
    ASSERT_EQ(tab->removeCards().size(), 1u);
    EXPECT_TRUE(tab->removeCards()[0]->texts().contains(QStringLiteral("Removed 7 device(s).")));
    EXPECT_EQ(tab->removeCards()[0]->actionText(), QStringLiteral("Open in Ableton"));
}

// Names that hold the report's own words, parentheses and quotes change nothing the
// card says: the tracks without the analyzer get it, the version is the set's, and
// the names read as the user wrote them.
TEST_F(ALSTabFixture, NamesThatHoldTheReportsWordsAreShownAsNames) {
    liveset::GenSet named;
    named.tracks = {
        liveset::GenTrack{"MidiTrack", "Drums has Melko", true, {}},
        liveset::GenTrack{"MidiTrack", "no Melko has Melko", true, {}},
        liveset::GenTrack{"AudioTrack", "Vox \"Lead\"", true, {{"PluginDevice", "Melko", "vst3", "1"}}},
        liveset::GenTrack{
            "AudioTrack", "K\u00e4se Keys \\ \u00dcmlaut", true, {{"PluginDevice", "Melko", "vst3", "2"}}},
    };
    // The master counts as a track too: with the four above it makes five.
    named.masterDevices = {{"PluginDevice", "Melko", "vst3", "3"}};
    const std::string path = QDir(dir.path()).filePath(QStringLiteral("Song (final).als")).toStdString();
    ASSERT_TRUE(liveset::writeLiveSet(path, named));
    make();
    // Handed to the view model directly, since this test is about the card's text and not about
    // dropping.
    tab->viewModel().processFiles({path});
    ASSERT_TRUE(settled());
    ASSERT_EQ(tab->resultCards().size(), 1u);
    const QStringList texts = tab->resultCards()[0]->texts();
    // Looks for a whole entry, not a substring, and prints the card's full text when it is absent.
    const auto shows = [&texts](const QString& text) {
        EXPECT_TRUE(texts.contains(text)) << text.toStdString() << " in " << texts.join(QLatin1Char('|')).toStdString();
    };
    // Three of the five (both audio tracks and the master) already hold the analyzer, which leaves
    // the two MIDI tracks to receive it.
    shows(QStringLiteral("Injection Complete: Injected Melko into 2 of 5 track(s)."));
    shows(QStringLiteral("Ableton Live 12.0.5"));
    shows(QStringLiteral("MIDI \"Drums has Melko\""));
    shows(QStringLiteral("MIDI \"no Melko has Melko\""));
    // The quotes inside the name stay as they are, within the pair the card puts around every
    // name.
    shows(QStringLiteral("Audio \"Vox \"Lead\"\""));
    shows(QString::fromUtf8("Audio \"K\u00e4se Keys \\ \u00dcmlaut\""));
    // The card describes the copy after injection: two newly added plus three already present
    // gives five.
    EXPECT_EQ(texts.count(QStringLiteral("HAS MELKO")), 5) << "the copy's every track";
}

TEST_F(ALSTabFixture, LiveSetsOpenedWithTheProgramAreTakenOver) {
    const std::string a = set(QStringLiteral("A.als"));
    // The comma would expose any step that joins paths into one string and splits them again.
    const std::string b = set(QStringLiteral("B, with comma.als"));
    // Assigned without a signal, so the tab has to find this file by itself when it is shown.
    pending.files = {QString::fromStdString(a)};
    make(test::binary(QStringLiteral("setwright")), false);
    // Not on screen yet: nothing is taken.
    EXPECT_EQ(pending.files.size(), 1);
    tab->show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(pending.files.isEmpty());
    ASSERT_EQ(tab->resultCards().size(), 1u);
    // No events are processed before the checks that follow: a visible tab has to take the file
    // during the signal itself.
    pending.add({QString::fromStdString(b)});
    EXPECT_TRUE(pending.files.isEmpty());
    ASSERT_EQ(tab->resultCards().size(), 2u);
    ASSERT_TRUE(settled());
    EXPECT_TRUE(tab->resultCards()[1]->texts().contains(QStringLiteral("B, with comma.als")));
    EXPECT_EQ(tab->resultCards()[1]->actionText(), QStringLiteral("Open in Ableton"));
}

// Builds the cards straight from result rows, with no tab or tool, so the waiting state does not
// depend on timing.
TEST_F(ALSTabFixture, CardsOfSetsWaitingTheirTurnSaySo) {
    ALSFileResult row;
    row.id = "1";
    row.filename = "Queued.als";
    row.isWaiting = true;
    const ALSFileResultView waiting(
        row, [] {}, [] {});
    EXPECT_TRUE(waiting.texts().contains(QStringLiteral("Waiting for the sets before it to finish")));
    row.isWaiting = false;
    EXPECT_FALSE(ALSFileResultView(
                     row, [] {}, [] {})
                     .texts()
                     .contains(QStringLiteral("Waiting for the sets before it to finish")));
    ALSRemoveResult strip;
    strip.id = "2";
    strip.filename = "Queued - with melko.als";
    strip.isWaiting = true;
    EXPECT_TRUE(
        ALSRemoveResultView(strip, [] {}).texts().contains(QStringLiteral("Waiting for the sets before it to finish")));
}

// Covers three sources of the message: no tool, a tool that writes to stderr, and a tool that
// fails silently and gets the fallback text. The stderr text must appear literally, with its
// markup and trailing newline.
TEST_F(ALSTabFixture, FailedCardsShowTheErrorAndNoButton) {
    struct Case {
        std::optional<QString> body;  // none: no tool at all
        const char* error;
    };
    const Case cases[] = {
        {std::nullopt, ALSProcessor::notFound},
        {QStringLiteral("echo '<b>bad</b> set' >&2; exit 2"), "<b>bad</b> set\n"},
        {QStringLiteral("exit 1"), "setwright inspect failed"},
    };
    for (const Case& c : cases) {
        std::optional<QString> tool;
        QTemporaryDir scripts;
        if (c.body) {
            tool = scripts.path() + QStringLiteral("/setwright");
            QFile file(*tool);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(("#!/bin/sh\n" + *c.body + "\n").toUtf8());
            // Closing flushes the script, and Linux refuses to execute a file that is still open
            // for writing.
            file.close();
            file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        make(tool);
        // The set need not exist, since the scripts ignore their arguments.
        tab->viewModel().processFiles({"/tmp/Broken.als"});
        ASSERT_TRUE(settled());
        ALSFileResultView* card = tab->resultCards()[0];
        // An empty action text means the card offers no button.
        EXPECT_EQ(card->actionText(), QString()) << c.error;
        EXPECT_TRUE(card->texts().contains(QStringLiteral("Injection Failed: ") + QString::fromUtf8(c.error)))
            << card->texts().join(QLatin1Char('|')).toStdString();
        // Ends this tab before its script directory is removed and before the next round builds
        // another.
        tab.reset();
    }
}

// Each stage needs the one before it: a scan fills the list, a selected row shows the details, and
// a chosen set enables injection.
TEST_F(ALSTabFixture, PluginBrowserScansFiltersSelectsAndInjects) {
    // Empty directories are enough here, because the scan lists bundles by name: two end in .vst3
    // and one in .vst.
    QTemporaryDir plugins;
    for (const char* name : {"Fancy Reverb.vst3", "Bass Synth.vst3", "Legacy Delay.vst"})
        QDir(plugins.path()).mkpath(QString::fromLatin1(name));
    // Set before the scan starts so that the tool's process inherits it.
    qputenv("SETWRIGHT_PLUGIN_PATH", plugins.path().toUtf8());
    make();
    QPointer<PluginBrowserSection> browser = tab->pluginBrowser();
    browser->disclosure()->toggleExpanded();
    EXPECT_TRUE(browser->countText().isEmpty());
    browser->scanButton()->click();
    // Read right after the click, before events run, so the button has to change within the click
    // itself.
    EXPECT_EQ(browser->scanButton()->text(), QStringLiteral("Scanning..."));
    EXPECT_FALSE(browser->scanButton()->isEnabled());
    ASSERT_TRUE(test::waitUntil([&] { return !browser->viewModel().isScanning(); }, 20s));
    // The variable belongs to the whole process, so it is removed once the scan is over to keep it
    // from reaching later tests.
    qunsetenv("SETWRIGHT_PLUGIN_PATH");
    QCoreApplication::processEvents();
    EXPECT_EQ(browser->countText(), QStringLiteral("3 plugin(s)"));

    // Segment 1 keeps the .vst3 bundles, which takes the count from three to two.
    QTest::mouseClick(browser->typePicker(), Qt::LeftButton, {}, browser->typePicker()->segmentRect(1).center());
    EXPECT_EQ(browser->countText(), QStringLiteral("2 plugin(s)"));
    // The text filter ignores case and applies on top of the type filter: of the two left, only
    // "Fancy Reverb" matches.
    QTest::keyClicks(browser->filterField(), QStringLiteral("fancy"));
    EXPECT_EQ(browser->countText(), QStringLiteral("1 plugin(s)"));
    QPointer<QListView> list = browser->pluginList();
    QCoreApplication::processEvents();
    // A list not yet laid out would have no row to hit, and the click below would miss.
    ASSERT_GT(list->viewport()->height(), 0);
    // visualRect() is in viewport coordinates, so the click goes to the viewport and not to the
    // list itself. Row 0 is the only one left after both filters.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(0, 0)).center());
    QCoreApplication::processEvents();
    ASSERT_TRUE(browser->showsDetails());
    EXPECT_TRUE(browser->detailTexts().contains(QStringLiteral("Fancy Reverb")))
        << browser->detailTexts().join(QLatin1Char('|')).toStdString();
    ASSERT_NE(browser->button(QStringLiteral("Inject Plugin")), nullptr);
    // The button is present as soon as a plug-in is selected but stays disabled until a set has
    // been chosen.
    EXPECT_FALSE(browser->button(QStringLiteral("Inject Plugin"))->isEnabled());

    chooser->enqueue({set(QStringLiteral("Song.als"))});
    browser->button(QStringLiteral("Select ALS File..."))->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(browser->detailTexts().contains(QStringLiteral("Song.als")));
    // Looked up again after the choice instead of reusing an earlier pointer, as the details may
    // have been rebuilt.
    QPushButton* inject = browser->button(QStringLiteral("Inject Plugin"));
    ASSERT_TRUE(inject && inject->isEnabled());
    inject->click();
    QCoreApplication::processEvents();
    ASSERT_TRUE(test::waitUntil([&] { return !browser->viewModel().isInjecting(); }, 20s));
    QCoreApplication::processEvents();
    EXPECT_TRUE(browser->detailTexts().contains(QStringLiteral("Plugin injected successfully")))
        << browser->detailTexts().join(QLatin1Char('|')).toStdString();
    browser->button(QStringLiteral("Open in Ableton"))->click();
    ASSERT_EQ(workspace->openedURLs.size(), 1u);
    workspace->openFailure = "xdg-open was not found (it comes with xdg-utils)";
    browser->button(QStringLiteral("Open in Ableton"))->click();
    QCoreApplication::processEvents();
    // The entries are joined first because the reason is only part of a longer message, and a
    // list's contains() matches whole entries.
    EXPECT_TRUE(browser->detailTexts().join(QLatin1Char('|')).contains(QStringLiteral("xdg-open was not found")))
        << browser->detailTexts().join(QLatin1Char('|')).toStdString();
    workspace->openFailure.reset();
    browser->button(QStringLiteral("Reset"))->click();
    QCoreApplication::processEvents();
    // Reset forgets the chosen set but keeps the plug-in selected, so the details stay on screen.
    EXPECT_FALSE(browser->detailTexts().contains(QStringLiteral("Song.als")));
    EXPECT_TRUE(browser->showsDetails());
}

}  // namespace
}  // namespace melko

#include "ALSTabTest.moc"
