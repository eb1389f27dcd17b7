#pragma once
// The placeholder that stands in for the chat pane while no embedded chat exists,
// or for the Session pane while its model does not: the pane header card with its
// badge, the status strips and the buttons that lead out, from the shared
// components. Redrawn from the root state on every change; the header card keeps
// its place (and its one fade-in) while its texts change.

#include <vector>

#include <QWidget>

#include "Models/Shell/UnavailablePanelModel.h"

class QAbstractButton;
class QPushButton;
class QVBoxLayout;

namespace melko {

class AppState;
class MelkoInfoStrip;
class MelkoPaneHeader;

class UnavailablePanel : public QWidget {
    Q_OBJECT
public:
    enum class Kind { chat, session };

    UnavailablePanel(AppState& appState, Kind kind, QWidget* parent = nullptr);

    // The model for the root state as it stands.
    static UnavailablePanelModel makeModel(const AppState& appState, Kind kind);
    const UnavailablePanelModel& model() const { return m_model; }
    static QColor tintColor(PanelTint tint);

    // What is shown, for tests.
    MelkoPaneHeader* header() const { return m_header; }
    QList<MelkoInfoStrip*> strips() const;
    QList<QPushButton*> buttons() const;
    // A button by its title, or null.
    QAbstractButton* button(const QString& title) const;

private:
    void render();
    void run(PanelAction action);

    AppState& m_appState;
    Kind m_kind;
    UnavailablePanelModel m_model;
    MelkoPaneHeader* m_header = nullptr;
    QVBoxLayout* m_body = nullptr;  // the status block and the actions
    std::vector<QWidget*> m_parts;  // what m_body shows, in order
    bool m_rendered = false;
};

}  // namespace melko
