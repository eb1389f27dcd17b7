#pragma once
// One detected Ableton Live installation as a selectable row: a state icon, its
// name, its path (shortened in the middle) and, while copies run, how many.

#include <functional>

#include "Platform/Install/InstallerRecords.h"
#include "Views/Components/MelkoTapButton.h"

namespace melko {

class MelkoText;

class InstallationRow : public MelkoSelectableRowButton {
    Q_OBJECT
public:
    InstallationRow(AbletonInstallation installation, bool isSelected, std::function<void()> action,
                    QWidget* parent = nullptr);

    const AbletonInstallation& installation() const { return m_installation; }
    MelkoText* nameText() const { return m_name; }
    MelkoText* pathText() const { return m_path; }
    // Absent without running copies.
    MelkoText* runningText() const { return m_running; }
    QString stateIcon() const;
    QString runningIcon() const;
    QColor runningLabelColor() const;

private:
    AbletonInstallation m_installation;
    MelkoText* m_name;
    MelkoText* m_path;
    MelkoText* m_running = nullptr;
};

}  // namespace melko
