#include "Views/Shell/UnavailablePanel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "App/AppState.h"
#include "Models/ModelSettings.h"
#include "Views/Shell/ShellLook.h"

namespace melko {

namespace {

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

QLabel* text(const QString& value, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(value, parent);
    label->setTextFormat(Qt::PlainText);  // texts from outside are shown as they are
    label->setFont(font);
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// A strip: the tinted title over its detail, on a well.
class InfoStrip : public QWidget {
public:
    InfoStrip(const PanelInfoStrip& strip, QWidget* parent)
        : QWidget(parent), m_tint(ShellLook::tintColor(strip.tint)) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(14, 10, 14, 10);
        layout->setSpacing(2);
        layout->addWidget(text(qt(strip.title), ShellLook::font(11, QFont::DemiBold), m_tint, this));
        layout->addWidget(text(qt(strip.detail), ShellLook::font(10), ShellLook::textSecondary(), this));
        setAccessibleName(qt(strip.title));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        painter.fillPath(path, ShellLook::backgroundWell());
        painter.setPen(QPen(ShellLook::withOpacity(m_tint, 0.45), 1));
        painter.drawPath(path);
    }

private:
    QColor m_tint;
};

}  // namespace

UnavailablePanel::UnavailablePanel(AppState& appState, Kind kind, QWidget* parent)
    : QWidget(parent), m_appState(appState), m_kind(kind) {
    setObjectName(kind == Kind::chat ? QStringLiteral("ChatUnavailablePanel")
                                     : QStringLiteral("SessionUnavailablePanel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    connect(&appState, &AppState::changed, this, &UnavailablePanel::render);
    connect(&appState.modelSettings(), &ModelSettings::changed, this, &UnavailablePanel::render);
    render();
}

UnavailablePanelModel UnavailablePanel::makeModel(const AppState& appState, Kind kind) {
    if (kind == Kind::session) return UnavailablePanelModel::session();
    const ModelSettings& settings = appState.modelSettings();
    return UnavailablePanelModel::chat({appState.chatInitError(), appState.chatInitInProgress(),
                                        settings.chatCredentialsAvailable(), settings.advancedModeActive(),
                                        settings.openRouterConfigured()});
}

void UnavailablePanel::render() {
    UnavailablePanelModel model = makeModel(m_appState, m_kind);
    if (m_content && model == m_model) return;
    m_model = std::move(model);
    if (m_content) {
        // A button of the old content may be the one whose click led here.
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = new QWidget(this);
    layout()->addWidget(m_content);
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(24, 12, 24, 10);
    column->setSpacing(8);

    // Header: eyebrow, title, subtitle and the badge.
    auto* header = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    titles->addWidget(text(qt(m_model.eyebrow), ShellLook::sectionHeaderFont(),
                           ShellLook::withOpacity(ShellLook::accentBright(), 0.86), m_content));
    titles->addWidget(text(qt(m_model.title), ShellLook::font(22, QFont::Bold), ShellLook::textPrimary(), m_content));
    auto* subtitle = text(qt(m_model.subtitle), ShellLook::font(12), ShellLook::textSecondary(), m_content);
    subtitle->setObjectName(QStringLiteral("subtitle"));
    titles->addWidget(subtitle);
    header->addLayout(titles, 1);
    auto* badge =
        text(qt(m_model.badge), ShellLook::font(10, QFont::Bold), ShellLook::tintColor(m_model.badgeTint), m_content);
    badge->setObjectName(QStringLiteral("badge"));
    badge->setWordWrap(false);
    header->addWidget(badge, 0, Qt::AlignTop);
    column->addLayout(header);
    column->addSpacing(16);

    QBoxLayout* strips =
        m_model.stripsStacked ? static_cast<QBoxLayout*>(new QVBoxLayout) : static_cast<QBoxLayout*>(new QHBoxLayout);
    strips->setSpacing(m_model.stripsStacked ? 12 : 16);
    for (const auto& strip : m_model.strips) strips->addWidget(new InfoStrip(strip, m_content));
    column->addLayout(strips);

    if (!m_model.buttons.empty()) {
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(m_model.stripsStacked ? 12 : 8);
        buttons->addStretch(1);
        for (const auto& spec : m_model.buttons) {
            auto* button = new QPushButton(qt(spec.title), m_content);
            button->setEnabled(spec.enabled);
            button->setDefault(spec.primary);
            button->setCursor(Qt::PointingHandCursor);
            const PanelAction action = spec.action;
            connect(button, &QPushButton::clicked, this, [this, action] { run(action); });
            buttons->addWidget(button);
        }
        buttons->addStretch(1);
        column->addLayout(buttons);
    }
    column->addStretch(1);
}

void UnavailablePanel::run(PanelAction action) {
    switch (action) {
    case PanelAction::rebootChat: m_appState.initializeEmbeddedChat(); break;
    case PanelAction::openSettings: m_appState.setSelectedTab(AppTab::settings); break;
    case PanelAction::chooseAbleton: m_appState.setSelectedTab(AppTab::setup); break;
    case PanelAction::retrySession: m_appState.attemptSessionConnectionIfSelected(AppTab::session); break;
    }
}

QAbstractButton* UnavailablePanel::button(const QString& title) const {
    for (QPushButton* button : m_content->findChildren<QPushButton*>())
        if (button->text() == title) return button;
    return nullptr;
}

}  // namespace melko
