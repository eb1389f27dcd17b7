#include "Views/Components/PaneLayout.h"

#include <algorithm>

#include <QEvent>
#include <QScrollArea>

#include "Views/Components/FocusRing.h"

namespace melko {

namespace {

// The content's place in the scaffold: its least height at a width is all it asks
// for, as its hint too; its stretch gives it the rest.
class LeastHeightItem : public QWidgetItem {
public:
    using QWidgetItem::QWidgetItem;

    QSize sizeHint() const override {
        const QSize hint = QWidgetItem::sizeHint();
        return {hint.width(), std::min(hint.height(), minimumSize().height())};
    }
    int heightForWidth(int width) const override { return minimumHeightForWidth(width); }
    int minimumHeightForWidth(int width) const override {
        if (isEmpty()) return 0;
        const QWidget* content = widget();
        int least = minimumSize().height();
        if (const QLayout* layout = content->layout(); layout && layout->hasHeightForWidth())
            least = std::max(least, layout->totalMinimumHeightForWidth(width));
        return std::clamp(least, content->minimumHeight(), content->maximumHeight());
    }
};

}  // namespace

PaneLayout::PaneLayout(QWidget* header, QWidget* content, QWidget* footer, QWidget* parent)
    : QWidget(parent), m_header(header), m_content(content), m_footer(footer) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("PaneScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(m_scroll, 1);

    m_page = new QWidget;
    auto* layout = new QVBoxLayout(m_page);
    layout->setSpacing(8);
    // The gap above the footer lies in the page, where the content's shadow falls.
    layout->setContentsMargins(24, 12, 24, m_footer ? 8 : 10);
    if (m_header) layout->addWidget(m_header);
    if (m_content) {
        m_content->setParent(m_page);
        m_content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        layout->addItem(new LeastHeightItem(m_content));
        layout->setStretch(layout->count() - 1, 1);
    }
    // The header is drawn in front of its siblings where they overlap.
    if (m_header) m_header->raise();
    m_scroll->setWidget(m_page);
    m_page->setAutoFillBackground(false);  // the pane shows through (setWidget turned it on)
    if (m_footer) {
        auto* foot = new QVBoxLayout;
        foot->setContentsMargins(24, 0, 24, 10);
        foot->addWidget(m_footer);
        outer->addLayout(foot);
    }
    revealFocusWithin(this);
}

}  // namespace melko
