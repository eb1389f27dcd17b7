#pragma once
// The synthetic Live: a main window, the Settings window (its page chooser, the
// VST3 switch, the Control Surface table and the surface menu), Live's
// application menu and its start-up audio warning, served to System Events over
// the UI bridge. As Live 11 the window is "Preferences" and its controls are
// hidden from the bridge, as Live 11 hides them from Accessibility; each label is
// then a text line of its own for the screen path to read.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QString>
#include <QStringList>

#include "Support/Json.h"

class QEvent;
class QImage;
class QLocalServer;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QWidget;

namespace melko::fakeliveui {

struct Options {
    bool live11 = false;
    double startDelaySeconds = 0;  // the main window appears this late
    bool audioWarning = false;     // shows the audio-output warning at start
    bool melkoMissingUntilRelaunch = false;
    bool allSlotsTaken = false;
    bool stuckSwitch = false;    // the VST3 switch ignores clicks
    bool blankSettings = false;  // the settings window shows no text (nothing to read on screen)
    QString logPath;             // state changes, one a line
    QString statePath;           // preferences kept across launches

    // From FAKE_LIVE_UI_* variables and the bundle around the executable.
    static Options fromEnvironment();
};

class FakeLiveUi : public QObject {
public:
    explicit FakeLiveUi(Options options);
    ~FakeLiveUi() override;

    // Starts the bridge at `socketPath` and shows the windows (after the start delay).
    bool start(const QString& socketPath);

    // One bridge request, answered from the present windows.
    Json handle(const Json& request);

    // The settings window as a picture, titled, with the Plug-Ins page showing the
    // VST3 switch on, or the MIDI page with Melko in the first Control Surface slot.
    enum class SnapshotPage { plugins, midi };
    QImage snapshot(SnapshotPage page);

    // The bridge's operations, also for key presses that reach the windows.
    void openSettings();
    void closeFrontWindow();

    struct Node;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Node tree();

    void buildWindows();
    void showWindow(QWidget* window);
    void hideWindow(QWidget* window);
    QWidget* frontWindow() const;
    void showPage(int index);
    void setVst3(bool on);
    void clickVst3();
    void openSurfaceMenu(int row);
    void closeSurfaceMenu();
    void chooseSurface(const QString& surface);
    QStringList surfaces() const;
    void dismissWarning();
    void log(const QString& line);
    void loadState();
    void saveState();

    Options m_options;
    QLocalServer* m_server = nullptr;
    QWidget* m_main = nullptr;
    QWidget* m_settings = nullptr;
    QWidget* m_warning = nullptr;
    QStackedWidget* m_pages = nullptr;
    std::vector<QPushButton*> m_tabs;
    QPushButton* m_vst3 = nullptr;
    std::vector<QPushButton*> m_cells;
    QListWidget* m_menu = nullptr;
    std::optional<int> m_menuRow;
    std::vector<QWidget*> m_order;  // visible windows, front first
    bool m_vst3On = false;
    std::vector<QString> m_slots;
    int m_launches = 0;
};

}  // namespace melko::fakeliveui
