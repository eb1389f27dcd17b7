#pragma once
// Content on a panel: the surface of a style drawn behind the padded content, its
// shadow outside the widget. The surface never takes the mouse.

#include <QVBoxLayout>
#include <QWidget>

#include "Views/Design/SurfaceSpec.h"

namespace melko {

class MelkoPanel : public QWidget {
    Q_OBJECT
public:
    MelkoPanel(MelkoPanelStyle style, bool selected, double padding, double cornerRadius, QWidget* parent = nullptr);

    // The content goes here; its margins are the padding.
    QVBoxLayout* contentLayout() const { return m_layout; }
    MelkoPanelStyle panelStyle() const { return m_style; }
    bool isSelected() const { return m_selected; }
    double cornerRadius() const { return m_radius; }
    void setSelected(bool selected);
    void setSelectionTint(const QColor& tint);
    SurfaceSpec spec() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyShadow();

    MelkoPanelStyle m_style;
    bool m_selected;
    double m_radius;
    QColor m_tint;
    QVBoxLayout* m_layout;
};

// `content` padded on a panel.
MelkoPanel* melkoPanel(QWidget* content, MelkoPanelStyle style, bool selected, double padding, double cornerRadius);
// The card look: a surface panel, padding 16, corner radius 20.
MelkoPanel* melkoCard(QWidget* content, bool selected = false);

}  // namespace melko
