#pragma once
// A button that shows a label and, on every press, builds a menu from its
// current items and pops it up 4 points below its bottom-left corner. The label's
// own widgets never take the mouse; a choice runs the item at its index in the
// list the menu was built from, and an index outside the items is ignored.

#include <functional>
#include <optional>
#include <vector>

#include <QMenu>
#include <QPointer>
#include <QWidget>

namespace melko {

struct MelkoMenuActionItem {
    QString title;
    std::optional<QString> systemImage;
    std::function<void()> action;
};

class MelkoReliableMenuButton : public QWidget {
    Q_OBJECT
public:
    MelkoReliableMenuButton(std::vector<MelkoMenuActionItem> items, std::optional<QString> helpText, QWidget* label,
                            QWidget* parent = nullptr);

    // The next menu shows these; an open menu keeps the entries it was built with.
    void setItems(std::vector<MelkoMenuActionItem> items);
    const std::vector<MelkoMenuActionItem>& items() const { return m_items; }
    void setHelpText(const std::optional<QString>& helpText);
    void setLabel(QWidget* label);
    QWidget* label() const { return m_label; }
    // Runs the item at `index` of the current items; any other index does nothing.
    void invoke(int index);
    // The menu open now, if any.
    QMenu* openMenu() const { return m_menu; }

    QSize sizeHint() const override;

public Q_SLOTS:
    // Builds the menu and pops it up, as a press does.
    void popUpMenu();

Q_SIGNALS:
    // A menu was built and is about to pop up.
    void menuShown(QMenu* menu);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void showMenu();

    std::vector<MelkoMenuActionItem> m_items;
    QWidget* m_label = nullptr;
    QPointer<QMenu> m_menu;
};

}  // namespace melko
