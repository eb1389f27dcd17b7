#pragma once
// The "Cue Notes" panel at the foot of the sidebar: a lamp and the title, then
// one bullet row per line (wrapped), scrolling when the lines outgrow it.

#include "Models/Shell/SidebarHintCatalog.h"
#include "Views/Components/MelkoPanel.h"

class QScrollArea;

namespace melko {

class MelkoText;

class SidebarHintsView : public MelkoPanel {
    Q_OBJECT
public:
    explicit SidebarHintsView(SidebarHintsPanelModel model, QWidget* parent = nullptr);

    const SidebarHintsPanelModel& model() const { return m_model; }
    void setModel(SidebarHintsPanelModel model);
    // The line texts as shown.
    QList<MelkoText*> lineTexts() const;
    MelkoText* titleText() const { return m_title; }
    QScrollArea* scrollArea() const { return m_scroll; }

private:
    void rebuild();

    SidebarHintsPanelModel m_model;
    QScrollArea* m_scroll;
    MelkoText* m_title = nullptr;
    QWidget* m_lines = nullptr;
};

}  // namespace melko
