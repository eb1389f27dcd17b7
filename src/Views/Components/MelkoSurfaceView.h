#pragma once
// Any surface spec as a widget: the panel or control surface drawn over the whole
// widget, its shadow outside it, content laid out on top. It never takes the mouse
// itself. Use it behind a rail button, a chat bubble or an input field.

#include <QVBoxLayout>
#include <QWidget>

#include "Views/Design/SurfaceSpec.h"

namespace melko {

class MelkoSurfaceView : public QWidget {
    Q_OBJECT
public:
    MelkoSurfaceView(SurfaceSpec spec, double cornerRadius, QWidget* parent = nullptr);

    QVBoxLayout* contentLayout() const { return m_layout; }
    const SurfaceSpec& spec() const { return m_spec; }
    // A new state's look (pressed, hovered, selected, focused).
    void setSpec(const SurfaceSpec& spec);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SurfaceSpec m_spec;
    double m_radius;
    QVBoxLayout* m_layout;
};

}  // namespace melko
