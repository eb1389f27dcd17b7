#include "Views/Chat/ChatMessageList.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "Models/Chat/ChatDisplayModel.h"
#include "Support/Clock.h"
#include "Views/Chat/ChatViewParts.h"
#include "Views/Chat/ToolCallGroupView.h"
#include "Views/Components/MelkoActivityLabel.h"
#include "Views/Components/MelkoSurfaceView.h"
#include "Views/Components/MelkoText.h"
#include "Views/Design/MelkoMotion.h"
#include "Views/Design/MelkoTheme.h"
#include "Views/Design/SurfaceSpec.h"

namespace melko {

namespace {
constexpr int kBottomPadding = 10;
}  // namespace

QColor railAccentColor(RailAccent accent) {
    switch (accent) {
    case RailAccent::accentBright: return MelkoTheme::accentBright();
    case RailAccent::warning: return MelkoTheme::warning();
    case RailAccent::success: return MelkoTheme::success();
    case RailAccent::info: return MelkoTheme::info();
    case RailAccent::textSecondary: return MelkoTheme::textSecondary();
    }
    return MelkoTheme::textSecondary();
}

// ----- rail -----

ChatStatusRail::ChatStatusRail(QWidget* parent) : QWidget(parent) {
    auto* outer = vbox(this, 0);
    auto* surface = new MelkoSurfaceView(panelSpec(MelkoPanelStyle::surface, false), 14, this);
    surface->contentLayout()->setContentsMargins(10, 6, 10, 6);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    surface->contentLayout()->addLayout(row);
    const auto divider = [row] {
        row->addWidget(new ColorBar(withOpacity(Qt::white, 0.08), 1, 24), 0, Qt::AlignVCenter);
    };
    m_chat = module(QStringLiteral("Chat"), row);
    divider();
    m_state = module(QStringLiteral("State"), row);
    divider();
    m_bus = module(QStringLiteral("Bus"), row);
    row->addStretch(1);
    outer->addWidget(surface);
    m_chat.value->setColor(MelkoTheme::info());
    setValues(0, ChatRailValues::make(std::nullopt, false));
}

ChatStatusRail::Module ChatStatusRail::module(const QString& label, QHBoxLayout* row) {
    auto* box = new QWidget;
    auto* column = vbox(box, 3);
    auto* title = new MelkoText(label, MelkoTheme::font(TextStyle::caption2, QFont::Bold), MelkoTheme::textTertiary());
    title->setUppercase(true);
    column->addWidget(title);
    auto* line = new QHBoxLayout;
    line->setSpacing(6);
    Module m;
    m.line = line;
    m.value = new MelkoText(QString(), MelkoTheme::systemFont(12, QFont::DemiBold, FontDesign::monospaced),
                            MelkoTheme::textSecondary());
    m.value->setElideMode(Qt::ElideRight);
    line->addWidget(m.value, 1);
    column->addLayout(line);
    row->addWidget(box, 0, Qt::AlignVCenter);
    return m;
}

void ChatStatusRail::setValues(std::int64_t messageCount, const ChatRailValues& values) {
    m_chat.value->setText(QString::fromStdString(railEventsText(messageCount)));
    if (values == m_values && m_state.value->text().size()) return;
    m_values = values;
    m_state.value->setText(QString::fromStdString(values.statusValue));
    m_state.value->setColor(railAccentColor(values.statusAccent));
    m_bus.value->setText(oneLine(values.toolBusValue));
    m_bus.value->setColor(railAccentColor(values.toolBusAccent));
    m_bus.value->setMaximumWidth(260);
    if (values.showsStatusSpinner && !m_state.spinner) {
        m_state.spinner = new InlineSpinner(railAccentColor(values.statusAccent));
        m_state.line->insertWidget(0, m_state.spinner, 0, Qt::AlignVCenter);
    } else if (!values.showsStatusSpinner && m_state.spinner) {
        delete m_state.spinner;
        m_state.spinner = nullptr;
    }
}

QString ChatStatusRail::chatValue() const {
    return m_chat.value->text();
}
QString ChatStatusRail::stateValue() const {
    return m_state.value->text();
}
QString ChatStatusRail::busValue() const {
    return m_bus.value->text();
}
QColor ChatStatusRail::stateColor() const {
    return m_state.value->color();
}
QColor ChatStatusRail::busColor() const {
    return m_bus.value->color();
}
bool ChatStatusRail::showsSpinner() const {
    return m_state.spinner != nullptr;
}

// ----- inference row -----

namespace {

QWidget* makeInferenceRow(const ChatTextZoom& zoom) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("InferenceRow"));
    auto* line = hbox(row, 12);
    auto* card = new MelkoSurfaceView(panelSpec(MelkoPanelStyle::raised, true, MelkoTheme::info()), 20);
    card->contentLayout()->setContentsMargins(14, 14, 14, 14);
    card->contentLayout()->setSpacing(8);
    card->contentLayout()->addWidget(new MelkoActivityLabel(QStringLiteral("MELKO LIVE"), MelkoTheme::info()));
    auto* inner = new QHBoxLayout;
    inner->setSpacing(10);
    auto* ring = new QWidget;
    ring->setFixedSize(16, 16);
    auto* ringLayout = vbox(ring, 0);
    auto* track = new PaintedBox([](QPainter& p, const QRectF& r) {
        p.setPen(QPen(withOpacity(MelkoTheme::info(), 0.18), 2, Qt::SolidLine, Qt::FlatCap));
        p.drawEllipse(r.adjusted(1, 1, -1, -1));
    });
    ringLayout->addWidget(track);
    auto* arc = new InlineSpinner(MelkoTheme::accentBright(), 16, 2, 900, ring);
    arc->move(0, 0);
    inner->addWidget(ring, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto* title = new MelkoText(QStringLiteral("Inference server is computing"), zoom.font(12, QFont::DemiBold),
                                MelkoTheme::textPrimary());
    title->setWrap(true);
    auto* detail = new MelkoText(QStringLiteral("Building the next response before any tool call starts."),
                                 zoom.font(11, QFont::Normal), MelkoTheme::textSecondary());
    detail->setWrap(true);
    texts->addWidget(title);
    texts->addWidget(detail);
    inner->addLayout(texts, 1);
    card->contentLayout()->addLayout(inner);
    line->addWidget(card, 0);
    line->addStretch(1);
    line->addSpacing(56);
    return row;
}

}  // namespace

// ----- list -----

ChatMessageList::ChatMessageList(SuggestedActionHandler onSuggestedAction, const ChatTextZoom& zoom, QWidget* parent)
    : QWidget(parent), m_onSuggestedAction(std::move(onSuggestedAction)), m_zoom(zoom) {
    setObjectName(QStringLiteral("ChatMessageList"));
    auto* stack = vbox(this, 0);
    m_rail = new ChatStatusRail;
    auto* railBox = new QWidget;
    vbox(railBox, 0, {14, 8, 14, 0})->addWidget(m_rail);
    stack->addWidget(railBox);

    m_scroll = new QScrollArea;
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setAutoFillBackground(false);
    m_column = new QWidget;
    m_column->setAutoFillBackground(false);
    auto* column = vbox(m_column, 12, {14, 10, 14, kBottomPadding});
    m_inference = makeInferenceRow(zoom);
    m_inference->hide();
    column->addWidget(m_inference);
    m_anchor = new QWidget;
    m_anchor->setObjectName(QStringLiteral("bottom"));
    m_anchor->setFixedHeight(1);
    column->addWidget(m_anchor);
    column->addStretch(1);
    m_scroll->setWidget(m_column);
    m_column->setAutoFillBackground(false);
    stack->addWidget(m_scroll, 1);

    QScrollBar* bar = m_scroll->verticalScrollBar();
    connect(bar, &QScrollBar::rangeChanged, this, &ChatMessageList::followLayout);
    connect(bar, &QScrollBar::valueChanged, this, &ChatMessageList::checkAnchor);
    updateRail(0);
}

bool ChatMessageList::showsInferenceRow() const {
    return !m_inference->isHidden();
}

ChatListPin::Watched ChatMessageList::watched(const std::vector<ChatMessage>& messages) const {
    ChatListPin::Watched w;
    w.messageCount = messages.size();
    w.lastIsUser = !messages.empty() && messages.back().role == ChatMessage::Role::user;
    w.currentToolCall = m_currentToolCall;
    w.lastMessageLength = (messages.empty() ? 0 : messages.back().content.size()) + m_streamingText.size();
    w.isProcessing = m_isProcessing;
    w.lastSuggestionCount =
        messages.empty() || !messages.back().suggestedActions ? 0 : messages.back().suggestedActions->size();
    return w;
}

void ChatMessageList::updateRail(std::size_t messageCount) {
    m_rail->setValues(std::int64_t(messageCount), ChatRailValues::make(m_currentToolCall, m_isProcessing));
}

void ChatMessageList::setState(const std::vector<ChatMessage>& messages,
                               const std::optional<std::string>& currentToolCall, bool isProcessing,
                               const std::string& streamingText) {
    m_currentToolCall = currentToolCall;
    m_isProcessing = isProcessing;
    m_streamingText = streamingText;
    updateRail(messages.size());

    const std::vector<ChatDisplayItem> items = ChatDisplayModel::items(messages);
    auto* column = static_cast<QVBoxLayout*>(m_column->layout());
    std::map<QUuid, Row> kept;
    std::vector<QUuid> order;
    order.reserve(items.size());
    m_streamingRow.reset();
    bool layoutChanged = [&] {
        if (items.size() != m_order.size()) return true;
        for (std::size_t i = 0; i < items.size(); ++i)
            if (items[i].id() != m_order[i]) return true;
        return false;
    }();
    // A reopened long conversation brings many large rows at once: laying them all out
    // in one turn froze the window for seconds. New rows are made newest first, about
    // one screenful of text a turn; the older ones follow on the next turns.
    std::size_t firstNew = 0;
    {
        std::size_t text = 0;
        bool madeOne = false;
        for (std::size_t position = items.size(); position-- > 0;) {
            const auto it = m_rows.find(items[position].id());
            if (it != m_rows.end() && it->second.kind == int(items[position].kind.index())) continue;
            const std::size_t cost = rowTextSize(items[position]);
            if (madeOne && text + cost > kNewRowTextPerTurn) {
                firstNew = position + 1;
                break;
            }
            text += cost;
            madeOne = true;
        }
    }
    bool rowsPending = false;
    for (std::size_t position = 0; position < items.size(); ++position) {
        const ChatDisplayItem& item = items[position];
        const QUuid id = item.id();
        const int kind = int(item.kind.index());
        if (position < firstNew) {
            const auto it = m_rows.find(id);
            if (it == m_rows.end() || it->second.kind != kind) {
                rowsPending = true;
                continue;
            }
        }
        Row row;
        if (auto it = m_rows.find(id); it != m_rows.end() && it->second.kind == kind) {
            row = it->second;
            m_rows.erase(it);
        } else if (it != m_rows.end()) {
            it->second.widget->hide();
            it->second.widget->deleteLater();
            m_rows.erase(it);
        }
        if (const auto* message = item.as<ChatDisplayItem::Message>()) {
            std::optional<std::string> stream;
            if (message->message.isStreaming && !messages.empty() && messages.back().id == message->message.id) {
                // A stream emptied at the turn's end leaves the stored text showing.
                if (!streamingText.empty() || message->message.content.empty()) stream = streamingText;
                m_streamingRow = id;
            }
            if (row.widget) static_cast<MessageBubble*>(row.widget)->setMessage(message->message, stream);
            else row = {kind, new MessageBubble(message->message, stream, m_onSuggestedAction, m_zoom, m_column)};
        } else if (const auto* action = item.as<ChatDisplayItem::ToolAction>()) {
            if (row.widget) static_cast<MessageBubble*>(row.widget)->setMessage(action->action.displayMessage(), {});
            else
                row = {kind,
                       new MessageBubble(action->action.displayMessage(), {}, m_onSuggestedAction, m_zoom, m_column)};
        } else if (const auto* group = item.as<ChatDisplayItem::ToolGroup>()) {
            if (row.widget) static_cast<ToolCallGroupView*>(row.widget)->setActions(group->actions);
            else row = {kind, new ToolCallGroupView(group->actions, m_onSuggestedAction, m_zoom, m_column)};
        }
        if (!row.widget->parentWidget() || column->indexOf(row.widget) < 0) layoutChanged = true;
        kept[id] = row;
        order.push_back(id);
    }
    for (auto& [id, row] : m_rows) {
        row.widget->hide();
        row.widget->deleteLater();
    }
    m_rows = std::move(kept);
    if (layoutChanged) {
        for (std::size_t position = 0; position < order.size(); ++position) {
            QWidget* widget = m_rows[order[position]].widget;
            if (column->indexOf(widget) != int(position)) {
                column->removeWidget(widget);
                column->insertWidget(int(position), widget);
            }
            widget->show();
        }
    }
    m_order = std::move(order);
    m_inference->setVisible(isProcessing && !currentToolCall);
    m_lastMessages = messages;
    if (m_appeared) applyScroll(m_pin.update(watched(messages)));
    if (rowsPending && !m_rowsPending) {
        m_rowsPending = true;
        QTimer::singleShot(0, this, [this] {
            m_rowsPending = false;
            setState(m_lastMessages, m_currentToolCall, m_isProcessing, m_streamingText);
        });
    }
}

std::size_t ChatMessageList::rowTextSize(const ChatDisplayItem& item) {
    if (const auto* message = item.as<ChatDisplayItem::Message>()) return message->message.content.size();
    if (const auto* action = item.as<ChatDisplayItem::ToolAction>())
        return action->action.displayMessage().content.size();
    return 0;
}

void ChatMessageList::setStreamingText(const std::vector<ChatMessage>& messages, const std::string& streamingText) {
    m_streamingText = streamingText;
    if (m_streamingRow && !messages.empty() && messages.back().isStreaming) {
        auto it = m_rows.find(*m_streamingRow);
        if (it != m_rows.end() && messages.back().id == *m_streamingRow) {
            std::optional<std::string> stream;
            if (!streamingText.empty() || messages.back().content.empty()) stream = streamingText;
            static_cast<MessageBubble*>(it->second.widget)->setMessage(messages.back(), stream);
        }
    }
    if (m_appeared) applyScroll(m_pin.update(watched(messages)));
}

void ChatMessageList::setTextZoom(const ChatTextZoom& zoom) {
    if (zoom == m_zoom) return;
    m_zoom = zoom;
    for (auto& [id, row] : m_rows) {
        if (auto* bubble = qobject_cast<MessageBubble*>(row.widget)) bubble->setTextZoom(zoom);
        else if (auto* group = qobject_cast<ToolCallGroupView*>(row.widget)) group->setTextZoom(zoom);
    }
    auto* column = static_cast<QVBoxLayout*>(m_column->layout());
    const int index = column->indexOf(m_inference);
    const bool shown = !m_inference->isHidden();
    delete m_inference;
    m_inference = makeInferenceRow(zoom);
    m_inference->setVisible(shown);
    column->insertWidget(index, m_inference);
}

std::vector<QWidget*> ChatMessageList::rows() const {
    std::vector<QWidget*> out;
    for (const QUuid& id : m_order) out.push_back(m_rows.at(id).widget);
    return out;
}

QWidget* ChatMessageList::row(const QUuid& id) const {
    auto it = m_rows.find(id);
    return it == m_rows.end() ? nullptr : it->second.widget;
}

MessageBubble* ChatMessageList::lastBubble() const {
    for (auto it = m_order.rbegin(); it != m_order.rend(); ++it)
        if (auto* bubble = qobject_cast<MessageBubble*>(m_rows.at(*it).widget)) return bubble;
    return nullptr;
}

void ChatMessageList::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_appeared) return;
    m_appeared = true;
    applyScroll(m_pin.appeared(watched(m_lastMessages)));
}

void ChatMessageList::applyScroll(ChatListPin::Scroll scroll) {
    if (scroll == ChatListPin::Scroll::none) return;
    scrollToBottom(scroll == ChatListPin::Scroll::animated);
}

void ChatMessageList::scrollToBottom(bool animated) {
    m_pin.scrollStarted();
    QPointer<ChatMessageList> self(this);
    QTimer::singleShot(0, this, [self, animated] {
        if (!self) return;
        // The rows added in this update are laid out first, so the end is known.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QScrollBar* bar = self->m_scroll->verticalScrollBar();
        if (animated && !MelkoMotion::settled()) {
            MelkoMotion::animate(self, bar->value(), bar->maximum(), 150, MelkoMotion::easeOut(),
                                 [self](const QVariant& v) {
                                     if (self) self->scrollTo(v.toInt());
                                 });
        } else {
            self->scrollTo(bar->maximum());
        }
        const auto reset = Clock::current().realInterval(std::chrono::milliseconds(200));
        QTimer::singleShot(reset, self, [self] {
            if (self) self->m_pin.autoScrollReset();
        });
    });
}

void ChatMessageList::scrollTo(int value) {
    const QScopedValueRollback<bool> ours(m_scrollingItself, true);
    m_scroll->verticalScrollBar()->setValue(value);
}

bool ChatMessageList::anchorInView() const {
    // The anchor is the last row, kBottomPadding above the column's end: in view
    // while the viewport reaches within that distance of the end.
    const QScrollBar* bar = m_scroll->verticalScrollBar();
    return bar->maximum() - bar->value() <= kBottomPadding + m_anchor->height();
}

void ChatMessageList::followLayout() {
    // Rows that grow, shrink or are rebuilt (a reply's end, its pills, a card)
    // move the end: a pinned list stays on it whatever changed the layout.
    if (m_pin.isPinnedToBottom()) scrollTo(m_scroll->verticalScrollBar()->maximum());
    checkAnchor();
}

void ChatMessageList::checkAnchor() {
    const bool visible = anchorInView();
    if (visible == m_anchorVisible) return;
    m_anchorVisible = visible;
    if (visible) m_pin.anchorEnteredView();
    else if (m_scrollingItself) m_pin.anchorLeftView();
    else m_pin.userScrolledAway();  // only a hand on the wheel, the bar or the keys moves it off the end
}

void ChatMessageList::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 28, 28);
    painter.setClipPath(clip);
    painter.fillRect(rect(), MelkoTheme::backgroundWell());
    painter.setOpacity(0.55);
    const double patternHeight = 28 + 27 * 18 + 20;
    double y = (height() - patternHeight) / 2 + 10;
    for (int i = 0; i < 28; ++i, y += 19) painter.fillRect(QRectF(0, y, width(), 1), MelkoTheme::separator());
}

}  // namespace melko
