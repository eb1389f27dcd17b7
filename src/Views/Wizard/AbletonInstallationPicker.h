#pragma once
// The choice of one Ableton Live installation: a prompt and one selectable row
// per installation. It keeps no selection: the host passes it in, is told of
// every click (also on the selected row) and rebuilds the picker.

#include <functional>
#include <optional>
#include <vector>

#include <QWidget>

#include "Platform/Install/InstallerRecords.h"

namespace melko {

class InstallationRow;
class MelkoText;

class AbletonInstallationPicker : public QWidget {
    Q_OBJECT
public:
    AbletonInstallationPicker(std::vector<AbletonInstallation> installations,
                              std::optional<AbletonInstallation> selectedInstallation,
                              std::function<void(const AbletonInstallation&)> onSelect, QWidget* parent = nullptr);

    MelkoText* prompt() const { return m_prompt; }
    const std::vector<InstallationRow*>& rows() const { return m_rows; }
    // Selected exactly when the paths are equal.
    static bool isSelected(const AbletonInstallation& row, const std::optional<AbletonInstallation>& selected);

private:
    MelkoText* m_prompt;
    std::vector<InstallationRow*> m_rows;
};

}  // namespace melko
