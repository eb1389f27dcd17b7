#pragma once
// The row of one chat message: the user's bubble, the assistant's panel (display
// blocks when finished; the sanitised stream, cursor and "MELKO LIVE" while it
// streams; suggestion pills below), a tool call's chip, or a tool result's header
// that expands to the raw text (at most 180 points, scrolling), followed by a
// mix-issue card when the result holds one. Every row offers "Copy Text" and
// "Copy With Label". A row keeps its widgets while only the stream grows: a
// finished reply's blocks are parsed and built once per content, a slice per turn
// of the event loop, so that a long reply never holds the window up.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include "Models/Chat/ChatMessage.h"
#include "Views/Chat/ChatTextZoom.h"

class QMenu;
class QScrollArea;

namespace melko {

class ChatRichText;
class MelkoRowStack;
class MelkoText;

using SuggestedActionHandler = std::function<void(const std::string& label)>;

class SuggestedActionPill : public QAbstractButton {
    Q_OBJECT
public:
    SuggestedActionPill(const QString& label, const ChatTextZoom& zoom, std::function<void()> action,
                        QWidget* parent = nullptr);
    bool isHovering() const { return m_hovering; }
    QColor currentColor() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void setHover(bool hovering);
    QFont m_font;
    bool m_hovering = false;
    double m_hover = 0;
};

class MessageBubble : public QWidget {
    Q_OBJECT
public:
    MessageBubble(ChatMessage message, std::optional<std::string> streamingText,
                  SuggestedActionHandler onSuggestedAction, const ChatTextZoom& zoom, QWidget* parent = nullptr);

    // A newer state of the same row: rebuilt only when what it shows changed; a
    // growing stream only sets the text.
    void setMessage(const ChatMessage& message, std::optional<std::string> streamingText);
    void setTextZoom(const ChatTextZoom& zoom);
    // The link to the DAW gone: a reply being written is labelled as answering, not live.
    void setLinkGone(bool gone);

    const ChatMessage& message() const { return m_message; }
    std::string visibleContent() const;
    std::string labelledContent() const;
    void copyText() const;
    void copyWithLabel() const;
    QMenu* makeContextMenu(QWidget* parent);

    bool isToolResultExpanded() const { return m_expanded; }
    void toggleToolResult();

    // Parts, for tests and the gallery (null when the row has none).
    QAbstractButton* resultHeader() const { return m_resultHeader; }
    QScrollArea* rawResultView() const { return m_rawView; }
    QWidget* mixIssueCard() const { return m_mixCard; }
    ChatRichText* streamingTextView() const { return m_streamText; }
    std::vector<SuggestedActionPill*> pills() const;
    QString activityTitle() const;
    QString statusSymbol() const { return m_statusSymbol; }
    bool showsSpinner() const { return m_spinner != nullptr; }
    int rebuildCount() const { return m_builds; }
    // Whether every block of a finished reply is built (the rest come a slice a
    // turn), each with all of its text in.
    bool isComplete() const;
    // Whether the streamed text shown is all the stream holds (a fast stream's new
    // text comes in a step a turn), all of it in.
    bool showsWholeStream() const;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    const char* activityWord() const;
    // Whether two states of a message draw the same row.
    static bool drawsAlike(const ChatMessage& a, const ChatMessage& b);
    void rebuild();
    void buildUser(QWidget* holder);
    void buildAssistant(QWidget* holder);
    void buildToolUse(QWidget* holder);
    void buildToolResult(QWidget* holder);
    void updateStreamText();
    void showRawResult();
    // Builds the next blocks of a finished reply, for a few milliseconds at most.
    void buildBlockSlice();
    static bool textsComplete(const QWidget* widget);

    ChatMessage m_message;
    std::optional<std::string> m_streamingText;
    SuggestedActionHandler m_onSuggestedAction;
    ChatTextZoom m_zoom;
    bool m_expanded = false;
    bool m_linkGone = false;
    int m_builds = 0;

    QWidget* m_content = nullptr;
    QWidget* m_activity = nullptr;
    ChatRichText* m_streamText = nullptr;
    QAbstractButton* m_resultHeader = nullptr;
    class MelkoSymbol* m_chevron = nullptr;
    QScrollArea* m_rawView = nullptr;
    QWidget* m_rawPanel = nullptr;
    QWidget* m_mixCard = nullptr;
    QWidget* m_spinner = nullptr;
    QWidget* m_resultColumn = nullptr;
    QString m_statusSymbol;
    // A finished reply's blocks, those built so far, and where the next ones go.
    std::vector<ChatMessage::DisplayBlock> m_blocks;
    std::size_t m_nextBlock = 0;
    MelkoRowStack* m_blockColumn = nullptr;
    QPointer<QWidget> m_lastBlock;  // the block built last
    class QTimer* m_sliceTimer = nullptr;
    // How much of the stream's text the row shows, and the turn that shows more.
    std::size_t m_streamShownBytes = 0;
    class QTimer* m_streamStep = nullptr;
};

}  // namespace melko
