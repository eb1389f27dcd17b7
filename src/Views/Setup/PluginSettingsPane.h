#pragma once
// The Setup tab's plug-in settings pane: VST3 plug-ins switched on in Live's
// settings, automatically (choose the Live installation, one button behind the
// Accessibility gate, the run's progress, its result or error) or by hand with
// four numbered instructions.

#include "Views/Setup/SetupPane.h"

namespace melko {

class PluginSettingsPane : public SetupPane {
    Q_OBJECT
public:
    PluginSettingsPane(SetupTabContext context, QWidget* parent = nullptr);

protected:
    void build(QVBoxLayout* column) override;
};

}  // namespace melko
