#pragma once
// The "Cue Notes" panel at the foot of the sidebar: a lamp and the title, then
// one bullet row per line (wrapped). It is as high as its content at its width,
// held between 72 and 110 points, and scrolls the lines that outgrow that; then it
// ends under the last line it shows whole, so no line shows cut through.

#include <vector>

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

    static constexpr int minimumPanelHeight = 72;
    static constexpr int maximumPanelHeight = 110;
    // The content's height at `width`, held to the panel's bounds.
    int heightForWidth(int width) const override;
    // That height at the panel's width (the column it stands in gives the width).
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    // Where each line of the content (the title's, then each wrapped hint line)
    // ends, from the content's top, at `width`.
    std::vector<int> lineEdges(int width) const;

    SidebarHintsPanelModel m_model;
    QScrollArea* m_scroll;
    MelkoText* m_title = nullptr;
    QWidget* m_lines = nullptr;
};

}  // namespace melko
