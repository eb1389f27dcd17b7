/*
 * Shows a run of tool actions as a pill button and, while expanded, one message bubble per action
 * below it. Both are derived from m_actions: refreshPill summarises the list into the pill, and
 * refreshRows matches the bubbles to it by action id. setActions replaces the list and toggle
 * flips m_expanded, each then refreshing what depends on it. m_bubbles holds entries only while
 * the group is expanded.
 */
#include "Views/Chat/ToolCallGroupView.h"

#include <QVBoxLayout>

#include "Views/Chat/ChatPaneText.h"
#include "Views/Chat/ChatViewParts.h"
#include "Views/Components/MelkoPanel.h"
#include "Views/Components/MelkoSymbol.h"
#include "Views/Components/MelkoTapButton.h"
#include "Views/Components/MelkoText.h"
#include "Views/Design/MelkoTheme.h"

namespace melko {

ToolCallGroupView::ToolCallGroupView(std::vector<ChatToolAction> actions, SuggestedActionHandler onSuggestedAction,
                                     const ChatTextZoom& zoom, QWidget* parent)
    : QWidget(parent), m_actions(std::move(actions)), m_onSuggestedAction(std::move(onSuggestedAction)), m_zoom(zoom) {
    setObjectName(QStringLiteral("ToolCallGroupView"));
    auto* row = hbox(this, 6);
    auto* column = new QWidget(this);
    auto* stack = vbox(column, 4);

    auto* panel = new MelkoPanel(MelkoPanelStyle::raised, false, 0, 14);
    auto* button = new MelkoTapButton(0.84);
    button->contentLayout()->setContentsMargins(10, 6, 10, 6);
    button->contentLayout()->setSpacing(6);
    m_icon = new MelkoSymbol(QString(), 13, MelkoTheme::success());
    button->contentLayout()->addWidget(m_icon, 0, Qt::AlignVCenter);
    m_title = new MelkoText(QString(), zoom.font(12, QFont::Bold), MelkoTheme::textPrimary());
    button->contentLayout()->addWidget(m_title, 0, Qt::AlignVCenter);
    m_spinner = new InlineSpinner(MelkoTheme::textSecondary(), 10, 1.5, 1000);
    button->contentLayout()->addWidget(m_spinner, 0, Qt::AlignVCenter);
    m_chevron = new MelkoSymbol(QStringLiteral("chevron.right"), 10, MelkoTheme::textTertiary());
    button->contentLayout()->addWidget(m_chevron, 0, Qt::AlignVCenter);
    button->setAccessibleName(QStringLiteral("Tool activity"));
    connect(button, &QAbstractButton::clicked, this, &ToolCallGroupView::toggle);
    m_pill = button;
    panel->contentLayout()->addWidget(button);
    stack->addWidget(panel, 0, Qt::AlignLeft);

    m_rows = new QWidget(column);
    vbox(m_rows, 4, {12, 0, 0, 0});
    // Matches m_expanded starting false. The explicit hide also keeps the rows hidden when the
    // group itself is shown.
    m_rows->hide();
    stack->addWidget(m_rows);

    row->addWidget(column, 1);
    row->addSpacing(90);
    // Comes last because it writes to the icon, title, spinner, chevron and pill made above, which
    // start out blank.
    refreshPill();
}

void ToolCallGroupView::setActions(std::vector<ChatToolAction> actions) {
    m_actions = std::move(actions);
    refreshPill();
    // While collapsed there are no bubbles to update; the next toggle builds them from the stored
    // list.
    if (m_expanded) refreshRows();
}

void ToolCallGroupView::setTextZoom(const ChatTextZoom& zoom) {
    if (zoom == m_zoom) return;
    m_zoom = zoom;
    m_title->setFont(zoom.font(12, QFont::Bold));
    // Only existing bubbles need telling, as those made later get m_zoom in refreshRows.
    for (auto& [id, bubble] : m_bubbles) bubble->setTextZoom(zoom);
}

void ToolCallGroupView::refreshPill() {
    const ChatToolGroupSummary summary(m_actions);
    const StatusIcon icon = toolGroupStatusIcon(summary.status);
    m_icon->setName(QString::fromStdString(icon.symbol));
    m_icon->setColor(icon.success ? MelkoTheme::success() : MelkoTheme::warning());
    m_title->setText(oneLine(summary.title));
    m_spinner->setVisible(summary.status == ChatMessage::ToolCallStatus::running);
    m_chevron->setRotation(m_expanded ? 90 : 0);
    m_pill->setAccessibleDescription(QLatin1String(m_expanded ? "Expanded" : "Collapsed"));
}

// Moves each bubble still wanted from m_bubbles to kept, so whatever is left over belongs to
// actions that are gone. With bubbles A, B, C and actions A, C, D: A stays at 0, C moves from 2 to
// 1, D is created at 2, and B is left to be deleted.
void ToolCallGroupView::refreshRows() {
    auto* column = static_cast<QVBoxLayout*>(m_rows->layout());
    std::map<QUuid, MessageBubble*> kept;
    int position = 0;
    for (const ChatToolAction& action : m_actions) {
        MessageBubble* bubble = nullptr;
        if (auto it = m_bubbles.find(action.id); it != m_bubbles.end()) {
            bubble = it->second;
            m_bubbles.erase(it);
            bubble->setMessage(action.displayMessage(), std::nullopt);
        } else {
            bubble = new MessageBubble(action.displayMessage(), std::nullopt, m_onSuggestedAction, m_zoom, m_rows);
        }
        // A new bubble is in no layout yet, so indexOf gives -1 and it is inserted here too; one
        // already in its place is left alone.
        if (column->indexOf(bubble) != position) {
            column->removeWidget(bubble);
            column->insertWidget(position, bubble);
        }
        ++position;
        kept[action.id] = bubble;
    }
    // Deletion waits for the event loop, so a bubble is not destroyed in the middle of a call that
    // led here.
    for (auto& [id, bubble] : m_bubbles) bubble->deleteLater();
    m_bubbles = std::move(kept);
}

void ToolCallGroupView::toggle() {
    m_expanded = !m_expanded;
    if (m_expanded) {
        refreshRows();
        m_rows->show();
    } else {
        m_rows->hide();
        // Collapsing discards the bubbles with whatever state they held; expanding again creates
        // new ones.
        for (auto& [id, bubble] : m_bubbles) bubble->deleteLater();
        m_bubbles.clear();
    }
    refreshPill();
}

QString ToolCallGroupView::title() const {
    return m_title->text();
}
QString ToolCallGroupView::statusSymbol() const {
    return m_icon->name();
}
bool ToolCallGroupView::showsSpinner() const {
    // isHidden asks about the spinner alone, whereas isVisible would also be false whenever the
    // group is not on screen.
    return !m_spinner->isHidden();
}
double ToolCallGroupView::chevronRotation() const {
    return m_chevron->rotation();
}

MessageBubble* ToolCallGroupView::bubble(const QUuid& actionId) const {
    auto it = m_bubbles.find(actionId);
    // Null for an unknown id, and for any id while collapsed, since toggle empties the map.
    return it == m_bubbles.end() ? nullptr : it->second;
}

}  // namespace melko
