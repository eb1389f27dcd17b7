#include "Views/Components/PaneLayout.h"

namespace melko {

PaneLayout::PaneLayout(QWidget* header, QWidget* content, QWidget* footer, QWidget* parent)
    : QWidget(parent), m_header(header), m_content(content), m_footer(footer) {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(8);
    layout->setContentsMargins(24, 12, 24, 10);
    if (m_header) layout->addWidget(m_header);
    if (m_content) {
        m_content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        layout->addWidget(m_content, 1);
    }
    if (m_footer) layout->addWidget(m_footer);
    // The header is drawn in front of its siblings where they overlap.
    if (m_header) m_header->raise();
}

}  // namespace melko
