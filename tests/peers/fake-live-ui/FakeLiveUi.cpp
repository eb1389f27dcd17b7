/*
 * Imitates the parts of Live's interface that an automation client touches: a main window, an
 * audio warning, and a settings window with tabs, a VST3 switch and six control surface slots.
 * Real Qt widgets show the state, while a local socket takes one JSON request per connection. Each
 * request makes handle() build a fresh tree of nodes from the current state, find the element at
 * the given path and answer from it or run its press action. Clicks and presses end in the same
 * methods, which update the widgets, save the lasting choices to a JSON file and write a log line.
 */
#include "FakeLiveUi.h"

#include <map>

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPainter>
#include <QPushButton>
#include <QSaveFile>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "Platform/Automation/SystemEvents.h"
#include "Platform/Automation/UiBridgeSystemEvents.h"

namespace melko::fakeliveui {

namespace {

// The first text is the tab's label with its line breaks, the second the name used in the
// accessibility tree and the log. A row's position is also its page index in m_pages, so the order
// here fixes both.
const char* const kTabs[][2] = {
    {"Look\nFeel", "Look/Feel"},
    {"Audio", "Audio"},
    {"Link\nTempo\nMIDI", "Link, Tempo & MIDI"},
    {"File\nFolder", "File/Folder"},
    {"Library", "Library"},
    {"Plug-Ins", "Plug-Ins"},
    {"Record\nWarp\nLaunch", "Record/Warp/Launch"},
    {"Licenses\nMaintenance", "Licenses/Maintenance"},
};
// Positions in kTabs. Both must move with their rows if that table changes.
constexpr int kMidiPage = 2;
constexpr int kPluginsPage = 5;
// Offered in each slot's menu. One name per slot is also needed to fill the six slots when
// allSlotsTaken is set, so the list can't drop below six.
const char* const kOtherSurfaces[] = {"APC40", "Launchkey", "Push2", "Launchpad", "MiniLab", "KeyLab"};

// Gives 0 for a variable that is missing, not a number, not positive, or 3600 and above. The upper
// bound also keeps the later conversion to int milliseconds in range.
double envSeconds(const char* name) {
    bool ok = false;
    const double value = qEnvironmentVariable(name).toDouble(&ok);
    return ok && value > 0 && value < 3600 ? value : 0;
}

// A value other than empty or "0" counts as set, so "false" turns the flag on.
bool envFlag(const char* name) {
    const QString value = qEnvironmentVariable(name);
    return !value.isEmpty() && value != QLatin1String("0");
}

std::string s(const QString& text) {
    return text.toStdString();
}

// Without keyboard focus a click on the button leaves the focus where it was. The geometry is
// relative to the parent, as no layout places these widgets.
QPushButton* flatButton(const QString& text, QWidget* parent, const QRect& geometry) {
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setGeometry(geometry);
    return button;
}

QLabel* label(const QString& text, QWidget* parent, const QRect& geometry) {
    auto* l = new QLabel(text, parent);
    l->setGeometry(geometry);
    return l;
}

}  // namespace

// Needs a QCoreApplication to exist already, since the program's own path is read from it.
Options Options::fromEnvironment() {
    Options options;
    // The canonical path has symbolic links resolved, so the folder the program really lies in
    // decides whether it plays Live 11. The variable can force that from elsewhere.
    const QString exe = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    options.live11 = exe.contains(QLatin1String("Live 11")) || envFlag("FAKE_LIVE_UI_LIVE11");
    options.startDelaySeconds = envSeconds("FAKE_LIVE_UI_START_DELAY");
    options.audioWarning = envFlag("FAKE_LIVE_UI_AUDIO_WARNING");
    options.melkoMissingUntilRelaunch = envFlag("FAKE_LIVE_UI_MELKO_MISSING");
    options.allSlotsTaken = envFlag("FAKE_LIVE_UI_SLOTS_TAKEN");
    options.stuckSwitch = envFlag("FAKE_LIVE_UI_STUCK_SWITCH");
    options.blankSettings = envFlag("FAKE_LIVE_UI_BLANK_SETTINGS");
    options.logPath = qEnvironmentVariable("FAKE_LIVE_UI_LOG");
    options.statePath = qEnvironmentVariable("FAKE_LIVE_UI_STATE");
    if (options.statePath.isEmpty())
        options.statePath = qEnvironmentVariable("HOME") + QStringLiteral("/.fake-live-ui.json");
    return options;
}

// One element of the accessibility tree. Nodes are filled by position in braces, so the order of
// these fields is part of each initializer in tree(). An empty press means the element can't be
// pressed, whereas an empty lambda makes a press succeed without effect. window is set for window
// nodes alone and is not owned.
struct FakeLiveUi::Node {
    std::string kind;
    std::string name;
    std::string role;
    std::optional<std::string> description;
    std::optional<std::string> value;
    std::optional<std::string> cmdChar;
    std::vector<Node> children;
    std::function<void()> press;
    QWidget* window = nullptr;
};

// The order matters: the saved state is read first, this launch is counted and written back, and
// the widgets come last because they take their texts from m_slots and m_vst3On.
FakeLiveUi::FakeLiveUi(Options options) : m_options(std::move(options)), m_slots(6, QStringLiteral("None")) {
    loadState();
    ++m_launches;
    // Replaces what was loaded, and the save below makes it last into later launches.
    if (m_options.allSlotsTaken)
        for (int i = 0; i < 6; ++i) m_slots[static_cast<std::size_t>(i)] = QString::fromLatin1(kOtherSurfaces[i]);
    saveState();
    buildWindows();
}

// The top-level windows have no parent, so they are deleted here. The menu list belongs to its
// popup, and deleting that window takes the list with it.
FakeLiveUi::~FakeLiveUi() {
    if (m_server) m_server->close();
    if (m_menu) delete m_menu->window();
    delete m_warning;
    delete m_settings;
    delete m_main;
}

bool FakeLiveUi::start(const QString& socketPath) {
    // A socket file left by a process that crashed would make listen() fail, so it is removed
    // first.
    QLocalServer::removeServer(socketPath);
    m_server = new QLocalServer(this);
    // Limits the socket to the current user. Qt applies the option when listening starts, so it
    // has to come before listen().
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(socketPath)) return false;
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        // One signal can stand for several waiting connections, so the loop runs until none is
        // pending.
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                // Part of a line stays buffered until more data arrives. A client that sends over
                // 1 MiB without a newline is cut off, which bounds the memory it can take.
                if (!socket->canReadLine()) {
                    if (socket->bytesAvailable() > (1 << 20)) socket->abort();
                    return;
                }
                const QByteArray line = socket->readLine().trimmed();
                const std::string reply =
                    uiBridgeReply(line.toStdString(), [this](const Json& request) { return handle(request); });
                socket->write(reply.data(), static_cast<qint64>(reply.size()));
                // One request per connection: the socket closes after the reply, and Qt first
                // sends what is still waiting to be written.
                socket->disconnectFromServer();
            });
        }
    });
    log(QStringLiteral("started pid %1").arg(QCoreApplication::applicationPid()));
    // Until this fires m_order is empty, so the tree has no windows and openSettings() does
    // nothing. The warning is shown second and so ends up in front of the main window.
    QTimer::singleShot(static_cast<int>(m_options.startDelaySeconds * 1000), this, [this] {
        showWindow(m_main);
        if (m_options.audioWarning) showWindow(m_warning);
    });
    return true;
}

// Creates the windows hidden; showWindow() later shows them and enters them in m_order.
void FakeLiveUi::buildWindows() {
    m_main = new QWidget;
    m_main->setWindowTitle(QStringLiteral("Untitled"));
    m_main->setGeometry(20, 40, 480, 320);
    label(QStringLiteral("Untitled - Ableton Live"), m_main, QRect(20, 20, 400, 30));

    m_warning = new QWidget;
    m_warning->setWindowTitle(QString());
    m_warning->setGeometry(40, 420, 460, 160);
    auto* text = label(QStringLiteral("The selected audio output device only has input channels. Please choose a "
                                      "device with at least one stereo output."),
                       m_warning, QRect(20, 20, 420, 70));
    text->setWordWrap(true);
    auto* ok = new QPushButton(QStringLiteral("OK"), m_warning);
    ok->setGeometry(360, 110, 80, 30);
    QObject::connect(ok, &QPushButton::clicked, this, [this] { dismissWarning(); });

    m_settings = new QWidget;
    m_settings->setWindowTitle(m_options.live11 ? QStringLiteral("Preferences") : QStringLiteral("Settings"));
    m_settings->setGeometry(560, 60, 760, 520);
    m_settings->setAutoFillBackground(true);
    for (int i = 0; i < static_cast<int>(std::size(kTabs)); ++i) {
        auto* tab = flatButton(QString::fromUtf8(kTabs[i][0]), m_settings, QRect(10, 10 + i * 62, 140, 58));
        // The loop index is captured by value and picks the page added at the same position below.
        QObject::connect(tab, &QPushButton::clicked, this, [this, i] { showPage(i); });
        m_tabs.push_back(tab);
    }
    m_pages = new QStackedWidget(m_settings);
    m_pages->setGeometry(170, 0, 590, 520);
    for (int i = 0; i < static_cast<int>(std::size(kTabs)); ++i) {
        auto* page = new QWidget;
        if (i == kPluginsPage) {
            const char* rows[] = {"Use VST2 Plug-In Custom Folder", "Use VST3 Plug-In System Folders",
                                  "Use VST3 Plug-In Custom Folder"};
            for (int r = 0; r < 3; ++r) {
                label(QString::fromLatin1(rows[r]), page, QRect(20, 40 + r * 60, 330, 30));
                auto* toggle = flatButton(QStringLiteral("Off"), page, QRect(440, 40 + r * 60, 70, 30));
                // Only the middle row, the VST3 system folders, has a working switch. The other
                // two stay "Off" when clicked.
                if (r == 1) {
                    m_vst3 = toggle;
                    QObject::connect(toggle, &QPushButton::clicked, this, [this] { clickVst3(); });
                }
            }
        } else if (i == kMidiPage) {
            label(QStringLiteral("Control Surface"), page, QRect(40, 30, 160, 30));
            label(QStringLiteral("Input"), page, QRect(250, 30, 90, 30));
            label(QStringLiteral("Output"), page, QRect(370, 30, 90, 30));
            for (int r = 0; r < 6; ++r) {
                const int y = 80 + r * 52;
                label(QString::number(r + 1), page, QRect(10, y, 20, 30));
                auto* cell = flatButton(m_slots[static_cast<std::size_t>(r)], page, QRect(40, y, 170, 30));
                // Slot rows count from 1 in menus and logs, while m_slots and m_cells count from
                // 0.
                QObject::connect(cell, &QPushButton::clicked, this, [this, r] { openSurfaceMenu(r + 1); });
                m_cells.push_back(cell);
                flatButton(QStringLiteral("None"), page, QRect(250, y, 90, 30));
                flatButton(QStringLiteral("None"), page, QRect(370, y, 90, 30));
                flatButton(QStringLiteral("Dump"), page, QRect(490, y, 80, 30));
            }
        } else {
            label(QString::fromUtf8(kTabs[i][1]), page, QRect(20, 40, 300, 30));
        }
        m_pages->addWidget(page);
    }
    // Puts the loaded state on the switch, which must exist by now: m_vst3 is set while the
    // plug-ins page is built.
    setVst3(m_vst3On);
    // Hides the widgets alone. tree() doesn't look at this option, so the elements can still be
    // found and pressed while the window looks empty.
    if (m_options.blankSettings) {
        m_pages->hide();
        for (QPushButton* tab : m_tabs) tab->hide();
    }

    // The popup is a window of its own, so it can reach beyond the settings window.
    auto* popup = new QWidget(nullptr, Qt::Popup);
    auto* layout = new QVBoxLayout(popup);
    layout->setContentsMargins(0, 0, 0, 0);
    m_menu = new QListWidget(popup);
    layout->addWidget(m_menu);
    // Activation covers the keyboard and the next connection covers the mouse. Where one click
    // raises both signals, the second call to chooseSurface() finds no open menu and returns.
    QObject::connect(m_menu, &QListWidget::itemActivated, this,
                     [this](QListWidgetItem* item) { chooseSurface(item->text()); });
    QObject::connect(m_menu, &QListWidget::itemClicked, this,
                     [this](QListWidgetItem* item) { chooseSurface(item->text()); });
    popup->installEventFilter(this);
}

// Draws the settings window in a finished state, with VST3 on or Melko in the first slot, under a
// painted title bar. The change stays in this object and isn't saved here, though a later
// saveState() would write it.
QImage FakeLiveUi::snapshot(SnapshotPage page) {
    if (page == SnapshotPage::plugins) {
        showPage(kPluginsPage);
        setVst3(true);
    } else {
        showPage(kMidiPage);
        m_slots[0] = QStringLiteral("Melko");
        m_cells[0]->setText(m_slots[0]);
    }
    for (int i = 0; i < static_cast<int>(m_tabs.size()); ++i) {
        QFont font = m_tabs[static_cast<std::size_t>(i)]->font();
        font.setBold(i == m_pages->currentIndex());
        m_tabs[static_cast<std::size_t>(i)]->setFont(font);
    }
    // grab() renders the widget even if it was never shown, and polishing first makes sure its
    // style is applied.
    m_settings->ensurePolished();
    const QPixmap content = m_settings->grab();
    constexpr int kTitleBar = 28;
    const double ratio = content.devicePixelRatio();
    const QSizeF size = content.deviceIndependentSize();
    // The image is sized in device pixels. At a ratio of 2 the 760 x 520 window plus the 28 for
    // the title bar gives 1520 x 1096. With the ratio set on the image, the painting below works
    // in logical units.
    QImage image(QSizeF(size.width() * ratio, (size.height() + kTitleBar) * ratio).toSize(), QImage::Format_ARGB32);
    image.setDevicePixelRatio(ratio);
    image.fill(QColor(0x2b, 0x2b, 0x2b));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor lights[] = {QColor(255, 95, 87), QColor(254, 188, 46), QColor(40, 200, 64)};
    for (int i = 0; i < 3; ++i) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(lights[i]);
        painter.drawEllipse(QRectF(12 + i * 20, 8, 12, 12));
    }
    painter.setPen(QColor(0xdd, 0xdd, 0xdd));
    painter.drawText(QRectF(0, 0, size.width(), kTitleBar), Qt::AlignCenter, m_settings->windowTitle());
    painter.drawPixmap(0, kTitleBar, content);
    // The chosen page's tab, as Live marks it.
    QPushButton* tab = m_tabs[static_cast<std::size_t>(m_pages->currentIndex())];
    painter.setPen(QPen(QColor(0xff, 0xa5, 0x2c), 2));
    painter.setBrush(Qt::NoBrush);
    // The tab's geometry is relative to the window content, so it moves down by the title bar. One
    // unit less on each side keeps the 2-unit pen inside the tab.
    painter.drawRect(tab->geometry().translated(0, kTitleBar).adjusted(1, 1, -1, -1));
    return image;
}

// m_order holds the visible windows, front first. Erasing before inserting keeps a window from
// being listed twice when it is shown again.
void FakeLiveUi::showWindow(QWidget* window) {
    std::erase(m_order, window);
    m_order.insert(m_order.begin(), window);
    window->show();
    window->raise();
    log(QStringLiteral("window shown: %1").arg(window->windowTitle()));
}

// Leaving m_order also takes the window out of the tree that clients see.
void FakeLiveUi::hideWindow(QWidget* window) {
    std::erase(m_order, window);
    window->hide();
}

QWidget* FakeLiveUi::frontWindow() const {
    return m_order.empty() ? nullptr : m_order.front();
}

void FakeLiveUi::openSettings() {
    if (std::find(m_order.begin(), m_order.end(), m_main) == m_order.end()) return;  // not ready yet
    // Settings that are already open stay as they are, without a second log line or a change of
    // window order.
    if (std::find(m_order.begin(), m_order.end(), m_settings) != m_order.end()) return;
    showWindow(m_settings);
    log(QStringLiteral("settings opened"));
}

void FakeLiveUi::closeFrontWindow() {
    QWidget* front = frontWindow();
    // Only the settings window can be closed; with another window in front the request has no
    // effect. The menu closes first so that m_menuRow doesn't outlast the window it belongs to.
    if (front == m_settings) {
        closeSurfaceMenu();
        hideWindow(m_settings);
        log(QStringLiteral("settings closed"));
    }
}

// The index must be a valid row of kTabs, as the log line reads the page name from there.
void FakeLiveUi::showPage(int index) {
    m_pages->setCurrentIndex(index);
    log(QStringLiteral("page %1").arg(QString::fromUtf8(kTabs[index][1])));
}

// Sets the state and the label together but doesn't save, so start-up and snapshot() can use it.
// clickVst3() adds the saving.
void FakeLiveUi::setVst3(bool on) {
    m_vst3On = on;
    m_vst3->setText(on ? QStringLiteral("On") : QStringLiteral("Off"));
}

void FakeLiveUi::clickVst3() {
    // With a stuck switch the click is logged, but neither the state nor the label changes, so a
    // client that reads the value back still sees the old one.
    if (m_options.stuckSwitch) {
        log(QStringLiteral("vst3 click ignored"));
        return;
    }
    setVst3(!m_vst3On);
    saveState();
    log(QStringLiteral("vst3 %1").arg(m_vst3On ? QStringLiteral("On") : QStringLiteral("Off")));
}

QStringList FakeLiveUi::surfaces() const {
    QStringList list{QStringLiteral("None")};
    // The constructor has already counted this launch. With melkoMissingUntilRelaunch and a new
    // state file the count is 1 and Melko is absent; the next start makes it 2 and Melko appears.
    if (!m_options.melkoMissingUntilRelaunch || m_launches >= 2) list << QStringLiteral("Melko");
    for (const char* other : kOtherSurfaces) list << QString::fromLatin1(other);
    return list;
}

// row counts from 1 to 6. The list is refilled at each opening, and m_menuRow remembers which slot
// a choice will go to; while it is set, the menu counts as open.
void FakeLiveUi::openSurfaceMenu(int row) {
    QWidget* popup = m_menu->window();
    m_menu->clear();
    m_menu->addItems(surfaces());
    m_menuRow = row;
    QPushButton* cell = m_cells[static_cast<std::size_t>(row - 1)];
    // Opens right below the slot's cell and as wide as it, 24 * 7 + 8 = 176 units high.
    popup->setGeometry(QRect(cell->mapToGlobal(QPoint(0, cell->height())), QSize(cell->width(), 24 * 7 + 8)));
    popup->show();
    m_menu->setFocus();
    log(QStringLiteral("menu opened %1").arg(row));
}

void FakeLiveUi::closeSurfaceMenu() {
    if (!m_menuRow) return;
    // Reset before hiding: hide() runs eventFilter() at once, and with m_menuRow still set the
    // closing would be logged twice.
    m_menuRow.reset();
    m_menu->window()->hide();
    log(QStringLiteral("menu closed"));
}

void FakeLiveUi::chooseSurface(const QString& surface) {
    // Without an open menu there is no slot to change, so a late or repeated choice is ignored.
    if (!m_menuRow) return;
    const int row = *m_menuRow;
    m_slots[static_cast<std::size_t>(row - 1)] = surface;
    m_cells[static_cast<std::size_t>(row - 1)]->setText(surface);
    saveState();
    log(QStringLiteral("slot %1 %2").arg(row).arg(surface));
    // Closes last because m_menuRow is what named the slot, which also puts "slot" before "menu
    // closed" in the log.
    closeSurfaceMenu();
}

bool FakeLiveUi::eventFilter(QObject* watched, QEvent* event) {
    // The menu also closes by Escape or a click elsewhere.
    if (event->type() == QEvent::Hide && m_menu && watched == m_menu->window() && m_menuRow) {
        m_menuRow.reset();
        log(QStringLiteral("menu closed"));
    }
    return QObject::eventFilter(watched, event);
}

void FakeLiveUi::dismissWarning() {
    hideWindow(m_warning);
    log(QStringLiteral("warning dismissed"));
}

// Opens and closes the file for each line, so a process following the log sees a line as soon as
// the call returns. Without a path, or if the file can't be opened, the line is dropped.
void FakeLiveUi::log(const QString& line) {
    if (m_options.logPath.isEmpty()) return;
    QFile file(m_options.logPath);
    if (!file.open(QIODevice::Append | QIODevice::WriteOnly)) return;
    file.write((line + QLatin1Char('\n')).toUtf8());
}

void FakeLiveUi::loadState() {
    QFile file(m_options.statePath);
    if (!file.open(QIODevice::ReadOnly)) return;
    // With exceptions turned off, broken JSON gives a discarded value. That is not an object, so
    // the defaults stay in place.
    const Json state = Json::parse(file.readAll().toStdString(), nullptr, false);
    if (!state.is_object()) return;
    m_vst3On = state.value("vst3", false);
    m_launches = state.value("launches", 0);
    const auto slots = state.find("slots");
    // Slots are taken over only from an array of exactly six. An entry that isn't a string leaves
    // its slot at "None".
    if (slots != state.end() && slots->is_array() && slots->size() == 6)
        for (std::size_t i = 0; i < 6; ++i)
            if ((*slots)[i].is_string()) m_slots[i] = QString::fromStdString((*slots)[i].get<std::string>());
}

void FakeLiveUi::saveState() {
    Json slots = Json::array();
    for (const auto& slot : m_slots) slots.push_back(s(slot));
    const Json state{{"vst3", m_vst3On}, {"launches", m_launches}, {"slots", slots}};
    // QSaveFile writes to a temporary file and replaces the real one in commit(), so a reader
    // doesn't meet half a file and a failed write leaves the old state.
    QSaveFile file(m_options.statePath);
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write(QByteArray::fromStdString(state.dump(2)));
    file.commit();
}

// Live's interface as Accessibility shows it, built afresh for each request.
FakeLiveUi::Node FakeLiveUi::tree() {
    Node process{"process", "Live", "AXApplication"};
    // m_order runs from front to back, so the first window node is the front window.
    for (QWidget* window : m_order) {
        Node node{"window", s(window->windowTitle()), "AXWindow"};
        node.window = window;
        if (window == m_settings) {
            node.children.push_back(
                {"button", "", "AXButton", std::string("close button"), {}, {}, {}, [this] { closeFrontWindow(); }});
            // In Live 11 mode the settings window offers its close button and nothing of its
            // content, so a client can't find the tabs or switches through the tree.
            if (!m_options.live11) {
                Node group{"group", "", "AXGroup"};
                Node chooser{"radio group", "Settings Page Chooser", "AXRadioGroup"};
                for (int i = 0; i < static_cast<int>(std::size(kTabs)); ++i)
                    chooser.children.push_back({"radio button",
                                                "",
                                                "AXRadioButton",
                                                std::string(kTabs[i][1]),
                                                std::string(m_pages->currentIndex() == i ? "1" : "0"),
                                                {},
                                                {},
                                                [this, i] { showPage(i); }});
                group.children.push_back(std::move(chooser));
                // Only the chosen page is part of the tree. A client has to press a tab and send a
                // new request before it can find that page's elements.
                if (m_pages->currentIndex() == kPluginsPage) {
                    Node plugins{"group", "Plugin Settings", "AXGroup"};
                    plugins.children.push_back({"button",
                                                "",
                                                "AXButton",
                                                std::string("Use VST2 Plug-In Custom Folder"),
                                                std::string("Off"),
                                                {},
                                                {},
                                                [] {}});
                    // The value is read from the widget's label, so after a press the next request
                    // shows whether the switch really changed.
                    plugins.children.push_back({"button",
                                                "",
                                                "AXButton",
                                                std::string("Use VST3 Plug-In System Folders"),
                                                s(m_vst3->text()),
                                                {},
                                                {},
                                                [this] { clickVst3(); }});
                    plugins.children.push_back({"button",
                                                "",
                                                "AXButton",
                                                std::string("Use VST3 Plug-In Custom Folder"),
                                                std::string("Off"),
                                                {},
                                                {},
                                                [] {}});
                    group.children.push_back(std::move(plugins));
                }
                if (m_pages->currentIndex() == kMidiPage) {
                    Node midi{"group", "MIDI Settings", "AXGroup"};
                    Node outline{"outline", "", "AXOutline"};
                    // r counts from 1, as openSurfaceMenu() expects, hence the r - 1 for the slot.
                    for (int r = 1; r <= 6; ++r) {
                        Node row{"row", "", "AXRow"};
                        row.children.push_back({"pop up button",
                                                "",
                                                "AXPopUpButton",
                                                std::string("Control Surface"),
                                                s(m_slots[static_cast<std::size_t>(r - 1)]),
                                                {},
                                                {},
                                                [this, r] { openSurfaceMenu(r); }});
                        row.children.push_back({"pop up button",
                                                "",
                                                "AXPopUpButton",
                                                std::string("Input"),
                                                std::string("None"),
                                                {},
                                                {},
                                                [] {}});
                        row.children.push_back({"pop up button",
                                                "",
                                                "AXPopUpButton",
                                                std::string("Output"),
                                                std::string("None"),
                                                {},
                                                {},
                                                [] {}});
                        row.children.push_back({"button", "", "AXButton", std::string("Dump"), {}, {}, {}, [] {}});
                        outline.children.push_back(std::move(row));
                    }
                    midi.children.push_back(std::move(outline));
                    group.children.push_back(std::move(midi));
                }
                // An open menu appears as a group inside the settings window, not as a window of
                // its own. For the third slot it is called "Remote Script 3 Type".
                if (m_menuRow) {
                    Node menu{"group", "Remote Script " + std::to_string(*m_menuRow) + " Type", "AXGroup"};
                    for (const QString& surface : surfaces())
                        menu.children.push_back(
                            {"menu item", s(surface), "AXMenuItem", {}, {}, {}, {}, [this, surface] {
                                 chooseSurface(surface);
                             }});
                    group.children.push_back(std::move(menu));
                }
                node.children.push_back(std::move(group));
            }
        } else if (window == m_warning) {
            // The message is one label on screen but two text elements here, so a client has to
            // read both to get the whole of it.
            node.children.push_back({"static text",
                                     "",
                                     "AXStaticText",
                                     {},
                                     std::string("The selected audio output device only has input channels."),
                                     {},
                                     {},
                                     {}});
            node.children.push_back({"static text",
                                     "",
                                     "AXStaticText",
                                     {},
                                     std::string("Please choose a device with at least one stereo output."),
                                     {},
                                     {},
                                     {}});
            node.children.push_back(
                {"button", "OK", "AXButton", std::string("OK"), {}, {}, {}, [this] { dismissWarning(); }});
        } else {
            node.children.push_back({"static text", "", "AXStaticText", {}, std::string("Untitled"), {}, {}, {}});
        }
        process.children.push_back(std::move(node));
    }
    Node menuBar{"menu bar", "", "AXMenuBar"};
    Node apple{"menu bar item", "Apple", "AXMenuBarItem"};
    apple.children.push_back({"menu", "Apple", "AXMenu"});
    Node live{"menu bar item", "Live", "AXMenuBarItem"};
    Node liveMenu{"menu", "Live", "AXMenu"};
    liveMenu.children.push_back({"menu item", "About Live", "AXMenuItem", {}, {}, std::nullopt, {}, [] {}});
    // The title follows the version being played, while the command character is a comma in both.
    // Pressing the item does the same as the commandComma key in handle().
    liveMenu.children.push_back({"menu item",
                                 m_options.live11 ? "Preferences..." : "Settings...",
                                 "AXMenuItem",
                                 {},
                                 {},
                                 std::string(","),
                                 {},
                                 [this] { openSettings(); }});
    liveMenu.children.push_back(
        {"menu item", "Quit Live", "AXMenuItem", {}, {}, std::string("Q"), {}, [] { QCoreApplication::quit(); }});
    live.children.push_back(std::move(liveMenu));
    menuBar.children.push_back(std::move(apple));
    menuBar.children.push_back(std::move(live));
    process.children.push_back(std::move(menuBar));
    return process;
}

namespace {

// Finds the child that one path step names. With a name it is the first child of that kind so
// called; without one the index counts from 1 among children of that kind. Among a button, a group
// and a button, button 2 is the third child. The pointer reaches into the tree, so it is valid
// only while the tree lives.
const FakeLiveUi::Node* child(const FakeLiveUi::Node& node, const UiPathStep& step) {
    int seen = 0;
    for (const auto& c : node.children) {
        if (c.kind != step.kind) continue;
        ++seen;
        if (step.name.empty() ? seen == step.index : c.name == step.name) return &c;
    }
    return nullptr;
}

}  // namespace

// Answers one request. The path is resolved before op is looked at, so a missing element gives its
// error even for an unknown op; only "exists" turns it into false. Errors leave as
// SystemEventsError.
Json FakeLiveUi::handle(const Json& request) {
    const std::string op = request["op"].get<std::string>();
    // The tree must outlive node, which points into it. It is a picture of the state at this
    // moment: a press changes the widgets, and the next request sees the result.
    const Node root = tree();
    UiPath path;
    if (const auto p = request.find("path"); p != request.end()) {
        auto parsed = pathFromJson(*p);
        if (!parsed) throw SystemEventsError("Invalid path.");
        path = std::move(*parsed);
    }
    // The element at `path`, or the error System Events gives for it.
    const Node* node = &root;
    for (std::size_t i = 0; i < path.size(); ++i) {
        node = child(*node, path[i]);
        if (!node) {
            // Names the path up to and including the step that failed: if the second step isn't
            // found, the message describes the first two.
            const UiPath upTo(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(i) + 1);
            if (op == "exists") return false;
            throw SystemEventsError("Can't get " + describePath(upTo) + ".");
        }
    }
    auto element = [](const Node& n, UiPath at) {
        // An empty name is sent as no name at all.
        return elementToJson({std::move(at), n.role, n.name.empty() ? std::optional<std::string>() : n.name,
                              n.description, n.value, n.cmdChar});
    };
    if (op == "windows") {
        Json names = Json::array();
        for (const auto& c : root.children)
            if (c.kind == "window") names.push_back(c.name);
        return names;
    }
    if (op == "exists") return true;
    if (op == "attributes") return element(*node, path);
    if (op == "children") {
        // A request without a kind matches nothing and gets an empty array.
        const std::string kind = request.value("kind", "");
        Json out = Json::array();
        int index = 0;
        for (const auto& c : node->children) {
            if (c.kind != kind) continue;
            UiPath at = path;
            // Numbers count from 1 within the kind, so the path in the reply leads child() back to
            // the same element.
            at.push_back(nth(kind, ++index));
            out.push_back(element(c, at));
        }
        return out;
    }
    if (op == "contents") {
        Json out = Json::array();
        // Lists each descendant before its own children. The counts start anew in each node
        // because a step's index holds among siblings of one kind: a button, a group and a button
        // become button 1, group 1 and button 2.
        std::function<void(const Node&, const UiPath&)> walk = [&](const Node& n, const UiPath& at) {
            std::map<std::string, int> counts;
            for (const auto& c : n.children) {
                UiPath inner = at;
                inner.push_back(nth(c.kind, ++counts[c.kind]));
                out.push_back(element(c, inner));
                walk(c, inner);
            }
        };
        walk(*node, path);
        return out;
    }
    if (op == "press") {
        // Elements such as texts and groups have no action, and pressing one is an error. Inactive
        // buttons carry an empty action and report success.
        if (!node->press) throw SystemEventsError("Can't perform action \"AXPress\" of " + describePath(path) + ".");
        node->press();
        return nullptr;
    }
    if (op == "frontmost") {
        // Raised from back to front, so the front window comes last and ends on top. m_order
        // itself doesn't change.
        for (auto it = m_order.rbegin(); it != m_order.rend(); ++it) (*it)->raise();
        return nullptr;
    }
    if (op == "keystroke") {
        const auto key = keyFromName(request.value("key", ""));
        if (!key) throw SystemEventsError("Invalid key.");
        // Logged before it takes effect, so the log shows the key ahead of what it caused. A valid
        // key without a case below is logged and has no other effect.
        log(QStringLiteral("key %1").arg(QString::fromLatin1(keyName(*key))));
        if (*key == UiKey::commandComma) openSettings();
        if (*key == UiKey::commandW) closeFrontWindow();
        if (*key == UiKey::escape) closeSurfaceMenu();
        return nullptr;
    }
    if (op == "frame" || op == "setFrame") {
        // Only window nodes carry a window; position and size can't be read or set on other
        // elements.
        if (!node->window) throw SystemEventsError("Can't get attribute \"AXPosition\" of " + describePath(path) + ".");
        if (op == "setFrame") {
            const auto frame = request.find("frame");
            // The frame is x, y, width and height. It is checked in full before the window moves,
            // and fractions are cut off: 12.7 becomes 12.
            if (frame == request.end() || !frame->is_array() || frame->size() != 4)
                throw SystemEventsError("Invalid frame.");
            for (const auto& v : *frame)
                if (!v.is_number()) throw SystemEventsError("Invalid frame.");
            const QRect geometry(
                static_cast<int>((*frame)[0].get<double>()), static_cast<int>((*frame)[1].get<double>()),
                static_cast<int>((*frame)[2].get<double>()), static_cast<int>((*frame)[3].get<double>()));
            node->window->setGeometry(geometry);
            log(QStringLiteral("window moved: %1 %2,%3 %4x%5")
                    .arg(node->window->windowTitle())
                    .arg(geometry.x())
                    .arg(geometry.y())
                    .arg(geometry.width())
                    .arg(geometry.height()));
            return nullptr;
        }
        const QRect g = node->window->geometry();
        return Json::array({g.x(), g.y(), g.width(), g.height()});
    }
    throw SystemEventsError("Unknown request \"" + op + "\".");
}

}  // namespace melko::fakeliveui
