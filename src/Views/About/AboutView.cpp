#include "Views/About/AboutView.h"

#include <algorithm>
#include <utility>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QUrl>
#include <QVBoxLayout>

#include "Config/GitVersion.h"
#include "Models/Update/AppUpdater.h"
#include "Models/Update/UpdateBannerModel.h"
#include "Platform/Workspace.h"
#include "Views/Components/AccessibleFactory.h"
#include "Views/Components/FocusRing.h"
#include "Views/Components/MelkoText.h"
#include "Views/Design/MelkoStyle.h"
#include "Views/Design/MelkoTheme.h"

namespace melko {

namespace {

MelkoText* centred(const QString& text, QFont font, const QColor& color) {
    auto* t = new MelkoText(text, std::move(font), color);
    t->setWrap(true);
    t->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    return t;
}

// The window is read out as the dialog it is, by its title; held in another, the
// view is a plain part of it.
class AccessibleAboutWindow : public QAccessibleWidget {
public:
    explicit AccessibleAboutWindow(QWidget* view)
        : QAccessibleWidget(view, view->isWindow() ? QAccessible::Dialog : QAccessible::Client) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && widget()->isWindow()) return widget()->windowTitle();
        return QAccessibleWidget::text(t);
    }
};

QPushButton* smallButton(const QString& title, MelkoButtonStyle style) {
    auto* b = new QPushButton(title);
    setMelkoButtonStyle(b, style);
    b->setAutoDefault(false);
    return b;
}

}  // namespace

AboutView::UpdateState AboutView::stateFor(bool hasUpdate, bool isUpdating, bool hasError) {
    if (hasUpdate && hasError) return UpdateState::failed;
    // A running update shows to its end, also when no record is offered any more.
    if (isUpdating) return UpdateState::updating;
    if (!hasUpdate) return UpdateState::none;
    return UpdateState::available;
}

AboutView::AboutView(AppUpdater& updater, std::function<std::optional<LatestVersionInfo>()> availableUpdate,
                     QObject* changes, std::shared_ptr<Workspace> workspace, QWidget* parent)
    : QWidget(parent),
      m_updater(updater),
      m_availableUpdate(std::move(availableUpdate)),
      m_workspace(std::move(workspace)) {
    readWidgetsAs<AboutView, AccessibleAboutWindow>();
    setFixedWidth(fixedWidth);
    // Escape and the window's close keys close it, as any dialog.
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] { window()->close(); });
    }
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(30, 30, 30, 30);
    column->setSpacing(12);
    if (QFile::exists(QString::fromLatin1(iconResource))) {
        auto* icon = new QLabel;
        icon->setPixmap(
            QPixmap(QString::fromLatin1(iconResource)).scaled(96, 96, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        icon->setFixedSize(96, 96);
        column->addWidget(icon, 0, Qt::AlignHCenter);
        m_icon = icon;
    }
    column->addWidget(
        centred(QStringLiteral("Melko"), MelkoTheme::systemFont(28, QFont::Bold), MelkoTheme::textPrimary()));
    auto* version = new QLabel(QString::fromLatin1(GitVersion::version));
    version->setTextFormat(Qt::PlainText);
    // Selected and copied from the keyboard too: a stop in every state of the window.
    version->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    version->setFocusPolicy(Qt::StrongFocus);
    version->setAccessibleName(QStringLiteral("Version %1").arg(QString::fromLatin1(GitVersion::version)));
    // A stop a pointer and a screen reader's highlight can find: at least 24 points high.
    version->setMinimumHeight(24);
    FocusRing::of(version)->setOutset(3);
    FocusRing::of(version)->setRadius(6);
    version->setAlignment(Qt::AlignHCenter);
    version->setFont(MelkoTheme::font(TextStyle::body));
    QPalette palette = version->palette();
    palette.setColor(QPalette::WindowText, MelkoTheme::textSecondary());
    version->setPalette(palette);
    column->addWidget(version);
    // The section's rows sit in a layout, not in a holder widget, so the buttons'
    // shadows reach into the window's margin instead of being cut off.
    m_section = new QVBoxLayout;
    m_section->setSpacing(12);
    column->addLayout(m_section);

    connect(&m_updater, &AppUpdater::changed, this, &AboutView::render);
    // Any published change of the owner may bring or drop the update record.
    if (changes && changes->metaObject()->indexOfSignal("changed()") >= 0)
        connect(changes, SIGNAL(changed()), this, SLOT(rerender()));
    render();
}

void AboutView::setUpdateCheck(std::function<UpdateCheckState()> state, std::function<void()> checkAgain) {
    m_checkState = std::move(state);
    m_checkAgain = std::move(checkAgain);
    render();
}

void AboutView::render() {
    const std::optional<LatestVersionInfo> update = m_availableUpdate ? m_availableUpdate() : std::nullopt;
    UpdateState state = stateFor(update.has_value(), m_updater.isUpdating(), m_updater.error().has_value());
    // Without a record: only a check that answered is "Up to date".
    const UpdateCheckState check =
        m_checkState ? m_checkState() : UpdateCheckState{UpdateCheckState::Phase::answered, {}};
    if (state == UpdateState::none) {
        switch (check.phase) {
        case UpdateCheckState::Phase::answered: break;
        case UpdateCheckState::Phase::checking: state = UpdateState::checking; break;
        case UpdateCheckState::Phase::failed: state = UpdateState::checkFailed; break;
        case UpdateCheckState::Phase::none: state = UpdateState::unchecked; break;
        }
    }
    // Cancel shows while the download runs, as on the banner.
    const bool cancellable = UpdateBannerModel::make(UpdateBannerInput::from(update, m_updater)).showsCancel &&
                             state == UpdateState::updating;
    const QString key = QStringLiteral("%1|%2|%3|%4|%5|%6|%7")
                            .arg(static_cast<int>(state))
                            .arg(update ? QString::fromStdString(update->version) : QString())
                            .arg(m_updater.error().value_or(QString()))
                            .arg(m_updater.status())
                            .arg(m_updater.progress() > 0)
                            .arg(cancellable)
                            .arg(QString::fromStdString(check.failure));
    if (m_progress && state == UpdateState::updating && m_updater.progress() > 0)
        m_progress->setValue(static_cast<int>(m_updater.progress() * 1000));
    if (key == m_key) return;
    m_key = key;
    m_state = state;
    // The previous rows go; a button among them may be the one whose click led here.
    for (QWidget* part : std::exchange(m_parts, {})) {
        part->hide();
        part->deleteLater();
    }
    while (QLayoutItem* item = m_section->takeAt(0)) delete item;  // the emptied rows
    m_progress = nullptr;
    if (state == UpdateState::none) {
        m_section->addWidget(
            keep(centred(QStringLiteral("Up to date"), MelkoTheme::font(TextStyle::caption), MelkoTheme::success())));
        fitHeight();
        return;
    }
    if (state == UpdateState::checking) {
        m_section->addWidget(keep(centred(QStringLiteral("Checking for updates..."),
                                          MelkoTheme::font(TextStyle::caption), MelkoTheme::textSecondary())));
        fitHeight();
        return;
    }
    if (state == UpdateState::checkFailed) {
        const QString why = QStringLiteral("Could not check for updates: ") + QString::fromStdString(check.failure);
        m_section->addWidget(keep(centred(why, MelkoTheme::font(TextStyle::caption), MelkoTheme::error())));
        auto* retry = keep(smallButton(QStringLiteral("Try Again"), MelkoButtonStyle::primary));
        retry->setAccessibleDescription(why);
        connect(retry, &QPushButton::clicked, this, [this] {
            if (m_checkAgain) m_checkAgain();
        });
        m_section->addWidget(retry, 0, Qt::AlignHCenter);
        fitHeight();
        return;
    }
    if (state == UpdateState::unchecked) {
        fitHeight();
        return;
    }
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(1);
    QPalette dividerPalette = divider->palette();
    dividerPalette.setColor(QPalette::WindowText, MelkoTheme::separator());
    divider->setPalette(dividerPalette);
    m_section->addWidget(keep(divider));
    // The buttons start the update from the record the latest check holds when they
    // are pressed: a record published again under the same version is the one taken.
    const auto install = [this] {
        if (const std::optional<LatestVersionInfo> latest = m_availableUpdate ? m_availableUpdate() : std::nullopt)
            m_updater.performUpdate(*latest);
    };
    const LatestVersionInfo record = update.value_or(LatestVersionInfo{});
    switch (state) {
    case UpdateState::failed: {
        m_section->addWidget(
            keep(centred(*m_updater.error(), MelkoTheme::font(TextStyle::caption), MelkoTheme::error())));
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        row->addStretch(1);
        auto* retry = keep(smallButton(QStringLiteral("Try Again"), MelkoButtonStyle::primary));
        // Read out with why the update stopped.
        retry->setAccessibleDescription(*m_updater.error());
        connect(retry, &QPushButton::clicked, this, install);
        auto* manual = keep(smallButton(QStringLiteral("Download Manually"), MelkoButtonStyle::accessory));
        connect(manual, &QPushButton::clicked, this, &AboutView::downloadManually);
        row->addWidget(retry);
        row->addWidget(manual);
        row->addStretch(1);
        m_section->addLayout(row);
        break;
    }
    case UpdateState::updating: {
        if (m_updater.progress() > 0) {
            m_progress = new QProgressBar;
            m_progress->setRange(0, 1000);
            m_progress->setValue(static_cast<int>(m_updater.progress() * 1000));
            m_progress->setTextVisible(false);
            m_progress->setFixedWidth(200);
        } else {
            m_progress = new QProgressBar;
            m_progress->setRange(0, 0);
            m_progress->setTextVisible(false);
            m_progress->setFixedWidth(60);
        }
        m_section->addWidget(keep(m_progress), 0, Qt::AlignHCenter);
        m_section->addWidget(
            keep(centred(m_updater.status(), MelkoTheme::font(TextStyle::caption), MelkoTheme::textSecondary())));
        if (cancellable) {
            auto* cancel = keep(smallButton(QStringLiteral("Cancel"), MelkoButtonStyle::accessory));
            connect(cancel, &QPushButton::clicked, this, [this] { m_updater.cancel(); });
            m_section->addWidget(cancel, 0, Qt::AlignHCenter);
        }
        break;
    }
    case UpdateState::available: {
        m_section->addWidget(
            keep(centred(QStringLiteral("Melko %1 is available").arg(QString::fromStdString(record.version)),
                         MelkoTheme::font(TextStyle::callout), MelkoTheme::info())));
        auto* installButton = keep(smallButton(QStringLiteral("Install Update"), MelkoButtonStyle::primary));
        connect(installButton, &QPushButton::clicked, this, install);
        m_section->addWidget(installButton, 0, Qt::AlignHCenter);
        break;
    }
    case UpdateState::none:
    case UpdateState::checking:
    case UpdateState::checkFailed:
    case UpdateState::unchecked: break;
    }
    fitHeight();
}

void AboutView::fitHeight() {
    // Not resizable: the width is fixed and the height follows the content. Rows
    // added to a section on screen are shown only at the next turn of the event
    // loop, and until then count for nothing: shown now, they count at once. (A
    // height taken without them fixed the window too low, squeezing "Install
    // Update" and pulling the title over the icon.)
    for (QWidget* part : m_parts) part->show();
    QLayout* column = layout();
    const int height = column->hasHeightForWidth() ? column->heightForWidth(fixedWidth) : column->sizeHint().height();
    setFixedSize(fixedWidth, std::max(height, column->minimumSize().height()));
}

void AboutView::downloadManually() {
    const auto& address = m_updater.lastDownloadURL();
    if (!address || !m_workspace) return;
    const QUrl url(*address, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) return;
    m_workspace->open(url);
}

QStringList AboutView::texts() const {
    QStringList out;
    for (const MelkoText* t : findChildren<MelkoText*>())
        if (!t->isHidden()) out << t->text();
    return out;
}

QWidget* AboutView::button(const QString& title) const {
    for (QPushButton* b : findChildren<QPushButton*>())
        if (b->text() == title && !b->isHidden()) return b;
    return nullptr;
}

AboutWindowController& AboutWindowController::shared() {
    static AboutWindowController controller;
    return controller;
}

QWidget* AboutWindowController::show(const Factory& makeContent) {
    if (m_window && m_window->isVisible()) {
        m_window->raise();
        m_window->activateWindow();
        return m_window;
    }
    if (m_window) m_window->deleteLater();
    QWidget* window = makeContent();
    window->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    window->setWindowTitle(QStringLiteral("About Melko"));
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->adjustSize();
    if (QScreen* screen = window->screen())
        window->move(screen->availableGeometry().center() - window->rect().center());
    window->show();
    window->raise();
    window->activateWindow();
    m_window = window;
    return window;
}

}  // namespace melko
