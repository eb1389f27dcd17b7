#pragma once
// The placeholder that stands in for the chat pane while no embedded chat exists,
// or for the Session pane while its model does not: what is missing, the status
// strips and the way out. Redrawn from the root state on every change.

#include <QWidget>

#include "Models/Shell/UnavailablePanelModel.h"

class QAbstractButton;
class QLabel;

namespace melko {

class AppState;

class UnavailablePanel : public QWidget {
    Q_OBJECT
public:
    enum class Kind { chat, session };

    UnavailablePanel(AppState& appState, Kind kind, QWidget* parent = nullptr);

    // The model for the root state as it stands.
    static UnavailablePanelModel makeModel(const AppState& appState, Kind kind);
    const UnavailablePanelModel& model() const { return m_model; }
    // A button by its title, or null.
    QAbstractButton* button(const QString& title) const;

private:
    void render();
    void run(PanelAction action);

    AppState& m_appState;
    Kind m_kind;
    UnavailablePanelModel m_model;
    QWidget* m_content = nullptr;
};

}  // namespace melko
