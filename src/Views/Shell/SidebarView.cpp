/*
 * Shows the sidebar and keeps it in step with the app's state objects. Their change signals run
 * render(), which builds a model from makeInput(), turns it into a plan and updates the header,
 * sections and notes, reusing row widgets by tab or conversation id. Conversation rows are
 * windowed: placeChatRows() works out a height for each but makes only those near the view, while
 * two spacers hold the places of the rest. Work that needs a settled layout is gathered by
 * queueFit() into one later pass. The text of a rename lives in the view, because its row can be
 * remade at any time.
 */
#include "Views/Shell/SidebarView.h"

#include <functional>
#include <memory>
#include <set>

#include <QAbstractButton>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "App/AppState.h"
#include "Models/Chat/ChatListState.h"
#include "Models/Install/ClaudeDesktopState.h"
#include "Models/Install/InstallState.h"
#include "Models/ModelSettings.h"
#include "Models/Session/SessionViewModel.h"
#include "Platform/Install/MelkoInstallerCore.h"
#include "Support/Clock.h"
#include "Views/Components/FocusRing.h"
#include "Views/Components/MelkoBadgeCapsule.h"
#include "Views/Components/MelkoSymbol.h"
#include "Views/Components/MelkoTapButton.h"
#include "Views/Components/MelkoText.h"
#include "Views/Design/MelkoMotion.h"
#include "Views/Design/MelkoTheme.h"
#include "Views/Design/SurfaceEffect.h"
#include "Views/Design/SurfacePainter.h"
#include "Views/Shell/SidebarColors.h"
#include "Views/Shell/SidebarHintsView.h"

namespace melko {

namespace {

constexpr double kRowRadius = 20;
constexpr double kChatRowRadius = 14;
// Under the Cue Notes, above the sidebar's foot.
constexpr int hintsBottomMargin = 10;

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

// "now", "5 min. ago", "3 hr. ago", "2 days ago": the age in the largest whole unit.
QString relativeAge(WallClockTime updatedAt, WallClockTime now) {
    // The cast cuts off the fraction. A time ahead of the clock gives a negative count, which the
    // next test also turns into "now".
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - updatedAt).count();
    if (seconds < 60) return QStringLiteral("now");
    struct Unit {
        long long seconds;
        const char* one;
        const char* many;
    };
    // Ordered from the largest unit down, since the first one that fits at least once is taken.
    // 200000 seconds hold no year, month or week but 200000 / 86400 = 2 days, hence "2 days ago";
    // 700000 / 604800 = 1 gives "1 wk. ago". A year counts as 365 days and a month as 30.
    static const Unit units[] = {{365LL * 86400, "yr.", "yr."}, {30LL * 86400, "mo.", "mo."},
                                 {7LL * 86400, "wk.", "wk."},   {86400, "day", "days"},
                                 {3600, "hr.", "hr."},          {60, "min.", "min."}};
    for (const Unit& unit : units) {
        const long long count = seconds / unit.seconds;
        if (count >= 1)
            return QStringLiteral("%1 %2 ago").arg(count).arg(QLatin1String(count == 1 ? unit.one : unit.many));
    }
    // Not reached with this table: from 60 seconds on, the minute entry gives a count of at least
    // 1.
    return QStringLiteral("now");
}

// The system symbol of each tab's row.
QString tabSymbol(AppTab tab) {
    switch (tab) {
    case AppTab::chat: return QStringLiteral("bubble.left.and.bubble.right.fill");
    case AppTab::session: return QStringLiteral("music.note.list");
    case AppTab::setup: return QStringLiteral("music.note.house");
    case AppTab::projectPrep: return QStringLiteral("doc.badge.gearshape");
    case AppTab::settings: return QStringLiteral("gearshape.fill");
    }
    return {};
}

double symbolSize(TextStyle style) {
    return MelkoTheme::textStyleSpec(style).pointSize + 2;
}

// A filled bar: the row dividers and the header's rule.
class Bar : public QWidget {
public:
    // A width of 0 leaves the width to the layout, as the header's rule needs; the divider beside
    // the plus passes 1 by 26 and is fixed both ways.
    Bar(QColor color, int width, int height) : m_color(std::move(color)) {
        if (width > 0) setFixedWidth(width);
        setFixedHeight(height);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setColor(const QColor& color) {
        m_color = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), m_color); }

private:
    QColor m_color;
};

// The project (upper-cased, in the accent) and the age of a conversation.
class MetadataLine : public QWidget {
public:
    MetadataLine() {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        project =
            new MelkoText(QString(), MelkoTheme::font(TextStyle::caption2, QFont::Bold), MelkoTheme::accentBright());
        project->setUppercase(true);
        project->setElideMode(Qt::ElideRight);
        age = new MelkoText(QString(), MelkoTheme::font(TextStyle::caption2), MelkoTheme::textSecondary());
        age->setKeepsIdealWidth(true);  // the age keeps its width before the project name does
        row->addWidget(project, 0);
        row->addWidget(age, 0);
        row->addStretch(1);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    // Hides QWidget::update(), so a repaint has to be asked for by its full name. The age is
    // worked out from the clock at this call and then stands still until the row is updated again.
    void update(const SidebarChatRowModel& model) {
        project->setVisible(model.projectName.has_value());
        if (model.projectName) project->setText(qt(*model.projectName));
        age->setText(relativeAge(model.updatedAt, wallClockTime(Clock::current().wallNow())));
    }
    // isHidden() asks only whether the label itself was hidden, so the answer is the same while
    // the window is not on screen.
    QStringList shown() const {
        QStringList parts;
        if (!project->isHidden()) parts << project->displayedText();
        parts << age->displayedText();
        return parts;
    }

    MelkoText* project;
    MelkoText* age;
};

}  // namespace

void paintSidebarSurface(QPainter& painter, const QRectF& rect, const QPainterPath& clip) {
    // The matching restore() takes the clip and the antialiasing off again, which is why
    // Dock::paintEvent() sets the clip once more before it draws its rule. An empty path stands
    // for "no clip" and must not be set, as it would cut everything away.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (!clip.isEmpty()) painter.setClipPath(clip);
    SurfacePainter::paint(painter, rect, 0, panelSpec(MelkoPanelStyle::sidebar, false), false);
    const MelkoGradient wash{{withOpacity(MelkoTheme::accent(), 0.16), withOpacity(MelkoTheme::accent(), 0)},
                             UnitPoint::topLeading,
                             UnitPoint::bottomTrailing};
    painter.fillRect(rect, wash.over(rect));
    painter.restore();
}

// At a width of 280 and a radius of 12 the outline is 292 wide: its right-hand curves lie in the
// 12 points beyond the widget, and only the left-hand corners cut. With no radius the path stays
// empty, which callers read as no clip. The width is asked for as QWidget::width() because the
// class has its own constant named width.
QPainterPath SidebarView::consoleClip() const {
    QPainterPath clip;
    // Only the leading corners round: the outline runs on past the trailing edge.
    if (m_cornerRadius > 0)
        clip = SurfacePainter::outline(QRectF(0, 0, QWidget::width() + m_cornerRadius, height()), m_cornerRadius);
    return clip;
}

// ----- the window-button strip -----

// The sidebar surface over the top 68 points with a rule under it; scrolled
// content passes beneath it, clicks pass through it.
class SidebarView::Dock : public QWidget {
public:
    Dock(SidebarView& sidebar) : QWidget(&sidebar), m_sidebar(sidebar) {
        setObjectName(QStringLiteral("WindowButtonStrip"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // The dock lies at the sidebar's origin: the sidebar's clip applies as it is.
        const QPainterPath clip = m_sidebar.consoleClip();
        paintSidebarSurface(painter, QRectF(rect()), clip);
        if (!clip.isEmpty()) painter.setClipPath(clip);
        painter.fillRect(QRectF(0, height() - 1, width(), 1), MelkoTheme::separator());
    }

private:
    SidebarView& m_sidebar;
};

// ----- rows -----

// A navigation row on the rail surface (the accent surface when selected): the
// tab button over the row's width and, on the chat row, the new-chat button.
class SidebarView::RailRow : public QWidget {
public:
    RailRow(AppTab tab, QWidget* parent) : QWidget(parent), tab(tab) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);

        main = new MelkoTapButton(0.84);
        main->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        FocusRing::of(main)->setRadius(kRowRadius);
        QHBoxLayout* label = main->contentLayout();
        label->setSpacing(12);
        icon = new MelkoSymbol(tabSymbol(tab), symbolSize(TextStyle::headline), MelkoTheme::accentBright(), 18);
        label->addWidget(icon, 0, Qt::AlignVCenter);
        title = new MelkoText(QString(), MelkoTheme::font(TextStyle::subheadline, QFont::DemiBold),
                              MelkoTheme::textPrimary());
        title->setMinimumScaleFactor(0.88);
        title->setElideMode(Qt::ElideRight);
        label->addWidget(title, 1, Qt::AlignVCenter);
        badge = new QWidget;
        auto* badgeRow = new QHBoxLayout(badge);
        badgeRow->setContentsMargins(0, 0, 0, 0);
        badgeRow->setSpacing(6);
        badgeIcon = new MelkoSymbol(QString(), symbolSize(TextStyle::caption2), MelkoTheme::textTertiary());
        badgeLabel =
            new MelkoText(QString(), MelkoTheme::font(TextStyle::caption2, QFont::Bold), MelkoTheme::textTertiary());
        badgeLabel->setKeepsIdealWidth(true);
        badgeRow->addWidget(badgeIcon, 0, Qt::AlignVCenter);
        badgeRow->addWidget(badgeLabel, 0, Qt::AlignVCenter);
        label->addWidget(badge, 0, Qt::AlignVCenter);
        row->addWidget(main, 1);

        // Divider and plus, padded 8 leading, 10 trailing, 10 apart. The plus takes
        // the clicks on everything it stands in: from the middle of that gap to the
        // row's end, top to bottom.
        newChat = new QWidget;
        auto* part = new QHBoxLayout(newChat);
        part->setContentsMargins(8, 0, 0, 0);
        // These 5 points and the plus button's own leading margin of 5 make the gap of 10 after
        // the divider. Only the button's half takes clicks, so moving points from one to the other
        // shifts the edge of the click area.
        part->setSpacing(5);
        divider = new Bar(MelkoTheme::separator(), 1, 26);
        part->addWidget(divider, 0, Qt::AlignVCenter);
        plus = new MelkoTapButton(0.78);
        plus->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        plus->contentLayout()->setContentsMargins(5, 8, 10, 8);
        plusSymbol =
            new MelkoSymbol(QStringLiteral("plus"), symbolSize(TextStyle::caption), MelkoTheme::accentBright(), 20);
        plusSymbol->setFixedSize(20, 20);
        plus->contentLayout()->addWidget(plusSymbol, 0, Qt::AlignCenter);
        plus->setToolTip(QString());
        part->addWidget(plus);
        newChat->hide();
        row->addWidget(newChat, 0);
    }

    // Called for new and reused rows alike, so whatever depends on the model or the selection has
    // to be set here in both directions. On a selected row, text and symbols take the base
    // background colour, which stands out against the accent surface.
    void update(const SidebarNavigationRowModel& row, bool selected) {
        model = row;
        isSelected = selected;
        const QColor ink = selected ? MelkoTheme::backgroundBase() : MelkoTheme::textPrimary();
        const QColor accent = selected ? MelkoTheme::backgroundBase() : MelkoTheme::accentBright();
        main->setText(qt(row.label));
        main->setAccessibleName(qt(row.label));
        main->contentLayout()->setContentsMargins(14, 12, row.showsNewChatAction ? 12 : 14, 12);
        icon->setColor(accent);
        title->setText(qt(row.label));
        title->setColor(ink);
        badge->setVisible(row.badge.has_value());
        if (row.badge) {
            const QColor tint =
                selected ? withOpacity(MelkoTheme::backgroundBase(), 0.9) : colorFor(row.badge->severity);
            // The member badgeIcon hides the free function of that name, so the namespace has to
            // be spelled out.
            badgeIcon->setName(qt(melko::badgeIcon(*row.badge)));
            badgeIcon->setColor(tint);
            badgeLabel->setText(qt(row.badge->label));
            badgeLabel->setColor(tint);
        }
        newChat->setVisible(row.showsNewChatAction);
        divider->setColor(selected ? withOpacity(MelkoTheme::backgroundBase(), 0.24) : MelkoTheme::separator());
        plusSymbol->setColor(accent);
        plus->setAccessibleName(QStringLiteral("New ") + qt(row.label));
        // paintEvent() picks the surface by isSelected, and a changed flag alone would not bring a
        // repaint.
        QWidget::update();
    }

    AppTab tab;
    SidebarNavigationRowModel model;
    bool isSelected = false;
    MelkoTapButton* main = nullptr;
    MelkoSymbol* icon = nullptr;
    MelkoText* title = nullptr;
    QWidget* badge = nullptr;
    MelkoSymbol* badgeIcon = nullptr;
    MelkoText* badgeLabel = nullptr;
    QWidget* newChat = nullptr;
    Bar* divider = nullptr;
    MelkoTapButton* plus = nullptr;
    MelkoSymbol* plusSymbol = nullptr;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF bounds = rect();
        // The row is clipped to its outline: the surface's outer stroke and shadow stay inside.
        painter.setClipPath(SurfacePainter::outline(bounds, kRowRadius));
        SurfacePainter::paint(painter, bounds, kRowRadius,
                              isSelected ? accentControlSpec(false, false) : railControlSpec(false), false);
    }
};

// A conversation row on the row surface (raised and selected when it is the
// active chat, inset otherwise), which casts its shadow: a button over the whole
// row (a press dims the surface with its text), or, while it is renamed, the
// title field; both with the metadata line.
class SidebarView::ChatRow : public QWidget {
public:
    explicit ChatRow(QWidget* parent) : QWidget(parent) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);

        button = new MelkoTapButton(0.84);
        // As wide as the row: a long title is shortened, never widens the sidebar.
        button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        FocusRing::of(button)->setRadius(kChatRowRadius);
        auto* texts = new QVBoxLayout;
        // The same margins and spacing as the rename editor below, so the title stays in place
        // when the two swap.
        texts->setContentsMargins(12, 8, 12, 8);
        texts->setSpacing(6);
        title =
            new MelkoText(QString(), MelkoTheme::font(TextStyle::callout, QFont::DemiBold), MelkoTheme::textPrimary());
        title->setElideMode(Qt::ElideRight);
        texts->addWidget(title);
        metadata = new MetadataLine;
        texts->addWidget(metadata);
        button->contentLayout()->addLayout(texts, 1);
        layout->addWidget(button);
        // The row carries the shadow and the fade: the button's own would sit inside it.
        const auto dim = [this] { followPress(); };
        // Both signals run the same handler, because followPress() reads isDown() to learn which
        // way to fade. Dragging off the button also emits released, so the row brightens again
        // without a click.
        connect(button, &QAbstractButton::pressed, this, dim);
        connect(button, &QAbstractButton::released, this, dim);

        editor = new QWidget;
        auto* editing = new QVBoxLayout(editor);
        editing->setContentsMargins(12, 8, 12, 8);
        editing->setSpacing(6);
        field = new QLineEdit;
        field->setPlaceholderText(QStringLiteral("Chat title"));
        field->setFont(MelkoTheme::font(TextStyle::callout, QFont::DemiBold));
        field->setFrame(false);
        field->setTextMargins(0, 0, 0, 0);
        field->setFixedHeight(QFontMetrics(field->font()).height() + 2);  // the title's line, no frame around it
        editing->addWidget(field);
        editorMetadata = new MetadataLine;
        editing->addWidget(editorMetadata);
        editor->hide();
        layout->addWidget(editor);

        // Why the take's Live Set did not open, where the user asked for it.
        auto* noteBox = new QVBoxLayout;
        noteBox->setContentsMargins(12, 0, 12, 8);
        note = new MelkoText(QString(), MelkoTheme::font(TextStyle::caption2, QFont::DemiBold), MelkoTheme::warning());
        note->setObjectName(QStringLiteral("OpenFailure"));
        note->setWrap(true);
        note->hide();
        noteBox->addWidget(note);
        layout->addLayout(noteBox);
    }
    // Called after each update() of a row, also with an empty text, so that a reason that no
    // longer holds disappears. chatRowNote() takes the label's hidden state to mean there is no
    // note.
    void setNote(const QString& text) {
        note->setText(text);
        note->setVisible(!text.isEmpty());
    }

    void update(const SidebarChatRowModel& row, bool editing) {
        model = row;
        button->setText(qt(row.title));
        button->setAccessibleName(qt(row.title));
        button->setToolTip(qt(row.title));  // the whole title, however short the row shows it
        const SurfaceSpec spec =
            panelSpec(row.isActive ? MelkoPanelStyle::raised : MelkoPanelStyle::inset, row.isActive);
        // Rows are updated at each placement, even while scrolling; the shadow and the repaint are
        // renewed only when the row turns active or inactive.
        if (spec != surface) {
            surface = spec;
            SurfaceEffect::of(this)->setShadow(spec.shadow, kChatRowRadius);
            QWidget::update();
        }
        title->setText(qt(row.title));
        metadata->update(row);
        editorMetadata->update(row);
        button->setVisible(!editing);
        editor->setVisible(editing);
    }
    // The editor's hidden flag is the one record of the row's state; placeChatRows() compares it
    // with m_editingChatId to notice the start of a rename.
    bool isEditing() const { return !editor->isHidden(); }
    const MetadataLine& shownMetadata() const { return isEditing() ? *editorMetadata : *metadata; }

    SidebarChatRowModel model;
    SurfaceSpec surface;
    MelkoTapButton* button = nullptr;
    MelkoText* title = nullptr;
    MetadataLine* metadata = nullptr;
    QWidget* editor = nullptr;
    QLineEdit* field = nullptr;
    MetadataLine* editorMetadata = nullptr;
    MelkoText* note = nullptr;
    std::function<void(QContextMenuEvent*)> onContextMenu;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        SurfacePainter::paint(painter, QRectF(rect()), kChatRowRadius, surface, false);
    }
    void contextMenuEvent(QContextMenuEvent* event) override {
        if (onContextMenu) onContextMenu(event);
    }

private:
    void followPress() {
        // The animation can outlive the row, which may be removed in the middle of a fade, so the
        // step function holds a guarded pointer and checks it.
        QPointer<SurfaceEffect> effect(SurfaceEffect::of(this));
        // Starts from the opacity reached so far, not from a fixed end, so a quick release turns
        // the fade round without a jump.
        MelkoMotion::animate(this, effect->opacity(), button->isDown() ? button->pressedOpacity() : 1.0, 100,
                             MelkoMotion::easeOut(), [effect](const QVariant& v) {
                                 if (effect) effect->setOpacity(v.toDouble());
                             });
    }
};

// One content section: its title row (with the "More"/"Less" toggle for the
// conversations) and its rows. A layout in the scrolling content, not a widget of
// its own, so that the rows' shadows spread over the whole sidebar as drawn.
class SidebarView::Section {
public:
    // A Section only points at its widgets: the content widget owns them, and dropping a Section
    // deletes no row. Code that takes a row out of the maps must therefore also delete it, as
    // render() and the placing methods do.
    explicit Section(QWidget* content) : m_content(content) {
        box = new QVBoxLayout;
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(12);
        auto* header = new QHBoxLayout;
        header->setContentsMargins(6, 0, 6, 0);
        title = melkoSectionHeader(QString(), content);
        header->addWidget(title, 1);
        toggle = new MelkoTapButton(0.84, content);
        toggleText =
            new MelkoText(QString(), MelkoTheme::font(TextStyle::caption, QFont::DemiBold), MelkoTheme::accentBright());
        toggleText->setKeepsIdealWidth(true);
        toggle->contentLayout()->addWidget(toggleText);
        toggle->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        header->addWidget(toggle, 0, Qt::AlignVCenter);
        box->addLayout(header);
        rows = new QVBoxLayout;
        rows->setSpacing(8);
        box->addLayout(rows);
        title->hide();
        toggle->hide();
    }
    QWidget* content() const { return m_content; }
    void setToggle(const std::optional<std::string>& text) {
        m_toggleTitle = text;
        // The text is remembered apart from the visibility, since render() sets it before the
        // section is shown. On a first showing the toggle stays hidden here and setShown() brings
        // it out.
        toggle->setVisible(m_shown && text.has_value());
        if (!text) return;
        toggle->setText(qt(*text));
        toggleText->setText(qt(*text));
    }
    bool isShown() const { return m_shown; }
    // Fades in (title and rows) each time it comes back on screen, after the
    // sections before it.
    void setShown(bool shown, double order) {
        // Without this return the fade would play again at each render, since render() calls this
        // for each section it presents. The rows have to be in the maps before the call: only
        // those found there fade in with the title, and rows made later simply appear.
        if (shown == m_shown) return;
        m_shown = shown;
        title->setVisible(shown);
        toggle->setVisible(shown && m_toggleTitle.has_value());
        if (!shown) return;
        std::vector<QWidget*> parts{title, toggle};
        for (const auto& [tab, row] : railRows) parts.push_back(row);
        for (const auto& [id, row] : chatRows) parts.push_back(row);
        for (QWidget* part : parts) MelkoMotion::reveal(part, order);
    }

    QVBoxLayout* box = nullptr;
    MelkoText* title = nullptr;
    MelkoTapButton* toggle = nullptr;
    MelkoText* toggleText = nullptr;
    QVBoxLayout* rows = nullptr;
    std::map<AppTab, RailRow*> railRows;
    std::map<QUuid, ChatRow*> chatRows;

private:
    QWidget* m_content;
    bool m_shown = false;
    std::optional<std::string> m_toggleTitle;
};

// ----- the view -----

SidebarView::SidebarView(AppState& appState, QWidget* parent) : QWidget(parent), m_appState(appState) {
    setObjectName(QStringLiteral("SidebarView"));
    setFixedWidth(width);

    auto* outer = new QVBoxLayout(this);
    // Keeps one point free on the right for the rule that paintEvent() draws there. The dock is
    // also made one point narrower, so nothing covers it.
    outer->setContentsMargins(0, 0, 1, 0);  // the trailing rule
    outer->setSpacing(0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab goes from row to row (each scrolled into view), not to the list itself.
    scroll->setFocusPolicy(Qt::NoFocus);
    // The window-button strip is drawn over the top of the list: a row brought into
    // view stops below it.
    setCoveredMargins(scroll, QMargins(0, dockHeight, 0, 0));
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget(scroll);
    auto* contentLayout = new QVBoxLayout(content);
    // The top margin lets the header start below the strip at rest, while scrolled content still
    // passes under it.
    contentLayout->setContentsMargins(20, dockHeight, 12, 8);
    contentLayout->setSpacing(16);
    scroll->setWidget(content);
    content->setAutoFillBackground(false);  // the sidebar surface shows through (setWidget turned it on)
    outer->addWidget(scroll, 1);
    m_list = scroll;
    m_content = content;
    // The rows move as the sections lay out and the list's view changes with the window.
    content->installEventFilter(this);
    scroll->viewport()->installEventFilter(this);
    revealFocusWithin(this);

    // Header card.
    m_header = new QWidget(content);
    auto* header = new QVBoxLayout(m_header);
    header->setContentsMargins(6, 6, 6, 2);
    header->setSpacing(8);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    m_title = new MelkoText(QString(), MelkoTheme::systemFont(24, QFont::Bold, FontDesign::rounded),
                            MelkoTheme::textPrimary());
    m_subtitle = melkoSectionHeader(QString());
    titles->addWidget(m_title);
    titles->addWidget(m_subtitle);
    header->addLayout(titles);
    m_pills = new QWidget(m_header);
    auto* pills = new QHBoxLayout(m_pills);
    pills->setContentsMargins(0, 0, 0, 0);
    pills->setSpacing(6);
    // Keeps the pills to the left. renderHeader() inserts them from index 0 on, so this stretch
    // stays last.
    pills->addStretch(1);
    header->addWidget(m_pills);
    m_statusLine = new MelkoText(QString(), MelkoTheme::font(TextStyle::caption), MelkoTheme::textSecondary());
    m_statusLine->setWrap(true);
    header->addWidget(m_statusLine);
    header->addSpacing(2);
    header->addWidget(new Bar(MelkoTheme::separator(), 0, 1));
    contentLayout->addWidget(m_header);

    // Fixes the order of the sections down the column, whatever order a plan lists them in. Each
    // kind has to be made here, because render() looks it up with at(), which throws on a missing
    // key.
    for (auto kind : {SidebarContentSectionKind::performance, SidebarContentSectionKind::recentChats,
                      SidebarContentSectionKind::rig}) {
        auto section = std::make_unique<Section>(content);
        contentLayout->addLayout(section->box);
        m_sections[kind] = std::move(section);
    }
    // A long list makes the rows the view comes near as it scrolls.
    connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        // Up to this many conversations each row is made already, and scrolling needs no work.
        // Beyond that the rows are placed at once, not through queueFit(), so that they are there
        // in the same scroll step.
        if (m_chatRowModels.size() > rowsAlwaysMade) placeChatRows();
    });
    connect(m_sections[SidebarContentSectionKind::recentChats]->toggle, &QAbstractButton::clicked, this,
            &SidebarView::toggleRecentChats);
    contentLayout->addStretch(1);

    // Cue Notes, under the scrolling sections, as high as its lines (within its
    // bounds); the sections take the rest.
    // (In a layout, not a holder widget: the panel's shadow reaches up over the sections.)
    auto* hintsLayout = new QVBoxLayout;
    hintsLayout->setContentsMargins(20, 0, 12, hintsBottomMargin);
    m_hints = new SidebarHintsView(SidebarHintsPanelModel{}, this);
    hintsLayout->addWidget(m_hints);
    outer->addLayout(hintsLayout);

    m_dock = new Dock(*this);
    m_dock->raise();

    // Renders at once, whatever the name suggests: two signals in a row mean two renders, which is
    // why render() reuses its widgets.
    auto schedule = [this] { render(); };
    connect(&m_appState, &AppState::changed, this, schedule);
    connect(&m_appState.chatList(), &ChatListState::changed, this, schedule);
    connect(&m_appState.install(), &InstallState::changed, this, schedule);
    connect(&m_appState.modelSettings(), &ModelSettings::changed, this, schedule);
    connect(&m_appState.claudeDesktop(), &ClaudeDesktopState::changed, this, schedule);
    // Also gives m_model its first value, which makeContextMenu() and beginChatRename() read
    // without a test.
    render();
}

// Defined here, where Section is a complete type, as the unique pointers in m_sections need in
// order to delete it.
SidebarView::~SidebarView() = default;

void SidebarView::setLeadingCornerRadius(double radius) {
    m_cornerRadius = radius;
    update();
    m_dock->update();
}

SidebarPaneModelInput SidebarView::makeInput() const {
    const ModelSettings& settings = m_appState.modelSettings();
    const InstallState& install = m_appState.install();
    SidebarPaneModelInput input;
    input.selectedTab = m_appState.selectedTab();
    input.visibleTabs = m_appState.visibleTabs();
    input.conversations = m_appState.chatList().conversations();
    input.activeConversationId = m_appState.chatList().activeConversationId();
    input.chatAvailable = m_appState.embeddedChat() != nullptr;
    // Without a session the status keeps the default that the input struct gives it.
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

double SidebarView::revealOrder(SidebarContentSectionKind kind) const {
    switch (kind) {
    case SidebarContentSectionKind::performance: return 1;
    case SidebarContentSectionKind::recentChats: return 2;
    // With no conversations the rig section takes the second step of the staggered fade itself, so
    // that no pause is left for the missing list.
    case SidebarContentSectionKind::rig: return m_appState.chatList().conversations().empty() ? 2 : 3;
    }
    return 1;
}

// Brings the whole view in step with the current state and can be called at any time, as often as
// needed. Each presented section gets its rows first and is then shown, because setShown() fades
// in the rows it finds. Sections the plan leaves out are emptied afterwards; the Section objects
// themselves stay for the next time.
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
        section.setShown(true, revealOrder(presented.id()));
    }
    for (auto& [kind, section] : m_sections) {
        // Rows go by deleteLater(), since render() can run inside a click on one of them:
        // openConversation() calls it from the row's own button. The row models are cleared along
        // with the widgets, so that a later scroll or fit does not place rows for a section that
        // is gone.
        if (shown.count(kind)) continue;
        section->setShown(false, 0);
        // An absent section keeps no rows of what it showed last.
        for (auto& [id, row] : section->chatRows) row->deleteLater();
        section->chatRows.clear();
        if (kind == SidebarContentSectionKind::recentChats) m_chatRowModels.clear();
        for (auto& [tab, row] : section->railRows) row->deleteLater();
        section->railRows.clear();
    }
    m_hints->setModel(plan.bottomOverlay);
}

void SidebarView::renderHeader(const SidebarHeaderModel& header) {
    m_title->setText(qt(header.title));
    m_subtitle->setText(qt(header.subtitle));
    m_statusLine->setText(qt(header.statusLine));
    auto* layout = static_cast<QHBoxLayout*>(m_pills->layout());
    // Pills by title: kept, added or removed.
    std::map<QString, MelkoBadgeCapsule*> existing;
    // Starts with the pills now shown; each one reused is struck from the map, and what is left at
    // the end is deleted. From A, B to B, C: B moves to index 0, C is made at index 1, and A
    // remains and goes. A second pill with the same title finds nothing left to reuse and gets a
    // capsule of its own.
    for (auto* pill : m_pills->findChildren<MelkoBadgeCapsule*>(QString(), Qt::FindDirectChildrenOnly))
        existing[pill->text()] = pill;
    int at = 0;
    for (const auto& pill : header.statusPills) {
        const QString title = qt(pill.title);
        MelkoBadgeCapsule* capsule = existing.count(title) ? existing[title] : nullptr;
        if (!capsule)
            capsule = new MelkoBadgeCapsule(title, colorFor(pill.severity),
                                            MelkoTheme::font(TextStyle::caption2, QFont::Bold), 0.36, m_pills);
        existing.erase(title);
        capsule->setColor(colorFor(pill.severity));
        layout->insertWidget(at++, capsule);
    }
    // Deleted at once: a pill still waiting for deferred deletion would be found among the
    // children by the next call and reused.
    for (auto& [title, capsule] : existing) delete capsule;
    m_pills->setVisible(!header.statusPills.empty());
}

void SidebarView::renderNavigation(Section& section, const SidebarNavigationSectionModel& model) {
    section.title->setText(qt(model.title));
    section.setToggle(std::nullopt);
    std::map<AppTab, RailRow*> kept;
    for (const auto& row : model.rows) {
        RailRow* widget = section.railRows.count(row.tab) ? section.railRows[row.tab] : nullptr;
        if (!widget) {
            widget = new RailRow(row.tab, section.content());
            const AppTab tab = row.tab;
            connect(widget->main, &QAbstractButton::clicked, this, [this, tab] { m_appState.setSelectedTab(tab); });
            connect(widget->plus, &QAbstractButton::clicked, this, &SidebarView::newChat);
        }
        // Moves the row from the old map to the new one, so what remains in railRows after the
        // loop are the tabs no longer present.
        section.railRows.erase(row.tab);
        kept[row.tab] = widget;
        widget->update(row, m_appState.selectedTab() == row.tab);
        section.rows->addWidget(widget);  // moves it to the end, in model order
        widget->show();
    }
    for (auto& [tab, widget] : section.railRows) {
        // Deletion waits for the event loop; hiding the row now makes the layout close the gap
        // without it.
        widget->hide();
        widget->deleteLater();
    }
    section.railRows = std::move(kept);
}

void SidebarView::renderChatHistory(Section& section, const SidebarPresentedChatHistorySectionModel& model) {
    section.title->setText(qt(model.title));
    section.setToggle(model.toggleTitle);
    // Kept beyond this call, so that scrolling and resizing can place rows again without building
    // a new model.
    m_chatRowModels = model.rows;
    placeChatRows();
}

QString SidebarView::noteFor(const QUuid& id) const {
    // One note per row, the first that applies: a Live Set that did not open, then a conversation
    // that did not open, then a failed delete, then a failed save. A lower one shows once those
    // above it are gone.
    if (m_openFailure && m_openFailure->first == id) return m_openFailure->second;
    const ChatListState& list = m_appState.chatList();
    if (const auto& unopened = list.openFailure(); unopened && unopened->id == id) return qt(unopened->text);
    if (const auto kept = list.deleteFailure(id)) return qt(*kept);
    if (const auto unsaved = list.saveFailure(id)) return qt(*unsaved);
    return {};
}

// Gives the height of a row that may not exist, by filling one hidden row and asking its layout.
// Results are kept by width and note alone, because the title is shortened to one line and the
// rest has a fixed height: a hundred rows without a note cost one measurement. If another part of
// a row ever changes its height, it has to join the key, or rows will land in the wrong places.
int SidebarView::chatRowHeight(const SidebarChatRowModel& row, const QString& note, int width) {
    if (!m_measuredRow) {
        m_measuredRow = new ChatRow(m_content);
        m_measuredRow->setAttribute(Qt::WA_DontShowOnScreen);
        m_measuredRow->hide();
    }
    const auto key = std::make_pair(width, note);
    if (const auto known = m_rowHeights.find(key); known != m_rowHeights.end()) return known->second;
    m_measuredRow->update(row, false);
    m_measuredRow->setNote(note);
    // A hidden widget's layouts learn of a child shown or hidden only by a posted
    // event: they would answer from what they held for the row measured before (a
    // note measured as no line at all).
    m_measuredRow->layout()->invalidate();
    m_measuredRow->layout()->activate();
    const int height =
        m_measuredRow->hasHeightForWidth() ? m_measuredRow->heightForWidth(width) : m_measuredRow->sizeHint().height();
    m_rowHeights.emplace(key, height);
    return height;
}

// Gives the rows to make as a half-open range, first included and last not. Both loops rely on
// tops growing from row to row, as placeChatRows() builds them. Short lists skip the geometry and
// get the full range.
std::pair<std::size_t, std::size_t> SidebarView::chatRowWindow(const std::vector<int>& tops,
                                                               const std::vector<int>& heights) const {
    const std::size_t count = tops.size();
    if (count <= rowsAlwaysMade) return {0, count};
    const Section& section = *m_sections.at(SidebarContentSectionKind::recentChats);
    // Where the view stands over the rows: a screen more above and below it is made.
    const int rowsTop = section.rows->geometry().isValid() ? section.rows->geometry().top() : 0;
    const int viewHeight = std::max(m_list->viewport()->height(), 1);
    const int viewTop = m_list->verticalScrollBar()->value() - rowsTop;
    // In the rows' own coordinates. With a view 600 high, scrolled to 1500, and rows starting at
    // 300, viewTop is 1200 and the range runs from 600 to 2400. Rows 60 high with gaps of 8 then
    // give first = 8 (top 544, bottom 604) and last = 36 (top 2448): 28 rows are made.
    const int from = viewTop - viewHeight, to = viewTop + 2 * viewHeight;
    std::size_t first = 0;
    while (first < count && tops[first] + heights[first] < from) ++first;
    std::size_t last = first;
    while (last < count && tops[last] <= to) ++last;
    return {first, last};
}

// Makes the widgets match m_chatRowModels around the current scroll position. It first computes
// where each row would stand, then picks the window, reuses or makes the rows in it, drops the
// others and sizes the two spacers. The column keeps the same total height whichever rows exist,
// so the scroll bar does not jump while rows come and go.
void SidebarView::placeChatRows() {
    Section& section = *m_sections.at(SidebarContentSectionKind::recentChats);
    const std::vector<SidebarChatRowModel>& rows = m_chatRowModels;
    const int spacing = section.rows->spacing();
    // Taken from the content and its margins, since there may be no row yet to ask; at least 1
    // before the first layout.
    const int width = std::max(1, m_content->width() - m_content->layout()->contentsMargins().left() -
                                      m_content->layout()->contentsMargins().right());
    // Each row's place in the column, as high as it is drawn (or will be once made).
    std::vector<int> tops(rows.size()), heights(rows.size());
    int next = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        heights[i] = chatRowHeight(rows[i], noteFor(rows[i].id), width);
        // Heights of 56 and 72 with a spacing of 8 give tops of 0 and 64, and 144 for the row
        // after them.
        tops[i] = next;
        next += heights[i] + spacing;
    }
    const auto [first, last] = chatRowWindow(tops, heights);

    if (!m_rowsAbove) {
        m_rowsAbove = new QWidget(m_content);
        m_rowsBelow = new QWidget(m_content);
        for (QWidget* space : {m_rowsAbove, m_rowsBelow}) {
            space->setAttribute(Qt::WA_TransparentForMouseEvents);
            space->setFocusPolicy(Qt::NoFocus);
            space->hide();
        }
    }
    std::map<QUuid, ChatRow*> kept;
    std::vector<QWidget*> order;
    for (std::size_t i = first; i < last; ++i) {
        const SidebarChatRowModel& row = rows[i];
        ChatRow* widget = section.chatRows.count(row.id) ? section.chatRows[row.id] : nullptr;
        if (!widget) {
            widget = new ChatRow(section.content());
            // The handlers take a copy of the id, as the models this reference points into are
            // replaced by later renders.
            const QUuid id = row.id;
            connect(widget->button, &QAbstractButton::clicked, this, [this, id] { openConversation(id); });
            // textEdited comes only from the user's typing, so filling the field below does not
            // write back into m_editingTitle.
            connect(widget->field, &QLineEdit::textEdited, this,
                    [this](const QString& text) { m_editingTitle = text; });
            connect(widget->field, &QLineEdit::returnPressed, this, [this, id] { commitChatRename(id); });
            widget->field->installEventFilter(this);
            widget->onContextMenu = [this, id](QContextMenuEvent* event) {
                // makeContextMenu() leaves the menu to its caller. exec() returns once the menu
                // has closed, and the menu is deleted right after, instead of staying with the
                // sidebar.
                std::unique_ptr<QMenu> menu(makeContextMenu(id));
                menu->exec(event->globalPos());
            };
        }
        section.chatRows.erase(row.id);
        kept[row.id] = widget;
        const bool editing = m_editingChatId == row.id;
        // Has to be read before update(), which switches the editor on. The field is filled only
        // when the editor appears; doing it at each render would reset the cursor and selection
        // under the user's hands. A row that left the window and is made again counts as new, and
        // gets back the text typed so far from m_editingTitle.
        const bool wasEditing = widget->isEditing();
        widget->update(row, editing);
        // Why the take did not open (its Live Set, or its conversation's file), why it
        // was not deleted, or why its last change is not saved.
        widget->setNote(noteFor(row.id));
        if (editing && !wasEditing) {
            widget->field->setText(m_editingTitle);
            // All of it selected, its start in view.
            widget->field->setSelection(int(m_editingTitle.size()), -int(m_editingTitle.size()));
            widget->field->setFocus(Qt::OtherFocusReason);
            // The field one types into, whole in the list's view.
            m_revealEditing = true;
            queueFit();
        }
        order.push_back(widget);
    }
    for (auto& [id, widget] : section.chatRows) {
        // Out of the layout at once: a long list lets rows go at every step it scrolls.
        section.rows->removeWidget(widget);
        widget->hide();
        widget->deleteLater();
    }
    section.chatRows = std::move(kept);

    // The rows not made keep their places as two spaces, above and below the ones made.
    const auto space = [&](QWidget* widget, std::size_t from, std::size_t to) {
        // From the top of the first row left out to the bottom of the last. Three rows 56 high at
        // 0, 64 and 128 give 128 + 56 - 0 = 184; the layout adds its own spacing of 8, and the
        // next row starts at 192, just where tops has it. An empty range gives 0 and hides the
        // space.
        const int height = from < to ? tops[to - 1] + heights[to - 1] - tops[from] : 0;
        widget->setFixedHeight(std::max(height, 0));
        widget->setVisible(height > 0);
    };
    space(m_rowsAbove, 0, first);
    space(m_rowsBelow, last, rows.size());
    order.insert(order.begin(), m_rowsAbove);
    order.push_back(m_rowsBelow);
    // Works from the front, so the places before the current one are already right. Widgets that
    // stand where they belong are left alone, which spares the layout when only the ends of the
    // window change.
    for (int at = 0; at < int(order.size()); ++at) {
        if (section.rows->indexOf(order[std::size_t(at)]) == at) continue;
        section.rows->removeWidget(order[std::size_t(at)]);
        section.rows->insertWidget(at, order[std::size_t(at)]);
    }
    // Leaves out the first and last entries, the two spaces, whose visibility was just decided by
    // their height.
    for (std::size_t i = 1; i + 1 < order.size(); ++i) order[i]->show();
    // A screen reader takes a container's parts in the order they were made: each
    // row raised in turn puts them in the order they are shown (a row made later,
    // for a conversation added or come back into view, was read after the others).
    for (QWidget* widget : order) widget->raise();
}

bool SidebarView::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == m_content && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize)) ||
        (m_list && watched == m_list->viewport() && event->type() == QEvent::Resize)) {
        // Only a resize of the viewport gets here with another object than the content. The row
        // being renamed may have slipped out of the smaller view, so it is brought back in the
        // next pass.
        if (watched != m_content && m_editingChatId) m_revealEditing = true;
        // A new width or view height changes which rows stand near the view.
        if (event->type() == QEvent::Resize && m_chatRowModels.size() > rowsAlwaysMade) m_placeRows = true;
        // Only queued, because the layout is still at work when these events arrive and positions
        // read now could be out of date.
        queueFit();
    }
    // The rename fields are the only line edits this filter is installed on. The key is used up
    // here, so that Escape ends the rename and does nothing else.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape &&
        qobject_cast<QLineEdit*>(watched)) {
        cancelChatRename();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void SidebarView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The header fades in on the first showing only, while appear() runs each time the sidebar is
    // shown again.
    if (!m_revealed) {
        m_revealed = true;
        MelkoMotion::reveal(m_header, 0);
    }
    appear();
}

void SidebarView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintSidebarSurface(painter, QRectF(rect()), consoleClip());
    painter.fillRect(QRectF(QWidget::width() - 1, 0, 1, height()), MelkoTheme::separator());
}

void SidebarView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_dock->setGeometry(0, 0, QWidget::width() - 1, dockHeight);
    queueFit();
}

void SidebarView::queueFit() {
    if (m_fitQueued) return;
    // Several requests before the event loop turns share one pass. The flag is lowered before the
    // work starts, so changes the pass itself makes to the layout can queue another one. The timer
    // is tied to this object and does not fire once the sidebar is gone.
    m_fitQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_fitQueued = false;
        // The rows come first, since fitHints() looks at the first of them. If the notes then
        // appear or vanish, the viewport is resized and eventFilter() asks for the renamed row to
        // be revealed again.
        if (std::exchange(m_placeRows, false)) placeChatRows();
        fitHints();
        revealEditingRow();
    });
}

// Hides the notes when they would cover the first conversation. keep is the bottom of that row
// within the content, so the scroll position does not matter. If keep is 470 and the notes take
// 110 + 10, a sidebar 600 high leaves 480 and shows them, while one 580 high leaves 460 and hides
// them. With no conversations listed there is nothing to protect and the notes stay.
void SidebarView::fitHints() {
    const Section& recent = *m_sections.at(SidebarContentSectionKind::recentChats);
    std::optional<int> keep;
    if (recent.isShown() && !m_chatRowModels.empty()) {
        // The first row, or the space it keeps while it is not made.
        if (QWidget* first = chatRow(m_chatRowModels.front().id); first && first->isVisibleTo(m_content))
            keep = first->mapTo(m_content, QPoint(0, first->height())).y();
        else if (m_rowsAbove && m_rowsAbove->isVisibleTo(m_content))
            keep = m_rowsAbove->y() +
                   chatRowHeight(m_chatRowModels.front(), noteFor(m_chatRowModels.front().id), m_rowsAbove->width());
    }
    bool room = true;
    if (keep) {
        // The list's view starts at the sidebar's top edge; the notes take their
        // height and the margin under them.
        const int notes = m_hints->heightForWidth(m_hints->width()) + hintsBottomMargin;
        room = height() - notes >= *keep;
    }
    // The two are equal just when the present state is the wrong one; otherwise nothing is touched
    // and no new layout pass starts.
    if (m_hints->isHidden() == room) m_hints->setVisible(room);
}

void SidebarView::revealEditingRow() {
    if (!m_revealEditing) return;
    // The request is used up even if the rename has ended meanwhile, so it cannot move the list
    // during a later one.
    m_revealEditing = false;
    if (!m_editingChatId) return;
    if (ChatRow* row = chatRow(*m_editingChatId)) revealInScrollAreas(row, m_list);
}

void SidebarView::appear() {
    m_appState.claudeDesktop().checkConfig();
    m_appState.chatList().reloadConversations();
}

// Moving on to a conversation drops the note about a Live Set that did not open. The id may refer
// to the copy held by the row's click handler; it stays valid through render(), because rows are
// removed by deferred deletion. The conversation is switched before the tab, so the chat tab opens
// on the right one.
void SidebarView::openConversation(const QUuid& id) {
    if (m_openFailure) {
        m_openFailure.reset();
        render();
    }
    m_appState.chatList().switchConversation(id);
    m_appState.setSelectedTab(AppTab::chat);
}

void SidebarView::newChat() {
    // Without an embedded chat no conversation is made, but the chat tab still opens and the
    // signal is still sent.
    if (m_appState.embeddedChat()) m_appState.chatList().createNewChat();
    m_appState.setSelectedTab(AppTab::chat);
    Q_EMIT newChatStarted();
}

// The caller has to delete the menu. Opening in Ableton is offered only for a conversation with a
// project path; renaming and deleting are offered in either case. The actions hold copies of the
// id and the path, because a render while the menu is open replaces the model they came from.
QMenu* SidebarView::makeContextMenu(const QUuid& id) {
    auto* menu = new QMenu(this);
    std::optional<SidebarChatRowModel> row;
    for (const auto& chat : m_model->chatRows)
        if (chat.id == id) row = chat;
    if (row && row->projectPath) {
        const std::string path = *row->projectPath;
        menu->addAction(QStringLiteral("Open in Ableton"), this, [this, id, path] { openProject(id, path); });
    }
    menu->addAction(QStringLiteral("Rename"), this, [this, id] { beginChatRename(id); });
    menu->addAction(QStringLiteral("Delete"), this, [this, id] { m_appState.chatList().deleteConversation(id); });
    return menu;
}

void SidebarView::openProject(const QUuid& id, const std::string& path) {
    // Stays empty when the project opens, which also clears an earlier failure, be it on this row
    // or another: only one is held at a time. An unchanged result needs no render.
    std::optional<std::pair<QUuid, QString>> failure;
    if (!m_appState.openAbletonProject(path)) failure = std::pair(id, openFailureText(path));
    if (failure == m_openFailure) return;
    m_openFailure = failure;
    render();
}

// Finds the reason by testing the path after the attempt, from the plainest cause on: not a file,
// not an "als" suffix in either case, and otherwise the hand-over itself. A path that ends in a
// slash has no file name, so the whole path is shown instead.
QString SidebarView::openFailureText(const std::string& path) {
    const QFileInfo file(qt(path));
    const QString name = file.fileName().isEmpty() ? qt(path) : file.fileName();
    if (!file.isFile()) return QStringLiteral("Not opened: %1 is not on this computer.").arg(name);
    if (file.suffix().compare(QLatin1String("als"), Qt::CaseInsensitive) != 0)
        return QStringLiteral("Not opened: %1 is not a Live Set.").arg(name);
    return QStringLiteral("Not opened: %1 could not be handed to Ableton Live.").arg(name);
}

QString SidebarView::chatRowNote(const QUuid& id) const {
    ChatRow* row = chatRow(id);
    return row && !row->note->isHidden() ? row->note->text() : QString();
}

void SidebarView::beginChatRename(const QUuid& id) {
    for (const auto& chat : m_model->chatRows)
        if (chat.id == id) m_editingTitle = qt(chat.title);
    m_editingChatId = id;
    // Placing the rows shows the editor and fills it from m_editingTitle, so the title has to be
    // copied before this call.
    render();
}

void SidebarView::commitChatRename(const QUuid& id) {
    const std::string title = m_editingTitle.toStdString();
    // Asked before the reset, after which renameField() gives null. The id is cleared before the
    // list is told, so that a render caused by the rename already shows the plain row. Focus moves
    // to the row only if the user was still in the field, so a rename ended otherwise does not
    // pull the focus away.
    const bool typing = renameField() && renameField()->hasFocus();
    m_editingChatId.reset();
    m_appState.chatList().renameConversation(id, title);
    render();
    if (typing) keepFocusOnRow(id);
}

void SidebarView::cancelChatRename() {
    // A copy, as the reset below empties the member while the id is still needed to place the
    // focus.
    const std::optional<QUuid> id = m_editingChatId;
    const bool typing = renameField() && renameField()->hasFocus();
    m_editingChatId.reset();
    render();
    if (id && typing) keepFocusOnRow(*id);
}

void SidebarView::keepFocusOnRow(const QUuid& id) {
    // The field hidden, the focus would pass to the next row, which may lie out of view.
    if (QAbstractButton* row = chatRowButton(id)) row->setFocus(Qt::OtherFocusReason);
}

void SidebarView::toggleRecentChats() {
    m_showAllChats = !m_showAllChats;
    render();
}

// ----- what tests reach -----

SidebarView::RailRow* SidebarView::railRow(AppTab tab) const {
    // The tab rows are spread over more than one section, so each is searched; a tab that is not
    // shown gives null.
    for (const auto& [kind, section] : m_sections)
        if (auto it = section->railRows.find(tab); it != section->railRows.end()) return it->second;
    return nullptr;
}

// Null does not mean that the conversation is unknown: in a long list, rows away from the view are
// not made. Callers have to test for it, and take the list itself from m_chatRowModels.
SidebarView::ChatRow* SidebarView::chatRow(const QUuid& id) const {
    const auto& rows = m_sections.at(SidebarContentSectionKind::recentChats)->chatRows;
    auto it = rows.find(id);
    return it == rows.end() ? nullptr : it->second;
}

QAbstractButton* SidebarView::railButton(AppTab tab) const {
    RailRow* row = railRow(tab);
    return row ? row->main : nullptr;
}

QAbstractButton* SidebarView::newChatButton() const {
    RailRow* row = railRow(AppTab::chat);
    return row ? row->plus : nullptr;
}

QAbstractButton* SidebarView::chatRowButton(const QUuid& id) const {
    ChatRow* row = chatRow(id);
    return row ? row->button : nullptr;
}

QLineEdit* SidebarView::renameField() const {
    if (!m_editingChatId) return nullptr;
    ChatRow* row = chatRow(*m_editingChatId);
    return row ? row->field : nullptr;
}

QAbstractButton* SidebarView::toggleButton() const {
    MelkoTapButton* toggle = m_sections.at(SidebarContentSectionKind::recentChats)->toggle;
    // Asks whether the toggle would show if the sidebar did, so the answer does not depend on an
    // open window.
    return toggle->isVisibleTo(this) ? toggle : nullptr;
}

MelkoText* SidebarView::statusLine() const {
    return m_statusLine;
}

QWidget* SidebarView::headerPills() const {
    return m_pills;
}

QString SidebarView::railIcon(AppTab tab) const {
    RailRow* row = railRow(tab);
    return row ? row->icon->name() : QString();
}

QString SidebarView::railBadgeIcon(AppTab tab) const {
    RailRow* row = railRow(tab);
    // A hidden badge keeps the symbol it showed last, so its name counts only while the badge is
    // shown.
    return row && !row->badge->isHidden() ? row->badgeIcon->name() : QString();
}

QStringList SidebarView::chatRowMetadata(const QUuid& id) const {
    ChatRow* row = chatRow(id);
    return row ? row->shownMetadata().shown() : QStringList();
}

}  // namespace melko
