#pragma once
// One device of a track's chain as a capsule: an icon and colours by kind, the
// name and a short second line; the analyzer plug-in glows. Drawn in one widget.

#include <optional>

#include <QString>
#include <QWidget>

#include "Models/Session/SessionDisplay.h"

namespace melko {

class DeviceChip : public QWidget {
    Q_OBJECT
public:
    DeviceChip(QString label, DeviceChipKind kind, std::optional<QString> secondaryText, QWidget* parent = nullptr);
    static DeviceChip* forDevice(const TrackDeviceInfo& device, QWidget* parent = nullptr);

    QString label() const { return m_label; }
    DeviceChipKind kind() const { return m_kind; }
    const std::optional<QString>& secondaryText() const { return m_secondary; }
    QColor foregroundColor() const;
    QColor backgroundColor() const;
    QColor borderColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_label;
    DeviceChipKind m_kind;
    std::optional<QString> m_secondary;
};

}  // namespace melko
