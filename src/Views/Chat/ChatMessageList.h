#pragma once
// The transcript: a status rail (events, state with its spinner, tool bus), then a
// scrolling column of one row per display item, keyed by the item's id and reused
// across updates, the inference row while the model computes, and a 1-point
// bottom anchor. It follows new output while pinned to the bottom, whatever
// changes the layout (streamed text, new rows, a reply rebuilt at its end with its
// suggestion pills); the user scrolling away unpins it, and a new user message
// pins it again with an animated scroll. A streamed piece touches only the last
// bubble.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QUuid>
#include <QBoxLayout>
#include <QWidget>

#include "Models/Chat/ChatDisplayModel.h"
#include "Models/Chat/ChatMessage.h"
#include "Views/Chat/ChatPaneText.h"
#include "Views/Chat/ChatTextZoom.h"
#include "Views/Chat/MessageBubble.h"

class QScrollArea;

namespace melko {

class ChatStatusRail;
class ToolCallGroupView;

class ChatMessageList : public QWidget {
    Q_OBJECT
public:
    explicit ChatMessageList(SuggestedActionHandler onSuggestedAction, const ChatTextZoom& zoom,
                             QWidget* parent = nullptr);

    // The whole state (messages changed, flags, tool).
    void setState(const std::vector<ChatMessage>& messages, const std::optional<std::string>& currentToolCall,
                  bool isProcessing, const std::string& streamingText);
    // Only the streamed text grew.
    void setStreamingText(const std::vector<ChatMessage>& messages, const std::string& streamingText);
    void setTextZoom(const ChatTextZoom& zoom);

    const ChatListPin& pin() const { return m_pin; }
    ChatStatusRail* rail() const { return m_rail; }
    QScrollArea* scrollArea() const { return m_scroll; }
    QWidget* inferenceRow() const { return m_inference; }
    bool showsInferenceRow() const;
    // Row widgets in order (bubbles and groups). Rows brought at once with more text
    // than kNewRowTextPerTurn are made newest first over several turns.
    std::vector<QWidget*> rows() const;
    bool rowsPending() const { return m_rowsPending; }
    static constexpr std::size_t kNewRowTextPerTurn = 64 * 1024;
    QWidget* row(const QUuid& id) const;
    MessageBubble* lastBubble() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct Row {
        int kind = 0;  // the display item's variant index
        QWidget* widget = nullptr;
    };
    ChatListPin::Watched watched(const std::vector<ChatMessage>& messages) const;
    void applyScroll(ChatListPin::Scroll scroll);
    void scrollToBottom(bool animated);
    void scrollTo(int value);
    bool anchorInView() const;
    void followLayout();
    void checkAnchor();
    void updateRail(std::size_t messageCount);
    static std::size_t rowTextSize(const ChatDisplayItem& item);

    SuggestedActionHandler m_onSuggestedAction;
    ChatTextZoom m_zoom;
    ChatListPin m_pin;
    std::optional<std::string> m_currentToolCall;
    bool m_isProcessing = false;
    std::string m_streamingText;
    std::optional<QUuid> m_streamingRow;
    std::vector<QUuid> m_order;
    std::map<QUuid, Row> m_rows;
    ChatStatusRail* m_rail;
    QScrollArea* m_scroll;
    QWidget* m_column;
    QWidget* m_inference;
    QWidget* m_anchor;
    bool m_anchorVisible = true;
    bool m_scrollingItself = false;
    bool m_appeared = false;
    bool m_rowsPending = false;  // older rows still to make, on the next turn
    std::vector<ChatMessage> m_lastMessages;
};

class ChatStatusRail : public QWidget {
    Q_OBJECT
public:
    explicit ChatStatusRail(QWidget* parent = nullptr);
    void setValues(std::int64_t messageCount, const ChatRailValues& values);
    QString chatValue() const;
    QString stateValue() const;
    QString busValue() const;
    QColor stateColor() const;
    QColor busColor() const;
    bool showsSpinner() const;

private:
    struct Module {
        class MelkoText* value = nullptr;
        QWidget* spinner = nullptr;
        QHBoxLayout* line = nullptr;
    };
    Module module(const QString& label, QHBoxLayout* row);
    Module m_chat, m_state, m_bus;
    ChatRailValues m_values;
};

QColor railAccentColor(RailAccent accent);

}  // namespace melko
