#pragma once
// The Session screen: a live view of the set the application is linked to. A header
// strip (status pill, DAW badge, summary rail), the transport bar and the track
// list; or, with nothing to show, the disconnected or empty state; or, in Logic
// mode, a fixed placeholder. The status bar says how the link stands and when the
// set was last read. Shown, it runs the model's 300-second refresh; hidden, it
// stops it. Every action starts the model's operation and does not wait for it.

#include <functional>

#include <QWidget>

class QTimer;

namespace melko {

class ModelSettings;
class SessionViewModel;
class SessionSummaryRail;
class MelkoStatusLight;
class MelkoText;
class MelkoTapButton;
class TrackList;
class TransportBar;
class MelkoSymbol;

class SessionTab : public QWidget {
    Q_OBJECT
public:
    static constexpr double refreshInterval = 300;

    // `chooseAbleton` switches the window to the Setup tab.
    SessionTab(SessionViewModel& viewModel, ModelSettings& settings, std::function<void()> chooseAbleton,
               QWidget* parent = nullptr);
    ~SessionTab() override;

    // What is shown (tests).
    enum class Content { logicPlaceholder, disconnected, trackList, empty };
    Content content() const { return m_content; }
    bool showsTransportBar() const;
    QString statusText() const;
    QString pillText() const;
    QString dawBadgeText() const;
    QString updatedText() const;
    // What the last transport button did not do, under the status ("" when none).
    QString transportNoteText() const;
    bool showsRefreshButton() const;
    bool showsSummaryRail() const;
    QWidget* findButton(const QString& title) const;
    MelkoTapButton* refreshButton() const { return m_refresh; }
    TransportBar* transportBar() const { return m_transport; }
    TrackList* trackList() const { return m_tracks; }
    SessionSummaryRail* summaryRail() const { return m_rail; }
    // The header texts of the disconnected or empty state.
    QStringList paneTexts() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void render();
    // "Updated ..." for the time now, and the timer set for its next change of words.
    void showAge();
    bool logicMode() const;
    bool logicSupportOn() const;
    QWidget* makeHeaderStrip();
    QWidget* makeStatusBar();
    QWidget* makeDisconnectedState();
    QWidget* makeEmptyState();
    QWidget* makeLogicPlaceholder();
    void setContentWidget(QWidget* widget, Content content);

    SessionViewModel& m_viewModel;
    ModelSettings& m_settings;
    std::function<void()> m_chooseAbleton;
    Content m_content = Content::empty;
    QString m_contentKey;

    QWidget* m_pill = nullptr;
    QWidget* m_dawBadge = nullptr;
    SessionSummaryRail* m_rail = nullptr;
    QWidget* m_pillHolder = nullptr;
    QWidget* m_body = nullptr;
    TransportBar* m_transport = nullptr;
    TrackList* m_tracks = nullptr;
    QWidget* m_trackPanel = nullptr;
    QWidget* m_stateWidget = nullptr;
    QWidget* m_logic = nullptr;
    MelkoStatusLight* m_light = nullptr;
    MelkoText* m_status = nullptr;
    MelkoText* m_updated = nullptr;
    QTimer* m_ageTimer = nullptr;
    MelkoText* m_note = nullptr;
    MelkoTapButton* m_refresh = nullptr;
    MelkoSymbol* m_refreshSymbol = nullptr;
    QStringList m_paneTexts;
    QString m_pillText;
    QString m_dawText;
};

}  // namespace melko
