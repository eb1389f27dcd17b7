// The shared components in their main states, and the sidebar's Cue Notes panel per tab.

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QSlider>
#include <QVBoxLayout>

#include "Models/Shell/SidebarHintCatalog.h"
#include "ScreenGallery.h"
#include "Views/Components/InstallationRow.h"
#include "Views/Components/MelkoActivityLabel.h"
#include "Views/Components/MelkoDisclosureSection.h"
#include "Views/Components/MelkoInfoStrip.h"
#include "Views/Components/MelkoOuterFrame.h"
#include "Views/Components/MelkoPaneHeader.h"
#include "Views/Components/MelkoPromptPad.h"
#include "Views/Components/MelkoReliableMenuButton.h"
#include "Views/Components/MelkoStreamingCursor.h"
#include "Views/Components/MelkoSwitch.h"
#include "Views/Components/MelkoSymbol.h"
#include "Views/Components/MelkoText.h"
#include "Views/Components/MelkoTrackMeter.h"
#include "Views/Components/MelkoValueScreen.h"
#include "Views/Components/PaneLayout.h"
#include "Views/Components/StepRow.h"
#include "Views/Design/MelkoInstrumentBackdrop.h"
#include "Views/Design/MelkoStatusLight.h"
#include "Views/Design/MelkoStyle.h"
#include "Views/Shell/SidebarHintsView.h"

namespace melko::screens {
namespace {

// Builds gallery pictures of the shared widgets with fixed texts, numbers and states. Each screen
// builder makes a backdrop without a parent and lays its widgets out inside it, so the caller
// takes over the backdrop together with its children. The initialiser at the end hands the
// builders to registerScreen as functions, under the names and sizes of their states. column is
// the stacking helper: its closing stretch takes up spare height, which keeps the widgets together
// at the top.
QWidget* column(std::initializer_list<QWidget*> widgets, int spacing = 14) {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (auto* w : widgets) layout->addWidget(w);
    layout->addStretch(1);
    return box;
}

// Headers, strips, readouts and meters: the pane-building pieces.
QWidget* paneParts() {
    auto* stage = new MelkoInstrumentBackdrop;
    auto* grid = new QGridLayout(stage);
    grid->setContentsMargins(28, 24, 28, 28);
    grid->setHorizontalSpacing(28);
    grid->setVerticalSpacing(18);

    grid->addWidget(
        new MelkoPaneHeader(QStringLiteral("Rig"), QStringLiteral("Setup"),
                            QStringLiteral("Install the remote script and analyzer, then switch Melko on in "
                                           "Ableton Live's Link, Tempo & MIDI settings."),
                            QStringLiteral("READY"), MelkoTheme::success()),
        0, 0);
    // The description holds a tag pair and a bare ampersand; if the header read it as rich text,
    // the tags would vanish and the words turn bold. With std::nullopt in place of a status text,
    // this is also the header without one.
    grid->addWidget(new MelkoPaneHeader(QStringLiteral("Performance"), QStringLiteral("Session"),
                                        QStringLiteral("<b>not bold</b> & plain: outside text is never markup."),
                                        std::nullopt, MelkoTheme::info()),
                    0, 1);

    // The third strip uses a symbol name that its own text calls unknown, which shows how the
    // strip sets its texts when no icon is drawn.
    grid->addWidget(
        column(
            {new MelkoInfoStrip(QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("Analyzer offline"),
                                QStringLiteral("Another Melko process owns the analyzer port."), MelkoTheme::warning()),
             new MelkoInfoStrip(QStringLiteral("checkmark.circle.fill"), QStringLiteral("Connected"),
                                QStringLiteral("Live 12 Suite on 127.0.0.1:9780."), MelkoTheme::success()),
             new MelkoInfoStrip(QStringLiteral("unknown.symbol"), QStringLiteral("Unknown symbol"),
                                QStringLiteral("An unknown icon name draws nothing."), MelkoTheme::info())}),
        1, 0);

    auto* screens = new QWidget;
    auto* screensGrid = new QGridLayout(screens);
    screensGrid->setContentsMargins(0, 0, 0, 0);
    screensGrid->setSpacing(12);
    screensGrid->addWidget(
        new MelkoValueScreen(QStringLiteral("Tempo"), QStringLiteral("120.00 BPM"), MelkoTheme::accentBright()), 0, 0);
    screensGrid->addWidget(new MelkoValueScreen(QStringLiteral("Mode"), QStringLiteral("Live"), MelkoTheme::info()), 0,
                           1);
    // Row 1, column 0, one row high and two columns wide: the long value gets the full width under
    // the two short ones. Look here after a change to how values are fitted.
    screensGrid->addWidget(
        new MelkoValueScreen(QStringLiteral("Cache"), QStringLiteral("A very long value that has to shrink"),
                             MelkoTheme::warning()),
        1, 0, 1, 2);
    grid->addWidget(screens, 1, 1);

    auto* meters = new QWidget;
    auto* metersLayout = new QGridLayout(meters);
    metersLayout->setContentsMargins(0, 0, 0, 0);
    metersLayout->setVerticalSpacing(8);
    // The levels cover both ends of 0 to 1, a sliver at 0.01, a step just above one half, and -1
    // below the range. NaN compares false with every number, so a meter that limits its level by
    // plain comparisons can let it through.
    const std::pair<const char*, double> levels[] = {{"0", 0}, {"0.01", 0.01},        {"0.5", 0.5}, {"0.51", 0.51},
                                                     {"1", 1}, {"NaN", std::nan("")}, {"-1", -1}};
    int row = 0;
    for (const auto& [name, level] : levels) {
        metersLayout->addWidget(
            new MelkoText(QString::fromLatin1(name), MelkoTheme::font(TextStyle::caption), MelkoTheme::textSecondary()),
            row, 0);
        metersLayout->addWidget(new MelkoTrackMeter(level, MelkoTheme::accent()), row, 1);
        ++row;
    }
    grid->addWidget(meters, 2, 0);

    auto* tags = new QWidget;
    auto* tagsLayout = new QVBoxLayout(tags);
    tagsLayout->setContentsMargins(0, 0, 0, 0);
    tagsLayout->setSpacing(12);
    // This row has no parent yet. Adding it to tagsLayout makes its labels children of tags; until
    // then nothing owns them.
    auto* tagRow = new QHBoxLayout;
    tagRow->setSpacing(16);
    tagRow->addWidget(new MelkoActivityLabel(QStringLiteral("You"), MelkoTheme::accentBright()));
    tagRow->addWidget(new MelkoActivityLabel(QStringLiteral("Melko"), MelkoTheme::teal()));
    tagRow->addWidget(new MelkoActivityLabel(QStringLiteral("Running get_session_info"), MelkoTheme::warning()));
    tagRow->addStretch(1);
    tagsLayout->addLayout(tagRow);
    auto* lights = new QHBoxLayout;
    lights->setSpacing(18);
    lights->addWidget(new MelkoStatusLight(MelkoTheme::success()));
    lights->addWidget(new MelkoStatusLight(MelkoTheme::warning(), true, 10, true));
    lights->addWidget(new MelkoStatusLight(MelkoTheme::error(), false));
    lights->addWidget(new MelkoStatusLight(MelkoTheme::info(), true, 6));
    auto* cursorRow = new QHBoxLayout;
    cursorRow->setSpacing(0);
    cursorRow->addWidget(
        new MelkoText(QStringLiteral("Streaming reply"), MelkoTheme::font(TextStyle::body), MelkoTheme::textPrimary()));
    cursorRow->addWidget(new MelkoStreamingCursor);
    lights->addSpacing(20);
    lights->addLayout(cursorRow);
    lights->addStretch(1);
    tagsLayout->addLayout(lights);
    tagsLayout->addStretch(1);
    grid->addWidget(tags, 2, 1);
    // Row 3 holds no widget. As the only row with a stretch it takes the height left over, which
    // keeps the rows above packed at the top.
    grid->setRowStretch(3, 1);
    return stage;
}

// Prompt pads, rows, disclosure sections, steps, the menu button and stock widgets.
QWidget* interactiveParts() {
    auto* stage = new MelkoInstrumentBackdrop;
    auto* grid = new QGridLayout(stage);
    grid->setContentsMargins(28, 28, 28, 28);
    grid->setHorizontalSpacing(28);
    grid->setVerticalSpacing(18);

    auto* pads = new QWidget;
    auto* padsLayout = new QHBoxLayout(pads);
    padsLayout->setContentsMargins(0, 0, 0, 0);
    padsLayout->setSpacing(14);
    padsLayout->addWidget(new MelkoPromptPad(QStringLiteral("waveform.path.ecg"), QStringLiteral("Check the mix"),
                                             QStringLiteral("Find frequency collisions between tracks."), [] {}));
    auto* hovered = new MelkoPromptPad(QStringLiteral("music.note"), QStringLiteral("Write a bass line"),
                                       QStringLiteral("Hovered: the card lifts."), [] {});
    // Hover is switched on by a call, and the next pad is held down the same way, so both looks
    // appear without a mouse. The first pad is left alone as the resting look.
    hovered->setHovering(true);
    padsLayout->addWidget(hovered);
    auto* pressed = new MelkoPromptPad(QStringLiteral("slider.horizontal.3"), QStringLiteral("Pressed"),
                                       QStringLiteral("Dims to 0.84 while held."), [] {});
    pressed->setDown(true);
    padsLayout->addWidget(pressed);
    grid->addWidget(pads, 0, 0, 1, 2);

    // The list that ends each installation holds one, no and two numbers, and only the first row
    // passes true. The second has a much longer path, which shows how a row copes with one. The
    // rows sit 10 apart instead of column's default 14.
    grid->addWidget(
        column(
            {new InstallationRow(
                 installation("Ableton Live 12 Suite", "/Applications/Ableton Live 12 Suite.app", {4242}), true, [] {}),
             new InstallationRow(installation("Ableton Live 11 Standard",
                                              "/Users/someone/Music/Very/Long/Path/To/Some/Folder/"
                                              "Ableton Live 11 Standard.app",
                                              {}),
                                 false, [] {}),
             new InstallationRow(installation("Ableton Live 12 Beta", "/Applications/Ableton Live 12 Beta.app", {1, 2}),
                                 false, [] {})},
            10),
        1, 0);

    MelkoDisclosureOptions open;
    // Expanded from the start, so the steps added below can be seen without a click on the header.
    open.startsExpanded = true;
    open.panelStyle = MelkoPanelStyle::surface;
    open.cornerRadius = 28;
    open.sectionPadding = 20;
    open.contentTopPadding = 10;
    auto* advanced = new MelkoDisclosureSection(QStringLiteral("Advanced"), open);
    advanced->contentLayout()->addWidget(stepRow(1, QStringLiteral("Open Ableton Live")));
    // Carries Markdown marks for bold and italic, so the handling of both can be compared with the
    // plain step above.
    advanced->contentLayout()->addWidget(
        stepRow(2, QStringLiteral("Open **Settings** and choose *Link, Tempo & MIDI*")));
    advanced->contentLayout()->addWidget(stepRow(12, QStringLiteral("Two digits in the circle")));
    MelkoDisclosureOptions closed;
    closed.panelStyle = MelkoPanelStyle::inset;
    closed.sectionPadding = 14;
    auto* collapsed = new MelkoDisclosureSection(QStringLiteral("Custom Location"), closed);
    // This section keeps the default for startsExpanded, and the word hidden is its only content:
    // if it shows up in the picture, the section did not start collapsed.
    collapsed->contentLayout()->addWidget(
        new MelkoText(QStringLiteral("hidden"), MelkoTheme::font(TextStyle::body), MelkoTheme::textPrimary()));
    grid->addWidget(column({advanced, collapsed}), 1, 1);

    auto* controls = new QWidget;
    auto* controlsLayout = new QHBoxLayout(controls);
    controlsLayout->setContentsMargins(0, 0, 0, 0);
    controlsLayout->setSpacing(16);
    // The face of the menu button is built here and passed in apart from the menu's entries, so
    // the model name has to be changed in both places to keep them in step.
    auto* menuLabel = new QWidget;
    auto* menuLabelLayout = new QHBoxLayout(menuLabel);
    menuLabelLayout->setContentsMargins(10, 6, 10, 6);
    menuLabelLayout->addWidget(new MelkoText(QStringLiteral("Claude Sonnet 4.5"),
                                             MelkoTheme::font(TextStyle::caption, QFont::DemiBold),
                                             MelkoTheme::textPrimary()));
    menuLabelLayout->addWidget(new MelkoSymbol(QStringLiteral("chevron.down"), 9, MelkoTheme::accentBright()));
    auto* menu = new MelkoReliableMenuButton(
        {{QStringLiteral("Claude Sonnet 4.5"), QStringLiteral("checkmark.circle.fill"), [] {}}},
        QStringLiteral("Model"), menuLabel);
    controlsLayout->addWidget(melkoPanel(menu, MelkoPanelStyle::inset, false, 0, 12));
    auto* edit = new QLineEdit(QStringLiteral("~/Music/Projects"));
    edit->setMinimumWidth(150);
    controlsLayout->addWidget(edit);
    // Qt draws placeholder text only while a field is empty, so this one gets no text; the field
    // before it shows the filled look.
    auto* placeholder = new QLineEdit;
    placeholder->setPlaceholderText(QStringLiteral("OpenRouter key"));
    controlsLayout->addWidget(placeholder);
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setRange(0, 100);
    slider->setValue(65);
    slider->setMinimumWidth(110);
    controlsLayout->addWidget(slider);
    auto* on = new MelkoSwitch(QStringLiteral("Usage Analytics"));
    on->setChecked(true);
    controlsLayout->addWidget(on);
    auto* off = new MelkoSwitch(QStringLiteral("Logic Pro support"));
    controlsLayout->addWidget(off);
    controlsLayout->addStretch(1);
    grid->addWidget(controls, 2, 0, 1, 2);
    grid->setRowStretch(3, 1);
    return stage;
}

// Nests the pieces of a whole pane: backdrop, outer frame, then a PaneLayout with header, content
// and footer. The frame is alone in the stage's layout, so at the registered 720 by 460 it is
// offered 680 by 420 once the margins of 20 are taken off.
QWidget* paneScaffold() {
    auto* stage = new MelkoInstrumentBackdrop;
    auto* layout = new QVBoxLayout(stage);
    layout->setContentsMargins(20, 20, 20, 20);
    auto* frame = new MelkoOuterFrame;
    auto* frameLayout = new QVBoxLayout(frame);
    // Adds 8 on each side to the margins the frame asks for its shadow. With a bare 8 the content
    // could run into the strip kept for the shadow.
    frameLayout->setContentsMargins(MelkoOuterFrame::shadowMargins() + QMargins(8, 8, 8, 8));
    auto* content = melkoCard(new MelkoText(QStringLiteral("Content takes the remaining space."),
                                            MelkoTheme::font(TextStyle::body), MelkoTheme::textSecondary()));
    auto* footer = new MelkoInfoStrip(QStringLiteral("info.circle"), QStringLiteral("Footer"),
                                      QStringLiteral("The footer sits at the bottom."), MelkoTheme::info());
    frameLayout->addWidget(new PaneLayout(new MelkoPaneHeader(QStringLiteral("Pane"), QStringLiteral("Pane Layout"),
                                                              QStringLiteral("Header, content and footer."),
                                                              QStringLiteral("LIVE"), MelkoTheme::accentBright()),
                                          content, footer));
    layout->addWidget(frame);
    return stage;
}

// Shows one tab's hint lines at the bottom of a backdrop. At the registered height of 160 the
// margins leave 130; the view takes 110 at most, so the stretch above it gets at least 20.
QWidget* hints(AppTab tab, std::vector<std::string> extra = {}) {
    auto* stage = new MelkoInstrumentBackdrop;
    auto* layout = new QVBoxLayout(stage);
    layout->setContentsMargins(20, 20, 12, 10);
    auto lines = SidebarHintCatalog::hints(tab);
    lines.insert(lines.end(), extra.begin(), extra.end());
    auto* view =
        new SidebarHintsView({SidebarHintCatalog::sectionTitle, lines, SidebarHintsPresentation::bottomOverlay});
    view->setMinimumHeight(72);
    view->setMaximumHeight(110);
    layout->addStretch(1);
    layout->addWidget(view);
    return stage;
}

// Runs while static objects are set up, normally before main. A QWidget needs a QApplication, so
// only names, sizes and builder functions are passed on; calling a builder at this point would
// abort the program.
const bool componentRegistered = [] {
    registerScreen(QStringLiteral("components"), {{QStringLiteral("pane-parts"), {1000, 760}, paneParts},
                                                  {QStringLiteral("interactive"), {1000, 700}, interactiveParts},
                                                  {QStringLiteral("pane-layout"), {720, 460}, paneScaffold}});
    // At the sidebar's width in the default window (the panel 197 points wide).
    std::vector<ScreenState> tabs;
    // Each lambda copies tab, because the loop variable is gone by the time the state is built.
    // Width 229 less the side margins of 20 and 12 gives the panel its 197.
    for (AppTab tab : SidebarLayout::flatOrder)
        tabs.push_back({QString::fromStdString(rawValue(tab)), {229, 160}, [tab] { return hints(tab); }});
    // The view with no hint lines. Unlike hints() it sets no minimum height, so the view may be
    // lower than 72. The stage is wider too: 280 less 32 leaves 248.
    tabs.push_back({QStringLiteral("empty"), {280, 160}, [] {
                        auto* stage = new MelkoInstrumentBackdrop;
                        auto* layout = new QVBoxLayout(stage);
                        layout->setContentsMargins(20, 20, 12, 10);
                        layout->addStretch(1);
                        auto* view = new SidebarHintsView(
                            {SidebarHintCatalog::sectionTitle, {}, SidebarHintsPresentation::bottomOverlay});
                        view->setMaximumHeight(110);
                        layout->addWidget(view);
                        return stage;
                    }});
    registerScreen(QStringLiteral("sidebar-hints"), std::move(tabs));
    return true;
}();

}  // namespace
}  // namespace melko::screens
