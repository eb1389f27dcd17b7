/*
 * Fills a column from the install state and the view model as they stand when build() runs:
 * notices first, then a searching row, a warning or the installation picker, and last the install
 * section once there is a target. The widgets hold copies of what they show, so a later change in
 * the models appears only through another build(). Buttons, picker and drop field change nothing
 * on screen themselves; they call the view model or the accessibility gate. The pane keeps one
 * piece of state of its own, whether the list of Quorvix locations is open.
 */
#include "Views/Setup/AbletonDetectionPane.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QMimeData>
#include <QPushButton>
#include <QVBoxLayout>

#include "App/AppState.h"
#include "Models/Install/InstallState.h"
#include "Models/Setup/SetupViewModel.h"
#include "Platform/Install/MelkoInstallerCore.h"
#include "Platform/PlatformWords.h"
#include "Views/Chat/ChatViewParts.h"
#include "Views/Components/MelkoDisclosureSection.h"
#include "Views/Components/MelkoSymbol.h"
#include "Views/Components/MelkoText.h"
#include "Views/Components/TintedPanel.h"
#include "Views/Design/MelkoStyle.h"
#include "Views/Design/MelkoTheme.h"
#include "Views/Setup/AccessibilityGate.h"
#include "Views/Setup/SetupBanners.h"
#include "Views/Wizard/AbletonInstallationPicker.h"

namespace melko {

namespace {

using namespace SetupPieces;

// The box has no parent yet; the layout the caller adds it to takes ownership. The tint is the
// given colour at a tenth of its opacity, so the same colour can serve at full strength for the
// heading inside.
TintedPanel* noticeBox(const QColor& color, int spacing) {
    auto* box = new TintedPanel(withOpacity(color, 0.1), 20, 12);
    box->contentLayout()->setSpacing(spacing);
    return box;
}

// A symbol and a text in one colour.
QWidget* label(const QString& symbol, const QString& text, const QFont& font, const QColor& color) {
    // The row is created without a parent and belongs to whichever layout receives it. The symbol
    // takes its size from font.pixelSize(), which Qt reports as -1 for a font sized in points, so
    // callers must pass a font sized in pixels.
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(new MelkoSymbol(symbol, font.pixelSize(), color, 0, row));
    auto* t = new MelkoText(text, font, color, row);
    t->setWrap(true);
    // The stretch gives the text all the width the symbol leaves, and wrapping happens within that
    // width.
    layout->addWidget(t, 1);
    return row;
}

// One line of monospaced caption text, shortened in the middle.
MelkoText* pathLine(const QString& text) {
    QFont font = MelkoTheme::systemFont(MelkoTheme::textStyleSpec(TextStyle::caption).pointSize, QFont::Normal,
                                        FontDesign::monospaced);
    auto* line = new MelkoText(text, font, MelkoTheme::textSecondary());
    line->setElideMode(Qt::ElideMiddle);
    // With the Ignored policy the text's own width no longer counts in the layout. A long path
    // then takes the width it is given and is elided, instead of forcing the whole pane wider.
    line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return line;
}

// An empty symbol gives a button with a title alone, as the Browse button uses it.
QPushButton* accessoryButton(const QString& title, const QString& symbol) {
    auto* button = new QPushButton(title);
    compatAccessoryButtonStyle(button);
    if (!symbol.isEmpty()) setMelkoButtonSymbol(button, symbol);
    // Inside a dialog, an auto-default button could be pressed by the Enter key; this one reacts
    // only when it is activated itself.
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    // Maximum makes the size hint the upper limit, so the button stays as wide as its title in a
    // column that would otherwise stretch it.
    button->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    return button;
}

// The manual folder field: the chosen path or "No folder selected", the Browse
// button, and drops of folders.
class FolderField : public TintedPanel {
public:
    // The path is read once, here. After a browse or a drop the field still shows the old choice
    // until a new field is built from the model.
    FolderField(SetupViewModel& model) : TintedPanel(MelkoTheme::backgroundSurface(), 20, 12), m_model(model) {
        setObjectName(QStringLiteral("folderField"));
        setAcceptDrops(true);
        auto* row = new QHBoxLayout;
        const auto& custom = model.customPath();
        if (custom) {
            QFont font = MelkoTheme::systemFont(MelkoTheme::textStyleSpec(TextStyle::callout).pointSize, QFont::Normal,
                                                FontDesign::monospaced);
            auto* path = new MelkoText(QString::fromStdString(*custom), font, MelkoTheme::textPrimary(), this);
            path->setElideMode(Qt::ElideMiddle);
            // As in pathLine(), a long path must not widen the pane; the tooltip set below gives
            // the part that eliding hides.
            path->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            path->setToolTip(path->text());
            row->addWidget(path, 1);
            // The outline appears only with a chosen folder, so it marks the custom location as
            // the one in use.
            setOutline(palette().color(QPalette::Highlight), 2);
        } else {
            row->addWidget(new MelkoText(QStringLiteral("No folder selected"), MelkoTheme::font(TextStyle::body),
                                         MelkoTheme::textSecondary(), this));
            // Takes up the free width so that Browse stays at the right edge, where the stretched
            // path text puts it in the other branch.
            row->addStretch(1);
        }
        auto* browse = accessoryButton(QStringLiteral("Browse..."), {});
        connect(browse, &QPushButton::clicked, this, [this] { m_model.browseForFolder(); });
        row->addWidget(browse);
        contentLayout()->addLayout(row);
    }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override {
        // Qt delivers no drop to a widget that did not accept the drag first. Any URL passes at
        // this stage, even one that is no folder; the sorting out is left to the drop.
        if (event->mimeData()->hasUrls()) event->acceptProposedAction();
    }
    void dropEvent(QDropEvent* event) override {
        // Accepted whatever it holds; the model keeps only a local folder.
        m_model.handleDrop(event->mimeData());
        event->acceptProposedAction();
    }

private:
    // A plain reference, unlike the guarded pointers used in build(), so the model has to outlive
    // the field.
    SetupViewModel& m_model;
};

}  // namespace

AbletonDetectionPane::AbletonDetectionPane(SetupTabContext context, QWidget* parent) : SetupPane(context, parent) {
    setObjectName(QStringLiteral("abletonDetectionPane"));
}

// Appends to the given column from top to bottom, so the order of the statements is the order on
// screen.
void AbletonDetectionPane::build(QVBoxLayout* column) {
    const InstallState& install = m_context.install();
    SetupViewModel& model = viewModel();
    column->addWidget(title(QStringLiteral("Ableton Detection")));
    // Without paths there is no notice, and its expansion is reset: should Quorvix turn up in a
    // later scan, the list of locations starts closed again.
    if (!install.existingQuorvixPaths().empty()) column->addWidget(quorvixInfoNotice());
    else m_showLocations = false;
    // One running copy is the normal case and gives no notice; the warning starts at two.
    if (model.runningAbletonInstanceCount() >= 2) column->addWidget(multipleRunningAbletonNotice());

    // Tested before the empty list, because a scan in progress may have found nothing yet and the
    // warning below would then be premature.
    if (install.isSearching()) {
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("searching"));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(12);
        layout->addWidget(new InlineSpinner(MelkoTheme::accentBright(), 14, 2, 800, row));
        layout->addWidget(new MelkoText(QStringLiteral("Searching for Ableton Live..."),
                                        MelkoTheme::font(TextStyle::body), MelkoTheme::textSecondary(), row));
        layout->addStretch(1);
        column->addWidget(row);
    } else if (install.abletonInstallations().empty()) {
        auto* warning = noticeBox(MelkoTheme::warning(), 12);
        warning->setObjectName(QStringLiteral("noInstallations"));
        warning->contentLayout()->addWidget(label(QStringLiteral("exclamationmark.triangle.fill"),
                                                  QStringLiteral("No supported Ableton Live installations found"),
                                                  MelkoTheme::font(TextStyle::body), MelkoTheme::warning()));
        warning->contentLayout()->addWidget(
            secondary(QStringLiteral("Melko requires Ableton Live %1 or later. Ableton might also be installed in a "
                                     "non-standard location. Use the picker below to manually select your Remote "
                                     "Scripts folder.")
                          .arg(MelkoInstallerCore::minimumMajorVersion)));
        column->addWidget(warning);
        // With nothing found, choosing by hand is the only way on, so the picker stands open here
        // and not inside a collapsible section as in the last branch.
        auto* picker = new QWidget;
        auto* pickerColumn = new QVBoxLayout(picker);
        pickerColumn->setContentsMargins(0, 0, 0, 0);
        pickerColumn->setSpacing(8);
        addManualLocationPicker(pickerColumn);
        column->addWidget(picker);
    } else {
        std::optional<AbletonInstallation> selected;
        // A custom folder takes precedence: while one is set, the picker gets no selection, even
        // if the model still has a selected installation. That way two targets are never marked at
        // once.
        if (!model.customPath()) selected = model.selectedInstallation();
        // The callbacks below are stored in widgets and may be called after the model is gone; the
        // guarded pointer is null by then and they do nothing.
        QPointer<SetupViewModel> target(&model);
        column->addWidget(new AbletonInstallationPicker(install.abletonInstallations(), selected,
                                                        [target](const AbletonInstallation& installation) {
                                                            if (target) target->selectInstallation(installation);
                                                        }));
        MelkoDisclosureOptions options;
        // The expansion is kept in the model and not in the widget, so a section made by the next
        // build() opens in the same state.
        options.isExpanded = BoolBinding{[target] { return target && target->showAdvancedOptions(); },
                                         [target](bool expanded) {
                                             if (target) target->setShowAdvancedOptions(expanded);
                                         }};
        options.headerFont = MelkoTheme::font(TextStyle::headline);
        options.headerColor = MelkoTheme::textPrimary();
        options.chevronColor = MelkoTheme::accentBright();
        options.cornerRadius = 20;
        options.sectionPadding = 0;
        options.contentTopPadding = 8;
        auto* custom = new MelkoDisclosureSection(QStringLiteral("Custom Location"), options);
        custom->setObjectName(QStringLiteral("customLocation"));
        custom->contentLayout()->setSpacing(8);
        // Goes into the section's own layout, so the picker is shown and hidden along with it.
        addManualLocationPicker(custom->contentLayout());
        column->addWidget(custom);
    }

    // Either kind of target is enough and the test stands outside the branches above: with no
    // installation found, a folder chosen by hand still brings up the install section.
    if (model.selectedInstallation() || model.customPath()) addInstallSection(column);
    // Collects the spare height at the bottom, keeping everything above it packed at the top.
    column->addStretch(1);
}

QWidget* AbletonDetectionPane::quorvixInfoNotice() {
    const auto& paths = m_context.install().existingQuorvixPaths();
    auto* box = noticeBox(MelkoTheme::info(), 8);
    box->setObjectName(QStringLiteral("quorvixNotice"));
    box->contentLayout()->addWidget(label(QStringLiteral("info.circle.fill"), QStringLiteral("Quorvix Detected"),
                                          MelkoTheme::font(TextStyle::headline), MelkoTheme::info()));
    const auto advice = MelkoInstallerCore::quorvixAdvice(paths);
    // The advice is optional; when there is none, the text is left empty and the locations below
    // are still listed.
    box->contentLayout()->addWidget(secondary(QString::fromStdString(advice.value_or(""))));
    MelkoDisclosureOptions options;
    // Reads and writes the pane's own member, so the state outlasts this box. The lambdas hold a
    // bare `this`, which requires the section to live no longer than the pane.
    options.isExpanded =
        BoolBinding{[this] { return m_showLocations; }, [this](bool expanded) { m_showLocations = expanded; }};
    options.headerFont = MelkoTheme::font(TextStyle::callout);
    options.headerColor = MelkoTheme::textPrimary();
    options.chevronColor = MelkoTheme::info();
    options.cornerRadius = 20;
    options.sectionPadding = 0;
    options.contentTopPadding = 8;
    auto* locations = new MelkoDisclosureSection(QStringLiteral("Show locations"), options);
    locations->setObjectName(QStringLiteral("quorvixLocations"));
    locations->contentLayout()->setSpacing(4);
    for (const auto& path : paths) locations->contentLayout()->addWidget(pathLine(QString::fromStdString(path)));
    box->contentLayout()->addWidget(locations);
    return box;
}

QWidget* AbletonDetectionPane::multipleRunningAbletonNotice() {
    auto* box = noticeBox(MelkoTheme::warning(), 10);
    box->setObjectName(QStringLiteral("multipleRunningNotice"));
    box->contentLayout()->addWidget(label(QStringLiteral("exclamationmark.triangle.fill"),
                                          QStringLiteral("Multiple Ableton Live copies are running"),
                                          MelkoTheme::font(TextStyle::headline), MelkoTheme::warning()));
    box->contentLayout()->addWidget(
        secondary(QStringLiteral("Melko can connect to only one Remote Script port at a time, and setup automation "
                                 "will not guess which Live window to control. Quit all but the Live set you want "
                                 "Melko to control, then refresh.")));
    auto* list = new QVBoxLayout;
    list->setSpacing(4);
    for (const auto& summary : viewModel().runningAbletonInstanceSummaries()) {
        MelkoText* line = pathLine(QString::fromStdString(summary));
        // pathLine() may cut the middle out of a summary, so the full text is repeated in the
        // tooltip to tell similar copies apart.
        line->setToolTip(line->text());
        list->addWidget(line);
    }
    box->contentLayout()->addLayout(list);
    return box;
}

// Shared by the branch without installations and the collapsible section. It adds to the layout it
// is given and creates no container, so spacing and margins are the caller's to set.
void AbletonDetectionPane::addManualLocationPicker(QVBoxLayout* column) {
    column->addWidget(new MelkoText(QStringLiteral("Custom Location"), MelkoTheme::font(TextStyle::subheadline),
                                    MelkoTheme::textSecondary()));
    column->addWidget(caption(QStringLiteral("Select a Remote Scripts folder manually:")));
    column->addWidget(new FolderField(viewModel()));
    column->addWidget(caption(QStringLiteral("Tip: You can also drag and drop a folder here")));
}

// Expects a selected installation or a custom folder, which build() checks before the call. It
// ends in one of two ways: a success banner when everything is up to date, otherwise the install
// button.
void AbletonDetectionPane::addInstallSection(QVBoxLayout* column) {
    SetupViewModel& model = viewModel();
    const SetupPaneModel pane = model.setupPaneModel();
    auto* divider = new QWidget;
    divider->setFixedHeight(1);
    // A plain QWidget paints no background of its own; with auto-fill on, it is filled with the
    // palette's Window colour, which is what makes the line visible.
    divider->setAutoFillBackground(true);
    QPalette palette = divider->palette();
    palette.setColor(QPalette::Window, MelkoTheme::separator());
    divider->setPalette(palette);
    column->addWidget(divider);
    // The caption names the script's own folder and not the target itself: a target of "/a/Remote
    // Scripts" is shown as "/a/Remote Scripts/Melko".
    const std::string scriptFolder = model.targetPath().value_or("") + "/Melko";
    column->addWidget(
        caption(QString::fromStdString(PlatformWords::componentInstallCaption(scriptFolder, model.requiresAdmin()))));

    // Only where the system has an App Management permission to open.
    const std::string& appManagementNote = PlatformWords::current().appManagementNote;
    if (!appManagementNote.empty()) {
        auto* appManagement = new QWidget;
        auto* block = new QVBoxLayout(appManagement);
        block->setContentsMargins(0, 0, 0, 0);
        block->setSpacing(8);
        auto* open =
            accessoryButton(QString::fromStdString(pane.appManagementAction.title), QStringLiteral("app.badge"));
        open->setObjectName(QStringLiteral("appManagementButton"));
        // The lambda takes the gate's address, not the pane, so the gate must outlive the button.
        // The button is also the connection's context, which ends the connection when the button
        // is deleted.
        AccessibilityGate* gate = &m_context.gate;
        connect(open, &QPushButton::clicked, open, [gate] { gate->openPrivacySettings("Privacy_AppBundles"); });
        block->addWidget(open);
        block->addWidget(caption(QString::fromStdString(appManagementNote)));
        column->addWidget(appManagement);
    }

    // Comes before the check for completion, so an error still held by the model appears above the
    // banner as well as above the button.
    if (model.errorMessage()) column->addWidget(errorView(QString::fromStdString(*model.errorMessage())));
    // Both parts must be present and neither out of date. With script and plug-in installed but
    // the script outdated, this is false and the button is offered again for the pair.
    const bool current = model.installationComplete() && model.vst3Installed() &&
                         !m_context.install().installedScriptNeedsUpdate() && !model.vst3NeedsUpdate();
    if (current) {
        column->addWidget(resultBanner(QStringLiteral("checkmark.circle.fill"), MelkoTheme::success(),
                                       QStringLiteral("Remote Script and VST3 plugin installed")));
        return;
    }
    QPointer<SetupViewModel> target(&model);
    // The lock announces that the installation will need administrator rights; without that need
    // the button has the download symbol.
    const QString symbol =
        model.requiresAdmin() ? QStringLiteral("lock.fill") : QStringLiteral("square.and.arrow.down.fill");
    // The running state is passed in when the button is made, so a build() during an installation
    // shows it as busy from the start.
    auto* install = primaryButton(pane.combinedInstallAction, symbol, model.isInstalling(), 160, [target] {
        if (target) target->install();
    });
    install->setObjectName(QStringLiteral("installButton"));
    column->addWidget(install);
}

}  // namespace melko
