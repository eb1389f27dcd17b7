/*
 * Lets the user reach a local model server, choose one of its models and set the request timeout.
 * ModelSettings holds the truth: the widgets write to it, and its changed signal runs render,
 * which copies the settings back into the widgets. Because that makes a loop, render leaves a
 * focused address field and a held slider alone and blocks the slider's signal while it corrects
 * the value. The list's checkmarks come from an item role, not from the view's selection, and are
 * rebuilt only when the ids or the chosen model change.
 */
#include "Views/Settings/LMStudioSection.h"

#include <algorithm>
#include <cmath>

#include <QEvent>
#include <QFontMetricsF>
#include <QItemSelectionModel>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "App/AppState.h"
#include "Models/ModelSettings.h"
#include "Models/Settings/ExternalLinks.h"
#include "Models/Settings/ProviderSettingsText.h"
#include "Platform/AppLocator.h"
#include "Platform/Workspace.h"
#include "Views/Components/FocusRing.h"
#include "Views/Components/MelkoFlowLayout.h"
#include "Views/Components/MelkoSymbol.h"
#include "Views/Components/MelkoText.h"
#include "Views/Components/MelkoValueScreen.h"
#include "Views/Design/MelkoIcons.h"
#include "Views/Design/MelkoStyle.h"
#include "Views/Design/MelkoTheme.h"

namespace melko {

namespace {

namespace Text = ProviderSettingsText;

// The item carries its model id and chosen state under these roles: render writes them, while the
// delegate, the click handler and modelRows read them.
constexpr int kIdRole = Qt::UserRole + 1;
constexpr int kSelectedRole = Qt::UserRole + 2;
constexpr int kRowHeight = 56;
// The gap is part of each item's height, so a row takes 64 and six visible rows take 384.
constexpr int kRowGap = 8;
// The list shows this many rows before it scrolls.
constexpr int kVisibleRows = 6;

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

MelkoText* wrapped(const QString& text, TextStyle style, const QColor& color) {
    auto* t = new MelkoText(text, MelkoTheme::font(style), color);
    t->setWrap(true);
    return t;
}

// One loaded model: check or circle, name over id (shortened in the middle),
// "Smoke tested" for the tested model, on a display panel lit when selected.
class ModelRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        // The same height for every row is what allows setUniformItemSizes on the list. The
        // delegate draws to the row's real width, not to this 200.
        return {200, kRowHeight + kRowGap};
    }
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The painter is shared with the view and the other rows, so its pen, brush, font and
        // hints are restored at the end.
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const bool selected = index.data(kSelectedRole).toBool();
        // Leaves the gap empty at the bottom of the item and insets by half a point so the border
        // isn't cut off. In a 64-point item the box is 55 high.
        const QRectF box = QRectF(option.rect).adjusted(0.5, 0.5, -0.5, -kRowGap - 0.5);
        p->setPen(QPen(selected ? withOpacity(MelkoTheme::accent(), 0.8) : MelkoTheme::border(), 1));
        p->setBrush(MelkoTheme::displayGradient().over(box));
        p->drawRoundedRect(box, 14, 14);
        const QRectF indicator(box.left() + 14, box.center().y() - 9, 18, 18);
        MelkoIcons::paint(*p, indicator, selected ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"),
                          selected ? MelkoTheme::success() : MelkoTheme::textTertiary(), 14);
        const QString id = index.data(kIdRole).toString();
        // The right limit for the texts. The tag, if drawn, moves it left by its own width and 10
        // more, so a tag 80 wide takes 90 away from name and id.
        double right = box.right() - 14;
        if (id == QString::fromLatin1(Text::testedLocalModelId)) {
            const QFont tag = MelkoTheme::font(TextStyle::caption, QFont::Bold);
            const double w = QFontMetricsF(tag).horizontalAdvance(QStringLiteral("Smoke tested"));
            p->setFont(tag);
            p->setPen(MelkoTheme::info());
            p->drawText(QRectF(right - w, box.top(), w, box.height()), Qt::AlignVCenter | Qt::AlignRight,
                        QStringLiteral("Smoke tested"));
            right -= w + 10;
        }
        const double left = indicator.right() + 10;
        // In a very narrow row the tag can reach past the left edge of the texts; the floor of
        // zero keeps the rectangles and eliding from getting a negative width.
        const double width = std::max(0.0, right - left);
        const QFont nameFont = MelkoTheme::font(TextStyle::callout, QFont::Bold);
        const QFont idFont = MelkoTheme::systemFont(MelkoTheme::textStyleSpec(TextStyle::caption).pointSize,
                                                    QFont::Normal, FontDesign::monospaced);
        const QFontMetricsF nm(nameFont), im(idFont);
        // Centres name and id as one block with 2 between them. The heights come from the font
        // metrics, so the block stays centred at other font sizes.
        const double top = box.center().y() - (nm.height() + 2 + im.height()) / 2;
        p->setFont(nameFont);
        p->setPen(MelkoTheme::textPrimary());
        p->drawText(QRectF(left, top, width, nm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                    nm.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, width));
        p->setFont(idFont);
        p->setPen(MelkoTheme::textSecondary());
        p->drawText(QRectF(left, top + nm.height() + 2, width, im.height()), Qt::AlignLeft | Qt::AlignVCenter,
                    im.elidedText(id, Qt::ElideMiddle, width));
        p->restore();
    }
};

QPushButton* makeLinkButton(const QString& title, const char* symbol) {
    auto* b = new QPushButton(title);
    compatBorderedButtonStyle(b);
    setMelkoButtonSymbol(b, QString::fromLatin1(symbol));
    // In a dialog an auto-default button would be pressed by Enter, for instance while the address
    // is being typed.
    b->setAutoDefault(false);
    return b;
}

}  // namespace

// Shows the error saved for this one write site, or hides the line when there is none, so an
// earlier refusal disappears once its error is cleared.
void showSaveRefusal(MelkoText& line, const ModelSettings& settings, SettingsWriteSite site) {
    const QString error = QString::fromStdString(settings.saveError(site).value_or(std::string()));
    line.setText(error);
    line.setVisible(!error.isEmpty());
}

// Builds the widgets from top to bottom, connects them, and fills them by one render at the end.
// The app state and the locator are kept for later clicks and must outlive the section; the
// workspace may be null, in which case the links do nothing.
LMStudioSection::LMStudioSection(AppState& appState, std::shared_ptr<Workspace> workspace, AppLocator& locator,
                                 QWidget* parent)
    : QWidget(parent), m_appState(appState), m_workspace(std::move(workspace)), m_locator(locator) {
    ModelSettings& settings = m_appState.modelSettings();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(melkoSectionHeader(QStringLiteral("LM Studio Bridge")));
    column->addWidget(
        wrapped(QStringLiteral("Run LM Studio's local server on port 1234, then test the connection here. "
                               "The current smoke-tested model is ") +
                    QString::fromLatin1(Text::testedLocalModelId) +
                    QStringLiteral("; it produced a Melko tool call through LM Studio's "
                                   "OpenAI-compatible API."),
                TextStyle::callout, MelkoTheme::textSecondary()));

    // The four links wrap onto a second line where the panel is narrow.
    auto* linkRow = new QWidget;
    linkRow->setObjectName(QStringLiteral("lmStudioLinks"));
    auto* links = new MelkoFlowLayout(linkRow, 10, 10);
    auto* open = makeLinkButton(QStringLiteral("Open LM Studio"), "app.badge");
    connect(open, &QPushButton::clicked, this, &LMStudioSection::openLMStudio);
    links->addWidget(open);
    const std::pair<const char*, std::pair<const char*, const char*>> pages[] = {
        {"Download LM Studio", {"arrow.down.circle", ExternalLinks::lmStudioDownload}},
        {"Get Tested Model", {"shippingbox", ExternalLinks::testedLocalModel}},
        {"Server Docs", {"book", ExternalLinks::lmStudioServerDocs}},
    };
    for (const auto& [title, page] : pages) {
        auto* b = makeLinkButton(QString::fromLatin1(title), page.first);
        // Built once per button and captured by value, since the table of pages is gone when the
        // button is clicked.
        const QUrl url(QString::fromLatin1(page.second));
        connect(b, &QPushButton::clicked, this, [this, url] {
            if (m_workspace) m_workspace->open(url);
        });
        links->addWidget(b);
    }
    column->addWidget(linkRow);

    auto* urlRow = new QHBoxLayout;
    urlRow->setSpacing(10);
    m_url = new QLineEdit(q(settings.lmStudioBaseURL()));
    m_url->setPlaceholderText(QStringLiteral("http://localhost:1234"));
    m_url->setAccessibleName(QStringLiteral("LM Studio server URL"));
    m_url->setFont(MelkoTheme::systemFont(MelkoTheme::textStyleSpec(TextStyle::body).pointSize, QFont::Normal,
                                          FontDesign::monospaced));
    // textEdited fires for typing only, not for setText, so render can correct the field without
    // writing the address back to the settings. Each keystroke changes the setting in place;
    // refreshModels asks for the save.
    connect(m_url, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_appState.modelSettings().setLmStudioBaseURL(text.toStdString()); });
    urlRow->addWidget(m_url, 1);
    m_refresh = makeLinkButton(QStringLiteral("Refresh Models"), "arrow.clockwise");
    connect(m_refresh, &QPushButton::clicked, this, &LMStudioSection::refreshModels);
    urlRow->addWidget(m_refresh);
    column->addLayout(urlRow);

    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(8);
    m_statusIcon = new MelkoSymbol(QStringLiteral("circle"), 12, MelkoTheme::textTertiary());
    statusRow->addWidget(m_statusIcon, 0, Qt::AlignTop);
    m_status = new MelkoText({}, MelkoTheme::font(TextStyle::caption), MelkoTheme::textTertiary());
    // Applies to the one-line states; render turns wrapping on for a failure.
    m_status->setElideMode(Qt::ElideRight);
    statusRow->addWidget(m_status, 1);
    column->addLayout(statusRow);
    m_error = wrapped({}, TextStyle::caption, MelkoTheme::error());
    m_error->hide();
    column->addWidget(m_error);

    column->addWidget(melkoSectionHeader(QStringLiteral("Local Model Manager")));
    column->addWidget(wrapped(QStringLiteral("Download and load models in LM Studio, then refresh this list to choose "
                                             "the model Melko sends chat requests to."),
                              TextStyle::callout, MelkoTheme::textSecondary()));
    auto* screens = new QHBoxLayout;
    screens->setSpacing(12);
    m_loaded = new MelkoValueScreen(QStringLiteral("Loaded"), QStringLiteral("0"), MelkoTheme::info());
    m_selected = new MelkoValueScreen(QStringLiteral("Selected"), QStringLiteral("None"), MelkoTheme::success());
    screens->addWidget(m_loaded);
    screens->addWidget(m_selected);
    column->addLayout(screens);
    m_empty = wrapped(QString::fromLatin1(Text::noLoadedModels), TextStyle::caption, MelkoTheme::textTertiary());
    column->addWidget(m_empty);
    // The view does not own its model, so the section is the parent. The delegate below likewise
    // has the list as its parent, because setItemDelegate takes no ownership.
    m_models = new QStandardItemModel(this);
    m_list = new QListView;
    m_list->setModel(m_models);
    m_list->setItemDelegate(new ModelRowDelegate(m_list));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setUniformItemSizes(true);
    // The chosen model is shown by the delegate from kSelectedRole. A view selection would be a
    // second mark that could disagree with the settings.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setAccessibleName(QStringLiteral("LM Studio models"));
    FocusRing::of(m_list)->setRadius(14);
    connect(m_list, &QListView::clicked, this,
            [this](const QModelIndex& index) { selectModel(index.data(kIdRole).toString().toStdString()); });
    // The filter sees the list losing focus, and the connection below sees a row becoming current
    // without focus. Both end in the same method, so a current row remains only while the list has
    // focus.
    m_list->installEventFilter(this);
    connect(m_list->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &LMStudioSection::dropCurrentRowUnlessFocused);
    column->addWidget(m_list);

    column->addWidget(melkoSectionHeader(QStringLiteral("Request Timeout")));
    auto* sliderRow = new QHBoxLayout;
    sliderRow->addWidget(
        new MelkoText(QStringLiteral("30s"), MelkoTheme::font(TextStyle::caption2), MelkoTheme::textTertiary()));
    m_timeout = new QSlider(Qt::Horizontal);
    // One step is 30 seconds, so 1 to 20 covers 30 to 600 seconds, as the labels at both ends say.
    // timeoutMoved and render convert with the same factor.
    m_timeout->setRange(1, 20);
    m_timeout->setPageStep(1);
    m_timeout->setAccessibleName(QStringLiteral("Request Timeout"));
    connect(m_timeout, &QSlider::valueChanged, this, &LMStudioSection::timeoutMoved);
    // A drag that could not be saved ends on the saved value.
    connect(m_timeout, &QSlider::sliderReleased, this, &LMStudioSection::render);
    sliderRow->addWidget(m_timeout, 1);
    sliderRow->addWidget(
        new MelkoText(QStringLiteral("10m"), MelkoTheme::font(TextStyle::caption2), MelkoTheme::textTertiary()));
    column->addLayout(sliderRow);
    auto* timeoutScreens = new QHBoxLayout;
    timeoutScreens->setSpacing(12);
    timeoutScreens->addWidget(
        new MelkoValueScreen(QStringLiteral("Default"), QStringLiteral("120s"), MelkoTheme::info()));
    m_currentTimeout = new MelkoValueScreen(QStringLiteral("Current"), {}, MelkoTheme::success());
    timeoutScreens->addWidget(m_currentTimeout);
    column->addLayout(timeoutScreens);
    column->addWidget(wrapped(QStringLiteral("Time to wait for a response from the local model. Increase for larger or "
                                             "slower models."),
                              TextStyle::caption, MelkoTheme::textTertiary()));

    // Connected before the first render, which then runs by hand because the signal only reports
    // later changes.
    connect(&settings, &ModelSettings::changed, this, &LMStudioSection::render);
    render();
}

// Qt has already moved the focus when FocusOut arrives, so hasFocus is false by then. The event is
// passed on, so the list still handles it.
bool LMStudioSection::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_list && event->type() == QEvent::FocusOut) dropCurrentRowUnlessFocused();
    return QWidget::eventFilter(watched, event);
}

// Clearing the current row emits currentChanged and calls this again; the validity test ends that
// second call at once. NoUpdate leaves the selection untouched.
void LMStudioSection::dropCurrentRowUnlessFocused() {
    QItemSelectionModel* selection = m_list->selectionModel();
    if (!m_list->hasFocus() && selection->currentIndex().isValid())
        selection->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
}

// Copies the settings into the widgets and can run at any time, including in the middle of typing
// or a drag. It writes nothing to the settings.
void LMStudioSection::render() {
    const ModelSettings& s = m_appState.modelSettings();
    const Text::LMStudioStatusLine line = Text::lmStudioStatus(s.lmStudioConnectionStatus());
    using Indicator = Text::StatusIndicator;
    // Indexed by the numeric value of the indicator, so the rows must follow the enum's order and
    // cover all of its values.
    const std::pair<const char*, QColor> looks[] = {
        {"circle", MelkoTheme::textTertiary()},
        {"arrow.triangle.2.circlepath", MelkoTheme::textSecondary()},
        {"checkmark.circle.fill", MelkoTheme::success()},
        {"xmark.circle.fill", MelkoTheme::error()},
    };
    const auto& look = looks[static_cast<int>(line.indicator)];
    m_statusIcon->setName(QString::fromLatin1(look.first));
    m_statusIcon->setColor(look.second);
    m_status->setText(q(line.text));
    m_status->setColor(line.indicator == Indicator::spinner ? MelkoTheme::textSecondary() : look.second);
    // A long failure shows on two lines at most.
    m_status->setWrap(line.indicator == Indicator::cross);
    // Room for two lines, rounded up so the second isn't clipped: a line spacing of 14.4 gives 29.
    m_status->setMaximumHeight(static_cast<int>(std::ceil(QFontMetricsF(m_status->font()).lineSpacing() * 2)));
    showSaveRefusal(*m_error, s, SettingsWriteSite::lmStudio);

    // A field with focus is left alone, because replacing its text would move the cursor under the
    // user's hands.
    if (m_url->text().toStdString() != s.lmStudioBaseURL() && !m_url->hasFocus())
        m_url->setText(q(s.lmStudioBaseURL()));

    const auto& models = s.lmStudioModels();
    m_loaded->setValue(QString::number(models.size()));
    m_selected->setValue(q(Text::selectedModelName(models, s.selectedModelId())));
    m_empty->setVisible(models.empty());
    m_list->setVisible(!models.empty());
    std::vector<std::string> ids;
    ids.reserve(models.size());
    for (const ModelInfo& m : models) ids.push_back(m.id);
    // Clearing the item model resets the view with its current row, so it happens only when the
    // ids, their order or the choice differ. Status and timeout changes pass by without touching
    // the list.
    if (ids != m_shownIds || s.selectedModelId() != m_shownSelection) {
        m_models->clear();
        for (const ModelInfo& m : models) {
            auto* item = new QStandardItem(q(m.displayName));
            item->setData(q(m.id), kIdRole);
            // At most the rows whose id equals the chosen one are marked; a choice that isn't in
            // the list leaves every row unmarked.
            item->setData(m.id == s.selectedModelId(), kSelectedRole);
            item->setData(QStringLiteral("Select LM Studio model ") + q(m.displayName), Qt::AccessibleTextRole);
            m_models->appendRow(item);
        }
        m_shownIds = std::move(ids);
        m_shownSelection = s.selectedModelId();
        const int rows = std::min<int>(static_cast<int>(models.size()), kVisibleRows);
        // As high as its rows up to six, so two models take 128 and ten take 384 and scroll.
        m_list->setFixedHeight(rows * (kRowHeight + kRowGap));
    }

    // Rounds to the nearest step and clamps to the slider's range: 120 seconds give 4, 45 give 2,
    // and 700 give 20.
    const int step = std::clamp(static_cast<int>(std::lround(s.lmStudioTimeout() / 30.0)), 1, 20);
    // During a drag the handle belongs to the user. On release Qt has already cleared the down
    // state, so the render connected to sliderReleased can move the handle.
    if (m_timeout->value() != step && !m_timeout->isSliderDown()) {
        // Without the block, setValue would call timeoutMoved and save the rounded step: a stored
        // 45 seconds would turn into 60 just by being shown.
        const QSignalBlocker block(m_timeout);
        m_timeout->setValue(step);
    }
    // Shows the stored timeout itself, not the slider's step, so a value between two steps is
    // still displayed exactly as formatted.
    m_currentTimeout->setValue(q(Text::formatTimeout(s.lmStudioTimeout())));
}

// Opens the installed application if the locator finds it, and otherwise the download page, so the
// button leads somewhere in both cases.
void LMStudioSection::openLMStudio() {
    if (!m_workspace) return;
    if (auto app = m_locator.locate(AppLocator::lmStudio())) {
        m_workspace->open(*app);
        return;
    }
    m_workspace->open(QUrl(QString::fromLatin1(ExternalLinks::lmStudioDownload)));
}

void LMStudioSection::timeoutMoved(int step) {
    ModelSettings& s = m_appState.modelSettings();
    // Steps are whole multiples of 30, so comparing the doubles directly works here. A value that
    // is already stored causes no write.
    if (s.lmStudioTimeout() == step * 30.0) return;
    s.changeAndSave(SettingsWriteSite::lmStudio, [&] { s.setLmStudioTimeout(step * 30.0); });
}

// Saves first and lists second, so the listing uses the address just typed when it could be saved.
// A true result from changeAndSave means the save was refused, and the stored address is put back
// before listing.
void LMStudioSection::refreshModels() {
    ModelSettings& s = m_appState.modelSettings();
    // The address typed so far is saved with the rest.
    if (s.changeAndSave(SettingsWriteSite::lmStudio, [] {})) {
        // Refused: the field shows the saved address, which is listed.
        s.setLmStudioBaseURL(s.storedLMStudioBaseURL());
        // Written directly because render skips the field while it has focus, and the refused
        // address would otherwise stay in view.
        m_url->setText(q(s.lmStudioBaseURL()));
    }
    // Listing writes nothing: it runs either way.
    s.fetchLMStudioModels();
}

// Touches no widget: the checkmark and the Selected screen are drawn by render from the settings,
// so they show what was really accepted.
void LMStudioSection::selectModel(const std::string& id) {
    m_appState.selectModel(id, SettingsWriteSite::lmStudio);
}

QString LMStudioSection::statusText() const {
    return m_status->text();
}
QString LMStudioSection::errorText() const {
    // isHidden reports only the line's own hidden flag. isVisible would also be false while the
    // window isn't shown, and an existing error would be missed.
    return m_error->isHidden() ? QString() : m_error->text();
}
QStringList LMStudioSection::readouts() const {
    return {m_loaded->valueText()->text(), m_selected->valueText()->text(), m_currentTimeout->valueText()->text()};
}
// Reads the rows back from the item model in list order, each as a mark and an id: "[x] " for the
// chosen model and "[ ] " for the others.
QStringList LMStudioSection::modelRows() const {
    QStringList rows;
    for (int i = 0; i < m_models->rowCount(); ++i) {
        const QStandardItem* item = m_models->item(i);
        rows << (item->data(kSelectedRole).toBool() ? QStringLiteral("[x] ") : QStringLiteral("[ ] ")) +
                    item->data(kIdRole).toString();
    }
    return rows;
}
// Searches every push button below the section, so it finds the refresh button as well as the
// links. The title must match exactly; otherwise the result is null.
QPushButton* LMStudioSection::linkButton(const QString& title) const {
    for (QPushButton* b : findChildren<QPushButton*>())
        if (b->text() == title) return b;
    return nullptr;
}

}  // namespace melko
