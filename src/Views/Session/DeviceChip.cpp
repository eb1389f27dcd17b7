/*
 * Draws one device as a capsule-shaped widget with an icon, a name and an optional second line.
 * The kind fixed at construction selects the icon and, through three colour methods, the text,
 * fill and border. The size hint and the painting use the same fonts, paddings and outer margin
 * separately, so a change to one must be repeated in the other or text will be cut or off centre.
 */
#include "Views/Session/DeviceChip.h"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "Views/Design/MelkoIcons.h"
#include "Views/Design/MelkoTheme.h"

namespace melko {

namespace {

// Cap on each text line when the chip is measured; a longer name makes the chip no wider and is
// elided on painting.
constexpr double kMaxLabelWidth = 180;

QFont labelFont() {
    return MelkoTheme::font(TextStyle::caption, QFont::DemiBold);
}
QFont secondaryFont() {
    return MelkoTheme::font(TextStyle::caption2, QFont::Bold);
}
QFont iconFontSize() {
    return MelkoTheme::font(TextStyle::caption, QFont::Bold);
}

}  // namespace

DeviceChip::DeviceChip(QString label, DeviceChipKind kind, std::optional<QString> secondaryText, QWidget* parent)
    : QWidget(parent), m_label(std::move(label)), m_kind(kind), m_secondary(std::move(secondaryText)) {
    // The chip stays at its size hint in both directions, so a layout neither stretches the
    // capsule nor squeezes its text.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Leaves the second line unset when there is no secondary text, so the chip is measured and
// painted as a single line. The parent owns the new chip; with a null parent the caller does.
DeviceChip* DeviceChip::forDevice(const TrackDeviceInfo& device, QWidget* parent) {
    std::optional<QString> second;
    if (auto text = SessionDisplay::chipSecondaryText(device)) second = QString::fromStdString(*text);
    return new DeviceChip(QString::fromStdString(device.name), SessionDisplay::chipKind(device), second, parent);
}

QColor DeviceChip::foregroundColor() const {
    switch (m_kind) {
    case DeviceChipKind::melko: return MelkoTheme::accentBright();
    case DeviceChipKind::instrument: return MelkoTheme::info();
    case DeviceChipKind::audioEffect: return MelkoTheme::success();
    case DeviceChipKind::midiEffect: return MelkoTheme::warning();
    case DeviceChipKind::generic: return MelkoTheme::textSecondary();
    case DeviceChipKind::empty: return MelkoTheme::textTertiary();
    }
    return MelkoTheme::textSecondary();
}

// Instrument, audio effect and MIDI effect chips take the default branch, a faint tint of their
// own foreground, so a new kind with a foreground colour gets a matching fill without a case here.
QColor DeviceChip::backgroundColor() const {
    switch (m_kind) {
    case DeviceChipKind::melko: return MelkoTheme::accentSubtle();
    case DeviceChipKind::generic: return withOpacity(Qt::white, 0.06);
    case DeviceChipKind::empty: return withOpacity(Qt::white, 0.04);
    default: return withOpacity(foregroundColor(), 0.14);
    }
}

QColor DeviceChip::borderColor() const {
    switch (m_kind) {
    case DeviceChipKind::melko: return withOpacity(MelkoTheme::accentBright(), 0.75);
    case DeviceChipKind::generic: return withOpacity(MelkoTheme::textTertiary(), 0.28);
    case DeviceChipKind::empty: return withOpacity(MelkoTheme::textTertiary(), 0.20);
    default: return withOpacity(foregroundColor(), 0.35);
    }
}

// Width is the wider of the two lines, each capped, plus the icon and the paddings. With an 80
// wide name and a 16 high icon font it is 10 + 16 + 8 + 80 + 10 = 124, then 8 for the margins, so
// 132.
QSize DeviceChip::sizeHint() const {
    const QFontMetricsF label(labelFont());
    double textWidth = std::min(label.horizontalAdvance(m_label), kMaxLabelWidth);
    double height = label.height();
    if (m_secondary) {
        const QFontMetricsF second(secondaryFont());
        textWidth = std::max(textWidth, std::min(second.horizontalAdvance(*m_secondary), kMaxLabelWidth));
        height += 2 + second.height();
    }
    const double icon = QFontMetricsF(iconFontSize()).height();
    // Margin for the melko glow on every side.
    return QSize(static_cast<int>(std::ceil(10 + icon + 8 + textWidth + 10)) + 8,
                 static_cast<int>(std::ceil(std::max(height, icon) + 16)) + 8);
}

void DeviceChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Takes back the 4 pixels that the size hint adds on each side.
    const QRectF body = QRectF(rect()).adjusted(4, 4, -4, -4);
    const double radius = body.height() / 2;
    if (m_kind == DeviceChipKind::melko) {
        // Strokes from wide and faint to narrow and stronger: pen width 8 at opacity 0.025 first,
        // width 2 at 0.10 last. A pen is centred on the outline, so the widest reaches 4 pixels
        // out and just fills the margin.
        for (int i = 4; i >= 1; --i) {
            p.setPen(QPen(withOpacity(MelkoTheme::accentGlow(), 0.10 * (5 - i) / 4.0), i * 2));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(body, radius, radius);
        }
    }
    QPainterPath capsule;
    capsule.addRoundedRect(body, radius, radius);
    p.fillPath(capsule, backgroundColor());
    p.setPen(QPen(borderColor(), m_kind == DeviceChipKind::melko ? 1.5 : 1));
    p.drawPath(capsule);

    const double iconSize = QFontMetricsF(iconFontSize()).height();
    const QRectF iconRect(body.left() + 10, body.center().y() - iconSize / 2, iconSize, iconSize);
    MelkoIcons::paint(p, iconRect, QString::fromStdString(SessionDisplay::chipIcon(m_kind)), foregroundColor(),
                      iconSize * 0.8);
    const double textLeft = iconRect.right() + 8;
    const double textWidth = body.right() - 10 - textLeft;
    const QFontMetricsF lm(labelFont());
    double y = body.center().y() -
               (m_secondary ? (lm.height() + 2 + QFontMetricsF(secondaryFont()).height()) / 2 : lm.height() / 2);
    p.setFont(labelFont());
    p.setPen(foregroundColor());
    p.drawText(QRectF(textLeft, y, textWidth, lm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               lm.elidedText(m_label, Qt::ElideRight, textWidth));
    if (m_secondary) {
        y += lm.height() + 2;
        const QFontMetricsF sm(secondaryFont());
        p.setFont(secondaryFont());
        p.setPen(m_kind == DeviceChipKind::melko ? MelkoTheme::accent() : MelkoTheme::textTertiary());
        p.drawText(QRectF(textLeft, y, textWidth, sm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   sm.elidedText(*m_secondary, Qt::ElideRight, textWidth));
    }
}

}  // namespace melko
