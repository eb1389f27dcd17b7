#pragma once
// The few palette entries and text styles the shell's own widgets draw with, in
// one place.

#include <QColor>
#include <QFont>

#include "Models/Shell/SidebarBadge.h"
#include "Models/Shell/UnavailablePanelModel.h"

namespace melko::ShellLook {

QColor backgroundBase();
QColor backgroundDeep();
QColor backgroundRaised();
QColor backgroundWell();
QColor accent();
QColor accentBright();
QColor textPrimary();
QColor textSecondary();
QColor textTertiary();
QColor separator();
QColor border();
QColor success();
QColor warning();
QColor error();
QColor info();

QColor withOpacity(QColor color, double opacity);
QColor severityColor(BadgeSeverity severity);
QColor tintColor(PanelTint tint);

// Point size and weight.
QFont font(double pointSize, QFont::Weight weight = QFont::Normal);
QFont sectionHeaderFont();

}  // namespace melko::ShellLook
