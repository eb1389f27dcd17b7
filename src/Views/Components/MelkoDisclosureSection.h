#pragma once
// A collapsible section: a header button (title and a chevron that turns down
// when open) and, while expanded, its content. The expansion is the section's own,
// or the caller's when it passes a binding (then every toggle goes through it).

#include <functional>
#include <optional>

#include <QColor>
#include <QFont>
#include <QWidget>

#include "Views/Design/SurfaceSpec.h"

class QVBoxLayout;

namespace melko {

class MelkoTapButton;
class MelkoSymbol;
class MelkoText;

// A caller-owned boolean: read and written through these two functions.
struct BoolBinding {
    std::function<bool()> get;
    std::function<void(bool)> set;
};

struct MelkoDisclosureOptions {
    std::optional<BoolBinding> isExpanded;
    bool startsExpanded = false;
    QFont headerFont = MelkoTheme::font(TextStyle::headline);
    QColor headerColor = MelkoTheme::textPrimary();
    QColor chevronColor = MelkoTheme::accentBright();
    std::optional<MelkoPanelStyle> panelStyle;
    double cornerRadius = 20;
    double sectionPadding = 0;
    double contentTopPadding = 8;
};

class MelkoDisclosureSection : public QWidget {
    Q_OBJECT
public:
    MelkoDisclosureSection(const QString& title, MelkoDisclosureOptions options = {}, QWidget* parent = nullptr);

    // Content widgets go here (a vertical stack, spacing 12).
    QVBoxLayout* contentLayout() const { return m_contentLayout; }
    QWidget* contentArea() const { return m_content; }
    MelkoTapButton* headerButton() const { return m_header; }
    bool isExpanded() const;
    // The caller's value changed: show it.
    void syncExpansion();
    void toggleExpanded();
    double chevronRotation() const;

Q_SIGNALS:
    void expandedChanged(bool expanded);

private:
    void apply(bool animated);

    MelkoDisclosureOptions m_options;
    bool m_internalExpanded;
    bool m_shownExpanded = false;
    MelkoTapButton* m_header;
    MelkoSymbol* m_chevron;
    QWidget* m_content;
    QVBoxLayout* m_contentLayout;
};

}  // namespace melko
