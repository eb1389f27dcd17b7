/*
 * Builds a scrolling panel of bulleted notes and tells the layout how high it wants to be.
 * rebuild() makes a fresh content widget from the model and hands it to the scroll area;
 * heightForWidth() then measures that widget, so the constructor has to call rebuild() before a
 * height is asked for. lineEdges() repeats the arithmetic of that content's layout, and a change
 * to margins or spacing must keep the two in step. setModel() with a new model and a change of
 * width both end in updateGeometry(), which makes the parent layout ask again.
 */
#include "Views/Shell/SidebarHintsView.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QResizeEvent>
#include <QScrollArea>

#include "Views/Components/FocusRing.h"
#include "Views/Components/MelkoText.h"
#include "Views/Design/MelkoStatusLight.h"

namespace melko {

SidebarHintsView::SidebarHintsView(SidebarHintsPanelModel model, QWidget* parent)
    : MelkoPanel(MelkoPanelStyle::inset, false, 0, 20, parent), m_model(std::move(model)) {
    m_scroll = new QScrollArea;
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The body is resized to the viewport's width, so long lines wrap instead of running out where
    // no horizontal bar could reach them.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setAutoFillBackground(false);
    contentLayout()->addWidget(m_scroll);
    // Keys scroll the notes: the focus shows on the panel's outline.
    FocusRing::of(m_scroll)->setRadius(20);
    m_scroll->setAccessibleName(QString::fromStdString(m_model.sectionTitle));
    setMinimumHeight(minimumPanelHeight);
    setMaximumHeight(maximumPanelHeight);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    rebuild();
}

int SidebarHintsView::heightForWidth(int width) const {
    const QMargins margins = contentLayout()->contentsMargins();
    const QWidget* body = m_scroll->widget();
    const int inner = std::max(0, width - margins.left() - margins.right());
    const int content = body->hasHeightForWidth() ? body->heightForWidth(inner) : body->sizeHint().height();
    const int chrome = margins.top() + margins.bottom();
    if (content + chrome <= maximumPanelHeight) return std::max(content + chrome, minimumPanelHeight);
    // Too many lines for the panel: it ends under the last line that shows whole, and
    // the rest scroll into view.
    int height = minimumPanelHeight;
    // With no panel margins, edges at 24, 50, 66, 88, 104 and 120 give 104, the last one within
    // 110. When none lies between the two bounds, the minimum of 72 stands.
    for (int edge : lineEdges(inner))
        if (edge + chrome <= maximumPanelHeight) height = std::max(height, edge + chrome);
    return height;
}

std::vector<int> SidebarHintsView::lineEdges(int width) const {
    std::vector<int> edges;
    if (!m_lines || !m_title) return edges;
    const auto* column = static_cast<const QVBoxLayout*>(m_scroll->widget()->layout());
    const QMargins padding = column->contentsMargins();
    int y = padding.top() + m_title->sizeHint().height();
    edges.push_back(y);
    y += column->spacing();
    const int rowWidth = width - padding.left() - padding.right();
    for (const auto* row : m_lines->findChildren<QHBoxLayout*>()) {
        const auto* bullet = qobject_cast<MelkoText*>(row->itemAt(0)->widget());
        const auto* text = qobject_cast<MelkoText*>(row->itemAt(1)->widget());
        if (!bullet || !text) continue;
        // A 240-wide body leaves 220 inside its 10-point paddings; a bullet 6 wide and the gap of
        // 6 then leave 208, the width the text wraps at.
        const int textWidth = rowWidth - bullet->sizeHint().width() - row->spacing();
        for (int bottom : text->lineBottoms(textWidth)) edges.push_back(y + bottom);
        y += std::max(text->heightForWidth(textWidth), bullet->sizeHint().height()) +
             static_cast<const QVBoxLayout*>(m_lines->layout())->spacing();
    }
    return edges;
}

QSize SidebarHintsView::sizeHint() const {
    return {MelkoPanel::sizeHint().width(), heightForWidth(width())};
}

QSize SidebarHintsView::minimumSizeHint() const {
    return {MelkoPanel::minimumSizeHint().width(), minimumPanelHeight};
}

void SidebarHintsView::resizeEvent(QResizeEvent* event) {
    MelkoPanel::resizeEvent(event);
    // Lines wrap anew at another width: the height follows.
    if (event->size().width() != event->oldSize().width()) updateGeometry();
}

void SidebarHintsView::setModel(SidebarHintsPanelModel model) {
    // An equal model keeps the content as it is; rebuild() would replace each widget and leave
    // pointers from titleText() and lineTexts() dangling.
    if (model == m_model) return;
    m_model = std::move(model);
    m_scroll->setAccessibleName(QString::fromStdString(m_model.sectionTitle));
    rebuild();
}

QList<MelkoText*> SidebarHintsView::lineTexts() const {
    QList<MelkoText*> result;
    if (!m_lines) return result;
    // Bullets are MelkoText too, so the object name set in rebuild() tells the lines apart from
    // them.
    for (auto* text : m_lines->findChildren<MelkoText*>())
        if (text->objectName() == QLatin1String("hintLine")) result.append(text);
    return result;
}

void SidebarHintsView::rebuild() {
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(10);

    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    titleRow->addWidget(new MelkoStatusLight(MelkoTheme::accentBright(), true, 10, false), 0, Qt::AlignVCenter);
    m_title = melkoSectionHeader(QString::fromStdString(m_model.sectionTitle));
    titleRow->addWidget(m_title, 1, Qt::AlignVCenter);
    column->addLayout(titleRow);

    m_lines = new QWidget;
    auto* lines = new QVBoxLayout(m_lines);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(6);
    for (const auto& line : m_model.lines) {
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        row->addWidget(
            new MelkoText(QStringLiteral("\u2022"), MelkoTheme::font(TextStyle::caption), MelkoTheme::accentBright()),
            0, Qt::AlignTop);
        auto* text = new MelkoText(QString::fromStdString(line), MelkoTheme::font(TextStyle::caption2),
                                   MelkoTheme::textSecondary());
        text->setObjectName(QStringLiteral("hintLine"));
        text->setWrap(true);
        row->addWidget(text, 1);
        lines->addLayout(row);
    }
    column->addWidget(m_lines);
    // Takes the spare height when the content is lower than the panel's minimum: 50 points of
    // content in 72 leave 22 below the last line.
    column->addStretch(1);
    // takeWidget() hands the old body to the caller, so it is deleted here; on the first call it
    // gives null, which delete ignores. m_title and m_lines already point into the new body.
    delete m_scroll->takeWidget();
    m_scroll->setWidget(body);
    // The panel shows through: the scroll area would fill its content.
    body->setAutoFillBackground(false);
    // The new lines ask for a new height.
    updateGeometry();
}

}  // namespace melko
