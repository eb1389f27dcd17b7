#pragma once
// One row of the Setup tab's list: the row's symbol, its title whole on one line and
// the status badge (a glyph per status, a small spinner while in progress). The
// status text itself is not drawn; it is the row's accessible value.

#include <functional>

#include "Models/Setup/SetupPaneModel.h"
#include "Views/Components/MelkoTapButton.h"

namespace melko {

class MelkoText;

class SetupItemRow : public MelkoSelectableRowButton {
    Q_OBJECT
public:
    SetupItemRow(const SetupPaneItem& item, bool isSelected, std::function<void()> action, QWidget* parent = nullptr);

    // Shows a new value of the row (same item).
    void setItem(const SetupPaneItem& item);
    const SetupPaneItem& item() const { return m_item; }
    MelkoText* titleText() const { return m_title; }
    QWidget* badge() const { return m_badge; }
    // The badge's symbol name, or "spinner".
    QString badgeName() const;

    // How far a title may shrink to stay whole on its line.
    static constexpr double minimumTitleScale = 0.66;

    // The row's symbol by item, and the badge's symbol by status ("" for the spinner).
    static QString icon(SetupItem item);
    static QString badgeSymbol(const SetupItemStatus& status);

private:
    void showStatus();

    SetupPaneItem m_item;
    MelkoText* m_title;
    QWidget* m_badge = nullptr;
};

}  // namespace melko
