/*
 * Keeps a one-row banner in step with a model of the update. A newly offered update and the
 * updater's change signal both lead to render(), which builds an input from the stored offer and
 * the updater, makes the model from it and sets icon, text, bar and buttons to match. The click
 * handlers keep no state of their own: they read the stored offer and the model of the last
 * render, so a button acts for the row on screen.
 */
#include "Views/Update/UpdateBannerView.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "Models/Update/AppUpdater.h"
#include "Views/Components/MelkoSymbol.h"
#include "Views/Design/MelkoStyle.h"
#include "Views/Design/MelkoTheme.h"
#include "Views/Design/SurfacePainter.h"
#include "Views/Design/SurfaceSpec.h"

namespace melko {

namespace {

using Row = UpdateBannerModel::Row;

constexpr int cornerRadius = 20;

// The program's own buttons, at the small control size.
QPushButton* smallButton(MelkoButtonStyle style, QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setAttribute(Qt::WA_MacSmallSize);
    button->setCursor(Qt::PointingHandCursor);
    // Inside a QDialog a push button is an auto-default by default and could be pressed by Enter;
    // these must be clicked or focused on purpose.
    button->setAutoDefault(false);
    setMelkoButtonStyle(button, style);
    return button;
}

}  // namespace

// The updater may be null: each use is guarded, and the row then follows from the offer alone.
UpdateBannerView::UpdateBannerView(AppUpdater* updater, QWidget* parent)
    : QWidget(parent), m_updater(updater), m_openURL([](const QUrl& url) { QDesktopServices::openUrl(url); }) {
    setObjectName(QStringLiteral("updateBanner"));
    // 24 points beside, 12 above, outside the plate; 12 inside it.
    auto* outer = new QVBoxLayout(this);
    // The sides add 24 outside the plate to 12 inside it. The bottom has just the inner 12,
    // because the plate reaches the widget's lower edge.
    outer->setContentsMargins(24 + 12, 12 + 12, 24 + 12, 12);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    outer->addLayout(row);

    const QFont callout = MelkoTheme::font(TextStyle::callout);
    m_icon =
        new MelkoSymbol(QStringLiteral("arrow.down.circle.fill"), callout.pixelSize(), MelkoTheme::info(), 0, this);
    m_text = new QLabel(this);
    m_text->setWordWrap(true);
    // Plain text shows characters such as < as they are instead of reading them as markup.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setFont(callout);
    m_text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_progress = new QProgressBar(this);
    m_progress->setTextVisible(false);
    m_progress->setMaximumHeight(8);
    m_primary = smallButton(MelkoButtonStyle::primary, this);
    m_secondary = smallButton(MelkoButtonStyle::accessory, this);
    row->addWidget(m_icon);
    row->addWidget(m_progress, 1);
    row->addWidget(m_text, 1);
    row->addWidget(m_primary);
    row->addWidget(m_secondary);

    connect(m_primary, &QPushButton::clicked, this, &UpdateBannerView::primaryClicked);
    connect(m_secondary, &QPushButton::clicked, this, &UpdateBannerView::secondaryClicked);
    if (m_updater) connect(m_updater, &AppUpdater::changed, this, &UpdateBannerView::render);
    render();
}

// An empty value withdraws the offer. The banner is redrawn before this returns, so model()
// already fits the new offer.
void UpdateBannerView::setAvailableUpdate(std::optional<LatestVersionInfo> update) {
    m_update = std::move(update);
    render();
}

void UpdateBannerView::setUrlOpener(std::function<void(const QUrl&)> opener) {
    m_openURL = std::move(opener);
}

void UpdateBannerView::render() {
    UpdateBannerInput input;
    if (m_updater) input = UpdateBannerInput::from(m_update, *m_updater);
    else input.update = m_update;
    m_model = UpdateBannerModel::make(input);
    setVisible(m_model.row != Row::hidden);
    // A hidden banner keeps the old contents of its child widgets; the next visible row sets them
    // anew.
    if (m_model.row == Row::hidden) return;

    const bool error = m_model.row == Row::error;
    m_icon->setName(error ? QStringLiteral("exclamationmark.triangle.fill") : QStringLiteral("arrow.down.circle.fill"));
    m_icon->setColor(error ? MelkoTheme::warning() : MelkoTheme::info());
    m_icon->setVisible(m_model.row != Row::progress);
    m_text->setText(m_model.text);
    // An error gets two lines at most: with a line spacing of 16 the cap is 16 * 2 + 2 = 34
    // pixels. Other rows must lift the cap, since they share the label.
    m_text->setMaximumHeight(error ? m_text->fontMetrics().lineSpacing() * 2 + 2 : QWIDGETSIZE_MAX);
    QPalette textPalette = m_text->palette();
    textPalette.setColor(QPalette::WindowText,
                         m_model.row == Row::progress ? MelkoTheme::textSecondary() : MelkoTheme::textPrimary());
    m_text->setPalette(textPalette);

    // A bar at a known fraction, a busy bar while none is known.
    m_progress->setVisible(m_model.row == Row::progress);
    if (m_model.progress) {
        m_progress->setRange(0, 1000);
        // Counted in thousandths for smooth movement; the cast cuts off the rest, so 0.4256
        // becomes 425.
        m_progress->setValue(static_cast<int>(*m_model.progress * 1000));
    } else {
        m_progress->setRange(0, 0);
    }

    switch (m_model.row) {
    case Row::offer:
        m_primary->setText(QStringLiteral("Install Update"));
        m_primary->setVisible(true);
        m_secondary->setVisible(false);
        break;
    case Row::progress:
        m_primary->setVisible(false);
        m_secondary->setText(QStringLiteral("Cancel"));
        m_secondary->setVisible(m_model.showsCancel);
        break;
    case Row::error:
        m_primary->setText(QStringLiteral("Try Again"));
        m_primary->setVisible(true);
        m_secondary->setText(QStringLiteral("Download Manually"));
        m_secondary->setVisible(true);
        break;
    case Row::hidden: break;
    }
    update();
}

void UpdateBannerView::primaryClicked() {
    // Serves both Install Update and Try Again, which start the same stored offer.
    if (m_updater && m_update) m_updater->performUpdate(*m_update);
}

void UpdateBannerView::secondaryClicked() {
    // One button carries two meanings, so the row decides: Cancel while progress is shown, the
    // manual download on an error.
    if (m_model.row == Row::progress) {
        if (m_updater) m_updater->cancel();
        return;
    }
    if (m_model.row == Row::error && m_model.manualDownload && m_openURL) m_openURL(*m_model.manualDownload);
}

void UpdateBannerView::paintEvent(QPaintEvent*) {
    // The plate, 24 points in from the sides and 12 from the top: the base colour under
    // the raised panel surface.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // In a widget of 600 by 80 the plate is 552 by 68, from (24, 12) down to the lower edge. These
    // insets must agree with the layout margins set in the constructor.
    const QRectF plate = QRectF(rect()).adjusted(24, 12, -24, 0);
    QPainterPath path;
    path.addRoundedRect(plate, cornerRadius, cornerRadius);
    painter.fillPath(path, MelkoTheme::backgroundBase());
    SurfacePainter::paint(painter, plate, cornerRadius, panelSpec(MelkoPanelStyle::raised, false), false);
}

}  // namespace melko
