// The Session screen over a real SessionViewModel, client and registry against
// fake-live: its states, the buttons and what they send, the Logic placeholder,
// the refresh cycle tied to the screen, and the track list's reuse of rows.

#include <algorithm>
#include <atomic>
#include <memory>

#include <gtest/gtest.h>

#include <QPointer>

#include <QAccessible>
#include <QPushButton>
#include <QTest>

#include "Config/UserDefaults.h"
#include "FakeLive.h"
#include "Models/ModelSettings.h"
#include "Models/Session/SessionViewModel.h"
#include "Networking/AbletonClient.h"
#include "Tools/ToolRegistry.h"
#include "Views/Components/MelkoTapButton.h"
#include "Views/Components/MelkoText.h"
#include "Views/Design/MelkoMotion.h"
#include "Views/Design/MelkoTheme.h"
#include "Views/Session/SessionSummaryRail.h"
#include "Views/Session/SessionTab.h"
#include "Views/Session/TrackList.h"
#include "Views/Session/TrackRow.h"
#include "Views/Session/TransportBar.h"
#include "common/TestSupport.h"
#include "fakes/SessionPassClock.h"

namespace melko {
namespace {

using namespace std::chrono_literals;

struct SessionTabFixture : ::testing::Test {
    fakelive::FakeLive live;
    std::shared_ptr<AbletonClient> client;
    std::unique_ptr<ToolRegistry> registry;
    std::unique_ptr<SessionViewModel> model;
    std::unique_ptr<ModelSettings> settings;
    std::unique_ptr<SessionTab> tab;
    int chooseAbleton = 0;

    void SetUp() override {
        MelkoMotion::setSettled(true);
        ASSERT_TRUE(live.listen(0));
        AbletonClientConfig config;
        config.ports = {live.port()};
        config.warmBrowserCache = false;
        config.reconnectBaseDelay = 0.05;
        client = std::make_shared<AbletonClient>(config);
        registry = std::make_unique<ToolRegistry>(client, "v1");
        registry->registerAll();
        model = std::make_unique<SessionViewModel>(client, *registry, [] { return true; });
        settings = std::make_unique<ModelSettings>();
    }
    void TearDown() override {
        tab.reset();
        model.reset();
        client->close();
    }
    void show() {
        tab = std::make_unique<SessionTab>(*model, *settings, [this] { ++chooseAbleton; });
        tab->resize(1100, 760);
        tab->show();
        QCoreApplication::processEvents();
    }
    void connect() {
        test::run(client->connect());
        ASSERT_TRUE(test::waitUntil([&] { return !model->isRefreshing() && model->lastRefresh(); }));
        QCoreApplication::processEvents();
    }
    void click(QAbstractButton* button) {
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(button->width() / 2, button->height() / 2 - 2));
    }
    // What the buttons sent of a command (the refresh's own transport read left out).
    std::vector<std::string> sent(const char* type) {
        std::vector<std::string> out;
        for (const auto& c : live.received()) {
            if (c.type != type) continue;
            const std::string params = c.params.value_or(Json::object()).dump();
            if (c.type == "transport" && params == R"({"action":"get"})") continue;
            out.push_back(params);
        }
        return out;
    }
};

TEST_F(SessionTabFixture, DisconnectedStateOffersSetupAndAScanThatReconnects) {
    show();
    EXPECT_EQ(tab->content(), SessionTab::Content::disconnected);
    EXPECT_TRUE(tab->paneTexts().contains(QStringLiteral("No Clock Detected")));
    EXPECT_TRUE(tab->statusText().startsWith(QStringLiteral("Disconnected")));
    EXPECT_FALSE(tab->showsTransportBar());
    EXPECT_TRUE(tab->updatedText().isEmpty());
    EXPECT_TRUE(tab->showsRefreshButton());
    EXPECT_TRUE(model->autoRefreshRunning());

    click(qobject_cast<QAbstractButton*>(tab->findButton(QStringLiteral("Choose Ableton & Enable Melko"))));
    EXPECT_EQ(chooseAbleton, 1);
    EXPECT_EQ(live.receivedCount("get_session_info"), 0);

    click(qobject_cast<QAbstractButton*>(tab->findButton(QStringLiteral("Scan for Session"))));
    ASSERT_TRUE(test::waitUntil([&] { return tab->content() == SessionTab::Content::trackList; }, 10s));
    ASSERT_TRUE(test::waitUntil([&] { return !model->isRefreshing(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(tab->statusText(), QStringLiteral("Connected to Ableton"));
    EXPECT_EQ(tab->pillText(), QStringLiteral("CONNECTED TO ABLETON"));
    EXPECT_EQ(tab->updatedText(), QStringLiteral("Updated just now"));
    EXPECT_TRUE(tab->showsTransportBar());
    EXPECT_EQ(tab->summaryRail()->texts(),
              (QStringList{QStringLiteral("TRACKS 3"), QStringLiteral("ARMED 0"), QStringLiteral("SOLO 0")}));
    EXPECT_EQ(tab->trackList()->trackCount(), 6);
    TrackRow* first = tab->trackList()->builtRow(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->rowNumberText(), QStringLiteral("01"));

    // The link drops: the last tracks read stay, the status says why.
    live.dropConnections();
    ASSERT_TRUE(test::waitUntil([&] { return model->connectionStatus() != ConnectionStatus::connected; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(tab->content(), SessionTab::Content::trackList);
    EXPECT_NE(tab->statusText(), QStringLiteral("Connected to Ableton"));
}

TEST_F(SessionTabFixture, TransportButtonsSendTheirCommands) {
    show();
    connect();
    QPointer<TransportBar> bar = tab->transportBar();
    ASSERT_TRUE(tab->showsTransportBar());
    EXPECT_EQ(bar->playbackTitle(), QStringLiteral("Playback Stopped"));
    EXPECT_EQ(bar->button(2)->icon(), QStringLiteral("play.fill"));

    struct Press {
        int button;
        const char* command;
        std::vector<std::string> params;
    };
    const Press presses[] = {
        {2, "transport", {R"({"action":"play"})"}},
        {1, "transport", {R"({"action":"stop"})"}},
        {3, "recording", {R"({"action":"get"})", R"({"action":"set","enabled":true,"mode":"session"})"}},
    };
    for (const Press& p : presses) {
        live.clearReceived();
        click(bar->button(p.button));
        ASSERT_TRUE(test::waitUntil([&] { return sent(p.command).size() >= p.params.size(); }, 10s)) << p.command;
        EXPECT_EQ(sent(p.command), p.params) << p.button;
        ASSERT_TRUE(test::waitUntil([&] { return !model->isRefreshing(); }));
    }
    live.clearReceived();
    click(bar->button(0));
    ASSERT_TRUE(test::waitUntil([&] { return !sent("set_song_time").empty(); }, 10s));
    const Json time = Json::parse(sent("set_song_time")[0])["time"];
    EXPECT_TRUE(time.is_number());
    EXPECT_EQ(time, 0);
}

// Live goes away while the set plays: the last reading stays on screen, but nothing
// claims the link any more (the transport's clock, the tracks' state, the big button,
// which shows and is read out as Play), and a press of Play answers at once with why
// it did nothing.
TEST_F(SessionTabFixture, AfterLiveGoesAwayNothingClaimsTheLinkAndPlaySaysWhy) {
    show();
    live.set().playing = true;
    connect();
    QPointer<TransportBar> bar = tab->transportBar();
    ASSERT_EQ(bar->playbackTitle(), QStringLiteral("Playback Running"));
    const auto spoken = [](QWidget* widget) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
        return accessible ? accessible->text(QAccessible::Name) : QString();
    };
    ASSERT_EQ(bar->button(2)->icon(), QStringLiteral("pause.fill"));
    ASSERT_EQ(spoken(bar->button(2)), QStringLiteral("Pause"));
    ASSERT_EQ(bar->lightColor(), MelkoTheme::success()) << "playing";
    TrackRow* first = tab->trackList()->builtRow(0);
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(first->badgeTexts().contains(QStringLiteral("READY")));

    live.close();
    live.dropConnections();
    ASSERT_TRUE(test::waitUntil([&] { return model->connectionStatus() != ConnectionStatus::connected; }))
        << "waited for the link to drop";
    QCoreApplication::processEvents();
    ASSERT_EQ(tab->content(), SessionTab::Content::trackList) << "the last tracks read stay";
    ASSERT_TRUE(tab->showsTransportBar());
    EXPECT_EQ(bar->playbackTitle(), QStringLiteral("Live Not Linked"));
    EXPECT_TRUE(bar->readoutTexts().contains(QStringLiteral("Cue OFFLINE")))
        << bar->readoutTexts().join(", ").toStdString();
    EXPECT_TRUE(bar->chipTexts().contains(QStringLiteral("Tempo 120.0 BPM"))) << "the tempo last read";
    EXPECT_EQ(bar->button(2)->icon(), QStringLiteral("play.fill"));
    EXPECT_EQ(bar->button(2)->tint(), MelkoTheme::accentBright());
    EXPECT_EQ(spoken(bar->button(2)), QStringLiteral("Play"));
    EXPECT_NE(bar->lightColor(), MelkoTheme::success()) << "green from the last reading";
    for (int row = 0; row < tab->trackList()->trackCount(); ++row) {
        TrackRow* shown = tab->trackList()->builtRow(row);
        if (!shown) continue;
        EXPECT_EQ(shown->badgeTexts(), QStringList{QStringLiteral("OFFLINE")}) << row;
        EXPECT_EQ(shown->valueTexts().value(2), QStringLiteral("OFFLINE")) << row;
    }
    // Nowhere on the screen a word of a live link.
    for (const MelkoText* text : tab->findChildren<MelkoText*>()) {
        if (!text->isVisibleTo(tab.get())) continue;
        const QString shown = text->displayedText();
        EXPECT_FALSE(shown.contains(QStringLiteral("LOCKED TO LIVE"), Qt::CaseInsensitive)) << shown.toStdString();
        EXPECT_NE(shown, QStringLiteral("READY"));
        EXPECT_NE(shown, QStringLiteral("LIVE"));
        EXPECT_NE(shown, QStringLiteral("MELKO LIVE"));
        EXPECT_NE(shown, QStringLiteral("Playback Running"));
    }

    // Play, pressed as a user does: said at once, nothing sent.
    live.clearReceived();
    click(bar->button(2));
    QCoreApplication::processEvents();
    EXPECT_EQ(tab->transportNoteText(),
              QStringLiteral("Play did nothing: ") + QString::fromLatin1(SessionViewModel::notConnectedReason));
    // Read out with the button the focus is on.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(bar->button(2))->text(QAccessible::Description),
              tab->transportNoteText());
    EXPECT_TRUE(sent("transport").empty());
}

// Live stops answering after a good refresh (stopped: the link stays, no reply comes)
// and Refresh session is pressed: within the refresh's time the page says Live is not
// answering, keeps the time of the last good read, and nothing on it claims the link;
// once Live answers again, the next refresh shows it connected, updated just now.
TEST_F(SessionTabFixture, ALiveThatStopsAnsweringIsShownAsSuchWithTheLastGoodTime) {
    auto clock = std::make_shared<test::SessionPassClock>();
    ScopedClock scoped(clock);
    show();
    connect();
    ASSERT_EQ(tab->statusText(), QStringLiteral("Connected to Ableton"));
    ASSERT_EQ(tab->updatedText(), QStringLiteral("Updated just now"));

    live.setSilent(true);
    clock->advance(2min);
    click(tab->refreshButton());
    ASSERT_TRUE(test::waitUntil([&] { return model->connectionStatus() == ConnectionStatus::notAnswering; }, 10s))
        << "waited for the refresh to end unanswered";
    QCoreApplication::processEvents();
    EXPECT_EQ(tab->statusText().toStdString(), "Live is not answering");
    EXPECT_EQ(tab->pillText().toStdString(), "LIVE IS NOT ANSWERING");
    EXPECT_EQ(tab->updatedText().toStdString(), "Updated 2 min ago");
    ASSERT_EQ(tab->content(), SessionTab::Content::trackList) << "the last tracks read stay";
    for (int row = 0; row < tab->trackList()->trackCount(); ++row) {
        TrackRow* shown = tab->trackList()->builtRow(row);
        if (!shown) continue;
        EXPECT_EQ(shown->valueTexts().value(2), QStringLiteral("OFFLINE")) << row;
    }
    for (const MelkoText* text : tab->findChildren<MelkoText*>()) {
        if (!text->isVisibleTo(tab.get())) continue;
        const QString shown = text->displayedText();
        EXPECT_FALSE(shown.contains(QStringLiteral("Connected"), Qt::CaseInsensitive)) << shown.toStdString();
        EXPECT_NE(shown, QStringLiteral("LIVE"));
    }

    clock->setShortReads(false);
    live.setSilent(false);
    click(tab->refreshButton());
    ASSERT_TRUE(test::waitUntil([&] { return model->connectionStatus() == ConnectionStatus::connected; }, 20s))
        << "waited for Live's answer";
    ASSERT_TRUE(test::waitUntil([&] { return !model->isRefreshing(); }, 20s)) << "waited for the refresh to end";
    QCoreApplication::processEvents();
    EXPECT_EQ(tab->statusText().toStdString(), "Connected to Ableton");
    EXPECT_EQ(tab->updatedText().toStdString(), "Updated just now");
}

// The Session page's clock, whose waits of a second to a minute (the age's, the
// client's) take 20 ms once the test asks: the age is seen to follow the time moved on.
class AgeClock : public test::SessionPassClock {
public:
    std::chrono::milliseconds realInterval(Duration d) const override {
        if (shortWaits && d != SessionViewModel::readsTimeout && d >= 1s && d <= 60s) return 20ms;
        return SessionPassClock::realInterval(d);
    }
    std::atomic<bool> shortWaits{false};
};

// "Updated ..." is the age of the last good read now, not when the view model last
// changed: idle and connected, two minutes on it says "2 min ago" with no refresh
// between, and with Live hung an hour after that read it says "1 hr ago".
TEST_F(SessionTabFixture, TheAgeOfTheLastReadFollowsTheClock) {
    auto clock = std::make_shared<AgeClock>();
    ScopedClock scoped(clock);
    show();
    connect();
    // Shown again with short waits, so that the age's next look comes soon; no read
    // in these minutes, as between the refreshes 300 s apart.
    clock->shortWaits = true;
    tab->hide();
    tab->show();
    model->stopAutoRefresh();
    ASSERT_EQ(tab->updatedText(), QStringLiteral("Updated just now"));
    clock->advance(2min);
    EXPECT_TRUE(test::waitUntil([&] { return tab->updatedText() == QStringLiteral("Updated 2 min ago"); }, 10s))
        << "waited for the age to follow the clock; it says " << tab->updatedText().toStdString();

    live.setSilent(true);
    click(tab->refreshButton());
    ASSERT_TRUE(test::waitUntil([&] { return model->connectionStatus() == ConnectionStatus::notAnswering; }, 10s))
        << "waited for the refresh to end unanswered";
    model->stopAutoRefresh();
    clock->advance(58min);
    EXPECT_TRUE(test::waitUntil([&] { return tab->updatedText() == QStringLiteral("Updated 1 hr ago"); }, 10s))
        << "waited for the age to follow the clock; it says " << tab->updatedText().toStdString();
    EXPECT_EQ(tab->statusText().toStdString(), "Live is not answering");
}

TEST_F(SessionTabFixture, PlayingShowsPauseAndTheBarFollowsTheTransport) {
    show();
    live.set().playing = true;
    live.set().songTime = 9.5;
    connect();
    TransportBar* bar = tab->transportBar();
    EXPECT_EQ(bar->playbackTitle(), QStringLiteral("Playback Running"));
    EXPECT_EQ(bar->button(2)->icon(), QStringLiteral("pause.fill"));
    EXPECT_EQ(bar->button(2)->accessibleName(), QStringLiteral("Pause"));
    EXPECT_EQ(bar->barDisplay(), QStringLiteral("BAR 3.2"));
    EXPECT_TRUE(bar->readoutTexts().contains(QStringLiteral("Cue LIVE")));
    // Pressing it while playing toggles: it sends stop through the play action.
    live.clearReceived();
    click(bar->button(2));
    ASSERT_TRUE(test::waitUntil([&] { return !sent("transport").empty(); }, 10s));
    EXPECT_EQ(sent("transport")[0], R"({"action":"stop"})");
}

TEST_F(SessionTabFixture, LogicModeShowsThePlaceholderAndTheDAWBadge) {
    struct Case {
        bool advanced, logic;
        const char* daw;
        SessionTab::Content content;
        const char* badge;
        const char* status;
    };
    const Case cases[] = {
        {false, true, "logic", SessionTab::Content::disconnected, "", "Disconnected"},
        {true, true, "ableton", SessionTab::Content::disconnected, "ABLETON", "Disconnected"},
        {true, true, "logic", SessionTab::Content::logicPlaceholder, "LOGIC", "Logic Pro mode"},
    };
    for (const Case& c : cases) {
        settings->setAdvancedModeEnabled(c.advanced);
        settings->setLogicSupportEnabled(c.logic);
        settings->setDefaultDAW(c.daw);
        show();
        SCOPED_TRACE(c.badge);
        EXPECT_EQ(tab->content(), c.content);
        EXPECT_EQ(tab->dawBadgeText(), QString::fromLatin1(c.badge));
        EXPECT_TRUE(tab->statusText().startsWith(QString::fromLatin1(c.status)));
        const bool logicMode = c.content == SessionTab::Content::logicPlaceholder;
        EXPECT_EQ(tab->showsRefreshButton(), !logicMode);
        EXPECT_EQ(tab->showsSummaryRail(), !logicMode);
        EXPECT_EQ(tab->pillText().isEmpty(), logicMode);
        tab.reset();
    }
}

TEST_F(SessionTabFixture, TheRefreshRunsWhileTheScreenIsShown) {
    show();
    EXPECT_TRUE(model->autoRefreshRunning());
    tab->hide();
    EXPECT_FALSE(model->autoRefreshRunning());
    tab->show();
    EXPECT_TRUE(model->autoRefreshRunning());
    tab.reset();
    EXPECT_FALSE(model->autoRefreshRunning());
}

TrackInfo makeTrack(std::int64_t id, std::string name, int devices) {
    TrackInfo t;
    t.id = id;
    t.trackIndex = id;
    t.name = std::move(name);
    t.type = "audio";
    for (int d = 0; d < devices; ++d)
        t.devices.push_back(TrackDeviceInfo{d, "Device " + std::to_string(d), "Class", "audio_effect", true});
    return t;
}

TEST(TrackList, RowsAreBuiltForTheVisibleRangeAndReusedById) {
    MelkoMotion::setSettled(true);
    TrackList list;
    list.resize(900, 600);
    list.show();
    std::vector<TrackInfo> tracks;
    for (int i = 0; i < 10000; ++i)
        tracks.push_back(makeTrack(i + 1, "<b>Track</b> " + std::to_string(i), i == 0 ? 1000 : 3));
    list.setTracks(tracks);
    QCoreApplication::processEvents();
    EXPECT_EQ(list.trackCount(), 10000);
    EXPECT_LT(list.builtRowCount(), 20);
    ASSERT_NE(list.builtRow(0), nullptr);
    EXPECT_EQ(list.builtRow(0)->chipLabels().size(), 1000);
    EXPECT_EQ(list.builtRow(9999), nullptr);

    // The same set again touches nothing; one changed track on screen rebuilds one row.
    TrackRow* kept = list.builtRow(1);
    list.setTracks(tracks);
    EXPECT_EQ(list.rowsTouchedByLastUpdate(), 0);
    tracks[1].isSoloed = true;
    list.setTracks(tracks);
    EXPECT_EQ(list.rowsTouchedByLastUpdate(), 1);
    EXPECT_EQ(list.builtRow(1), kept);
    EXPECT_TRUE(kept->badgeTexts().contains(QStringLiteral("SOLO")));

    // A track moved to the front keeps its row.
    std::rotate(tracks.begin(), tracks.begin() + 1, tracks.begin() + 2);
    list.setTracks(tracks);
    EXPECT_EQ(list.builtRow(0), kept);
    EXPECT_EQ(kept->rowNumberText(), QStringLiteral("01"));
}

TEST(TrackRow, ShowsTheTrackAsPlainText) {
    MelkoMotion::setSettled(true);
    TrackInfo t = makeTrack(7, "<i>Vox</i>", 0);
    t.isArmed = t.isSoloed = t.isMuted = true;
    t.clipCount = 3;
    TrackRow row(t, 99);
    row.show();
    EXPECT_EQ(row.rowNumberText(), QStringLiteral("100"));
    EXPECT_EQ(row.badgeTexts(), (QStringList{QStringLiteral("ARM"), QStringLiteral("SOLO"), QStringLiteral("MUTE"),
                                             QStringLiteral("NO MELKO")}));
    EXPECT_EQ(row.valueTexts(), (QStringList{QStringLiteral("3"), QStringLiteral("0"), QStringLiteral("ARMED")}));
    EXPECT_EQ(row.chipLabels(), QStringList{QStringLiteral("No devices loaded")});
    // Muted wins the level: two segments lit.
    EXPECT_EQ(row.meter()->litSegments(), 2);
}

}  // namespace
}  // namespace melko
