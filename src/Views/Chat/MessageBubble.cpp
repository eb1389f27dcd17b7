#include "Views/Chat/MessageBubble.h"

#include <algorithm>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTimer>
#include <QVariantAnimation>

#include "Analyzer/MixIssueVisualization.h"
#include "Support/Utf8.h"
#include "Views/Chat/AssistantMarkdownViews.h"
#include "Views/Chat/ChatPaneText.h"
#include "Views/Chat/ChatRichText.h"
#include "Views/Chat/ChatViewParts.h"
#include "Views/Chat/MixIssueVisualizationCard.h"
#include "Models/Chat/ChatTypography.h"
#include "Views/Components/MelkoActivityLabel.h"
#include "Views/Components/MelkoPanel.h"
#include "Views/Components/MelkoRowStack.h"
#include "Views/Components/MelkoStreamingCursor.h"
#include "Views/Components/MelkoSurfaceView.h"
#include "Views/Components/MelkoSymbol.h"
#include "Views/Components/MelkoTapButton.h"
#include "Views/Components/MelkoText.h"
#include "Views/Design/MelkoIcons.h"
#include "Views/Design/MelkoMotion.h"
#include "Views/Design/MelkoTheme.h"

namespace melko {

namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

QColor statusColor(const StatusIcon& icon) {
    return icon.success ? MelkoTheme::success() : MelkoTheme::warning();
}

// How long one turn of the event loop spends building a finished reply's blocks;
// the layout and paint of what it built come on top, within the window's 100 ms.
constexpr qint64 kBlockSliceMs = 12;
// Blocks sit in groups of at most this many: Qt's widget moves and repaints cost
// each widget a pass over its siblings, which thousands of siblings would make the
// square.
constexpr int kBlocksPerGroup = 32;
// How much new streamed text one turn reads at most: a stream faster than the view
// reads it is shown a step a turn, each turn within the window's 100 ms. A new
// text is laid out again at each width its row passes through as it settles.
constexpr std::size_t kStreamStepBytes = 8 * 1024;

// A finished reply's column of block groups.
class BlockColumn : public MelkoRowStack {
public:
    BlockColumn() : MelkoRowStack(8) {}
    // As wide as its widest group asks to be, as a layout of them would be: a short
    // reply's bubble fits its text. The groups' layouts answer without laying a text
    // out at that width.
    QSize sizeHint() const override {
        QSize hint = MelkoRowStack::sizeHint();
        for (int i = 0; i < count(); ++i) {
            const QWidget* group = rowAt(i);
            if (!group || group->isHidden()) continue;
            const QMargins margins = group->contentsMargins();
            const int wanted = group->layout() ? group->layout()->sizeHint().width() + margins.left() + margins.right()
                                               : group->sizeHint().width();
            hint.setWidth(std::max({hint.width(), wanted, group->minimumSizeHint().width()}));
        }
        return hint;
    }
};

}  // namespace

// ----- pill -----

SuggestedActionPill::SuggestedActionPill(const QString& label, const ChatTextZoom& zoom, std::function<void()> action,
                                         QWidget* parent)
    : QAbstractButton(parent), m_font(zoom.font(12, QFont::Medium)) {
    setText(label);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action) action();
    });
}

QColor SuggestedActionPill::currentColor() const {
    const QColor a = MelkoTheme::textSecondary(), b = MelkoTheme::accentBright();
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * m_hover),
                            float(a.greenF() + (b.greenF() - a.greenF()) * m_hover),
                            float(a.blueF() + (b.blueF() - a.blueF()) * m_hover));
}

QSize SuggestedActionPill::sizeHint() const {
    const QFontMetrics metrics(m_font);
    return {10 + 9 + 5 + metrics.horizontalAdvance(text()) + 10 + 2, std::max(metrics.height(), 11) + 12};
}

void SuggestedActionPill::setHover(bool hovering) {
    m_hovering = hovering;
    MelkoMotion::animate(this, m_hover, hovering ? 1.0 : 0.0, 150, MelkoMotion::easeOut(), [this](const QVariant& v) {
        m_hover = v.toDouble();
        update();
    });
}

void SuggestedActionPill::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    setHover(true);
}

void SuggestedActionPill::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    setHover(false);
}

void SuggestedActionPill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor c = currentColor();
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(r, 14, 14);
    painter.fillPath(path, withOpacity(c, 0.1));
    painter.setPen(QPen(withOpacity(c, 0.25), 1));
    painter.drawPath(path);
    if (isDown()) painter.setOpacity(0.7);
    const QRectF icon(10, (height() - 9) / 2.0, 9, 9);
    MelkoIcons::paint(painter, icon, QStringLiteral("arrow.up.forward"), c, 9);
    painter.setFont(m_font);
    painter.setPen(c);
    const QRectF textRect(icon.right() + 5, 0, width() - icon.right() - 5 - 10, height());
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                     QFontMetrics(m_font).elidedText(text(), Qt::ElideRight, int(textRect.width())));
}

// ----- bubble -----

MessageBubble::MessageBubble(ChatMessage message, std::optional<std::string> streamingText,
                             SuggestedActionHandler onSuggestedAction, const ChatTextZoom& zoom, QWidget* parent)
    : QWidget(parent),
      m_message(std::move(message)),
      m_streamingText(std::move(streamingText)),
      m_onSuggestedAction(std::move(onSuggestedAction)),
      m_zoom(zoom) {
    setObjectName(QStringLiteral("MessageBubble"));
    vbox(this, 0);
    m_sliceTimer = new QTimer(this);
    m_sliceTimer->setSingleShot(true);
    m_sliceTimer->setInterval(0);
    connect(m_sliceTimer, &QTimer::timeout, this, &MessageBubble::buildBlockSlice);
    m_streamStep = new QTimer(this);
    m_streamStep->setSingleShot(true);
    m_streamStep->setInterval(0);
    connect(m_streamStep, &QTimer::timeout, this, [this] {
        // The last step reaches the list before the next one goes in.
        ChatRichText::settleLayoutsAbove();
        updateStreamText();
    });
    rebuild();
}

bool MessageBubble::drawsAlike(const ChatMessage& a, const ChatMessage& b) {
    return a.role == b.role && a.isStreaming == b.isStreaming && a.toolName == b.toolName &&
           a.toolCallStatus == b.toolCallStatus && a.suggestedActions == b.suggestedActions && a.content == b.content;
}

void MessageBubble::setMessage(const ChatMessage& message, std::optional<std::string> streamingText) {
    // Compared in place, and copied only when changed: a long conversation's rows
    // are each handed their message again on every update of the list.
    const bool same = drawsAlike(message, m_message);
    if (!same || !(message == m_message)) m_message = message;
    if (same && message.isStreaming && message.role == ChatMessage::Role::assistant) {
        if (streamingText != m_streamingText) {
            m_streamingText = std::move(streamingText);
            updateStreamText();
        }
        return;
    }
    m_streamingText = std::move(streamingText);
    if (!same) rebuild();
}

void MessageBubble::setTextZoom(const ChatTextZoom& zoom) {
    if (zoom == m_zoom) return;
    m_zoom = zoom;
    rebuild();
}

void MessageBubble::rebuild() {
    ++m_builds;
    if (m_content) {
        m_content->hide();
        m_content->deleteLater();
    }
    m_activity = nullptr;
    m_streamText = nullptr;
    m_resultHeader = nullptr;
    m_chevron = nullptr;
    m_rawView = nullptr;
    m_rawPanel = nullptr;
    m_mixCard = nullptr;
    m_spinner = nullptr;
    m_resultColumn = nullptr;
    m_statusSymbol.clear();
    m_sliceTimer->stop();
    m_streamStep->stop();
    m_streamShownBytes = 0;
    m_blocks.clear();
    m_nextBlock = 0;
    m_blockColumn = nullptr;
    m_lastBlock = nullptr;
    m_content = new QWidget(this);
    switch (m_message.role) {
    case ChatMessage::Role::user: buildUser(m_content); break;
    case ChatMessage::Role::assistant: buildAssistant(m_content); break;
    case ChatMessage::Role::toolUse: buildToolUse(m_content); break;
    case ChatMessage::Role::toolResult: buildToolResult(m_content); break;
    }
    layout()->addWidget(m_content);
}

void MessageBubble::buildUser(QWidget* holder) {
    auto* row = hbox(holder, 0);
    row->addSpacing(48);
    row->addStretch(1);
    auto* bubble = new MelkoSurfaceView(accentBubbleSpec(), 18, holder);
    bubble->contentLayout()->setContentsMargins(12, 10, 12, 10);
    bubble->contentLayout()->setSpacing(4);
    m_activity = new MelkoActivityLabel(QStringLiteral("YOU"), withOpacity(MelkoTheme::backgroundBase(), 0.9));
    bubble->contentLayout()->addWidget(m_activity);
    auto* text = new ChatRichText;
    text->setPlainText(qs(m_message.content), m_zoom.bodyFont(), MelkoTheme::backgroundBase());
    bubble->contentLayout()->addWidget(text);
    bubble->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    row->addWidget(bubble, 0);
}

void MessageBubble::buildAssistant(QWidget* holder) {
    auto* row = hbox(holder, 0);
    auto* bubble = new MelkoPanel(MelkoPanelStyle::surface, false, 0, 18, holder);
    bubble->contentLayout()->setContentsMargins(12, 10, 12, 10);
    bubble->contentLayout()->setSpacing(4);
    const bool streaming = m_message.isStreaming;
    m_activity = new MelkoActivityLabel(QLatin1String(activityWord()), MelkoTheme::info());
    bubble->contentLayout()->addWidget(m_activity);
    if (streaming) {
        auto* line = new QWidget;
        auto* lineLayout = hbox(line, 0);
        m_streamText = new ChatRichText(line);
        lineLayout->addWidget(m_streamText, 0);
        lineLayout->addWidget(new MelkoStreamingCursor(line), 0, Qt::AlignVCenter);
        lineLayout->addStretch(1);
        bubble->contentLayout()->addWidget(line);
        updateStreamText();
    } else {
        const std::string& content = m_message.content;
        if (content.size() <= chatShownCharacterLimit) {
            m_blocks = ChatMessage::displayBlocks(content);
        } else {
            // As much as one text shows, and a last line naming the rest: thousands
            // of blocks more would take the window seconds to lay out.
            const std::size_t cut = chatShownCut(content);
            m_blocks = ChatMessage::displayBlocks(std::string_view(content).substr(0, cut));
            m_blocks.push_back({ChatMessage::DisplayBlock::Text{
                notShownLine(characterCount(std::string_view(content).substr(cut))).mid(1).toStdString()}});
        }
        if (!m_blocks.empty()) {
            // A stack, not a layout: a group shown in a layout lays the column out at
            // its old height first, squeezing every group built before and stretching
            // it back, so each slice would cost all the blocks before it.
            m_blockColumn = new BlockColumn;
            bubble->contentLayout()->addWidget(m_blockColumn);
        }
        if (m_message.suggestedActions && !m_message.suggestedActions->empty()) {
            auto* pills = new QWidget;
            auto* pillColumn = vbox(pills, 6);
            pillColumn->addWidget(separatorRule(4, pills));
            std::vector<std::string> seen;
            for (const SuggestedAction& action : *m_message.suggestedActions) {
                if (std::find(seen.begin(), seen.end(), action.label) != seen.end()) continue;
                seen.push_back(action.label);
                const std::string label = action.label;
                auto* pill = new SuggestedActionPill(qs(label), m_zoom, [this, label] {
                    if (m_onSuggestedAction) m_onSuggestedAction(label);
                });
                pillColumn->addWidget(pill, 0, Qt::AlignLeft);
            }
            bubble->contentLayout()->addWidget(pills);
        }
    }
    row->addWidget(bubble, 0);
    row->addStretch(1);
    row->addSpacing(48);
    if (!m_blocks.empty()) buildBlockSlice();
}

bool MessageBubble::textsComplete(const QWidget* widget) {
    const QList<ChatRichText*> texts = widget->findChildren<ChatRichText*>();
    return std::all_of(texts.begin(), texts.end(), [](const ChatRichText* text) { return text->isComplete(); });
}

void MessageBubble::buildBlockSlice() {
    if (!m_blockColumn) return;
    // A block whose text goes in over several turns (a long line) is let finish
    // first: several at once would each take their share of the same turn.
    if (m_lastBlock && !textsComplete(m_lastBlock)) {
        m_sliceTimer->start();
        return;
    }
    // The first slice is not timed: a reply of one group's blocks is whole at once.
    const bool first = m_nextBlock == 0;
    // The slice's blocks go into a group of their own that joins the shown column
    // whole: each widget shown on its own would lay out the whole window again.
    auto* group = new QWidget(m_blockColumn);
    auto* layout = vbox(group, 8);
    QElapsedTimer clock;
    clock.start();
    do {
        m_lastBlock = assistantBlockView(m_blocks[m_nextBlock++], m_zoom, group);
        layout->addWidget(m_lastBlock);
    } while (m_nextBlock < m_blocks.size() && layout->count() < kBlocksPerGroup &&
             (first || clock.elapsed() < kBlockSliceMs) && textsComplete(m_lastBlock));
    // Shown at the column's width (the stack sizes it first): a group shown at Qt's
    // default width would lay every text out at 100 pixels first, then again at its own.
    m_blockColumn->insert(m_blockColumn->count(), group);
    if (m_nextBlock < m_blocks.size()) {
        m_sliceTimer->start();
    } else {
        m_blocks.clear();
        m_nextBlock = 0;
    }
}

void MessageBubble::updateStreamText() {
    if (!m_streamText) return;
    std::string text = visibleContent();
    if (text.size() > m_streamShownBytes + kStreamStepBytes) {
        // The next step, up to a line's end where one is in it; the rest next turn.
        std::size_t cut = utf8CharacterStart(text, m_streamShownBytes + kStreamStepBytes);
        const std::size_t lineEnd = text.rfind('\n', cut - 1);
        if (lineEnd != std::string::npos && lineEnd > m_streamShownBytes) cut = lineEnd;
        text.resize(cut);
        m_streamStep->start();
    }
    m_streamShownBytes = text.size();
    m_streamText->setMarkdown(text, m_zoom.bodyFont(), MelkoTheme::textPrimary());
}

bool MessageBubble::showsWholeStream() const {
    return !m_streamStep->isActive() && (!m_streamText || m_streamText->isComplete());
}

bool MessageBubble::isComplete() const {
    return m_nextBlock >= m_blocks.size() && (!m_content || textsComplete(m_content));
}

void MessageBubble::buildToolUse(QWidget* holder) {
    auto* row = hbox(holder, 6);
    auto* chip = new MelkoPanel(MelkoPanelStyle::raised, false, 0, 14, holder);
    auto* inner = new QWidget;
    auto* line = hbox(inner, 6, {10, 6, 10, 6});
    const StatusIcon icon = toolUseStatusIcon(m_message.toolCallStatus);
    m_statusSymbol = qs(icon.symbol);
    line->addWidget(new MelkoSymbol(m_statusSymbol, 13, statusColor(icon)), 0, Qt::AlignVCenter);
    line->addWidget(new MelkoText(oneLine(m_message.toolName.value_or("tool")), m_zoom.font(12, QFont::Bold),
                                  MelkoTheme::textPrimary()),
                    0, Qt::AlignVCenter);
    const auto status = m_message.toolCallStatus;
    if (!status || *status == ChatMessage::ToolCallStatus::running) {
        m_spinner = new InlineSpinner(MelkoTheme::textSecondary(), 10, 1.5, 1000);
        line->addWidget(m_spinner, 0, Qt::AlignVCenter);
    }
    chip->contentLayout()->addWidget(inner);
    chip->setAccessibleName(toolRowAccessibleName(m_message));
    row->addWidget(chip, 0);
    row->addStretch(1);
    row->addSpacing(90);
}

void MessageBubble::buildToolResult(QWidget* holder) {
    auto* row = hbox(holder, 6);
    m_resultColumn = new QWidget(holder);
    auto* column = vbox(m_resultColumn, 4);
    const QString name = oneLine(m_message.toolName.value_or("result"));

    auto* headerPanel = new MelkoPanel(MelkoPanelStyle::raised, false, 0, 14);
    auto* button = new MelkoTapButton(0.84);
    button->contentLayout()->setContentsMargins(10, 6, 10, 6);
    button->contentLayout()->setSpacing(6);
    m_chevron =
        new MelkoSymbol(QLatin1String(m_expanded ? "chevron.down" : "chevron.right"), 10, MelkoTheme::textTertiary());
    button->contentLayout()->addWidget(m_chevron, 0, Qt::AlignVCenter);
    const StatusIcon icon = toolResultStatusIcon(m_message.toolCallStatus, m_message.content);
    m_statusSymbol = qs(icon.symbol);
    button->contentLayout()->addWidget(new MelkoSymbol(m_statusSymbol, 11, statusColor(icon)), 0, Qt::AlignVCenter);
    button->contentLayout()->addWidget(new MelkoText(name, m_zoom.font(12, QFont::Bold), MelkoTheme::textPrimary()), 0,
                                       Qt::AlignVCenter);
    button->contentLayout()->addStretch(1);
    button->setAccessibleName(toolRowAccessibleName(m_message));
    button->setAccessibleDescription(QLatin1String(m_expanded ? "Expanded" : "Collapsed"));
    button->setToolTip({});
    connect(button, &QAbstractButton::clicked, this, &MessageBubble::toggleToolResult);
    m_resultHeader = button;
    headerPanel->contentLayout()->addWidget(button);
    column->addWidget(headerPanel);

    if (auto visualization = MixIssueVisualization::parse(m_message.toolName, m_message.content)) {
        auto* cardBox = new QWidget;
        vbox(cardBox, 0, {0, 4, 0, 0})->addWidget(new MixIssueVisualizationCard(*visualization, m_zoom, 3));
        m_mixCard = cardBox;
        column->addWidget(cardBox);
    }
    if (m_expanded) showRawResult();
    row->addWidget(m_resultColumn, 1);
    row->addSpacing(90);
}

void MessageBubble::showRawResult() {
    if (!m_resultColumn || m_rawPanel) return;
    m_rawPanel = new QWidget;
    auto* outer = vbox(m_rawPanel, 0, {0, 4, 0, 0});
    auto* panel = new MelkoPanel(MelkoPanelStyle::display, false, 0, 8);
    auto* text = new ChatRichText;
    text->setPlainText(qs(m_message.content), m_zoom.monospacedFont(12), MelkoTheme::textSecondary());
    auto* padded = new QWidget;
    vbox(padded, 0, {8, 8, 8, 8})->addWidget(text);
    m_rawView = new QScrollArea;
    m_rawView->setObjectName(QStringLiteral("RawToolResult"));
    m_rawView->setFrameShape(QFrame::NoFrame);
    m_rawView->setWidgetResizable(true);
    m_rawView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_rawView->setWidget(padded);
    m_rawView->viewport()->setAutoFillBackground(false);
    padded->setAutoFillBackground(false);
    const int wanted = padded->heightForWidth(std::max(200, width() - 110));
    m_rawView->setFixedHeight(std::clamp(wanted > 0 ? wanted : padded->sizeHint().height(), 24, 180));
    panel->contentLayout()->addWidget(m_rawView);
    outer->addWidget(panel);
    static_cast<QVBoxLayout*>(m_resultColumn->layout())->addWidget(m_rawPanel);
}

void MessageBubble::toggleToolResult() {
    m_expanded = !m_expanded;
    if (m_chevron) m_chevron->setName(QLatin1String(m_expanded ? "chevron.down" : "chevron.right"));
    if (m_resultHeader) m_resultHeader->setAccessibleDescription(QLatin1String(m_expanded ? "Expanded" : "Collapsed"));
    if (m_expanded) {
        showRawResult();
    } else if (m_rawPanel) {
        m_rawPanel->hide();
        m_rawPanel->deleteLater();
        m_rawPanel = nullptr;
        m_rawView = nullptr;
    }
}

std::vector<SuggestedActionPill*> MessageBubble::pills() const {
    if (!m_content) return {};
    std::vector<SuggestedActionPill*> out;
    for (auto* pill : m_content->findChildren<SuggestedActionPill*>())
        if (!pill->isHidden()) out.push_back(pill);
    return out;
}

const char* MessageBubble::activityWord() const {
    using namespace ChatTypography::Activity;
    if (!m_message.isStreaming) return assistantLabel;
    return m_linkGone ? answeringLabel : liveLabel;
}

void MessageBubble::setLinkGone(bool gone) {
    if (gone == m_linkGone) return;
    m_linkGone = gone;
    // Only the reply's own label: "MELKO", as it writes "MELKO LIVE" or "MELKO ANSWERING".
    auto* label = qobject_cast<MelkoActivityLabel*>(m_activity);
    if (label && label->titleText()->text().startsWith(QLatin1String(ChatTypography::Activity::assistantLabel)))
        label->titleText()->setText(QLatin1String(activityWord()));
}

QString MessageBubble::activityTitle() const {
    if (!m_activity) return {};
    auto* label = qobject_cast<MelkoActivityLabel*>(m_activity);
    return label ? label->titleText()->text() : QString();
}

std::string MessageBubble::visibleContent() const {
    return melko::visibleContent(m_message, m_streamingText);
}

std::string MessageBubble::labelledContent() const {
    return "[" + copyRoleLabel(m_message) + "]\n" + visibleContent();
}

void MessageBubble::copyText() const {
    QApplication::clipboard()->setText(qs(visibleContent()));
}

void MessageBubble::copyWithLabel() const {
    QApplication::clipboard()->setText(qs(labelledContent()));
}

QMenu* MessageBubble::makeContextMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->addAction(QStringLiteral("Copy Text"), this, &MessageBubble::copyText);
    menu->addAction(QStringLiteral("Copy With Label"), this, &MessageBubble::copyWithLabel);
    return menu;
}

void MessageBubble::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = makeContextMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
}

}  // namespace melko
