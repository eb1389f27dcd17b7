/*
 * Shows any widget as the face of a button and opens a menu from it. Left press, Space, Return,
 * Enter and the accessible actions all end in showMenu(), which builds a fresh menu from m_items,
 * announces it and pops it up. A chosen entry comes back through invoke() by its index. The
 * accessible interface reads its texts from the button and the label at the time it is asked, so
 * it holds no copy to keep up to date.
 */
#include "Views/Components/MelkoReliableMenuButton.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "Views/Components/AccessibleFactory.h"
#include "Views/Components/FocusRing.h"
#include "Views/Components/MelkoTapButton.h"
#include "Views/Components/MelkoText.h"
#include "Views/Design/MelkoIcons.h"
#include "Views/Design/MelkoTheme.h"

namespace melko {

namespace {

// For assistive technologies a button that opens a menu, named by its own name, or
// else by what its label reads, or else by its help text.
// A button given a name of its own (a picker named by what it picks) has what its
// label reads as its value.
class AccessibleMenuButton : public QAccessibleWidget {
public:
    explicit AccessibleMenuButton(MelkoReliableMenuButton* button)
        : QAccessibleWidget(button, QAccessible::ButtonMenu) {}
    // With no accessible name, a label reading "Size" and "Large" gives the name "Size Large".
    // With the accessible name "Font size", that is the name and "Size Large" becomes the value.
    QString text(QAccessible::Text t) const override {
        auto* button = static_cast<MelkoReliableMenuButton*>(widget());
        QStringList read;
        if (QWidget* label = button->label()) {
            // Hidden and empty texts are left out, so only what the label shows is read.
            for (const MelkoText* text : label->findChildren<MelkoText*>())
                if (!text->isHidden() && !text->text().isEmpty()) read << text->displayedText();
        }
        if (t == QAccessible::Name) {
            if (!button->accessibleName().isEmpty()) return button->accessibleName();
            return read.isEmpty() ? button->toolTip() : read.join(QLatin1Char(' '));
        }
        if (t == QAccessible::Value && !button->accessibleName().isEmpty()) return read.join(QLatin1Char(' '));
        // The help text stands in only while no description of its own is set.
        if (t == QAccessible::Description && button->accessibleDescription().isEmpty()) return button->toolTip();
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }
    void doAction(const QString& name) override {
        // Both actions open the menu through a queued call, so doAction() returns to its caller
        // before the menu is built.
        if (name == showMenuAction() || name == pressAction())
            QMetaObject::invokeMethod(widget(), "popUpMenu", Qt::QueuedConnection);
    }
};

}  // namespace

MelkoReliableMenuButton::MelkoReliableMenuButton(std::vector<MelkoMenuActionItem> items,
                                                 std::optional<QString> helpText, QWidget* label, QWidget* parent)
    : QWidget(parent), m_items(std::move(items)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    readWidgetsAs<MelkoReliableMenuButton, AccessibleMenuButton>();
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // Its label covers it: the keyboard's ring is drawn over the label's plate.
    FocusRing::of(this)->setRadius(8);
    setHelpText(helpText);
    // Needs the layout created above, since setLabel() adds the label to it.
    setLabel(label);
}

void MelkoReliableMenuButton::setItems(std::vector<MelkoMenuActionItem> items) {
    m_items = std::move(items);
}

void MelkoReliableMenuButton::setHelpText(const std::optional<QString>& helpText) {
    // No help text clears the tooltip, and with it the fallback for the accessible name and
    // description.
    setToolTip(helpText.value_or(QString()));
}

void MelkoReliableMenuButton::setLabel(QWidget* label) {
    // Setting the same label again must stop here, or the lines below would delete the widget they
    // are about to show.
    if (m_label == label) return;
    // The button owns its label. The old one is deleted only once control is back in the event
    // loop, so it may be replaced from within its own event handling.
    if (m_label) m_label->deleteLater();
    m_label = label;
    if (m_label) {
        layout()->addWidget(m_label);
        passMouseThrough(m_label);
        // The button itself takes the keyboard focus; a focusable label would add a second tab
        // stop.
        m_label->setFocusPolicy(Qt::NoFocus);
    }
    updateGeometry();
}

QSize MelkoReliableMenuButton::sizeHint() const {
    const QSize least(MelkoTapButton::leastTargetSize, MelkoTapButton::leastTargetSize);
    // A small or missing label still leaves a target of the least size: each side is raised on its
    // own.
    return m_label ? m_label->sizeHint().expandedTo(least) : least;
}

void MelkoReliableMenuButton::invoke(int index) {
    if (index < 0 || index >= int(m_items.size())) return;
    // Copy: the action may replace the items.
    const auto action = m_items[std::size_t(index)].action;
    // An item may have no action; choosing it then does nothing.
    if (action) action();
}

void MelkoReliableMenuButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        // The base class ignores the press, so it goes on to the parent widget.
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

void MelkoReliableMenuButton::popUpMenu() {
    showMenu();
}

void MelkoReliableMenuButton::showMenu() {
    // Done again for each menu, as the label may have gained child widgets since it was set.
    if (m_label) passMouseThrough(m_label);
    auto* menu = new QMenu(this);
    // Each menu is deleted when it closes, and the guarded m_menu then turns null, so openMenu()
    // does not return a dead menu.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        const auto& item = m_items[i];
        // A menu reads "&" as a mnemonic: doubled, the title shows as it stands.
        QAction* entry = menu->addAction(QString(item.title).replace(QLatin1Char('&'), QStringLiteral("&&")));
        if (item.systemImage) {
            const QPixmap image =
                MelkoIcons::pixmap(*item.systemImage, MelkoTheme::textPrimary(), 14, devicePixelRatioF());
            // A symbol that yields no image leaves the entry with its title alone.
            if (!image.isNull()) entry->setIcon(QIcon(image));
        }
        const int index = int(i);
        // Guards the button, which an action may destroy.
        QPointer<MelkoReliableMenuButton> self(this);
        connect(entry, &QAction::triggered, this, [self, index] {
            if (self) self->invoke(index);
        });
    }
    m_menu = menu;
    // Sent once the menu is filled and m_menu is set but before it is visible, so a directly
    // connected receiver can still change it.
    Q_EMIT menuShown(menu);
    // popup() returns at once, unlike exec(), so the press or key handler finishes while the menu
    // is open.
    menu->popup(mapToGlobal(QPoint(0, height() + 4)));
}

}  // namespace melko
