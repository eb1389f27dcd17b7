#pragma once
// The chat pane over the agent loop: header (status badge, transcript menu, DAW
// pill, model picker), the prompt deck or the message list with the running tool
// over its corner, the "Signal Drop", "Spectrum Offline" and transcript strips,
// the input bar and the disclaimer. One send routine serves the bar, the pills
// and the pads; while a turn runs it sends nothing and the field keeps its text.
// Owns the text zoom (Command with "=", "+" or "-" while it is on screen) and the
// transcript feedback. The streamed text of a reply is drawn once a frame (16 ms),
// whatever number of pieces arrived in between.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "Models/Chat/ChatTranscript.h"
#include "Views/Chat/ChatPaneLoop.h"
#include "Views/Chat/ChatPaneText.h"
#include "Views/Chat/ChatTextZoom.h"
#include "Views/Chat/FileChooser.h"

class QScrollArea;
class QStackedLayout;
class QTimer;

namespace melko {

class AnalyzerState;
class AppState;
class ChatInputBar;
class ChatMessageList;
class MelkoInfoStrip;
class MelkoReliableMenuButton;
class MelkoValueScreen;
class ModelSettings;
class ToolExecutionIndicator;

struct ChatTabEnvironment {
    // The application; none in view tests (the chat tab then counts as selected).
    AppState* appState = nullptr;
    // The loop to observe; taken from the application's embedded chat when none.
    ChatPaneLoop* loop = nullptr;
    AnalyzerState* analyzer = nullptr;
    ModelSettings* modelSettings = nullptr;
    std::shared_ptr<FileChooser> fileChooser;
};

class ChatTab : public QWidget {
    Q_OBJECT
public:
    explicit ChatTab(ChatTabEnvironment environment, QWidget* parent = nullptr);
    ~ChatTab() override;

    // The pane of the main window's chat tab.
    static QWidget* make(AppState& appState, QWidget* parent);

    void sendChatText(const QString& text);
    void handleSuggestedAction(const std::string& label);
    void copyTranscript(ChatTranscriptOption option);
    void saveTranscript(ChatTranscriptOption option);
    void selectModel(const std::string& id);
    void selectDAW(DAW daw);
    // One zoom step, as the shortcut's deferred change applies it.
    void applyZoom(TextZoomShortcut shortcut);

    // ----- what it shows (tests, the gallery) -----
    ChatPaneLoop* loop() const { return m_loop; }
    const ChatTextZoom& textZoom() const { return m_zoom; }
    QString inputText() const { return m_inputText; }
    ChatInputBar* inputBar() const { return m_inputBar; }
    ChatMessageList* messageList() const { return m_list; }
    bool showsPromptDeck() const;
    QWidget* promptDeck() const { return m_deck; }
    // The deck's scrolling view (a Tab stop: the keys scroll it).
    QScrollArea* promptDeckView() const { return m_deckScroll; }
    ToolExecutionIndicator* toolIndicator() const { return m_indicator; }
    MelkoInfoStrip* errorStrip() const { return m_errorStrip; }
    QWidget* spectrumBanner() const { return m_banner; }
    MelkoInfoStrip* transcriptStrip() const { return m_feedbackStrip; }
    const std::optional<TranscriptFeedback>& transcriptFeedback() const { return m_feedback; }
    MelkoReliableMenuButton* transcriptMenu() const { return m_transcriptMenu; }
    MelkoReliableMenuButton* modelPicker() const { return m_modelPicker; }
    // The picker's refused save, as shown under the header ("" when none).
    QString modelSaveErrorText() const;
    QWidget* dawPill() const { return m_dawPill; }
    QString statusBadgeText() const;
    QString modelLabelText() const;
    QString transcriptButtonText() const;
    bool zoomMonitorInstalled() const { return m_zoomFilterInstalled; }
    // The link to the chat's DAW is known to be gone (Live no longer answers): the
    // header, the deck and the replies being written say nothing of it being there.
    bool linkGone() const;
    // The deck's value screens, top to bottom.
    std::vector<MelkoValueScreen*> deckValueScreens() const { return m_deckScreens; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class ZoomFilter;

    void bindLoop(ChatPaneLoop* loop);
    void followApplication();
    bool isActive() const;
    // Follows the session's link to Live into the words shown.
    void followLink();
    ChatPaneLoop* sendTarget() const;

    void buildHeader(QWidget* holder);
    void refreshHeader();
    std::string headerKey() const;
    QWidget* makeModelPicker();
    QWidget* makeDAWPill();
    QWidget* makeTranscriptMenu();

    QWidget* makePromptDeck();
    void refreshLoopState();
    void refreshMessages();
    void refreshStreaming();
    void drawStream();
    void refreshStrips();
    void refreshBanner();
    void syncStrips();
    void fitTranscript();
    void placeIndicator();
    void showTranscriptFeedback(TranscriptFeedback feedback);
    void endTranscriptFeedback();
    // What a transcript is made of, copied now; the text is made off the main thread,
    // since a long conversation's takes a second.
    std::function<ChatTranscript()> transcriptMaker(ChatTranscriptOption option) const;
    // Which copy, and which save to each file, the user asked for last: an older one
    // that ends later is dropped (shared with the workers that write the files).
    struct TranscriptRequests;
    std::shared_ptr<TranscriptRequests> m_transcriptRequests;

    ChatTabEnvironment m_env;
    std::unique_ptr<ChatPaneLoop> m_ownedLoop;
    QPointer<QObject> m_boundChat;
    ChatPaneLoop* m_loop = nullptr;
    std::vector<QMetaObject::Connection> m_loopConnections;
    ChatTextZoom m_zoom;
    QString m_inputText;
    std::optional<TranscriptFeedback> m_feedback;
    bool m_zoomFilterInstalled = false;
    bool m_wasActive = false;

    QWidget* m_headerHolder = nullptr;
    QWidget* m_headerContent = nullptr;
    std::string m_headerKey;
    QWidget* m_statusBadge = nullptr;
    MelkoReliableMenuButton* m_transcriptMenu = nullptr;
    MelkoReliableMenuButton* m_modelPicker = nullptr;
    QWidget* m_dawPill = nullptr;

    QStackedLayout* m_area = nullptr;
    QWidget* m_deck = nullptr;
    QScrollArea* m_deckScroll = nullptr;
    std::vector<MelkoValueScreen*> m_deckScreens;
    QPointer<QObject> m_watchedSession;
    QMetaObject::Connection m_sessionConnection;
    bool m_shownLinkGone = false;
    QWidget* m_listPanel = nullptr;
    ChatMessageList* m_list = nullptr;
    ToolExecutionIndicator* m_indicator = nullptr;
    QWidget* m_strips = nullptr;
    MelkoInfoStrip* m_errorStrip = nullptr;
    QWidget* m_banner = nullptr;
    std::string m_bannerKey;
    MelkoInfoStrip* m_feedbackStrip = nullptr;
    // Ends a copy or save report; a newer report restarts it.
    QTimer* m_feedbackEnd = nullptr;
    ChatInputBar* m_inputBar = nullptr;
    // Pieces of a streamed reply arrive far faster than frames: the list shows
    // them at most once a frame.
    QTimer* m_streamFrame = nullptr;
};

}  // namespace melko
