#pragma once
// The Setup tab's VST3 plug-in pane: whether the analyzer plug-in is installed
// and current, every installed copy with its version and place beside the
// version Melko carries, the last installation's error and the install button.

#include "Views/Setup/SetupPane.h"

namespace melko {

class VST3PluginPane : public SetupPane {
    Q_OBJECT
public:
    VST3PluginPane(SetupTabContext context, QWidget* parent = nullptr);

protected:
    void build(QVBoxLayout* column) override;
};

}  // namespace melko
