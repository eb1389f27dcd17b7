/*
 * Builds two pieces of wizard layout: a row that limits and centres its content by stretch
 * factors, and a wrapped, centred text.
 */
#include "Views/Wizard/WizardLayout.h"

#include <QHBoxLayout>

#include "Views/Components/MelkoText.h"

namespace melko {

QWidget* cappedWidth(QWidget* content, int maxWidth) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    content->setMaximumWidth(maxWidth);
    QSizePolicy policy = content->sizePolicy();
    policy.setHorizontalPolicy(QSizePolicy::Expanding);
    content->setSizePolicy(policy);
    // Only the content has a stretch factor, so the empty sides grow just with width beyond
    // maxWidth.
    layout->addStretch(0);
    layout->addWidget(content, 1);
    layout->addStretch(0);
    return row;
}

MelkoText* centredNote(const QString& text, const QFont& font, const QColor& color) {
    auto* note = new MelkoText(text, font, color);
    note->setWrap(true);
    note->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    return note;
}

}  // namespace melko
