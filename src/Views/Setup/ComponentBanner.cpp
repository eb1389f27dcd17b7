/*
 * Lays out the shared banner and paints its plate by hand behind the child widgets. The layout
 * margins and the painted rectangle use the same constants, so they have to change together.
 * Derived banners add controls to the row and drive the busy state and the error line, which are
 * independent of each other.
 */
#include "Views/Setup/ComponentBanner.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "Views/Components/MelkoSymbol.h"
#include "Views/Components/MelkoText.h"
#include "Views/Design/MelkoStyle.h"
#include "Views/Design/MelkoTheme.h"

namespace melko {

namespace {

constexpr double cornerRadius = 20;
// Outside the plate: 24 beside, 12 above, nothing below; inside it: 12.
constexpr int outsideH = 24, outsideTop = 12, inside = 12;
// An error line taller than this is cut (the whole text stays in its tooltip).
constexpr int errorLines = 4;

}  // namespace

ComponentBanner::ComponentBanner(const QString& symbol, const QString& message, const QString& actionTitle,
                                 const QColor& errorColor, QWidget* parent)
    : QWidget(parent), m_actionTitle(actionTitle) {
    auto* column = new QVBoxLayout(this);
    // Margins count from the widget's edge, beyond the plate: 24 + 12 = 36 at each side, 12 + 12 =
    // 24 above, 12 below.
    column->setContentsMargins(outsideH + inside, outsideTop + inside, outsideH + inside, inside);
    column->setSpacing(8);
    m_row = new QHBoxLayout;
    m_row->setSpacing(12);
    column->addLayout(m_row);

    const QFont callout = MelkoTheme::font(TextStyle::callout);
    m_row->addWidget(new MelkoSymbol(symbol, callout.pixelSize(), MelkoTheme::warning(), 0, this), 0, Qt::AlignVCenter);
    m_message = new MelkoText(message, callout, MelkoTheme::textPrimary(), this);
    m_message->setWrap(true);
    m_message->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_row->addWidget(m_message, 1, Qt::AlignVCenter);

    m_action = new QPushButton(actionTitle, this);
    compatBorderedProminentButtonStyle(m_action);
    m_action->setAttribute(Qt::WA_MacSmallSize);
    m_action->setAutoDefault(false);
    m_action->setCursor(Qt::PointingHandCursor);
    m_row->addWidget(m_action);

    m_error = new MelkoText(QString(), MelkoTheme::font(TextStyle::caption), errorColor, this);
    m_error->setWrap(true);
    // With a line spacing of 15, the limit is 15 * 4 + 2 = 62 pixels.
    m_error->setMaximumHeight(m_error->fontMetrics().lineSpacing() * errorLines + 2);
    m_error->hide();
    column->addWidget(m_error);
}

void ComponentBanner::setBusy(bool busy) {
    // A repeated call must stop here: with the title already cleared, measuring again would take
    // the width of an empty button.
    if (busy == m_busy) return;
    m_busy = busy;
    if (busy) {
        // Keeps the width the title gave it.
        m_action->setMinimumWidth(m_action->sizeHint().width());
        m_action->setText(QString());
    } else {
        m_action->setText(m_actionTitle);
        m_action->setMinimumWidth(0);
    }
    // The spinner in place of the title.
    setMelkoButtonBusy(m_action, busy);
    m_action->setEnabled(!busy);
}

void ComponentBanner::setErrorText(const std::optional<std::string>& message) {
    const QString text = message ? QString::fromStdString(*message) : QString();
    m_error->setText(text);
    m_error->setToolTip(text);
    // Presence decides, not length: an empty message still shows the line.
    m_error->setVisible(message.has_value());
}

void ComponentBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half pixels centre the 1-wide outline on whole pixels. A 400 by 80 widget gets a plate
    // from 24.5 to 375.5 across and 12.5 to 79.5 down.
    const QRectF plate = QRectF(rect()).adjusted(outsideH + 0.5, outsideTop + 0.5, -outsideH - 0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(plate, cornerRadius, cornerRadius);
    painter.fillPath(path, withOpacity(MelkoTheme::warning(), 0.15));
    painter.setPen(QPen(withOpacity(MelkoTheme::warning(), 0.3), 1));
    painter.drawPath(path);
}

}  // namespace melko
