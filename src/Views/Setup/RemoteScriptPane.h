#pragma once
// The Setup tab's remote script pane: with a target chosen, step 1 installs or
// updates the remote script (its state and versions, the error of the last try)
// and step 2 switches the Melko control surface on in Live through the setup
// automation behind the Accessibility gate, with the run's progress, result and
// error; without a target, a notice that leads back to detection. Its header
// carries the tab's one refresh button.

#include "Views/Setup/SetupPane.h"

namespace melko {

class RemoteScriptPane : public SetupPane {
    Q_OBJECT
public:
    RemoteScriptPane(SetupTabContext context, QWidget* parent = nullptr);

protected:
    void build(QVBoxLayout* column) override;

private:
    QWidget* sectionHeader();
    QWidget* selectAbletonFirstNotice();
    QWidget* installStep();
    QWidget* enableStep();
};

}  // namespace melko
