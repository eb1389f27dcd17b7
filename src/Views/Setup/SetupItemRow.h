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

    // How far a title may shrink to stay whole on its line: down to the smallest text
    // style (10 against the row's 12), never below.
    static constexpr double minimumTitleScale = 10.0 / 12.0;
    // The label's inset beside and its spacing, and the least each yields to a long title.
    static constexpr int titleInset = 14;
    static constexpr int leastTitleInset = 8;
    static constexpr int titleSpacing = 8;
    static constexpr int leastTitleSpacing = 4;

    // The row's symbol by item, and the badge's symbol by status ("" for the spinner).
    static QString icon(SetupItem item);
    static QString badgeSymbol(const SetupItemStatus& status);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void showStatus();
    // A title that needs more room than the row leaves it at the least size takes it
    // from the row's insets beside.
    void fitTitle();

    SetupPaneItem m_item;
    QWidget* m_icon;
    MelkoText* m_title;
    QWidget* m_badge = nullptr;
};

}  // namespace melko
