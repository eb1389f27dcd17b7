#pragma once
// A run of two or more tool actions as one summary pill (status icon, title,
// spinner while one runs, chevron) that expands to a bubble per action. Rows keep
// their identity (the action's id) while the group grows, so their own expansion
// survives updates.

#include <map>
#include <vector>

#include <QAbstractButton>
#include <QUuid>
#include <QWidget>

#include "Models/Chat/ChatToolAction.h"
#include "Views/Chat/MessageBubble.h"

namespace melko {

class MelkoSymbol;
class MelkoText;

class ToolCallGroupView : public QWidget {
    Q_OBJECT
public:
    ToolCallGroupView(std::vector<ChatToolAction> actions, SuggestedActionHandler onSuggestedAction,
                      const ChatTextZoom& zoom, QWidget* parent = nullptr);

    void setActions(std::vector<ChatToolAction> actions);
    void setTextZoom(const ChatTextZoom& zoom);

    bool isExpanded() const { return m_expanded; }
    void toggle();

    QAbstractButton* summaryPill() const { return m_pill; }
    QString title() const;
    QString statusSymbol() const;
    bool showsSpinner() const;
    double chevronRotation() const;
    // The bubble of an action while expanded.
    MessageBubble* bubble(const QUuid& actionId) const;

private:
    void refreshPill();
    void refreshRows();

    std::vector<ChatToolAction> m_actions;
    SuggestedActionHandler m_onSuggestedAction;
    ChatTextZoom m_zoom;
    bool m_expanded = false;
    QAbstractButton* m_pill = nullptr;
    MelkoSymbol* m_icon = nullptr;
    MelkoText* m_title = nullptr;
    QWidget* m_spinner = nullptr;
    MelkoSymbol* m_chevron = nullptr;
    QWidget* m_rows = nullptr;
    std::map<QUuid, MessageBubble*> m_bubbles;
};

}  // namespace melko
