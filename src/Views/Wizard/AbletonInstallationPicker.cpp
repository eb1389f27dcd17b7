/*
 * Lays out a prompt above one row per installation, marks the row that matches the given selection
 * and passes clicks on to the callback, without changing the marks itself.
 */
#include "Views/Wizard/AbletonInstallationPicker.h"

#include <QVBoxLayout>

#include "Views/Components/InstallationRow.h"
#include "Views/Components/MelkoText.h"

namespace melko {

AbletonInstallationPicker::AbletonInstallationPicker(std::vector<AbletonInstallation> installations,
                                                     std::optional<AbletonInstallation> selectedInstallation,
                                                     std::function<void(const AbletonInstallation&)> onSelect,
                                                     QWidget* parent)
    : QWidget(parent),
      m_prompt(new MelkoText(
          QStringLiteral("Choose the Ableton Live version Melko should install into, launch, and enable:"),
          MelkoTheme::font(TextStyle::callout), MelkoTheme::textSecondary())) {
    setAccessibleName(QStringLiteral("Ableton Live version"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    m_prompt->setWrap(true);
    stack->addWidget(m_prompt);
    // The row handlers share a single callback object, which lives as long as one of them still
    // holds it.
    auto select = std::make_shared<std::function<void(const AbletonInstallation&)>>(std::move(onSelect));
    for (auto& installation : installations) {
        const bool selected = isSelected(installation, selectedInstallation);
        // The installation is captured by value, since the vector it comes from ends with the
        // constructor.
        auto* row = new InstallationRow(installation, selected, [select, installation] {
            if (*select) (*select)(installation);
        });
        stack->addWidget(row);
        m_rows.push_back(row);
    }
}

bool AbletonInstallationPicker::isSelected(const AbletonInstallation& row,
                                           const std::optional<AbletonInstallation>& selected) {
    // No selection marks no row. Only the path counts, so entries that differ in other fields
    // still match, and two rows with one path would both be marked.
    return selected && selected->path == row.path;
}

}  // namespace melko
