/*
 * Builds the Project Prep page for Live Sets and keeps its result cards in step with ALSViewModel.
 * Sets arrive by drop, through the browse buttons or from the pending source, and go to the view
 * model, whose changed signal leads back to ALSTab::render. A card is fixed once constructed, so
 * render compares each row with the copy stored beside its card and builds a new card when they
 * differ. The buttons on a card carry the row's id and look up the current row when clicked. The
 * drop zone works on the same view model and is refreshed by the same render.
 */
#include "Views/ProjectPrep/ALSTab.h"

#include <algorithm>

#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "Models/ProjectPrep/ALSOutputParsing.h"
#include "Support/Log.h"
#include "Views/Components/FocusRing.h"
#include "Views/Components/MelkoTapButton.h"
#include "Views/Components/MelkoDisclosureSection.h"
#include "Views/Components/MelkoInfoStrip.h"
#include "Views/Components/MelkoPaneHeader.h"
#include "Views/Components/MelkoPanel.h"
#include "Views/Components/MelkoSymbol.h"
#include "Views/Components/MelkoText.h"
#include "Views/Components/StepRow.h"
#include "Views/Design/MelkoStatusLight.h"
#include "Views/Design/MelkoStyle.h"
#include "Views/Design/MelkoTheme.h"
#include "Views/Design/PaneAccentColor.h"
#include "Views/ProjectPrep/PluginBrowserSection.h"

namespace melko {

namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

MelkoText* wrapped(const QString& text, QFont font, const QColor& color) {
    // Has no parent yet: the layout it is added to hands it to that layout's widget, which then
    // owns it. The same holds for the other helpers here that return a new widget.
    auto* t = new MelkoText(text, std::move(font), color);
    t->setWrap(true);
    return t;
}

QPushButton* styled(const QString& title, MelkoButtonStyle style, const char* symbol = nullptr) {
    auto* b = new QPushButton(title);
    setMelkoButtonStyle(b, style);
    if (symbol) setMelkoButtonSymbol(b, QString::fromLatin1(symbol));
    // Inside a dialog, Qt would otherwise let Return press this button while it has the focus or
    // is picked as the default.
    b->setAutoDefault(false);
    return b;
}

QProgressBar* spinner() {
    auto* bar = new QProgressBar;
    // Equal minimum and maximum put a QProgressBar into its busy state, which moves without a
    // known length of work.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(40, 6);
    return bar;
}

// A card whose set waits for the sets before it.
MelkoText* waitingText() {
    return new MelkoText(QStringLiteral("Waiting for the sets before it to finish"),
                         MelkoTheme::font(TextStyle::caption), MelkoTheme::textSecondary());
}

// Decides whether render may keep a card. A field that a card shows or uses to choose its button
// has to be compared here: one left out would let the card go on showing the old value after the
// row changed.
bool sameContent(const ALSFileResult& a, const ALSFileResult& b) {
    return a.id == b.id && a.filename == b.filename && a.version == b.version && a.tracks == b.tracks &&
           a.error == b.error && a.isProcessing == b.isProcessing && a.isWaiting == b.isWaiting &&
           a.injected == b.injected && a.injectResult == b.injectResult && a.outputPath == b.outputPath &&
           a.openError == b.openError;
}

// The removal card's counterpart, under the same rule: a new field shown by ALSRemoveResultView
// must be added here too.
bool sameContent(const ALSRemoveResult& a, const ALSRemoveResult& b) {
    return a.id == b.id && a.filename == b.filename && a.devicesFound == b.devicesFound &&
           a.devicesRemoved == b.devicesRemoved && a.outputPath == b.outputPath && a.error == b.error &&
           a.message == b.message && a.isProcessing == b.isProcessing && a.isWaiting == b.isWaiting &&
           a.openError == b.openError;
}

// Collects texts from the whole widget tree below `w`, not just its direct children. Plain texts
// come first and info strips after them as "title: detail", so the order of the list is not the
// order on screen.
QStringList visibleTexts(const QWidget* w) {
    QStringList out;
    for (const MelkoText* t : w->findChildren<MelkoText*>()) out << t->text();
    for (const MelkoInfoStrip* s : w->findChildren<MelkoInfoStrip*>())
        out << s->titleText()->text() + QStringLiteral(": ") + s->detailText()->text();
    return out;
}

}  // namespace

// ----- result cards -----

ALSFileResultView::ALSFileResultView(const ALSFileResult& row, std::function<void()> onInject,
                                     std::function<void()> onOpen, QWidget* parent)
    : QWidget(parent) {
    // The card is drawn entirely from `row` here and has no update method, so a changed row needs
    // a new card. The row itself is not kept; what the lambdas need, they copy.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* card = new MelkoPanel(MelkoPanelStyle::surface, false, 18, 20);
    card->contentLayout()->setSpacing(12);
    outer->addWidget(card);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    header->addWidget(new MelkoSymbol(QStringLiteral("doc.richtext.fill"), 18, MelkoTheme::accentBright()), 0,
                      Qt::AlignTop);
    auto* names = new QVBoxLayout;
    names->setSpacing(4);
    names->addWidget(new MelkoText(q(row.filename), MelkoTheme::font(TextStyle::headline), MelkoTheme::textPrimary()));
    if (row.version)
        names->addWidget(
            new MelkoText(q(*row.version), MelkoTheme::font(TextStyle::caption), MelkoTheme::textSecondary()));
    if (row.isWaiting) names->addWidget(waitingText());
    header->addLayout(names, 1);
    // std::all_of is true for an empty list, so a set without tracks counts as prepared here. The
    // branches below therefore test for tracks separately.
    const bool allPrepared =
        std::all_of(row.tracks.begin(), row.tracks.end(), [](const ALSTrackInfo& t) { return t.hasMelko; });
    // At most one action is shown, and work in progress outranks the rest. With two tracks of
    // which one has Melko, the card offers "Add Melko"; with both, "Open in Ableton". A set that
    // has no tracks and was not injected gets neither, and m_action stays empty. `injected` alone
    // is enough for the open button, whatever the track list says.
    if (row.isProcessing) {
        header->addWidget(spinner(), 0, Qt::AlignTop);
        m_action = QStringLiteral("spinner");
    } else if (row.injected || (!row.tracks.empty() && allPrepared)) {
        auto* open = styled(QStringLiteral("Open in Ableton"), MelkoButtonStyle::secondary);
        connect(open, &QPushButton::clicked, this, [onOpen] { onOpen(); });
        header->addWidget(open, 0, Qt::AlignTop);
        m_action = open->text();
    } else if (!row.tracks.empty()) {
        auto* add = styled(QStringLiteral("Add Melko"), MelkoButtonStyle::primary);
        connect(add, &QPushButton::clicked, this, [onInject] { onInject(); });
        header->addWidget(add, 0, Qt::AlignTop);
        m_action = add->text();
    }
    card->contentLayout()->addLayout(header);

    // A result text without `injected` means that nothing had to be added, hence the neutral strip
    // in place of the success one. The two error strips below are tested independently, so a card
    // can show several strips at once.
    if (row.injectResult) {
        card->contentLayout()->addWidget(
            row.injected
                ? new MelkoInfoStrip(QStringLiteral("checkmark.circle.fill"), QStringLiteral("Injection Complete"),
                                     q(*row.injectResult), MelkoTheme::success())
                : new MelkoInfoStrip(QStringLiteral("info.circle.fill"), QStringLiteral("Already Prepared"),
                                     q(*row.injectResult), MelkoTheme::info()));
    }
    if (row.error)
        card->contentLayout()->addWidget(new MelkoInfoStrip(QStringLiteral("xmark.octagon.fill"),
                                                            QStringLiteral("Injection Failed"), q(*row.error),
                                                            MelkoTheme::error()));
    if (row.openError)
        card->contentLayout()->addWidget(new MelkoInfoStrip(QStringLiteral("xmark.octagon.fill"),
                                                            QStringLiteral("Could Not Open"), q(*row.openError),
                                                            MelkoTheme::error()));
    if (!row.tracks.empty()) {
        // The track lines get a widget of their own because melkoPanel wraps a widget, not a
        // layout. Without tracks the whole panel is left out, so no empty frame appears.
        auto* list = new QWidget;
        auto* column = new QVBoxLayout(list);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(8);
        for (const ALSTrackInfo& t : row.tracks) {
            auto* line = new QHBoxLayout;
            line->setSpacing(8);
            line->addWidget(
                new MelkoSymbol(t.hasMelko ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"), 11,
                                t.hasMelko ? MelkoTheme::success() : MelkoTheme::textSecondary()));
            // The label passes through shownLabel before display, and the stretch of 1 gives it
            // the spare width, which pushes the status to the right edge.
            line->addWidget(
                new MelkoText(q(ALSOutputParsing::shownLabel(t.label)),
                              MelkoTheme::systemFont(MelkoTheme::textStyleSpec(TextStyle::caption).pointSize,
                                                     QFont::Normal, FontDesign::monospaced),
                              MelkoTheme::textPrimary()),
                1);
            line->addWidget(new MelkoText(q(t.status).toUpper(), MelkoTheme::font(TextStyle::caption2, QFont::Bold),
                                          t.hasMelko ? MelkoTheme::success() : MelkoTheme::warning()));
            column->addLayout(line);
        }
        card->contentLayout()->addWidget(melkoPanel(list, MelkoPanelStyle::display, false, 12, 14));
    }
}

QStringList ALSFileResultView::texts() const {
    return visibleTexts(this);
}

ALSRemoveResultView::ALSRemoveResultView(const ALSRemoveResult& row, std::function<void()> onOpen, QWidget* parent)
    : QWidget(parent) {
    // Built once from `row`, as the injection card is, but messages and errors appear as wrapped
    // lines under the filename instead of strips.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* card = new MelkoPanel(MelkoPanelStyle::surface, false, 16, 20);
    outer->addWidget(card);
    auto* line = new QHBoxLayout;
    line->setSpacing(12);
    line->addWidget(new MelkoSymbol(QStringLiteral("doc.badge.minus"), 16, MelkoTheme::warning()));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(new MelkoText(q(row.filename), MelkoTheme::font(TextStyle::headline), MelkoTheme::textPrimary()));
    if (row.isWaiting) texts->addWidget(waitingText());
    // The message is green once at least one device was removed. With devicesRemoved at 0 it stays
    // in the secondary colour, so a run that found nothing to remove doesn't look like a success.
    if (row.message)
        texts->addWidget(wrapped(q(*row.message), MelkoTheme::font(TextStyle::caption),
                                 row.devicesRemoved >= 1 ? MelkoTheme::success() : MelkoTheme::textSecondary()));
    if (row.error) texts->addWidget(wrapped(q(*row.error), MelkoTheme::font(TextStyle::caption), MelkoTheme::error()));
    if (row.openError)
        texts->addWidget(wrapped(q(*row.openError), MelkoTheme::font(TextStyle::caption), MelkoTheme::error()));
    line->addLayout(texts, 1);
    // The open button depends on an output path, not on the number of devices removed. While the
    // set is being processed the spinner takes its place, even if a path is already there; with
    // neither, the card has no action.
    if (row.isProcessing) {
        line->addWidget(spinner());
        m_action = QStringLiteral("spinner");
    } else if (row.outputPath) {
        auto* open = styled(QStringLiteral("Open in Ableton"), MelkoButtonStyle::secondary);
        connect(open, &QPushButton::clicked, this, [onOpen] { onOpen(); });
        line->addWidget(open);
        m_action = open->text();
    }
    card->contentLayout()->addLayout(line);
}

QStringList ALSRemoveResultView::texts() const {
    return visibleTexts(this);
}

// ----- drop zone -----

ALSDropZone::ALSDropZone(ALSViewModel& viewModel, QWidget* parent) : QWidget(parent), m_viewModel(viewModel) {
    // Without this Qt delivers no drag events to the widget, and the handlers below would never
    // run. The view model is held by reference, so it has to outlive the zone's use of it.
    setAcceptDrops(true);
    setMinimumHeight(252);
    const auto& zone = m_viewModel.model().dropZone;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);
    column->setAlignment(Qt::AlignCenter);
    auto* lights = new QHBoxLayout;
    lights->setSpacing(8);
    lights->addStretch(1);
    for (const QColor& c : {MelkoTheme::accentBright(), MelkoTheme::info(), MelkoTheme::success()})
        lights->addWidget(new MelkoStatusLight(c, true, 10, false));
    lights->addStretch(1);
    column->addLayout(lights);
    auto* symbol = new MelkoSymbol(q(zone.symbolName), 40, MelkoTheme::accentBright());
    column->addWidget(symbol, 0, Qt::AlignHCenter);
    auto* title = new MelkoText(q(zone.title), MelkoTheme::systemFont(28, QFont::Bold, FontDesign::rounded),
                                MelkoTheme::textPrimary());
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title, 0, Qt::AlignHCenter);
    auto* detail = wrapped(q(zone.detail), MelkoTheme::font(TextStyle::callout), MelkoTheme::textSecondary());
    detail->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // Wrapped across the zone's width (an aligned item would keep one line).
    column->addWidget(detail);
    // Flat and underlined so that a real button looks like a link while keeping keyboard focus and
    // an accessible name. The minimum height below enlarges the clickable area beyond the line of
    // text.
    auto* browse = new QPushButton(q(zone.browseTitle));
    browse->setFlat(true);
    QFont link = MelkoTheme::font(TextStyle::callout, QFont::DemiBold);
    link.setUnderline(true);
    browse->setFont(link);
    browse->setCursor(Qt::PointingHandCursor);
    browse->setToolTip(q(zone.browseHelp));
    browse->setAccessibleName(q(zone.browseTitle));
    browse->setAutoDefault(false);
    browse->setMinimumHeight(MelkoTapButton::leastTargetSize);
    // A link draws no focus of its own: its ring runs around the text.
    FocusRing::of(browse)->setOutset(4);
    FocusRing::of(browse)->setRadius(6);
    connect(browse, &QPushButton::clicked, this, [this] { m_viewModel.browseForFiles(); });
    column->addWidget(browse, 0, Qt::AlignHCenter);
    // The order is a contract with render(), which casts by position: 0 is the symbol, 1 and 2 are
    // texts, 3 is the button. Swapping entries would still compile, but the static casts would
    // then treat a widget as the wrong type.
    m_tinted = {symbol, title, detail, browse};
    render();
}

// Recolours the existing children for the current drop state and schedules a repaint. On the
// bright accent fill used while targeted the texts turn dark, as their usual light colours would
// be hard to read. The constructor calls this once, last, because m_tinted must be filled first.
void ALSDropZone::render() {
    const bool targeted = m_viewModel.isDropTargeted();
    const QColor dark = MelkoTheme::backgroundBase();
    static_cast<MelkoSymbol*>(m_tinted[0])->setColor(targeted ? dark : MelkoTheme::accentBright());
    static_cast<MelkoText*>(m_tinted[1])->setColor(targeted ? dark : MelkoTheme::textPrimary());
    static_cast<MelkoText*>(m_tinted[2])->setColor(targeted ? withOpacity(dark, 0.9) : MelkoTheme::textSecondary());
    // Works on a copy of the palette and sets it back, so the button's other colour roles are
    // preserved.
    QPalette palette = m_tinted[3]->palette();
    palette.setColor(QPalette::ButtonText, targeted ? dark : MelkoTheme::info());
    m_tinted[3]->setPalette(palette);
    update();
}

void ALSDropZone::dragEnterEvent(QDragEnterEvent* event) {
    // A drag without URLs is left unaccepted, so Qt sends this widget no drop for it and the zone
    // never lights up. Accepting is what makes the later leave and drop events arrive.
    if (!event->mimeData()->hasUrls()) return;
    event->acceptProposedAction();
    m_viewModel.setDropTargeted(true);
}

void ALSDropZone::dragLeaveEvent(QDragLeaveEvent* event) {
    QWidget::dragLeaveEvent(event);
    m_viewModel.setDropTargeted(false);
}

void ALSDropZone::dropEvent(QDropEvent* event) {
    // Qt sends no leave event after a drop, so the highlight has to be cleared here. It comes
    // before the URL check so that it is cleared on the early return as well.
    m_viewModel.setDropTargeted(false);
    if (!event->mimeData()->hasUrls()) return;
    event->acceptProposedAction();
    m_viewModel.handleDrop(event->mimeData()->urls());
}

void ALSDropZone::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool targeted = m_viewModel.isDropTargeted();
    // The pen is 2 wide and centred on the path, so it reaches 1 beyond it. Pulling the box in by
    // 1 on each side keeps the border inside the widget instead of cut off at its edge.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    QPainterPath shape;
    shape.addRoundedRect(box, 28, 28);
    p.fillPath(shape, targeted ? MelkoTheme::accentGradient().over(box) : MelkoTheme::insetGradient().over(box));
    QPen dashed(targeted ? MelkoTheme::accentBright() : withOpacity(MelkoTheme::textSecondary(), 0.6), 2);
    // Dash lengths count in pen widths: with a pen of 2, {5, 4} gives dashes of 10 and gaps of 8.
    dashed.setDashPattern({5, 4});
    p.setPen(dashed);
    p.drawPath(shape);
}

// ----- the tab -----

ALSTab::ALSTab(ALSViewModel::Services services, PluginBrowserViewModel::Services browser, PendingFiles pending,
               QWidget* parent)
    : QWidget(parent), m_viewModel(std::make_unique<ALSViewModel>(std::move(services))), m_pending(std::move(pending)) {
    // The initialiser list has already created the view model, and the page's fixed wording comes
    // from its model. The page is built from top to bottom in the order it is shown; state that
    // changes later is left to render().
    const auto& plan = m_viewModel->model();
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the content widget take the viewport's width, so wrapped texts reflow with the window
    // instead of keeping their own width and scrolling sideways.
    scroll->setWidgetResizable(true);
    // A bar that is always there keeps the viewport's width constant, so the texts don't rewrap
    // when result cards make the page longer.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->viewport()->setAutoFillBackground(false);
    // Tab stops at the page too, so that its texts scroll from the keyboard: it shows its ring.
    FocusRing::of(scroll)->setRadius(20);
    scroll->setAccessibleName(q(plan.header.title));
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(24);

    column->addWidget(new MelkoPaneHeader(q(plan.header.eyebrow), q(plan.header.title), q(plan.header.subtitle),
                                          q(plan.header.badgeText), paneAccentColor(plan.header.badgeAccent)));

    auto* why = new MelkoPanel(MelkoPanelStyle::surface, false, 20, 28);
    why->contentLayout()->setSpacing(14);
    why->contentLayout()->addWidget(melkoSectionHeader(q(plan.rationaleSectionTitle)));
    for (const auto& r : plan.rationaleRows) {
        auto* line = new QHBoxLayout;
        line->setSpacing(12);
        line->addWidget(new MelkoSymbol(q(r.symbolName), 15, MelkoTheme::accentBright(), 22), 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(4);
        texts->addWidget(new MelkoText(q(r.title), MelkoTheme::font(TextStyle::callout, QFont::DemiBold),
                                       MelkoTheme::textPrimary()));
        texts->addWidget(wrapped(q(r.detail), MelkoTheme::font(TextStyle::caption), MelkoTheme::textSecondary()));
        line->addLayout(texts, 1);
        why->contentLayout()->addLayout(line);
    }
    column->addWidget(why);

    auto* pair = new QHBoxLayout;
    pair->setSpacing(20);
    auto* process = new MelkoPanel(MelkoPanelStyle::surface, false, 20, 28);
    process->contentLayout()->setSpacing(10);
    process->contentLayout()->addWidget(melkoSectionHeader(q(plan.signalFlowSectionTitle)));
    for (const auto& s : plan.signalFlowSteps) process->contentLayout()->addWidget(stepRow(s.number, q(s.text)));
    // The two panels share a row and so a height. The stretch at the end of each collects the
    // surplus and keeps the shorter list at the top.
    process->contentLayout()->addStretch(1);
    auto* requirements = new MelkoPanel(MelkoPanelStyle::surface, false, 20, 28);
    requirements->contentLayout()->setSpacing(14);
    requirements->contentLayout()->addWidget(melkoSectionHeader(q(plan.requirementsSectionTitle)));
    for (const auto& r : plan.requirements) {
        auto* line = new QHBoxLayout;
        line->setSpacing(8);
        line->addWidget(new MelkoSymbol(QStringLiteral("checkmark.circle.fill"), 11, MelkoTheme::success()), 0,
                        Qt::AlignTop);
        line->addWidget(wrapped(q(r), MelkoTheme::font(TextStyle::caption), MelkoTheme::textSecondary()), 1);
        requirements->contentLayout()->addLayout(line);
    }
    requirements->contentLayout()->addStretch(1);
    pair->addWidget(process, 1);
    pair->addWidget(requirements, 1);
    column->addLayout(pair);

    // Built after the view model, which it reads at once in its constructor to get its texts and
    // its drop state.
    m_dropZone = new ALSDropZone(*m_viewModel);
    column->addWidget(m_dropZone);
    auto* browseRow = new QHBoxLayout;
    auto* browse = styled(q(plan.primaryBrowseButtonTitle), MelkoButtonStyle::primary, "folder");
    connect(browse, &QPushButton::clicked, this, [this] { m_viewModel->browseForFiles(); });
    browseRow->addWidget(browse);
    browseRow->addStretch(1);
    column->addLayout(browseRow);

    m_results = new QWidget;
    m_resultsLayout = new QVBoxLayout(m_results);
    m_resultsLayout->setContentsMargins(0, 0, 0, 0);
    m_resultsLayout->setSpacing(14);
    // The heading takes index 0 of this layout for good. render() counts on that when it places
    // the cards from index 1 on.
    m_resultsLayout->addWidget(melkoSectionHeader(q(plan.resultsSectionTitle)));
    column->addWidget(m_results);

    MelkoDisclosureOptions options;
    options.headerFont = MelkoTheme::font(TextStyle::headline);
    options.panelStyle = MelkoPanelStyle::surface;
    options.cornerRadius = 28;
    options.sectionPadding = 20;
    options.contentTopPadding = 10;
    m_strip = new MelkoDisclosureSection(q(plan.removal.sectionTitle), options);
    m_strip->contentLayout()->setSpacing(14);
    m_strip->contentLayout()->addWidget(
        wrapped(q(plan.removal.detail), MelkoTheme::font(TextStyle::callout), MelkoTheme::textSecondary()));
    auto* stripRow = new QHBoxLayout;
    auto* stripButton = styled(q(plan.removal.browseButtonTitle), MelkoButtonStyle::secondary, "folder.badge.minus");
    connect(stripButton, &QPushButton::clicked, this, [this] { m_viewModel->browseForRemoval(); });
    stripRow->addWidget(stripButton);
    stripRow->addStretch(1);
    m_strip->contentLayout()->addLayout(stripRow);
    // The removal cards get a container of their own, apart from the detail text and button above,
    // so their layout indexes start at 0.
    auto* removeList = new QWidget;
    m_removeLayout = new QVBoxLayout(removeList);
    m_removeLayout->setContentsMargins(0, 0, 0, 0);
    m_removeLayout->setSpacing(12);
    m_strip->contentLayout()->addWidget(removeList);
    column->addWidget(m_strip);
    m_browser = new PluginBrowserSection(std::move(browser));
    column->addWidget(m_browser);
    column->addStretch(1);

    scroll->setWidget(content);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);

    // Several changes in one operation mean several renders, so render() has to be cheap when
    // little changed; keeping unchanged cards is what makes it so.
    connect(m_viewModel.get(), &ALSViewModel::changed, this, &ALSTab::render);
    // `changes` is optional, and its signal is looked up by name at run time, so an object without
    // a changed() signal is skipped rather than causing a connect warning. As the string form of
    // connect is used, the compiler won't notice if the signal or the slot takePendingLater is
    // renamed.
    if (m_pending.changes && m_pending.changes->metaObject()->indexOfSignal("changed()") >= 0)
        connect(m_pending.changes, SIGNAL(changed()), this, SLOT(takePendingLater()));
    // Brings the fresh page into its first state; with no rows yet, this is what hides the results
    // section.
    render();
}

// The view model is a member and is destroyed before QWidget's destructor deletes the child
// widgets. A child's destructor must therefore not reach for the view model.
ALSTab::~ALSTab() = default;

void ALSTab::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Catches up on files that were queued while the tab was hidden. Qt marks the widget visible
    // before it sends this event, so the visibility check in takePending passes.
    takePending();
}

void ALSTab::takePending() {
    // Visibility is tested before `take` is called, so a hidden tab leaves the files with their
    // source until it is shown. The source is optional: without a `take` function nothing happens.
    if (!m_pending.take || !isVisible()) return;
    const QStringList files = m_pending.take();
    if (files.isEmpty()) return;
    std::vector<std::string> paths;
    for (const QString& f : files) paths.push_back(f.toStdString());
    qCInfo(lcApp, "Project Prep takes %lld Live Sets", static_cast<long long>(paths.size()));
    m_viewModel->processFiles(paths);
}

// Reconciles the cards with the rows in three steps: reuse or rebuild a card for each row into a
// new map, delete what is left in the old map, then put the layout in order. Keeping unchanged
// cards spares their focus and avoids flicker. Row ids must be unique, since the maps hold one
// card per id.
void ALSTab::render() {
    m_dropZone->render();
    const auto& rows = m_viewModel->fileResults();
    std::vector<std::string> order;
    std::map<std::string, std::pair<ALSFileResult, QPointer<ALSFileResultView>>> cards;
    for (const ALSFileResult& row : rows) {
        order.push_back(row.id);
        auto found = m_cards.find(row.id);
        // All three must hold: the id had a card, the QPointer shows that the card still exists,
        // and no compared field differs from the copy the card was built from.
        if (found != m_cards.end() && found->second.second && sameContent(found->second.first, row)) {
            cards.emplace(row.id, std::move(found->second));
            // What remains in the old map is deleted further down, so a card that was carried over
            // has to leave it here.
            m_cards.erase(found);
            continue;
        }
        if (found != m_cards.end()) {
            // The row changed, so its old card goes at once; deleting a widget also takes it out
            // of its parent's layout. If the card is already gone, the QPointer is null and delete
            // does nothing.
            delete found->second.second.data();
            m_cards.erase(found);
        }
        // A copy of the id for the lambdas, which outlive this loop and its reference to `row`.
        const std::string id = row.id;
        auto* card = new ALSFileResultView(
            row,
            [this, id] {
                // Searches the current rows at the click, so the view model gets the row as it is
                // now and not as it was when the card was built. The loop ends at the first match,
                // and a row that has since vanished makes the click do nothing.
                for (const auto& r : m_viewModel->fileResults())
                    if (r.id == id) return m_viewModel->inject(r);
            },
            [this, id] {
                for (const auto& r : m_viewModel->fileResults())
                    if (r.id == id) return m_viewModel->openFile(r);
            });
        qCInfo(lcApp, "Project Prep card %s: %s", row.filename.c_str(),
               card->actionText().isEmpty() ? "no action" : qUtf8Printable(card->actionText()));
        cards.emplace(id, std::make_pair(row, QPointer<ALSFileResultView>(card)));
    }
    // These cards belong to rows that no longer exist, since cards still in use were moved out
    // above.
    for (auto& [id, entry] : m_cards) delete entry.second.data();
    m_cards = std::move(cards);
    // Cards go into the order of the rows; a card already in place stays put.
    for (std::size_t i = 0; i < order.size(); ++i) {
        ALSFileResultView* card = m_cards[order[i]].second;
        // One more than the row's position because of the section heading. Say the layout holds
        // heading, A, B and a new row C comes first: C has index -1 and is inserted at 1, which
        // moves A to 2 and B to 3, just where they are wanted, so neither is touched.
        const int wanted = static_cast<int>(i) + 1;
        if (m_resultsLayout->indexOf(card) != wanted) {
            m_resultsLayout->removeWidget(card);
            m_resultsLayout->insertWidget(wanted, card);
        }
    }
    // The map sorts by id, so the order of the rows has to be kept separately for resultCards().
    m_order = std::move(order);
    m_results->setVisible(!rows.empty());

    // The same three steps for the removal cards. A change in how one list is reconciled usually
    // belongs in the other as well.
    const auto& removals = m_viewModel->removeResults();
    std::vector<std::string> removeOrder;
    std::map<std::string, std::pair<ALSRemoveResult, QPointer<ALSRemoveResultView>>> removeCards;
    for (const ALSRemoveResult& row : removals) {
        removeOrder.push_back(row.id);
        auto found = m_removeCards.find(row.id);
        if (found != m_removeCards.end() && found->second.second && sameContent(found->second.first, row)) {
            removeCards.emplace(row.id, std::move(found->second));
            m_removeCards.erase(found);
            continue;
        }
        if (found != m_removeCards.end()) {
            delete found->second.second.data();
            m_removeCards.erase(found);
        }
        const std::string id = row.id;
        auto* card = new ALSRemoveResultView(row, [this, id] {
            // As with the injection cards, the row is looked up by id at the click.
            for (const auto& r : m_viewModel->removeResults())
                if (r.id == id) return m_viewModel->openRemovedFile(r);
        });
        removeCards.emplace(id, std::make_pair(row, QPointer<ALSRemoveResultView>(card)));
    }
    for (auto& [id, entry] : m_removeCards) delete entry.second.data();
    m_removeCards = std::move(removeCards);
    for (std::size_t i = 0; i < removeOrder.size(); ++i) {
        ALSRemoveResultView* card = m_removeCards[removeOrder[i]].second;
        // No heading in this layout, so the index is the row's position itself: the third card
        // belongs at 2. A new card reports -1 and is inserted.
        if (m_removeLayout->indexOf(card) != static_cast<int>(i)) {
            m_removeLayout->removeWidget(card);
            m_removeLayout->insertWidget(static_cast<int>(i), card);
        }
    }
    m_removeOrder = std::move(removeOrder);
}

std::vector<ALSFileResultView*> ALSTab::resultCards() const {
    std::vector<ALSFileResultView*> out;
    // `at` throws for an unknown id, so m_order and m_cards must be replaced together, as render()
    // does. The pointers are valid until a later render replaces or removes the card.
    for (const std::string& id : m_order) out.push_back(m_cards.at(id).second);
    return out;
}

std::vector<ALSRemoveResultView*> ALSTab::removeCards() const {
    std::vector<ALSRemoveResultView*> out;
    for (const std::string& id : m_removeOrder) out.push_back(m_removeCards.at(id).second);
    return out;
}

bool ALSTab::showsResults() const {
    // Asks whether the section itself was hidden, which isVisible() would mix up with the state of
    // its parents: the answer is right even before the tab is on screen.
    return !m_results->isHidden();
}

QWidget* ALSTab::button(const QString& title) const {
    // Searches the whole page, cards included, and returns the first button with exactly this
    // text. When several cards offer "Open in Ableton", the caller gets one of them; with no
    // match, null.
    for (QPushButton* b : findChildren<QPushButton*>())
        if (b->text() == title) return b;
    return nullptr;
}

}  // namespace melko
