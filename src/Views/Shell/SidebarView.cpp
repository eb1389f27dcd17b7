#include "Views/Shell/SidebarView.h"

#include <QAbstractButton>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "App/AppState.h"
#include "Models/Chat/ChatListState.h"
#include "Models/Install/ClaudeDesktopState.h"
#include "Models/Install/InstallState.h"
#include "Models/ModelSettings.h"
#include "Models/Session/SessionViewModel.h"
#include "Platform/Install/MelkoInstallerCore.h"
#include "Support/Clock.h"
#include "Views/Shell/ShellLook.h"

namespace melko {

namespace {

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

// "now", "5 min. ago", "3 hr. ago", "2 days ago": the age in the largest whole unit.
QString relativeAge(WallClockTime updatedAt, WallClockTime now) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - updatedAt).count();
    if (seconds < 60) return QStringLiteral("now");
    struct Unit {
        long long seconds;
        const char* one;
        const char* many;
    };
    static const Unit units[] = {{365LL * 86400, "yr.", "yr."}, {30LL * 86400, "mo.", "mo."},
                                 {7LL * 86400, "wk.", "wk."},   {86400, "day", "days"},
                                 {3600, "hr.", "hr."},          {60, "min.", "min."}};
    for (const Unit& unit : units) {
        const long long count = seconds / unit.seconds;
        if (count >= 1)
            return QStringLiteral("%1 %2 ago").arg(count).arg(QLatin1String(count == 1 ? unit.one : unit.many));
    }
    return QStringLiteral("now");
}

QString tabIcon(AppTab tab) {
    // Drawn glyphs until the icon font stands in for the system symbols.
    switch (tab) {
    case AppTab::chat: return QStringLiteral("\u275D");
    case AppTab::session: return QStringLiteral("\u266B");
    case AppTab::setup: return QStringLiteral("\u2302");
    case AppTab::projectPrep: return QStringLiteral("\u2699");
    case AppTab::settings: return QStringLiteral("\u2699");
    }
    return {};
}

void fillRounded(QPainter& painter, const QRectF& rect, double radius, const QBrush& brush, const QColor& edge) {
    QPainterPath path;
    path.addRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    painter.fillPath(path, brush);
    painter.setPen(QPen(edge, 1));
    painter.drawPath(path);
}

QLabel* makeLabel(const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    label->setTextFormat(Qt::PlainText);
    return label;
}

void setLabelColor(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

}  // namespace

// ----- rows -----

// A navigation row: the tab button and, on the chat row, the new-chat button.
class SidebarView::RailRow : public QAbstractButton {
public:
    RailRow(AppTab tab, QWidget* parent) : QAbstractButton(parent), tab(tab) {
        setCursor(Qt::PointingHandCursor);
        setMinimumHeight(44);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        plus = new QToolButton(this);
        plus->setText(QStringLiteral("+"));
        plus->setAutoRaise(true);
        plus->setCursor(Qt::PointingHandCursor);
        plus->hide();
    }
    void update(const SidebarNavigationRowModel& row, bool selected) {
        model = row;
        isSelected = selected;
        setText(qt(row.label));
        setAccessibleName(qt(row.label));
        plus->setVisible(row.showsNewChatAction);
        plus->setAccessibleName(QStringLiteral("New ") + qt(row.label));
        plus->setToolTip(QString());
        QPalette palette = plus->palette();
        palette.setColor(QPalette::ButtonText, selected ? ShellLook::backgroundBase() : ShellLook::accentBright());
        plus->setPalette(palette);
        QWidget::update();
    }
    QSize sizeHint() const override { return {200, 44}; }

    AppTab tab;
    SidebarNavigationRowModel model;
    bool isSelected = false;
    QToolButton* plus = nullptr;

protected:
    void resizeEvent(QResizeEvent*) override { plus->setGeometry(width() - 38, (height() - 20) / 2, 20, 20); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF bounds = rect();
        if (isSelected) {
            QLinearGradient fill(bounds.topLeft(), bounds.bottomRight());
            fill.setColorAt(0, ShellLook::accentBright());
            fill.setColorAt(1, ShellLook::accent());
            fillRounded(painter, bounds, 20, fill, ShellLook::accentBright());
        } else {
            fillRounded(painter, bounds, 20, ShellLook::backgroundRaised(), ShellLook::border());
        }
        if (isDown()) painter.setOpacity(0.84);
        const QColor ink = isSelected ? ShellLook::backgroundBase() : ShellLook::textPrimary();
        painter.setPen(isSelected ? ShellLook::backgroundBase() : ShellLook::accentBright());
        painter.setFont(ShellLook::font(13, QFont::DemiBold));
        painter.drawText(QRectF(14, 0, 18, height()), Qt::AlignCenter, tabIcon(tab));
        painter.setPen(ink);
        const int trailing = model.showsNewChatAction ? 56 : 14;
        QRectF labelRect(44, 0, width() - 44 - trailing, height());
        if (model.badge) {
            painter.setFont(ShellLook::font(9, QFont::Bold));
            const QColor badgeColor = isSelected ? ShellLook::withOpacity(ShellLook::backgroundBase(), 0.9)
                                                 : ShellLook::severityColor(model.badge->severity);
            painter.setPen(badgeColor);
            const QString badge = qt(model.badge->label);
            const int badgeWidth = painter.fontMetrics().horizontalAdvance(badge);
            painter.drawText(QRectF(labelRect.right() - badgeWidth, 0, badgeWidth, height()), Qt::AlignVCenter, badge);
            labelRect.setRight(labelRect.right() - badgeWidth - 6);
        }
        if (model.showsNewChatAction) {
            painter.fillRect(
                QRectF(width() - 48, (height() - 26) / 2.0, 1, 26),
                isSelected ? ShellLook::withOpacity(ShellLook::backgroundBase(), 0.24) : ShellLook::separator());
        }
        painter.setPen(ink);
        painter.setFont(ShellLook::font(12, QFont::DemiBold));
        painter.drawText(labelRect, Qt::AlignVCenter | Qt::AlignLeft,
                         painter.fontMetrics().elidedText(text(), Qt::ElideRight, int(labelRect.width())));
    }
};

// A conversation row: a button, or the rename field while it is being edited.
class SidebarView::ChatRow : public QWidget {
public:
    class Button : public QAbstractButton {
    public:
        explicit Button(ChatRow& row) : QAbstractButton(&row), m_row(row) { setCursor(Qt::PointingHandCursor); }
        QSize sizeHint() const override { return {200, 52}; }

    protected:
        void paintEvent(QPaintEvent*) override {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            if (isDown()) painter.setOpacity(0.84);
            m_row.paintTexts(painter, rect(), true);
        }

    private:
        ChatRow& m_row;
    };

    explicit ChatRow(QWidget* parent) : QWidget(parent) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        button = new Button(*this);
        button->setMinimumHeight(52);
        layout->addWidget(button);
        editor = new QLineEdit(this);
        editor->setPlaceholderText(QStringLiteral("Chat title"));
        editor->setFont(ShellLook::font(12, QFont::DemiBold));
        editor->setFrame(false);
        editor->hide();
        layout->addWidget(editor);
        setContextMenuPolicy(Qt::DefaultContextMenu);
    }
    void update(const SidebarChatRowModel& row, bool editing) {
        model = row;
        button->setText(qt(row.title));
        button->setAccessibleName(qt(row.title));
        button->setVisible(!editing);
        editor->setVisible(editing);
        QWidget::update();
        button->update();
    }
    void paintTexts(QPainter& painter, const QRectF& bounds, bool withTitle) const {
        fillRounded(painter, bounds, 14, model.isActive ? ShellLook::backgroundRaised() : ShellLook::backgroundWell(),
                    model.isActive ? ShellLook::withOpacity(ShellLook::accent(), 0.8) : ShellLook::border());
        const QRectF inner = bounds.adjusted(12, 8, -12, -8);
        if (withTitle) {
            painter.setFont(ShellLook::font(12, QFont::DemiBold));
            painter.setPen(ShellLook::textPrimary());
            painter.drawText(QRectF(inner.left(), inner.top(), inner.width(), 18), Qt::AlignLeft | Qt::AlignVCenter,
                             painter.fontMetrics().elidedText(qt(model.title), Qt::ElideRight, int(inner.width())));
        }
        QRectF meta(inner.left(), inner.bottom() - 14, inner.width(), 14);
        painter.setFont(ShellLook::font(9, QFont::Bold));
        const QString age = relativeAge(model.updatedAt, Clock::current().wallNow());
        const int ageWidth = painter.fontMetrics().horizontalAdvance(age) + 2;
        if (model.projectName) {
            painter.setPen(ShellLook::accentBright());
            const QString name = qt(*model.projectName).toUpper();
            const int room = std::max(0, int(meta.width()) - ageWidth - 6);
            const QString shown = painter.fontMetrics().elidedText(name, Qt::ElideRight, room);
            painter.drawText(meta, Qt::AlignLeft | Qt::AlignVCenter, shown);
            meta.setLeft(meta.left() + painter.fontMetrics().horizontalAdvance(shown) + 6);
        }
        painter.setFont(ShellLook::font(9));
        painter.setPen(ShellLook::textSecondary());
        painter.drawText(meta, Qt::AlignLeft | Qt::AlignVCenter, age);
    }

    SidebarChatRowModel model;
    Button* button = nullptr;
    QLineEdit* editor = nullptr;
    std::function<void(QContextMenuEvent*)> onContextMenu;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override {
        if (onContextMenu) onContextMenu(event);
    }
    void paintEvent(QPaintEvent*) override {
        if (!editor->isVisible()) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        fillRounded(painter, rect(), 14, ShellLook::backgroundRaised(), ShellLook::accent());
    }
};

// One content section: its title row and its rows.
class SidebarView::Section : public QWidget {
public:
    explicit Section(QWidget* parent) : QWidget(parent) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(12);
        auto* header = new QHBoxLayout;
        header->setContentsMargins(6, 0, 6, 0);
        title =
            makeLabel(ShellLook::sectionHeaderFont(), ShellLook::withOpacity(ShellLook::accentBright(), 0.86), this);
        header->addWidget(title);
        header->addStretch(1);
        toggle = new QToolButton(this);
        toggle->setAutoRaise(true);
        toggle->setCursor(Qt::PointingHandCursor);
        toggle->setFont(ShellLook::font(11, QFont::DemiBold));
        QPalette palette = toggle->palette();
        palette.setColor(QPalette::ButtonText, ShellLook::accentBright());
        toggle->setPalette(palette);
        toggle->hide();
        header->addWidget(toggle);
        layout->addLayout(header);
        rows = new QVBoxLayout;
        rows->setSpacing(8);
        layout->addLayout(rows);
    }
    QLabel* title = nullptr;
    QToolButton* toggle = nullptr;
    QVBoxLayout* rows = nullptr;
    std::map<AppTab, RailRow*> railRows;
    std::map<QUuid, ChatRow*> chatRows;
};

// ----- the view -----

SidebarView::SidebarView(AppState& appState, QWidget* parent) : QWidget(parent), m_appState(appState) {
    setObjectName(QStringLiteral("SidebarView"));
    setFixedWidth(width);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, ShellLook::backgroundDeep());
    setPalette(palette);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 1, 0);
    outer->setSpacing(0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    content->setAutoFillBackground(false);
    m_contentLayout = new QVBoxLayout(content);
    m_contentLayout->setContentsMargins(20, 68, 12, 8);
    m_contentLayout->setSpacing(16);
    scroll->setWidget(content);
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll, 1);

    // Header card.
    m_header = new QWidget(content);
    auto* header = new QVBoxLayout(m_header);
    header->setContentsMargins(6, 6, 6, 2);
    header->setSpacing(8);
    m_title = makeLabel(ShellLook::font(24, QFont::Bold), ShellLook::textPrimary(), m_header);
    m_subtitle =
        makeLabel(ShellLook::sectionHeaderFont(), ShellLook::withOpacity(ShellLook::accentBright(), 0.86), m_header);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    titles->addWidget(m_title);
    titles->addWidget(m_subtitle);
    header->addLayout(titles);
    m_pills = new QWidget(m_header);
    auto* pills = new QHBoxLayout(m_pills);
    pills->setContentsMargins(0, 0, 0, 0);
    pills->setSpacing(6);
    pills->addStretch(1);
    header->addWidget(m_pills);
    m_statusLine = makeLabel(ShellLook::font(10), ShellLook::textSecondary(), m_header);
    m_statusLine->setWordWrap(true);
    header->addWidget(m_statusLine);
    auto* rule = new QFrame(m_header);
    rule->setFixedHeight(1);
    rule->setAutoFillBackground(true);
    QPalette rulePalette = rule->palette();
    rulePalette.setColor(QPalette::Window, ShellLook::separator());
    rule->setPalette(rulePalette);
    header->addWidget(rule);
    m_contentLayout->addWidget(m_header);

    for (auto kind : {SidebarContentSectionKind::performance, SidebarContentSectionKind::recentChats,
                      SidebarContentSectionKind::rig}) {
        auto* section = new Section(content);
        section->hide();
        m_sections[kind] = section;
        m_contentLayout->addWidget(section);
    }
    connect(m_sections[SidebarContentSectionKind::recentChats]->toggle, &QToolButton::clicked, this,
            &SidebarView::toggleRecentChats);
    m_contentLayout->addStretch(1);

    // Cue Notes, below the scrolling content.
    auto* hints = new QWidget(this);
    hints->setMinimumHeight(72);
    hints->setMaximumHeight(110);
    auto* hintsLayout = new QVBoxLayout(hints);
    hintsLayout->setContentsMargins(20, 0, 12, 10);
    hintsLayout->setSpacing(4);
    m_hintsTitle =
        makeLabel(ShellLook::sectionHeaderFont(), ShellLook::withOpacity(ShellLook::accentBright(), 0.86), hints);
    m_hintsLines = makeLabel(ShellLook::font(10), ShellLook::textSecondary(), hints);
    m_hintsLines->setWordWrap(true);
    m_hintsLines->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    hintsLayout->addWidget(m_hintsTitle);
    hintsLayout->addWidget(m_hintsLines, 1);
    outer->addWidget(hints);

    auto schedule = [this] { render(); };
    connect(&m_appState, &AppState::changed, this, schedule);
    connect(&m_appState.chatList(), &ChatListState::changed, this, schedule);
    connect(&m_appState.install(), &InstallState::changed, this, schedule);
    connect(&m_appState.modelSettings(), &ModelSettings::changed, this, schedule);
    connect(&m_appState.claudeDesktop(), &ClaudeDesktopState::changed, this, schedule);
    render();
}

SidebarView::~SidebarView() = default;

SidebarPaneModelInput SidebarView::makeInput() const {
    const ModelSettings& settings = m_appState.modelSettings();
    const InstallState& install = m_appState.install();
    SidebarPaneModelInput input;
    input.selectedTab = m_appState.selectedTab();
    input.visibleTabs = m_appState.visibleTabs();
    input.conversations = m_appState.chatList().conversations();
    input.activeConversationId = m_appState.chatList().activeConversationId();
    input.chatAvailable = m_appState.embeddedChat() != nullptr;
    if (SessionViewModel* session = m_appState.sessionViewModel()) input.connectionStatus = session->connectionStatus();
    input.setup.remoteScriptInstalled = install.installationComplete();
    input.setup.vst3Installed = install.installerCore()->isVST3InstalledAnywhere();
    input.setup.remoteScriptNeedsUpdate = install.installedScriptNeedsUpdate();
    input.setup.vst3NeedsUpdate = install.installedVST3NeedsUpdate();
    input.showOpenRouterMissingKeyHint = input.selectedTab == AppTab::chat && settings.advancedModeActive() &&
                                         settings.modelProvider() == ModelProvider::openRouter &&
                                         !settings.openRouterConfigured();
    return input;
}

void SidebarView::render() {
    m_model.emplace(makeInput());
    const SidebarRenderPlan plan = m_model->renderPlan();
    renderHeader(plan.header);

    std::set<SidebarContentSectionKind> shown;
    for (const auto& presented : plan.presentedContentSections({m_showAllChats})) {
        Section& section = *m_sections.at(presented.id());
        shown.insert(presented.id());
        if (const auto* nav = std::get_if<SidebarNavigationSectionModel>(&presented.section))
            renderNavigation(section, *nav);
        else renderChatHistory(section, std::get<SidebarPresentedChatHistorySectionModel>(presented.section));
        section.show();
    }
    for (auto& [kind, section] : m_sections) {
        if (shown.count(kind)) continue;
        section->hide();
        // An absent section keeps no rows of what it showed last.
        for (auto& [id, row] : section->chatRows) row->deleteLater();
        section->chatRows.clear();
        for (auto& [tab, row] : section->railRows) row->deleteLater();
        section->railRows.clear();
    }

    m_hintsTitle->setText(qt(plan.bottomOverlay.sectionTitle));
    QStringList lines;
    for (const auto& line : plan.bottomOverlay.lines) lines << qt(line);
    m_hintsLines->setText(lines.join(QLatin1Char('\n')));
}

void SidebarView::renderHeader(const SidebarHeaderModel& header) {
    m_title->setText(qt(header.title));
    m_subtitle->setText(qt(header.subtitle));
    m_statusLine->setText(qt(header.statusLine));
    auto* layout = static_cast<QHBoxLayout*>(m_pills->layout());
    // Pills by title: kept, added or removed.
    std::map<QString, QLabel*> existing;
    for (QLabel* pill : m_pills->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
        existing[pill->text()] = pill;
    int at = 0;
    for (const auto& pill : header.statusPills) {
        const QString title = qt(pill.title);
        QLabel* label = existing.count(title) ? existing[title] : nullptr;
        if (!label) {
            label = makeLabel(ShellLook::font(9, QFont::Bold), ShellLook::severityColor(pill.severity), m_pills);
            label->setText(title);
            label->setContentsMargins(8, 5, 8, 5);
        }
        existing.erase(title);
        setLabelColor(label, ShellLook::severityColor(pill.severity));
        layout->insertWidget(at++, label);
    }
    for (auto& [title, label] : existing) delete label;
    m_pills->setVisible(!header.statusPills.empty());
}

void SidebarView::renderNavigation(Section& section, const SidebarNavigationSectionModel& model) {
    section.title->setText(qt(model.title));
    section.toggle->hide();
    std::map<AppTab, RailRow*> kept;
    for (const auto& row : model.rows) {
        RailRow* widget = section.railRows.count(row.tab) ? section.railRows[row.tab] : nullptr;
        if (!widget) {
            widget = new RailRow(row.tab, &section);
            const AppTab tab = row.tab;
            connect(widget, &QAbstractButton::clicked, this, [this, tab] { m_appState.setSelectedTab(tab); });
            connect(widget->plus, &QToolButton::clicked, this, &SidebarView::newChat);
        }
        section.railRows.erase(row.tab);
        kept[row.tab] = widget;
        widget->update(row, m_appState.selectedTab() == row.tab);
        section.rows->addWidget(widget);  // moves it to the end, in model order
    }
    for (auto& [tab, widget] : section.railRows) {
        widget->hide();
        widget->deleteLater();
    }
    section.railRows = std::move(kept);
}

void SidebarView::renderChatHistory(Section& section, const SidebarPresentedChatHistorySectionModel& model) {
    section.title->setText(qt(model.title));
    section.toggle->setVisible(model.toggleTitle.has_value());
    if (model.toggleTitle) section.toggle->setText(qt(*model.toggleTitle));
    std::map<QUuid, ChatRow*> kept;
    for (const auto& row : model.rows) {
        ChatRow* widget = section.chatRows.count(row.id) ? section.chatRows[row.id] : nullptr;
        if (!widget) {
            widget = new ChatRow(&section);
            const QUuid id = row.id;
            connect(widget->button, &QAbstractButton::clicked, this, [this, id] { openConversation(id); });
            connect(widget->editor, &QLineEdit::textEdited, this,
                    [this](const QString& text) { m_editingTitle = text; });
            connect(widget->editor, &QLineEdit::returnPressed, this, [this, id] { commitChatRename(id); });
            widget->editor->installEventFilter(this);
            widget->onContextMenu = [this, id](QContextMenuEvent* event) {
                std::unique_ptr<QMenu> menu(makeContextMenu(id));
                menu->exec(event->globalPos());
            };
        }
        section.chatRows.erase(row.id);
        kept[row.id] = widget;
        const bool editing = m_editingChatId == row.id;
        const bool wasEditing = widget->editor->isVisible();
        widget->update(row, editing);
        if (editing && !wasEditing) {
            widget->editor->setText(m_editingTitle);
            widget->editor->setFocus(Qt::OtherFocusReason);
        }
        section.rows->addWidget(widget);
    }
    for (auto& [id, widget] : section.chatRows) {
        widget->hide();
        widget->deleteLater();
    }
    section.chatRows = std::move(kept);
}

bool SidebarView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape &&
        qobject_cast<QLineEdit*>(watched)) {
        cancelChatRename();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void SidebarView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    appear();
}

void SidebarView::appear() {
    m_appState.claudeDesktop().checkConfig();
    m_appState.chatList().reloadConversations();
}

void SidebarView::openConversation(const QUuid& id) {
    m_appState.chatList().switchConversation(id);
    m_appState.setSelectedTab(AppTab::chat);
}

void SidebarView::newChat() {
    if (m_appState.embeddedChat()) m_appState.chatList().createNewChat();
    m_appState.setSelectedTab(AppTab::chat);
}

QMenu* SidebarView::makeContextMenu(const QUuid& id) {
    auto* menu = new QMenu(this);
    std::optional<SidebarChatRowModel> row;
    for (const auto& chat : m_model->chatRows)
        if (chat.id == id) row = chat;
    if (row && row->projectPath) {
        const std::string path = *row->projectPath;
        menu->addAction(QStringLiteral("Open in Ableton"), this, [this, path] { m_appState.openAbletonProject(path); });
    }
    menu->addAction(QStringLiteral("Rename"), this, [this, id] { beginChatRename(id); });
    menu->addAction(QStringLiteral("Delete"), this, [this, id] { m_appState.chatList().deleteConversation(id); });
    return menu;
}

void SidebarView::beginChatRename(const QUuid& id) {
    for (const auto& chat : m_model->chatRows)
        if (chat.id == id) m_editingTitle = qt(chat.title);
    m_editingChatId = id;
    render();
}

void SidebarView::commitChatRename(const QUuid& id) {
    const std::string title = m_editingTitle.toStdString();
    m_editingChatId.reset();
    m_appState.chatList().renameConversation(id, title);
    render();
}

void SidebarView::cancelChatRename() {
    m_editingChatId.reset();
    render();
}

void SidebarView::toggleRecentChats() {
    m_showAllChats = !m_showAllChats;
    render();
}

// ----- what tests reach -----

QAbstractButton* SidebarView::railButton(AppTab tab) const {
    for (const auto& [kind, section] : m_sections)
        if (auto it = section->railRows.find(tab); it != section->railRows.end() && section->isVisible())
            return it->second;
    for (const auto& [kind, section] : m_sections)
        if (auto it = section->railRows.find(tab); it != section->railRows.end()) return it->second;
    return nullptr;
}

QAbstractButton* SidebarView::newChatButton() const {
    auto* row = static_cast<RailRow*>(railButton(AppTab::chat));
    return row ? row->plus : nullptr;
}

QAbstractButton* SidebarView::chatRowButton(const QUuid& id) const {
    const auto& rows = m_sections.at(SidebarContentSectionKind::recentChats)->chatRows;
    auto it = rows.find(id);
    return it == rows.end() ? nullptr : it->second->button;
}

QLineEdit* SidebarView::renameField() const {
    if (!m_editingChatId) return nullptr;
    const auto& rows = m_sections.at(SidebarContentSectionKind::recentChats)->chatRows;
    auto it = rows.find(*m_editingChatId);
    return it == rows.end() ? nullptr : it->second->editor;
}

QAbstractButton* SidebarView::toggleButton() const {
    QToolButton* toggle = m_sections.at(SidebarContentSectionKind::recentChats)->toggle;
    return toggle->isVisibleTo(this) ? toggle : nullptr;
}

QLabel* SidebarView::statusLine() const {
    return m_statusLine;
}

QWidget* SidebarView::headerPills() const {
    return m_pills;
}

}  // namespace melko
