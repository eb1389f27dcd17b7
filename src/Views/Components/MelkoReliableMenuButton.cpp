#include "Views/Components/MelkoReliableMenuButton.h"

#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "Views/Components/MelkoTapButton.h"
#include "Views/Design/MelkoIcons.h"
#include "Views/Design/MelkoTheme.h"

namespace melko {

MelkoReliableMenuButton::MelkoReliableMenuButton(std::vector<MelkoMenuActionItem> items,
                                                 std::optional<QString> helpText, QWidget* label, QWidget* parent)
    : QWidget(parent), m_items(std::move(items)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setHelpText(helpText);
    setLabel(label);
}

void MelkoReliableMenuButton::setItems(std::vector<MelkoMenuActionItem> items) {
    m_items = std::move(items);
}

void MelkoReliableMenuButton::setHelpText(const std::optional<QString>& helpText) {
    setToolTip(helpText.value_or(QString()));
}

void MelkoReliableMenuButton::setLabel(QWidget* label) {
    if (m_label == label) return;
    if (m_label) m_label->deleteLater();
    m_label = label;
    if (m_label) {
        layout()->addWidget(m_label);
        passMouseThrough(m_label);
        m_label->setFocusPolicy(Qt::NoFocus);
    }
    updateGeometry();
}

QSize MelkoReliableMenuButton::sizeHint() const {
    return m_label ? m_label->sizeHint() : QSize(24, 24);
}

void MelkoReliableMenuButton::invoke(int index) {
    if (index < 0 || index >= int(m_items.size())) return;
    // Copy: the action may replace the items.
    const auto action = m_items[std::size_t(index)].action;
    if (action) action();
}

void MelkoReliableMenuButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
    showMenu();
}

void MelkoReliableMenuButton::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        showMenu();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MelkoReliableMenuButton::showMenu() {
    if (m_label) passMouseThrough(m_label);
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        const auto& item = m_items[i];
        // A menu reads "&" as a mnemonic: doubled, the title shows as it stands.
        QAction* entry = menu->addAction(QString(item.title).replace(QLatin1Char('&'), QStringLiteral("&&")));
        if (item.systemImage) {
            const QPixmap image =
                MelkoIcons::pixmap(*item.systemImage, MelkoTheme::textPrimary(), 14, devicePixelRatioF());
            if (!image.isNull()) entry->setIcon(QIcon(image));
        }
        const int index = int(i);
        QPointer<MelkoReliableMenuButton> self(this);
        connect(entry, &QAction::triggered, this, [self, index] {
            if (self) self->invoke(index);
        });
    }
    m_menu = menu;
    Q_EMIT menuShown(menu);
    menu->popup(mapToGlobal(QPoint(0, height() + 4)));
}

}  // namespace melko
