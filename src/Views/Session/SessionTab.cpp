/*
 * Shows the session view model as a pane: a header strip, a body and a status bar. The constructor
 * builds the fixed widgets once, and each change signal from the view model or the settings runs
 * render, which reads the whole state again and updates them. The body holds the transport bar,
 * the track panel and, when no tracks are to be shown, a state widget built on demand. Button
 * presses start view model operations and wait for no result; what they change comes back through
 * render. Automatic refresh runs only while the tab is shown.
 */
#include "Views/Session/SessionTab.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <QHBoxLayout>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "Models/ModelSettings.h"
#include "Models/Session/SessionDisplay.h"
#include "Models/Session/SessionPaneModel.h"
#include "Models/Session/SessionViewModel.h"
#include "Support/Clock.h"
#include "Views/Components/MelkoBadgeCapsule.h"
#include "Views/Components/MelkoInfoStrip.h"
#include "Views/Components/MelkoPaneHeader.h"
#include "Views/Components/MelkoPanel.h"
#include "Views/Components/MelkoSymbol.h"
#include "Views/Components/MelkoTapButton.h"
#include "Views/Components/MelkoText.h"
#include "Views/Components/PaneLayout.h"
#include "Views/Design/MelkoStatusLight.h"
#include "Views/Design/MelkoStyle.h"
#include "Views/Design/MelkoTheme.h"
#include "Views/Design/PaneAccentColor.h"
#include "Views/Session/SessionColors.h"
#include "Views/Session/SessionSummaryRail.h"
#include "Views/Session/TrackList.h"
#include "Views/Session/TransportBar.h"

namespace melko {

namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

MelkoBadgeCapsule* capsule(const QString& text, const QColor& color) {
    auto* badge = new MelkoBadgeCapsule(text, color);
    badge->setFont(MelkoTheme::font(TextStyle::caption2, QFont::Bold));
    return badge;
}

QPushButton* paneButton(const QString& title, const char* symbol, MelkoButtonStyle style) {
    auto* button = new QPushButton(title);
    setMelkoButtonStyle(button, style);
    setMelkoButtonSymbol(button, QString::fromLatin1(symbol));
    return button;
}

// Starts a model operation without waiting for it.
template <class F>
void start(F&& operation) {
    // The returned task is dropped when this function ends, so no result or failure is seen here;
    // the tab learns of the outcome from the view model's state.
    [[maybe_unused]] auto task = operation();
}

}  // namespace

// The view model and the settings are kept by reference and must outlive the tab. All widgets and
// the age timer have to exist before the closing render call, which uses them without null checks.
SessionTab::SessionTab(SessionViewModel& viewModel, ModelSettings& settings, std::function<void()> chooseAbleton,
                       QWidget* parent)
    : QWidget(parent), m_viewModel(viewModel), m_settings(settings), m_chooseAbleton(std::move(chooseAbleton)) {
    m_body = new QWidget;
    auto* body = new QVBoxLayout(m_body);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(8);

    TransportBar::Actions actions;
    actions.onPlay = [this] { start([this] { return m_viewModel.play(); }); };
    actions.onStop = [this] { start([this] { return m_viewModel.stop(); }); };
    actions.onJumpToStart = [this] { start([this] { return m_viewModel.jumpToStart(); }); };
    actions.onRecord = [this] { start([this] { return m_viewModel.toggleRecord(); }); };
    m_transport = new TransportBar(TransportState{}, std::move(actions));
    body->addWidget(m_transport);

    m_tracks = new TrackList;
    // The panel around the list, not the list itself, is what render shows and hides, so its frame
    // goes away with the tracks.
    m_trackPanel = melkoPanel(m_tracks, MelkoPanelStyle::inset, false, 0, 28);
    body->addWidget(m_trackPanel, 1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The two builders also set the members that render uses later. Neither reads what the other
    // sets, so the order in which the arguments are evaluated does not matter.
    layout->addWidget(new PaneLayout(makeHeaderStrip(), m_body, makeStatusBar()));

    // The age is of the time now: it is shown again when its words change, and at
    // least once a minute, not only when the view model changes.
    m_ageTimer = new QTimer(this);
    m_ageTimer->setSingleShot(true);
    // A coarse timer may be off by 5 percent, which is 3 seconds in a wait of 60, and the minute
    // would then change visibly late.
    m_ageTimer->setTimerType(Qt::PreciseTimer);
    connect(m_ageTimer, &QTimer::timeout, this, &SessionTab::showAge);

    connect(&m_viewModel, &SessionViewModel::changed, this, &SessionTab::render);
    connect(&m_settings, &ModelSettings::changed, this, &SessionTab::render);
    render();
}

// Needed besides hideEvent: when a visible tab is destroyed, QWidget's destructor hides it after
// the SessionTab part is gone, so the override above no longer runs.
SessionTab::~SessionTab() {
    m_viewModel.stopAutoRefresh();
}

// Starts the refresh and brings the age up to date, since its timer was stopped while the tab was
// hidden.
void SessionTab::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_viewModel.startAutoRefresh(refreshInterval);
    showAge();
}

void SessionTab::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_viewModel.stopAutoRefresh();
    m_ageTimer->stop();
}

// Writes the age of the last refresh and arms the timer for the next change of its words. It runs
// from render, from showEvent and from the timer itself, so it first stops a pending shot. With no
// refresh yet, or with the label or the tab hidden, it leaves the timer stopped.
void SessionTab::showAge() {
    m_ageTimer->stop();
    const auto& last = m_viewModel.lastRefresh();
    m_updated->setVisible(!logicMode() && last.has_value());
    if (!last) return;
    const double seconds = Clock::current().secondsSince(*last);
    m_updated->setText(QStringLiteral("Updated ") + q(SessionDisplay::formatLastRefresh(seconds)));
    if (m_updated->isHidden() || !isVisible()) return;
    // The words change on whole minutes of the age (hours and days are whole
    // minutes too); an age ahead of the clock is checked again within the minute.
    const double untilNext = seconds >= 0 && std::isfinite(seconds) ? 60.0 - std::fmod(seconds, 60.0) : 60.0;
    const auto wait = std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(untilNext));
    // The floor of one millisecond keeps a wait that rounds down to zero from firing again at once
    // in a tight loop.
    m_ageTimer->start(std::max(Clock::current().realInterval(wait), std::chrono::milliseconds(1)));
}

bool SessionTab::logicSupportOn() const {
    return m_settings.advancedModeActive() && m_settings.logicSupportEnabled();
}

// A stored default of Logic counts only while its support is on; otherwise the tab behaves as for
// Ableton Live.
bool SessionTab::logicMode() const {
    return logicSupportOn() && m_settings.defaultDAW() == "logic";
}

QWidget* SessionTab::makeHeaderStrip() {
    auto* strip = new MelkoPanel(MelkoPanelStyle::surface, true, 0, 20);
    strip->contentLayout()->setContentsMargins(12, 6, 12, 6);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(new MelkoSymbol(QStringLiteral("music.note.list"), 13, MelkoTheme::info()), 0, Qt::AlignVCenter);
    row->addWidget(
        new MelkoText(q(SessionPaneModel::make({}).mixerSectionLabel),
                      MelkoTheme::systemFont(13, QFont::Bold, FontDesign::rounded), MelkoTheme::textPrimary()),
        0, Qt::AlignVCenter);
    // Starts empty; render fills it with the connection pill and the DAW badge and empties it
    // again when either text changes.
    m_pillHolder = new QWidget;
    auto* pills = new QHBoxLayout(m_pillHolder);
    pills->setContentsMargins(0, 0, 0, 0);
    pills->setSpacing(8);
    row->addWidget(m_pillHolder, 0, Qt::AlignVCenter);
    row->addStretch(1);
    m_rail = new SessionSummaryRail;
    row->addWidget(m_rail, 0, Qt::AlignVCenter);
    strip->contentLayout()->addLayout(row);
    return strip;
}

QWidget* SessionTab::makeStatusBar() {
    auto* bar = new MelkoPanel(MelkoPanelStyle::surface, false, 0, 20);
    bar->contentLayout()->setContentsMargins(14, 10, 14, 10);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    // The colour here is only a start value, replaced by the first render before the constructor
    // returns.
    m_light = new MelkoStatusLight(MelkoTheme::error(), true, 10, false);
    row->addWidget(m_light, 0, Qt::AlignVCenter);
    m_status = new MelkoText({}, MelkoTheme::font(TextStyle::caption, QFont::DemiBold), MelkoTheme::textSecondary());
    // The status text takes the spare width, which keeps the age and the refresh button at the
    // right edge.
    row->addWidget(m_status, 1);
    m_updated = new MelkoText({}, MelkoTheme::font(TextStyle::caption2), MelkoTheme::textTertiary());
    m_updated->setKeepsIdealWidth(true);
    row->addWidget(m_updated, 0, Qt::AlignVCenter);
    m_refresh = new MelkoTapButton(0.84);
    m_refresh->setAccessibleName(QStringLiteral("Refresh session"));
    m_refreshSymbol = new MelkoSymbol(QStringLiteral("arrow.clockwise"), 13, MelkoTheme::accentBright());
    m_refresh->contentLayout()->addWidget(m_refreshSymbol, 0, Qt::AlignCenter);
    // A target a finger or a shaky hand can hit: 24 points at the least, the symbol in its middle.
    m_refresh->setMinimumSize(MelkoTapButton::leastTargetSize, MelkoTapButton::leastTargetSize);
    connect(m_refresh, &QAbstractButton::clicked, this,
            [this] { start([this] { return m_viewModel.manualRefresh(); }); });
    row->addWidget(m_refresh, 0, Qt::AlignVCenter);
    bar->contentLayout()->addLayout(row);
    // What a transport button could not do, and why, under the link's state.
    m_note = new MelkoText({}, MelkoTheme::font(TextStyle::caption, QFont::DemiBold), MelkoTheme::warning());
    m_note->setObjectName(QStringLiteral("TransportNote"));
    m_note->setWrap(true);
    m_note->hide();
    bar->contentLayout()->addWidget(m_note);
    return bar;
}

// Like the other two state builders, it returns a widget without a parent, which setContentWidget
// must adopt, and it sets m_paneTexts as a side effect. Call it only for a state that is about to
// be shown, or paneTexts will describe the wrong one.
QWidget* SessionTab::makeLogicPlaceholder() {
    auto* w = new QWidget;
    auto* column = new QVBoxLayout(w);
    column->setSpacing(20);
    column->addStretch(1);
    column->addWidget(new MelkoPaneHeader(
        QStringLiteral("Session"), QStringLiteral("Logic Pro mode"),
        QStringLiteral("The live mixer view supports Ableton Live only for now \u2014 use the chat to control Logic "
                       "over the Melko Control surface."),
        QStringLiteral("LOGIC"), MelkoTheme::info()));
    auto* strips = new QHBoxLayout;
    strips->setSpacing(16);
    strips->addWidget(new MelkoInfoStrip(
        QStringLiteral("1.circle.fill"), QStringLiteral("Analyzer plug-in"),
        QStringLiteral("Add the Melko analyzer (Audio FX \u2192 Melko) to the tracks you want analyzed, and keep audio "
                       "playing during analysis."),
        MelkoTheme::info()));
    strips->addWidget(new MelkoInfoStrip(
        QStringLiteral("2.circle.fill"), QStringLiteral("Control surface"),
        QStringLiteral("Bind the \u201cMelko Control\u201d surface in Logic\u2019s Settings \u2192 Control Surfaces so "
                       "Melko can mix."),
        MelkoTheme::accentBright()));
    column->addLayout(strips);
    column->addStretch(1);
    m_paneTexts = {QStringLiteral("Logic Pro mode")};
    return w;
}

// The wording, the steps and the optional quick fix come from SessionPaneModel, made from the
// connection error at this moment. The widget does not follow later errors; render replaces it
// when the error changes.
QWidget* SessionTab::makeDisconnectedState() {
    SessionPaneModel::State state;
    state.connected = false;
    state.connectionError = m_viewModel.connectionError();
    const SessionPaneModel model = SessionPaneModel::make(state);
    auto* w = new QWidget;
    auto* column = new QVBoxLayout(w);
    column->setSpacing(20);
    column->addStretch(1);
    column->addWidget(new MelkoPaneHeader(q(model.eyebrow), q(model.title), q(model.subtitle), q(model.badgeText),
                                          paneAccentColor(model.badgeAccent)));
    auto* steps = new QHBoxLayout;
    steps->setSpacing(16);
    for (std::size_t i = 0; i < model.steps.size(); ++i) {
        const PaneInfoStrip& s = model.steps[i];
        // Symbol names count from 1, so the step at index 0 gets "1.circle.fill".
        steps->addWidget(new MelkoInfoStrip(QStringLiteral("%1.circle.fill").arg(i + 1), q(s.title), q(s.detail),
                                            paneAccentColor(s.accent)));
    }
    column->addLayout(steps);
    auto* actions = new QVBoxLayout;
    actions->setSpacing(12);
    if (model.quickFix)
        actions->addWidget(new MelkoInfoStrip(QStringLiteral("slider.horizontal.3"), q(model.quickFix->title),
                                              q(model.quickFix->detail), paneAccentColor(model.quickFix->accent)));
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addStretch(1);
    auto* choose = paneButton(q(SessionPaneModel::buttonTitle(PaneButtonRole::autoEnable)), "slider.horizontal.3",
                              MelkoButtonStyle::primary);
    connect(choose, &QPushButton::clicked, this, [this] {
        // Calling an empty std::function throws, so a tab made without this callback ignores the
        // press.
        if (m_chooseAbleton) m_chooseAbleton();
    });
    auto* scan = paneButton(q(SessionPaneModel::buttonTitle(PaneButtonRole::scanForSession)),
                            "dot.radiowaves.left.and.right", MelkoButtonStyle::secondary);
    // render finds the button by this name to disable it during a refresh; the two strings must
    // stay equal.
    scan->setObjectName(QStringLiteral("scanForSession"));
    connect(scan, &QPushButton::clicked, this, [this] { start([this] { return m_viewModel.manualRefresh(); }); });
    buttons->addWidget(choose);
    buttons->addWidget(scan);
    buttons->addStretch(1);
    actions->addLayout(buttons);
    column->addLayout(actions);
    column->addStretch(1);
    m_paneTexts = {q(model.eyebrow), q(model.title), q(model.subtitle), q(model.badgeText)};
    return w;
}

// Used when linked without tracks and also while reconnecting without tracks, although the model
// is told it is connected in both cases.
QWidget* SessionTab::makeEmptyState() {
    SessionPaneModel::State state;
    state.connected = true;
    state.connectionError = m_viewModel.connectionError();
    const SessionPaneModel model = SessionPaneModel::make(state);
    auto* w = new QWidget;
    auto* column = new QVBoxLayout(w);
    column->addStretch(1);
    auto* header = new MelkoPaneHeader(q(model.eyebrow), q(model.title), q(model.subtitle), q(model.badgeText),
                                       paneAccentColor(model.badgeAccent));
    header->setMaximumWidth(720);
    column->addWidget(header, 0, Qt::AlignHCenter);
    column->addStretch(1);
    m_paneTexts = {q(model.eyebrow), q(model.title), q(model.subtitle), q(model.badgeText)};
    return w;
}

// Swaps the state widget in the body; null means that the track list stands alone.
void SessionTab::setContentWidget(QWidget* widget, Content content) {
    if (m_stateWidget) {
        m_stateWidget->hide();
        // Deletion is put off because the swap can be caused by a click on a button inside the old
        // widget, which must live until its signal has returned. Hiding it first takes it out of
        // the layout at once.
        m_stateWidget->deleteLater();
    }
    m_stateWidget = widget;
    m_content = content;
    // The cast relies on the constructor giving m_body a QVBoxLayout; addWidget with a stretch is
    // not part of QLayout.
    if (widget) static_cast<QVBoxLayout*>(m_body->layout())->addWidget(widget, 1);
}

// Brings every part of the tab in line with the view model and the settings. It may run at any
// time and often, so the parts that are costly or disturbing to rebuild, the pills and the state
// widget, are compared with what was last built, and the rest is simply set again.
void SessionTab::render() {
    const bool logic = logicMode();
    const ConnectionStatus status = m_viewModel.connectionStatus();
    const auto& tracks = m_viewModel.tracks();
    const SessionStatusLine line = SessionDisplay::statusLine(logic, status, m_viewModel.connectionError());
    const QColor color = sessionColor(line.tone);

    // Header strip: pill, DAW badge, rail.
    const QString pill = logic ? QString() : q(line.text).toUpper();
    const QString daw = logicSupportOn() ? (logic ? QStringLiteral("LOGIC") : QStringLiteral("ABLETON")) : QString();
    if (pill != m_pillText || daw != m_dawText) {
        auto* pills = m_pillHolder->layout();
        // takeAt hands the item over and returns null once the layout is empty. The widget is
        // deleted before the item, because it can be reached only through it.
        while (QLayoutItem* item = pills->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        m_pill = m_dawBadge = nullptr;
        if (!pill.isEmpty()) {
            m_pill = capsule(pill, color);
            pills->addWidget(m_pill);
        }
        if (!daw.isEmpty()) {
            m_dawBadge = capsule(daw, MelkoTheme::info());
            m_dawBadge->setToolTip(logic ? QStringLiteral("New chats target Logic Pro. The live mixer view supports "
                                                          "Ableton Live only.")
                                         : QStringLiteral("New chats target Ableton Live."));
            m_dawBadge->setAccessibleName(QStringLiteral("Default DAW"));
            m_dawBadge->setAccessibleDescription(logic ? QStringLiteral("Logic Pro") : QStringLiteral("Ableton Live"));
            pills->addWidget(m_dawBadge);
        }
        m_pillText = pill;
        m_dawText = daw;
    }
    m_rail->setVisible(!logic);
    m_rail->setTracks(tracks);

    // Content.
    // Reconnecting or down, what the screen holds is the last reading, not Live now.
    const bool linked = status == ConnectionStatus::connected;
    const auto& transport = m_viewModel.transportState();
    m_transport->setVisible(!logic && transport.has_value());
    // Without a transport state the bar is hidden and keeps the last one it was given.
    if (transport) m_transport->setState(*transport, linked);
    Content content;
    if (logic) content = Content::logicPlaceholder;
    else if (!linked && status != ConnectionStatus::reconnecting && tracks.empty()) content = Content::disconnected;
    else if (!tracks.empty()) content = Content::trackList;
    else content = Content::empty;
    // Identifies the built state widget: the kind of content and the error its texts were made
    // from. The closing "!" tells an empty error text from no error. An equal key keeps the
    // widget, so a refresh does not take away a button under the pointer or the focus.
    const QString key = QString::number(static_cast<int>(content)) + QLatin1Char('|') +
                        q(m_viewModel.connectionError().value_or("")) +
                        (m_viewModel.connectionError() ? QStringLiteral("!") : QString());
    if (key != m_contentKey) {
        m_contentKey = key;
        switch (content) {
        case Content::logicPlaceholder: setContentWidget(makeLogicPlaceholder(), content); break;
        case Content::disconnected: setContentWidget(makeDisconnectedState(), content); break;
        case Content::empty: setContentWidget(makeEmptyState(), content); break;
        case Content::trackList:
            setContentWidget(nullptr, content);
            m_paneTexts.clear();
            break;
        }
    }
    m_trackPanel->setVisible(content == Content::trackList);
    m_tracks->setLinked(linked);
    if (content == Content::trackList) m_tracks->setTracks(tracks);
    const bool refreshing = m_viewModel.isRefreshing();
    // Looked up after the swap, so a button just built also gets the right state; in the other
    // states there is none to find.
    if (auto* scan = m_stateWidget ? m_stateWidget->findChild<QPushButton*>(QStringLiteral("scanForSession")) : nullptr)
        scan->setEnabled(!refreshing);

    // Status bar.
    m_light->setColor(color);
    m_status->setText(q(line.text));
    showAge();
    m_refresh->setVisible(!logic);
    m_refresh->setEnabled(!refreshing);
    const std::optional<std::string>& note = m_viewModel.transportNote();
    m_note->setVisible(!logic && note.has_value());
    // An absent note clears the text, which in turn clears the description on the transport
    // buttons below.
    m_note->setText(note ? q(*note) : QString());
    // Why a press did nothing is read out with the transport's buttons, where the focus is.
    for (int i = 0; i < 4; ++i) {
        // Written only when it differs, so renders with the same note leave the buttons alone.
        QWidget* button = m_transport->button(i);
        if (button->accessibleDescription() != m_note->text()) button->setAccessibleDescription(m_note->text());
    }
    // Dimmed to 0.55 while a refresh runs.
    m_refreshSymbol->setColor(withOpacity(MelkoTheme::accentBright(), refreshing ? 0.55 : 1.0));
}

bool SessionTab::showsTransportBar() const {
    // isHidden reports the widget's own flag, so this answer and the similar ones below hold even
    // before the tab itself is on screen.
    return !m_transport->isHidden();
}
QString SessionTab::statusText() const {
    return m_status->text();
}
QString SessionTab::pillText() const {
    return m_pillText;
}
QString SessionTab::dawBadgeText() const {
    return m_dawText;
}
QString SessionTab::transportNoteText() const {
    return m_note->isHidden() ? QString() : m_note->text();
}
QString SessionTab::updatedText() const {
    return m_updated->isHidden() ? QString() : m_updated->text();
}
bool SessionTab::showsRefreshButton() const {
    return !m_refresh->isHidden();
}
bool SessionTab::showsSummaryRail() const {
    return !m_rail->isHidden();
}
QStringList SessionTab::paneTexts() const {
    return m_paneTexts;
}

// Returns the first match at any depth, or null. Only the button's own hidden flag is tested, so
// one inside a hidden parent still counts.
QWidget* SessionTab::findButton(const QString& title) const {
    for (QPushButton* b : findChildren<QPushButton*>())
        if (b->text() == title && !b->isHidden()) return b;
    return nullptr;
}

}  // namespace melko
