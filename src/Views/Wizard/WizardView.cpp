/*
 * Shows the wizard model's current stage on a scrolling panel and redraws when the model or the
 * application state signals a change. render() updates the header widgets in place each time, but
 * replaces the stage page only when contentKey() gives a new string, so whatever a stage builder
 * reads has to be in that key too. Buttons call into the model or the application state, and their
 * changed signals lead back to render(). Replacing a page also moves the keyboard focus: render()
 * parks it on the scroll area, and a queued focusStage() places it once the view is visible and
 * laid out.
 */
#include "Views/Wizard/WizardView.h"

#include <QHBoxLayout>
#include <cmath>

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>

#include "App/AppState.h"
#include "Config/GitVersion.h"
#include "Models/Automation/AutomationFlow.h"
#include "Models/Wizard/WizardViewModel.h"
#include "Platform/AccessibilityPermission.h"
#include "Platform/PlatformWords.h"
#include "Platform/PrivacySettings.h"
#include "Views/Chat/ChatViewParts.h"
#include "Views/Components/FocusRing.h"
#include "Views/Components/MelkoPanel.h"
#include "Views/Components/MelkoSymbol.h"
#include "Views/Components/MelkoText.h"
#include "Views/Components/ReadingOrder.h"
#include "Views/Design/MelkoStyle.h"
#include "Views/Design/PaneAccentColor.h"
#include "Views/Wizard/AbletonInstallationPicker.h"
#include "Views/Wizard/AutomationProgressView.h"
#include "Views/Wizard/AutomationStepList.h"
#include "Views/Wizard/ManualSetupGuideView.h"
#include "Views/Wizard/WizardLayout.h"

namespace melko {

namespace {

using Kind = WizardStage::Kind;

// At the full 700 points the margins of 40 leave at most 620 for the column, so notes of 440 and
// the picker of 500 fit inside it and are centred by cappedWidth().
constexpr int kPanelWidth = 700;
constexpr int kColumnMargin = 40;
constexpr int kNoteWidth = 440;

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// The button tasks hold the model until the operation ends, whatever happens to the window.
QCoro::Task<void> runDetection(std::shared_ptr<WizardViewModel> model) {
    // The parameter is taken by value, so the coroutine frame has its own share of the model; a
    // reference could dangle once the button's lambda is destroyed.
    co_await model->detectDAWs();
}

QCoro::Task<void> runInstall(std::shared_ptr<WizardViewModel> model) {
    co_await model->performInstall();
}

QWidget* column(int spacing) {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return box;
}

QVBoxLayout* stackOf(QWidget* box) {
    // The cast is unchecked: it holds only for boxes whose layout is a QVBoxLayout, as column()
    // makes them.
    return static_cast<QVBoxLayout*>(box->layout());
}

// A one-line status: a symbol (success for "checkmark…" names, warning otherwise) and wrapped text.
QWidget* detectionRow(const QString& icon, const QString& text) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    const QFont font = MelkoTheme::font(TextStyle::callout);
    const QColor tint = icon.startsWith(QLatin1String("checkmark")) ? MelkoTheme::success() : MelkoTheme::warning();
    layout->addStretch(1);
    layout->addWidget(new MelkoSymbol(icon, MelkoTheme::textStyleSpec(TextStyle::callout).pointSize, tint), 0,
                      Qt::AlignVCenter);
    auto* label = centredNote(text, font, MelkoTheme::textSecondary());
    // No wider than its text: the symbol stands at the line it marks.
    const int ideal = int(std::ceil(QFontMetricsF(font).horizontalAdvance(text))) + 1;
    // Rounding up and adding one keeps a text that fits from wrapping through a lost fraction: an
    // advance of 200.3 gives 202. One of 600.5 would give 602, is held to 440 and wraps there.
    label->setMaximumWidth(std::min(kNoteWidth, ideal));
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // With 100 against 1 on either side the label takes nearly all the free width until it reaches
    // its maximum; the outer stretches share what is left and so centre symbol and text together.
    layout->addWidget(label, 100);
    layout->addStretch(1);
    return row;
}

QWidget* note(const QString& text, const QColor& color, const QFont& font = MelkoTheme::font(TextStyle::callout),
              int maxWidth = kNoteWidth) {
    return cappedWidth(centredNote(text, font, color), maxWidth);
}

QPushButton* styledButton(const QString& title, bool primary, const std::function<void()>& action) {
    auto* button = new QPushButton(title);
    if (primary) compatBorderedProminentButtonStyle(button);
    else compatBorderedButtonStyle(button);
    // The button is also the connection's context, so the connection and its copy of the action
    // end with the button.
    QObject::connect(button, &QPushButton::clicked, button, [action] { action(); });
    return button;
}

void addCentred(QWidget* box, QWidget* child) {
    // An aligned item keeps its hinted width, so a button is centred instead of being stretched
    // across the column.
    stackOf(box)->addWidget(child, 0, Qt::AlignHCenter);
}

}  // namespace

// The 320-point determinate bar: a track and the accent fill.
class WizardProgressBar : public QWidget {
public:
    WizardProgressBar() { setFixedSize(320, 6); }
    // Plain data with no setter: whoever writes it has to call update() as well, as render() does,
    // or the bar keeps its old fill.
    double value = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        const QRectF track(rect());
        painter.setBrush(MelkoTheme::backgroundRaised());
        painter.drawRoundedRect(track, 3, 3);
        painter.setBrush(MelkoTheme::accent());
        // A value of 0.25 fills 80 of the 320 points. Clamping happens only here, so
        // progressShown() returns the value as the model gave it.
        painter.drawRoundedRect(QRectF(0, 0, track.width() * std::clamp(value, 0.0, 1.0), track.height()), 3, 3);
    }
};

// The application state is kept by reference and must outlive the view. The fallback permission is
// a shared_ptr without an owner, so releasing it never deletes the application state's object.
// m_lastGranted starts at the present state, so that a permission which is already there does not
// count as just turned on. Widgets created here without a parent get one when a layout or the
// scroll area takes them.
WizardView::WizardView(AppState& appState, std::shared_ptr<WizardViewModel> model, Services services, QWidget* parent)
    : MelkoInstrumentBackdrop(parent),
      m_appState(appState),
      m_model(std::move(model)),
      m_services(std::move(services)),
      m_lastGranted(appState.accessibilityGranted()),
      m_scroll(new QScrollArea),
      m_icon(new MelkoSymbol(QString(), 48, MelkoTheme::accent())),
      m_spinner(new InlineSpinner(MelkoTheme::accent(), 30, 3, 800)),
      m_spinnerBox(new QWidget),
      m_title(new MelkoText(QString(), MelkoTheme::systemFont(30, QFont::Bold, FontDesign::rounded),
                            MelkoTheme::textPrimary())),
      m_subtitle(centredNote(QString(), MelkoTheme::font(TextStyle::body), MelkoTheme::textSecondary())),
      m_progress(new WizardProgressBar),
      m_stage(new QStackedWidget),
      m_footer(new MelkoText(QStringLiteral("Melko ") + QString::fromUtf8(GitVersion::version),
                             MelkoTheme::font(TextStyle::caption2), MelkoTheme::textTertiary())) {
    // The application state's own check, which it keeps for the life of the process.
    if (!m_services.permission)
        m_services.permission =
            std::shared_ptr<AccessibilityPermission>(std::shared_ptr<void>(), &appState.accessibility());
    if (!m_services.openAccessibilitySettings)
        m_services.openAccessibilitySettings = [] { PrivacySettings::openSystemSettings(); };
    if (!m_services.ejectedInstallerVolumeName)
        m_services.ejectedInstallerVolumeName = [&appState] { return appState.ejectedInstallerVolumeName(); };

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // The panel, centred while the window is taller than it, scrolled otherwise.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    // Tab stops at the page too, so that the keys scroll what lies between its controls.
    FocusRing::of(m_scroll)->setRadius(20);
    auto* scrolled = new QWidget;
    scrolled->setAutoFillBackground(false);
    auto* scrolledStack = new QVBoxLayout(scrolled);
    scrolledStack->setContentsMargins(16, 0, 16, 0);
    scrolledStack->setSpacing(0);
    // The fixed 16 points remain when the stretches have shrunk to nothing, so a panel taller than
    // the window keeps a gap at both ends of the scroll range.
    scrolledStack->addSpacing(16);
    scrolledStack->addStretch(1);

    auto* panel = new MelkoPanel(MelkoPanelStyle::surface, false, 0, 28);
    panel->contentLayout()->setContentsMargins(kColumnMargin, kColumnMargin, kColumnMargin, kColumnMargin);
    auto* col = column(24);
    panel->contentLayout()->addWidget(col);

    auto* iconRow = new QWidget;
    auto* iconLayout = new QHBoxLayout(iconRow);
    iconLayout->setContentsMargins(0, 0, 0, 0);
    iconLayout->addStretch(1);
    iconLayout->addWidget(m_icon);
    // The spinner is placed by hand in a box of fixed size without a layout. render() switches the
    // box, not the spinner, so exactly one of box and symbol takes part in the row.
    m_spinnerBox->setFixedSize(48, 48);
    m_spinner->setParent(m_spinnerBox);
    m_spinner->move(9, 9);
    iconLayout->addWidget(m_spinnerBox);
    iconLayout->addStretch(1);
    stackOf(col)->addWidget(iconRow);

    m_title->setWrap(true);
    m_title->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    stackOf(col)->addWidget(m_title);
    stackOf(col)->addWidget(cappedWidth(m_subtitle, kNoteWidth));
    addCentred(col, m_progress);
    stackOf(col)->addWidget(m_stage);

    scrolledStack->addWidget(cappedWidth(panel, kPanelWidth));
    scrolledStack->addStretch(1);
    scrolledStack->addSpacing(16);
    m_scroll->setWidget(scrolled);
    // QScrollArea::setWidget() turns this property on for the widget it takes, so it has to be
    // turned off again after that call.
    scrolled->setAutoFillBackground(false);  // the backdrop shows through
    outer->addWidget(m_scroll, 1);

    outer->addWidget(m_footer, 0, Qt::AlignHCenter);
    outer->addSpacing(16);

    connect(m_model.get(), &WizardViewModel::changed, this, &WizardView::render);
    // Only the step from not granted to granted reaches the model; further signals while the
    // permission stands just redraw. m_lastGranted is stored before the model is called, so a
    // signal raised during that call does not report the same grant twice.
    connect(&m_appState, &AppState::changed, this, [this] {
        const bool granted = m_appState.accessibilityGranted();
        const bool turnedOn = granted && !m_lastGranted;
        m_lastGranted = granted;
        // The model decides whether anything starts.
        if (turnedOn) m_model->accessibilityBecameGranted();
        render();
    });
    render();
}

WizardView::~WizardView() = default;

// The runner's callbacks are needed before the view exists, because the model is built first and
// handed to the constructor. They therefore share a QPointer that is filled in afterwards. Until
// then, and again once the view is destroyed, it is null: frame returns no value and setFrame does
// nothing.
WizardView* WizardView::make(AppState& appState, QWidget* parent) {
    // The runner arranges the wizard's own window beside Live's.
    auto window = std::make_shared<QPointer<QWidget>>();
    OwnWindow own;
    own.frame = [window]() -> std::optional<QRectF> {
        if (!*window) return std::nullopt;
        return QRectF((*window)->window()->frameGeometry());
    };
    own.setFrame = [window](const QRectF& frame) {
        if (*window) (*window)->window()->setGeometry(frame.toRect());
    };
    auto* view = new WizardView(
        appState, WizardViewModel::createDefault(WizardViewModel::makeAutomationRunner(std::move(own))), {}, parent);
    *window = view;
    return view;
}

QString WizardView::stageSymbol() const {
    // isHidden() tells what render() set, not whether the window is on screen, so the answer also
    // holds before the view is first shown.
    return m_icon->isHidden() ? QString() : m_icon->name();
}

bool WizardView::showsProgressBar() const {
    return !m_progress->isHidden();
}

double WizardView::progressShown() const {
    return m_progress->value;
}

QPushButton* WizardView::button(const QString& title) const {
    if (!m_stagePage) return nullptr;
    // isVisibleTo() asks whether the button would show if the page did, so the search works in a
    // window that is not open yet. With equal titles the first match is returned.
    for (auto* b : m_stagePage->findChildren<QPushButton*>())
        if (b->text() == title && b->isVisibleTo(m_stagePage)) return b;
    return nullptr;
}

QStringList WizardView::contentTexts() const {
    QStringList texts;
    if (!m_stagePage) return texts;
    for (auto* text : m_stagePage->findChildren<MelkoText*>())
        if (text->isVisibleTo(m_stagePage)) texts << text->text();
    return texts;
}

void WizardView::render() {
    const WizardRenderPlan plan = m_model->renderPlan();
    const bool spinner = plan.statusIcon.kind == WizardStatusIcon::Kind::progress;
    m_spinnerBox->setVisible(spinner);
    m_icon->setVisible(!spinner);
    if (!spinner) {
        m_icon->setName(q(systemImageName(plan.statusIcon.symbol)));
        m_icon->setColor(paneAccentColor(plan.statusIcon.accent));
    }
    m_title->setText(q(plan.title));
    m_subtitle->setText(q(plan.subtitle));
    // Written only when different, so that frequent redraws, as when just the progress moves, do
    // not raise accessibility events for an unchanged text.
    if (m_scroll->accessibleName() != q(plan.title)) m_scroll->setAccessibleName(q(plan.title));
    if (m_scroll->accessibleDescription() != q(plan.subtitle)) m_scroll->setAccessibleDescription(q(plan.subtitle));
    m_progress->setVisible(plan.showsProgress);
    m_progress->value = m_model->progress();
    m_progress->update();

    const std::string key = contentKey();
    // With an equal key the page stays, and with it the focus, the scroll positions and any button
    // being pressed. Progress is not part of the key, so it moves the bar above without a rebuild.
    if (m_stagePage && key == m_shownKey) return;
    // A new key can mean another stage or the same one with other data. The stage name stored on
    // the page tells them apart, and the choice of focus below depends on it.
    const bool newStage = !m_stagePage || m_stagePage->property("melkoStage").toString() != q(m_model->stage().name());
    m_shownKey = key;
    QWidget* old = m_stagePage;
    // The focus waits on the page while the old content goes: handed on by Qt, it would
    // land on a control of the new content before that is laid out, out of view.
    QWidget* focused = window()->focusWidget();
    const bool focusInOld = old && focused && old->isAncestorOf(focused);
    m_refocusStop = -1;
    if (focusInOld) {
        const std::vector<QWidget*> stops = tabStopsInReadingOrder(old);
        // The position in reading order is remembered, since the widget itself goes: the second of
        // three stops gives 1. If the focused widget is not a stop, the index equals the number of
        // stops, and focusStage() limits it to the last one. For a new stage it stays -1, which
        // means that the focus is chosen afresh.
        if (!newStage) m_refocusStop = int(std::find(stops.begin(), stops.end(), focused) - stops.begin());
        m_scroll->setFocus(Qt::OtherFocusReason);
    }
    // The steps area belongs to the page being replaced. It is cleared before the build, because
    // only enablingContent() sets it again.
    m_stepsArea = nullptr;
    m_stagePage = buildStage();
    m_stagePage->setProperty("melkoStage", q(m_model->stage().name()));
    m_stage->addWidget(m_stagePage);
    m_stage->setCurrentWidget(m_stagePage);
    if (old) {
        // A page may be going while one of its buttons is still being clicked.
        m_stage->removeWidget(old);
        old->hide();
        old->deleteLater();
    }
    // A stage that appears takes the focus; the same stage redrawn (a selection, a
    // note) gives it back to the control that had it where that one went with it.
    if (newStage || focusInOld) {
        m_focusPending = true;
        QTimer::singleShot(0, this, &WizardView::focusStage);
    }
}

void WizardView::showEvent(QShowEvent* event) {
    MelkoInstrumentBackdrop::showEvent(event);
    if (m_focusPending) QTimer::singleShot(0, this, &WizardView::focusStage);
}

void WizardView::focusStage() {
    // Calls can be queued by both render() and showEvent(). The first to find the view visible
    // clears the flag, and the rest return here. While the view is hidden the flag stays set, so
    // that showEvent() can try again.
    if (!m_focusPending || !isVisible() || !m_stagePage) return;
    m_focusPending = false;
    // Placed where the new content's layout puts it, not where the old one stood: the
    // page's height follows its new content only once every layout up to it has run.
    for (int pass = 0; pass < 4; ++pass) {
        // Layout requests are normally handled later by the event loop; this delivers the pending
        // ones at once. Laying out one level can post a request to the level above, hence several
        // passes, whose number is fixed and does not depend on whether anything still changed.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        if (QLayout* column = m_scroll->widget()->layout()) column->activate();
    }
    const std::vector<QWidget*> stops = tabStopsInReadingOrder(m_stagePage);
    // The index counts stops of the old page and the new one may have fewer: index 2 on a page
    // with two stops goes to the second. A page without stops leaves the focus on the scroll area.
    if (m_refocusStop >= 0) {
        // The same stage drawn again: its control in the same place takes the focus back.
        QWidget* again = stops.empty() ? static_cast<QWidget*>(m_scroll)
                                       : stops[std::min<std::size_t>(std::size_t(m_refocusStop), stops.size() - 1)];
        m_refocusStop = -1;
        again->setFocus(Qt::OtherFocusReason);
        revealInScrollAreas(again, this);
        return;
    }
    m_scroll->verticalScrollBar()->setValue(0);
    QWidget* target = m_scroll;
    if (!stops.empty()) {
        QWidget* page = m_scroll->widget();
        const int top = m_stagePage->mapTo(page, QPoint(0, 0)).y();
        const int bottom = stops.front()->mapTo(page, QPoint(0, stops.front()->height())).y();
        // The distance runs from the top of the stage page to the lower edge of its first stop. If
        // it is 300 and the visible height 500, that control takes the focus; if it is 650, the
        // scroll area does, and the view stays at the top.
        if (bottom - top <= seenRect(m_scroll).height()) target = stops.front();
    }
    target->setFocus(Qt::OtherFocusReason);
    if (target != m_scroll) revealInScrollAreas(target, this);
}

// The string is only compared for equality and never taken apart. Where a value may be absent,
// "\x01" stands for that, so that it differs from a value that is present but empty.
std::string WizardView::contentKey() const {
    const auto& m = *m_model;
    const WizardRenderPlan plan = m.renderPlan();
    // These three parts count for each stage; "-" stands for a plan without a main button.
    std::string key = m.stage().name() + "|" + m.stage().errorMessage() + "|" +
                      (plan.primaryAction ? plan.primaryAction->title : std::string("-"));
    switch (m.stage().kind()) {
    case Kind::welcome: key += "|" + m_services.ejectedInstallerVolumeName().value_or("\x01"); break;
    case Kind::detected:
        // Process IDs are included, so a copy that starts or quits rebuilds the page even when
        // name and path stay the same. Whether installing is possible is included as well, because
        // the button's enabled state is set only while the page is built.
        for (const auto& i : m.installations()) {
            key += "|" + i.name + "\x02" + i.path;
            for (int pid : i.runningProcessIDs) key += "," + std::to_string(pid);
        }
        key += "|" + (m.selectedInstallation() ? m.selectedInstallation()->path : std::string("\x01"));
        key += m.canInstall() ? "|can" : "|cannot";
        break;
    case Kind::enableSetup:
        // Each letter stands for one condition that changes the page: with one running copy, a
        // grant awaited and a failed recheck, this part reads "|1wf".
        key += "|" + std::to_string(m.runningAbletonInstanceCount()) +
               (m.requiresScreenRecordingForSetup() ? "r" : "") + (m.awaitingAccessibilityGrant() ? "w" : "") +
               (m_appState.accessibilityGranted() ? "g" : "") + (m_accessibilityRecheckFailed ? "f" : "");
        break;
    case Kind::enabling:
        // The flow counts by its address, not by its progress: steps within one run reach the page
        // through the flow's own signals, while another flow object needs a page connected to it.
        key += "|" + std::to_string(reinterpret_cast<std::uintptr_t>(m.enableFlow().get())) + "|" +
               m.enableError().value_or("\x01");
        break;
    case Kind::manualSetup: {
        const auto guide = m.manualSetupGuide();
        key += "|" + guide.installationName +
               (guide.settingsStyle == AbletonManualSetupGuide::SettingsStyle::settings ? "|s" : "|p");
        break;
    }
    case Kind::ready:
        key += std::string(m.abletonFound() ? "|a" : "|-") + "|" + m.controlSurfaceResult().value_or("\x01") + "|" +
               m.vst3EnableResult().value_or("\x01");
        break;
    default: break;
    }
    return key;
}

// The page is returned without a parent, and render() hands it to the stacked widget, which then
// owns it.
QWidget* WizardView::buildStage() {
    switch (m_model->stage().kind()) {
    case Kind::welcome: return welcomeContent();
    case Kind::detected: return detectedContent();
    case Kind::notFound: {
        auto* box = column(24);
        if (auto* b = primaryButton([this] { completeWizard(); })) addCentred(box, b);
        return box;
    }
    case Kind::enableSetup: return enableSetupContent();
    case Kind::enabling: return enablingContent();
    case Kind::manualSetup: return manualContent();
    case Kind::ready: return readyContent();
    case Kind::error: return errorContent();
    // These stages show nothing below the header. They still get an empty column, so that render()
    // has a page on which to store the stage name and to swap out later.
    case Kind::detecting:
    case Kind::installing: break;
    }
    return column(24);
}

// The title comes from the model's plan, the action from the stage that asks. The result is null
// when the plan has no main action, so callers test it before adding the button.
QPushButton* WizardView::primaryButton(const std::function<void()>& action) {
    const auto plan = m_model->renderPlan();
    if (!plan.primaryAction) return nullptr;
    return styledButton(q(plan.primaryAction->title), true, action);
}

QWidget* WizardView::welcomeContent() {
    auto* box = column(24);
    if (const auto volume = m_services.ejectedInstallerVolumeName())
        stackOf(box)->addWidget(detectionRow(QStringLiteral("checkmark.circle.fill"),
                                             QStringLiteral("Ejected the \u201c") + q(*volume) +
                                                 QStringLiteral("\u201d installer disk \u2014 Melko now lives in your "
                                                                "Applications folder.")));
    // The lambda holds the model and not the view, so detection can outlast the window. Nothing
    // waits for the task here; the page changes when the model signals.
    if (auto* b = primaryButton([model = m_model] { runDetection(model); })) addCentred(box, b);
    return box;
}

QWidget* WizardView::detectedContent() {
    auto* box = column(24);
    if (m_model->abletonFound()) {
        // A choice goes to the model alone. The newly selected path changes contentKey(), so the
        // next render() builds a new picker instead of updating this one, and gives the focus back
        // by position.
        auto* picker = new AbletonInstallationPicker(
            m_model->installations(), m_model->selectedInstallation(),
            [model = m_model](const AbletonInstallation& installation) { model->selectInstallation(installation); });
        stackOf(box)->addWidget(cappedWidth(picker, 500));
    }
    if (auto* b = primaryButton([model = m_model] { runInstall(model); })) {
        b->setEnabled(m_model->canInstall());
        addCentred(box, b);
    }
    return box;
}

QWidget* WizardView::enableSetupContent() {
    auto* box = column(24);
    const auto& m = *m_model;
    if (m.hasMultipleRunningAbletonInstances())
        stackOf(box)->addWidget(note(QStringLiteral("Found %1 running Ableton Live copies. Quit the extra copy before "
                                                    "Melko connects or automates setup.")
                                         .arg(m.runningAbletonInstanceCount()),
                                     MelkoTheme::warning()));
    if (m.requiresScreenRecordingForSetup())
        stackOf(box)->addWidget(
            note(QString::fromStdString(PlatformWords::current().liveScreenReadingNote), MelkoTheme::textSecondary()));
    const bool granted = m_appState.accessibilityGranted();
    // The waiting form needs both conditions: the model is still waiting and the application state
    // has no permission. Once it is granted, the single button below appears under its other
    // title. The manual way is offered in either case.
    if (m.awaitingAccessibilityGrant() && !granted) {
        auto* waiting = column(12);
        stackOf(waiting)->addWidget(note(
            QStringLiteral("Waiting for permission \u2014 in System Settings, turn on the Melko toggle under Privacy & "
                           "Security \u2192 Accessibility, then come back here. Setup continues automatically."),
            MelkoTheme::warning()));
        addCentred(waiting, styledButton(QStringLiteral("I've Turned It On \u2014 Continue"), true, [this] {
                       // Granted: the observer of the application state starts the run.
                       if (!m_appState.refreshAccessibilityPermission()) {
                           // The flag is part of contentKey(), so the first failed check rebuilds
                           // the page with the hint. A further failed check leaves the key equal
                           // and the page as it stands.
                           m_accessibilityRecheckFailed = true;
                           render();
                       }
                   }));
        addCentred(waiting, styledButton(QStringLiteral("Open System Settings"), false, [this] {
                       // Cleared first, so that the redraw removes the hint of an earlier failed
                       // check while the user goes back to the settings.
                       m_accessibilityRecheckFailed = false;
                       m_services.openAccessibilitySettings();
                       m_appState.startAccessibilityPolling();
                       render();
                   }));
        if (m_accessibilityRecheckFailed)
            stackOf(waiting)->addWidget(note(
                QStringLiteral("Still not detected. macOS often only applies this after a relaunch \u2014 quit and "
                               "reopen Melko, then continue. Or use \u201cSet Up Manually Instead\u201d below."),
                MelkoTheme::warning()));
        stackOf(box)->addWidget(waiting);
    } else {
        addCentred(box, styledButton(granted ? QStringLiteral("Enable Melko in Ableton")
                                             : QStringLiteral("Grant Access & Enable Automatically"),
                                     true, [this] { requestAutomatedEnable(); }));
    }
    addCentred(box, styledButton(QStringLiteral("Set Up Manually Instead"), false,
                                 [model = m_model] { model->chooseManualSetup(); }));
    return box;
}

void WizardView::requestAutomatedEnable() {
    // The model is asked first; only if it returns false is the permission requested here.
    if (m_model->requestEnableAutomation()) return;
    if (m_services.permission->requestWithPrompt()) {
        m_appState.markAccessibilityGranted();
        // The observer in the constructor reports only a step from off to on. This direct call
        // also covers the case where it had already recorded the permission as granted.
        m_model->accessibilityBecameGranted();
        return;
    }
    m_services.openAccessibilitySettings();
    // A grant given later arrives through the application state's changed signal, whose observer
    // tells the model, so the user need not press this button again.
    m_appState.startAccessibilityPolling();
    render();
}

QWidget* WizardView::enablingContent() {
    auto* box = column(24);
    // Without a flow the list is left out, and an error, if there is one, still shows below.
    if (AutomationFlow* flow = m_model->enableFlow().get()) {
        auto* area = new QScrollArea;
        area->setFrameShape(QFrame::NoFrame);
        area->setWidgetResizable(true);
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        area->viewport()->setAutoFillBackground(false);
        auto* progress = new AutomationProgressView(flow);
        area->setWidget(progress);
        progress->setAutoFillBackground(false);
        area->setMaximumHeight(320);
        // A list of 200 points gets an area of at least 200, so it need not scroll; one of 500
        // gives a minimum of 320, equal to the maximum, and scrolls inside it.
        area->setMinimumHeight(std::min(320, progress->sizeHint().height()));
        // A stop of its own: the keys scroll a long list, and the step being run and
        // the count are read out as they change.
        area->setAccessibleName(QStringLiteral("Setup steps"));
        FocusRing::of(area)->setRadius(20);
        const auto describe = [area, progress] {
            if (area->accessibleDescription() != progress->progressText())
                area->setAccessibleDescription(progress->progressText());
        };
        describe();
        // The area is the context of these connections, so they end with the page even if the flow
        // lives on. The captured progress view is its child and goes with it.
        connect(flow, &AutomationFlow::currentStepIndexChanged, area, describe);
        connect(flow, &AutomationFlow::stepsChanged, area, describe);
        m_stepsArea = area;
        // A failed step is scrolled into view; while a run goes on the header names its step.
        const auto follow = [area, progress] {
            // The search stops at the first failed row, so with several failures the topmost in
            // the list is shown, with 24 points of margin above or below it.
            const auto& rows = progress->stepList()->rows();
            for (auto* row : rows)
                if (row->step().state.kind == AutomationStepState::Kind::error) {
                    area->ensureWidgetVisible(row, 0, 24);
                    return;
                }
        };
        connect(flow, &AutomationFlow::currentStepIndexChanged, area, follow);
        connect(flow, &AutomationFlow::stepsChanged, area, follow);
        // A page may be built when a step has already failed and no further signal is due. The
        // call is queued because the rows have no final positions until the page has been laid
        // out.
        QTimer::singleShot(0, area, follow);
        stackOf(box)->addWidget(area);
    }
    if (const auto& error = m_model->enableError()) {
        stackOf(box)->addWidget(note(q(*error), MelkoTheme::error(), MelkoTheme::font(TextStyle::caption)));
        auto* row = new QWidget;
        auto* buttons = new QHBoxLayout(row);
        buttons->setContentsMargins(0, 0, 0, 0);
        buttons->setSpacing(12);
        buttons->addStretch(1);
        // What went wrong is read out with the buttons that answer it.
        auto* retry =
            styledButton(QStringLiteral("Retry Automation"), true, [model = m_model] { model->retryAutomation(); });
        auto* manual = styledButton(QStringLiteral("Set Up Manually Instead"), false,
                                    [model = m_model] { model->chooseManualSetup(); });
        retry->setAccessibleDescription(q(*error));
        manual->setAccessibleDescription(q(*error));
        buttons->addWidget(retry);
        buttons->addWidget(manual);
        buttons->addStretch(1);
        stackOf(box)->addWidget(row);
    }
    return box;
}

QWidget* WizardView::manualContent() {
    return new ManualSetupGuideView(m_model->manualSetupGuide(), [model = m_model] { model->finishManualSetup(); });
}

QWidget* WizardView::readyContent() {
    auto* box = column(24);
    // Without an installation only the closing button is shown. The two result rows depend on the
    // model having a text for them, so a setup without those results lists just the installed
    // parts.
    if (m_model->abletonFound()) {
        auto* list = column(8);
        const QString check = QStringLiteral("checkmark.circle.fill");
        stackOf(list)->addWidget(detectionRow(check, QStringLiteral("Remote Script and VST3 plugin installed")));
        if (const auto& text = m_model->controlSurfaceResult()) stackOf(list)->addWidget(detectionRow(check, q(*text)));
        if (const auto& text = m_model->vst3EnableResult()) stackOf(list)->addWidget(detectionRow(check, q(*text)));
        stackOf(box)->addWidget(list);
    }
    if (auto* b = primaryButton([this] { completeWizard(); })) addCentred(box, b);
    return box;
}

QWidget* WizardView::errorContent() {
    auto* box = column(24);
    stackOf(box)->addWidget(
        note(q(m_model->stage().errorMessage()), MelkoTheme::error(), MelkoTheme::font(TextStyle::caption), 400));
    // The button starts the same installation as in the detected stage, so this is a retry from
    // the beginning of runInstall(), not a resumption.
    if (auto* b = primaryButton([model = m_model] { runInstall(model); })) {
        // Read out with why the setup stopped.
        b->setAccessibleDescription(q(m_model->stage().errorMessage()));
        addCentred(box, b);
    }
    return box;
}

void WizardView::completeWizard() {
    // The view neither closes nor hides itself; what follows is left to the application state.
    m_appState.completeFirstRun();
}

}  // namespace melko
