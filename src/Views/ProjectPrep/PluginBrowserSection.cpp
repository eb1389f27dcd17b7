/*
 * Lets the user scan for audio plug-ins, narrow the list by type and text, pick one and inject it
 * into a chosen Live Set. Clicks and typing are passed to the view model; its changed() signal
 * leads to render(), which reads the whole state back into the widgets. The list model keeps only
 * positions into the view model's plug-in list, and the row delegate paints straight from those
 * entries, so the positions must be refreshed whenever the list changes. The area under the list
 * is torn down and rebuilt only when a text key made from the state it shows differs from the last
 * one.
 */
#include "Views/ProjectPrep/PluginBrowserSection.h"

#include <algorithm>
#include <cmath>

#include <QAbstractListModel>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "Views/Components/MelkoDisclosureSection.h"
#include "Views/Components/MelkoSegmentedPicker.h"
#include "Views/Components/MelkoSymbol.h"
#include "Views/Components/MelkoText.h"
#include "Views/Design/MelkoIcons.h"
#include "Views/Design/MelkoStyle.h"
#include "Views/Design/MelkoTheme.h"

namespace melko {

namespace {

// Height of a painted card. Each row takes 4 pixels more as the gap to the next card, so the list
// has to be sized in steps of 30.
constexpr int kRowHeight = 26;
constexpr int kListHeight = 200;
// Tags handed to the view model, indexed by the picked segment. Their order and number must match
// the labels given to the picker: All, VST3, AU, VST2, M4L. Picking segment 2 (AU), for example,
// passes "au".
const char* const typeTags[] = {"", "vst3", "au", "vst2", "m4l"};

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// Shared by measuring and painting; a different font in one of them would make the text overflow
// its plate or sit in too wide a one.
QFont badgeFont() {
    return MelkoTheme::systemFont(9, QFont::Bold, FontDesign::monospaced);
}

// The type in capitals on a small tinted plate.
void paintTypeBadge(QPainter& p, const QRectF& box, const QString& type) {
    // Leaves the painter with the badge's font, pen and brush, so a caller that goes on drawing
    // has to set its own again.
    const QColor color = pluginBadgeColor(type);
    p.setPen(Qt::NoPen);
    p.setBrush(withOpacity(color, 0.2));
    p.drawRoundedRect(box, 3, 3);
    p.setFont(badgeFont());
    p.setPen(color);
    p.drawText(box, Qt::AlignCenter, type.toUpper());
}

// Measures the capitals because those are what gets painted. The extra 8 leaves 4 pixels on either
// side of the centred text.
double typeBadgeWidth(const QString& type) {
    return QFontMetricsF(badgeFont()).horizontalAdvance(type.toUpper()) + 8;
}

// Widget form of the badge for the details header; the list rows paint theirs directly through the
// same helper.
class TypeBadge : public QWidget {
public:
    explicit TypeBadge(QString type) : m_type(std::move(type)) {
        // Keeps the row layout from stretching the plate beyond the size hint.
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override {
        // Text widths are fractional, so rounding up keeps the last letter from being cut.
        return {static_cast<int>(std::ceil(typeBadgeWidth(m_type))),
                static_cast<int>(std::ceil(QFontMetricsF(badgeFont()).height() + 2))};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        paintTypeBadge(p, rect(), m_type);
    }

private:
    QString m_type;
};

// A range of 0 to 0 puts a QProgressBar in its busy state, which moves without reporting progress.
QProgressBar* spinner() {
    auto* bar = new QProgressBar;
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(40, 6);
    return bar;
}

// The button comes back without a parent; the layout it is added to gives it one. A null symbol
// leaves it without an icon.
QPushButton* styled(const QString& title, MelkoButtonStyle style, const char* symbol = nullptr) {
    auto* b = new QPushButton(title);
    setMelkoButtonStyle(b, style);
    if (symbol) setMelkoButtonSymbol(b, QString::fromLatin1(symbol));
    // Inside a dialog an auto-default button could be triggered by Enter, for instance while
    // typing in the filter field.
    b->setAutoDefault(false);
    return b;
}

}  // namespace

// The comparison is case-sensitive and expects lower-case tags, so "VST3" would get the fallback
// colour like any unknown type.
QColor pluginBadgeColor(const QString& type) {
    if (type == QStringLiteral("vst3")) return MelkoTheme::info();
    if (type == QStringLiteral("au")) return MelkoTheme::success();
    if (type == QStringLiteral("vst2")) return MelkoTheme::warning();
    if (type == QStringLiteral("m4l")) return MelkoTheme::accent();
    return MelkoTheme::textSecondary();
}

// The filtered plug-ins as list rows, over the model's positions (no copies).
class PluginListModel : public QAbstractListModel {
public:
    explicit PluginListModel(PluginBrowserViewModel& vm, QObject* parent) : QAbstractListModel(parent), m_vm(vm) {}
    // Positions are valid only for the plug-in list they were taken from. The reset calls make
    // attached views drop what they knew about the old rows, so m_rows must not be replaced
    // outside them.
    void refresh() {
        beginResetModel();
        m_rows = m_vm.filteredIndexes();
        endResetModel();
    }
    int rowCount(const QModelIndex& parent = {}) const override {
        // A flat list has no children, so any valid parent reports zero rows, as Qt's model rules
        // ask.
        return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= static_cast<int>(m_rows.size())) return {};
        // Goes through two lookups: with m_rows = {4, 9}, row 1 is the plug-in at position 9 of
        // the full list.
        const PluginInfo& p = m_vm.allPlugins()[m_rows[static_cast<std::size_t>(index.row())]];
        // The delegate paints without using this role; the name is given here for Qt's generic
        // uses of a model, such as accessibility and keyboard search.
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return q(p.name);
        return {};
    }
    // The row must be between 0 and rowCount() - 1. The result is a reference into the view
    // model's list and should not be kept across a change of that list.
    const PluginInfo& plugin(int row) const { return m_vm.allPlugins()[m_rows[static_cast<std::size_t>(row)]]; }

private:
    PluginBrowserViewModel& m_vm;
    std::vector<std::size_t> m_rows;
};

namespace {

class PluginRowDelegate : public QStyledItemDelegate {
public:
    PluginRowDelegate(PluginBrowserViewModel& vm, PluginListModel& model, QObject* parent)
        : QStyledItemDelegate(parent), m_vm(vm), m_model(model) {}
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {200, kRowHeight + 4}; }
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const PluginInfo& plugin = m_model.plugin(index.row());
        // The selection lives in the view model, not in the QListView, and is matched by id, so it
        // stays marked when filtering moves the plug-in to another row.
        const bool selected = m_vm.selectedPlugin() && m_vm.selectedPlugin()->id() == plugin.id();
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset puts the 1-pixel outline on whole pixels. In a 30-pixel row the box
        // runs from 0.5 to 25.5, so the outline covers 26 pixels and 4 stay free below.
        const QRectF box = QRectF(option.rect).adjusted(0.5, 0.5, -0.5, -4.5);
        p->setPen(selected ? QPen(withOpacity(MelkoTheme::accent(), 0.5), 1) : Qt::NoPen);
        p->setBrush(selected ? withOpacity(MelkoTheme::accent(), 0.15)
                             : withOpacity(MelkoTheme::backgroundRaised(), 0.5));
        p->drawRoundedRect(box, 8, 8);
        const QFont nameFont = MelkoTheme::systemFont(MelkoTheme::textStyleSpec(TextStyle::caption).pointSize,
                                                      QFont::Normal, FontDesign::monospaced);
        const QFont smallFont = MelkoTheme::font(TextStyle::caption2);
        const QFontMetricsF nm(nameFont), sm(smallFont);
        double x = box.left() + 6;
        double right = box.right() - 6;
        const QString source = q(plugin.source);
        // The source is laid out first, from the right edge, and may take at most a quarter of the
        // card so that a long one cannot push the name out.
        const double sourceWidth = std::min(sm.horizontalAdvance(source), box.width() / 4);
        p->setFont(smallFont);
        p->setPen(MelkoTheme::textSecondary());
        p->drawText(QRectF(right - sourceWidth, box.top(), sourceWidth, box.height()),
                    Qt::AlignVCenter | Qt::AlignRight, sm.elidedText(source, Qt::ElideRight, sourceWidth));
        right -= sourceWidth + 8;
        const QString name = q(plugin.name);
        const QString type = q(plugin.type);
        const QString vendor = plugin.vendor ? q(*plugin.vendor) : QString();
        const double badge = typeBadgeWidth(type);
        // What is left for name and vendor once the badge and the two 8-pixel gaps around it are
        // taken off; clamped because a narrow card would make it negative.
        const double room = std::max(0.0, right - x - badge - 16);
        // With a vendor the name gets at most 65% of the room. If the room is 283, a long name
        // stops at about 184 and the vendor has about 99 left; without a vendor the name may use
        // all 283.
        const double nameWidth = std::min(nm.horizontalAdvance(name), vendor.isEmpty() ? room : room * 0.65);
        p->setFont(nameFont);
        p->setPen(MelkoTheme::textPrimary());
        p->drawText(QRectF(x, box.top(), nameWidth, box.height()), Qt::AlignVCenter | Qt::AlignLeft,
                    nm.elidedText(name, Qt::ElideRight, nameWidth));
        x += nameWidth + 8;
        const double badgeHeight = sm.height() + 2;
        paintTypeBadge(*p, QRectF(x, box.center().y() - badgeHeight / 2, badge, badgeHeight), type);
        x += badge + 8;
        // A missing vendor and an empty one are treated alike: nothing is drawn and the name has
        // already been given the space.
        if (!vendor.isEmpty()) {
            p->setFont(smallFont);
            p->setPen(MelkoTheme::textSecondary());
            const double w = std::max(0.0, right - x);
            p->drawText(QRectF(x, box.top(), w, box.height()), Qt::AlignVCenter | Qt::AlignLeft,
                        sm.elidedText(vendor, Qt::ElideRight, w));
        }
        // The view uses the same painter for the following rows, so pen, brush, font and render
        // hint must be put back.
        p->restore();
    }

private:
    PluginBrowserViewModel& m_vm;
    PluginListModel& m_model;
};

}  // namespace

PluginBrowserSection::PluginBrowserSection(PluginBrowserViewModel::Services services, QWidget* parent)
    : QWidget(parent), m_viewModel(std::make_unique<PluginBrowserViewModel>(std::move(services))) {
    MelkoDisclosureOptions options;
    options.headerFont = MelkoTheme::font(TextStyle::headline);
    options.cornerRadius = 20;
    // Widgets here are created without a parent and get one when their layout is attached to a
    // widget, which also makes Qt delete them with this section.
    m_disclosure = new MelkoDisclosureSection(QStringLiteral("Plugin Browser"), options);
    auto* content = m_disclosure->contentLayout();
    content->setSpacing(12);
    auto* help = new MelkoText(QStringLiteral("Scan your system for installed audio plugins (VST3, AU, VST2, M4L)."),
                               MelkoTheme::font(TextStyle::callout), MelkoTheme::textSecondary());
    help->setWrap(true);
    content->addWidget(help);

    auto* scanRow = new QHBoxLayout;
    m_scan = styled(QStringLiteral("Scan Plugins"), MelkoButtonStyle::secondary, "magnifyingglass");
    connect(m_scan, &QPushButton::clicked, this, [this] { m_viewModel->scan(); });
    scanRow->addWidget(m_scan);
    m_scanSpinner = spinner();
    scanRow->addWidget(m_scanSpinner);
    scanRow->addStretch(1);
    m_count = new MelkoText({}, MelkoTheme::font(TextStyle::caption), MelkoTheme::textSecondary());
    scanRow->addWidget(m_count);
    content->addLayout(scanRow);

    m_listArea = new QWidget;
    auto* listColumn = new QVBoxLayout(m_listArea);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(12);
    m_types = new MelkoSegmentedPicker({QStringLiteral("All"), QStringLiteral("VST3"), QStringLiteral("AU"),
                                        QStringLiteral("VST2"), QStringLiteral("M4L")},
                                       0);
    m_types->setAccessibleName(QStringLiteral("Type"));
    // The handler moves the highlight itself, then passes on the tag. The list follows only once
    // the view model emits changed().
    connect(m_types, &MelkoSegmentedPicker::picked, this, [this](int index) {
        m_types->setCurrentIndex(index);
        m_viewModel->setSelectedType(typeTags[index]);
    });
    listColumn->addWidget(m_types);
    auto* filterRow = new QHBoxLayout;
    filterRow->addWidget(new MelkoSymbol(QStringLiteral("magnifyingglass"), 12, MelkoTheme::textSecondary()));
    m_filter = new QLineEdit;
    m_filter->setPlaceholderText(QStringLiteral("Filter plugins..."));
    connect(m_filter, &QLineEdit::textChanged, this, [this](const QString& text) { m_viewModel->setSearchText(text); });
    filterRow->addWidget(m_filter, 1);
    listColumn->addLayout(filterRow);
    m_model = new PluginListModel(*m_viewModel, this);
    m_list = new QListView;
    m_list->setModel(m_model);
    m_list->setItemDelegate(new PluginRowDelegate(*m_viewModel, *m_model, m_list));
    m_list->setUniformItemSizes(true);
    m_list->setFrameShape(QFrame::NoFrame);
    // Turning off the view's own selection leaves the view model as the single holder of the
    // choice; clicked() is still emitted.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets the rounded surface behind the list show through between the cards.
    m_list->viewport()->setAutoFillBackground(false);
    connect(m_list, &QListView::clicked, this,
            [this](const QModelIndex& index) { m_viewModel->selectPlugin(m_model->plugin(index.row())); });
    listColumn->addWidget(m_list);
    m_details = new QWidget;
    m_detailsLayout = new QVBoxLayout(m_details);
    m_detailsLayout->setContentsMargins(0, 0, 0, 0);
    m_detailsLayout->setSpacing(8);
    listColumn->addWidget(m_details);
    content->addWidget(m_listArea);

    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(8, 8, 8, 8);
    frame->addWidget(m_disclosure);
    setAutoFillBackground(false);

    // Connected last because render() uses all the widgets above without null checks. The direct
    // call below sets the first state, before any signal has arrived.
    connect(m_viewModel.get(), &PluginBrowserViewModel::changed, this, &PluginBrowserSection::render);
    render();
}

PluginBrowserSection::~PluginBrowserSection() = default;

void PluginBrowserSection::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(MelkoTheme::backgroundSurface());
    // Radius 20 matches the corner radius given to the disclosure section.
    p.drawRoundedRect(QRectF(rect()), 20, 20);
}

void PluginBrowserSection::render() {
    PluginBrowserViewModel& vm = *m_viewModel;
    m_scan->setText(vm.isScanning() ? QStringLiteral("Scanning...") : QStringLiteral("Scan Plugins"));
    m_scan->setEnabled(!vm.isScanning());
    m_scanSpinner->setVisible(vm.isScanning());
    // Looks at the full list, not the filtered one. A filter that matches nothing therefore leaves
    // the filter field in place, with a count of 0, and the user can clear it.
    const bool listed = !vm.allPlugins().empty();
    // Must come before the count and the height below, as both read the refreshed row count.
    m_model->refresh();
    m_count->setVisible(listed);
    m_count->setText(QStringLiteral("%1 plugin(s)").arg(m_model->rowCount()));
    m_listArea->setVisible(listed);
    // The list shrinks to its rows and scrolls beyond the limit: 3 rows give 90 pixels, while 7
    // would need 210 and are held at 200.
    m_list->setFixedHeight(std::min(kListHeight, m_model->rowCount() * (kRowHeight + 4)));
    // The highlight is drawn from the view model's state rather than from model data, so a repaint
    // is requested explicitly.
    m_list->viewport()->update();

    const auto& selected = vm.selectedPlugin();
    const auto& result = vm.injectResult();
    // Stands for everything the details show or depend on. A new value displayed below has to be
    // added here too, or its changes will not appear. For a result, "?" marks a missing output
    // path and a final "!" marks an error, even one with empty text; 3 injected and 1 skipped into
    // /a.als gives "/a.als3/1".
    const QString key =
        QStringLiteral("%1|%2|%3|%4|%5|%6")
            .arg(selected ? q(selected->id()) : QString())
            .arg(q(vm.selectedALSFilename()))
            .arg(vm.isInjecting())
            .arg(result ? q(result->error.value_or("")) + q(result->outputPath.value_or("?")) +
                              QString::number(result->injectedCount) + QLatin1Char('/') +
                              QString::number(result->skippedCount) + (result->error ? QStringLiteral("!") : QString())
                        : QStringLiteral("none"))
            .arg(q(vm.selectedALSPath()).isEmpty())
            .arg(q(vm.openError().value_or("")));
    // Typing in the filter or a change in the scan state usually ends here, leaving the detail
    // widgets and their keyboard focus alone.
    if (key == m_detailsKey) return;
    m_detailsKey = key;
    while (QLayoutItem* item = m_detailsLayout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // deleteLater() waits for the event loop, which matters because this may run inside a
            // click on one of these very buttons. Hiding first takes the widget off the screen at
            // once and makes button() and detailTexts() skip it.
            w->hide();
            w->deleteLater();
        }
        if (QLayout* l = item->layout()) {
            while (QLayoutItem* inner = l->takeAt(0)) {
                if (QWidget* w = inner->widget()) {
                    w->hide();
                    w->deleteLater();
                }
                delete inner;
            }
        }
        // A layout item does not own its widget, so deleting it here leaves the pending deletion
        // above untouched.
        delete item;
    }
    m_details->setVisible(selected.has_value());
    if (!selected) return;
    auto* divider = new QWidget;
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette dividerPalette = divider->palette();
    dividerPalette.setColor(QPalette::Window, MelkoTheme::separator());
    divider->setPalette(dividerPalette);
    m_detailsLayout->addWidget(divider);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(new MelkoSymbol(QStringLiteral("waveform"), 13, MelkoTheme::accent()));
    header->addWidget(new MelkoText(q(selected->name),
                                    MelkoTheme::systemFont(MelkoTheme::textStyleSpec(TextStyle::caption).pointSize,
                                                           QFont::Medium, FontDesign::monospaced),
                                    MelkoTheme::textPrimary()));
    header->addWidget(new TypeBadge(q(selected->type)));
    header->addStretch(1);
    m_detailsLayout->addLayout(header);
    auto* setRow = new QHBoxLayout;
    setRow->setSpacing(8);
    auto* choose = styled(QStringLiteral("Select ALS File..."), MelkoButtonStyle::secondary, "folder");
    connect(choose, &QPushButton::clicked, this, [this] { m_viewModel->browseForALS(); });
    setRow->addWidget(choose);
    if (!vm.selectedALSFilename().empty())
        setRow->addWidget(new MelkoText(q(vm.selectedALSFilename()), MelkoTheme::font(TextStyle::caption),
                                        MelkoTheme::textSecondary()),
                          1);
    setRow->addStretch(1);
    m_detailsLayout->addLayout(setRow);
    auto* injectRow = new QHBoxLayout;
    injectRow->setSpacing(8);
    auto* inject = styled(vm.isInjecting() ? QStringLiteral("Injecting...") : QStringLiteral("Inject Plugin"),
                          MelkoButtonStyle::primary, "arrow.right.circle.fill");
    // Needs a chosen set and no injection under way, which is why both the path's emptiness and
    // the injecting state are part of the key.
    inject->setEnabled(!vm.selectedALSPath().empty() && !vm.isInjecting());
    connect(inject, &QPushButton::clicked, this, [this] { m_viewModel->injectPlugin(); });
    injectRow->addWidget(inject);
    if (vm.isInjecting()) injectRow->addWidget(spinner());
    injectRow->addStretch(1);
    m_detailsLayout->addLayout(injectRow);
    // No result yet, so the details end with the inject row.
    if (!result) return;
    if (result->error) {
        auto* box = new QWidget;
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(8, 8, 8, 8);
        row->setSpacing(8);
        row->addWidget(new MelkoSymbol(QStringLiteral("xmark.circle.fill"), 13, MelkoTheme::error()), 0, Qt::AlignTop);
        auto* text = new MelkoText(q(*result->error), MelkoTheme::font(TextStyle::callout), MelkoTheme::textPrimary());
        text->setWrap(true);
        row->addWidget(text, 1);
        box->setAutoFillBackground(true);
        QPalette palette = box->palette();
        palette.setColor(QPalette::Window, withOpacity(MelkoTheme::error(), 0.1));
        box->setPalette(palette);
        m_detailsLayout->addWidget(box);
        // A failed injection shows only its message; the counts, the open and reset buttons and
        // the open error belong to a success.
        return;
    }
    auto* okRow = new QHBoxLayout;
    okRow->setSpacing(8);
    okRow->addWidget(new MelkoSymbol(QStringLiteral("checkmark.circle.fill"), 13, MelkoTheme::success()), 0,
                     Qt::AlignTop);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    lines->addWidget(new MelkoText(QStringLiteral("Plugin injected successfully"),
                                   MelkoTheme::font(TextStyle::callout, QFont::Medium), MelkoTheme::textPrimary()));
    lines->addWidget(
        new MelkoText(QStringLiteral("Injected %1, skipped %2").arg(result->injectedCount).arg(result->skippedCount),
                      MelkoTheme::font(TextStyle::caption), MelkoTheme::textSecondary()));
    okRow->addLayout(lines, 1);
    m_detailsLayout->addLayout(okRow);
    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    // The output path is optional even on success, and without one there is nothing to open.
    if (result->outputPath) {
        auto* open = styled(QStringLiteral("Open in Ableton"), MelkoButtonStyle::secondary, "play.fill");
        connect(open, &QPushButton::clicked, this, [this] { m_viewModel->openResult(); });
        actions->addWidget(open);
    }
    auto* reset = styled(QStringLiteral("Reset"), MelkoButtonStyle::accessory);
    connect(reset, &QPushButton::clicked, this, [this] { m_viewModel->resetInjection(); });
    actions->addWidget(reset);
    actions->addStretch(1);
    m_detailsLayout->addLayout(actions);
    if (vm.openError()) {
        auto* failure = new MelkoText(q(*vm.openError()), MelkoTheme::font(TextStyle::caption), MelkoTheme::error());
        failure->setObjectName(QStringLiteral("openError"));
        failure->setWrap(true);
        m_detailsLayout->addWidget(failure);
    }
}

QString PluginBrowserSection::countText() const {
    // isHidden() reads the label's own flag, not whether it is on screen, so the text is also
    // returned while a parent is hidden.
    return m_count->isHidden() ? QString() : m_count->text();
}

QPushButton* PluginBrowserSection::button(const QString& title) const {
    // Matches the current title exactly, so "Scan Plugins" finds nothing while the button reads
    // "Scanning...". Only the button and its direct parent are checked for being hidden, and a
    // disabled button is still returned.
    for (QPushButton* b : findChildren<QPushButton*>())
        if (b->text() == title && !b->isHidden() && b->parentWidget() && !b->parentWidget()->isHidden()) return b;
    return nullptr;
}

QStringList PluginBrowserSection::detailTexts() const {
    QStringList out;
    if (m_details->isHidden()) return out;
    // Collects MelkoText labels only; button titles and the type badge, which paints its own text,
    // are not included.
    for (const MelkoText* t : m_details->findChildren<MelkoText*>())
        if (t->parent() && !t->isHidden()) out << t->text();
    return out;
}

bool PluginBrowserSection::showsDetails() const {
    return !m_details->isHidden();
}

}  // namespace melko
