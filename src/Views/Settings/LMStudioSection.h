#pragma once
// The Settings section of a local LM Studio server: links (LM Studio itself, its
// download, the tested model, the server docs), the base URL, "Refresh Models"
// with its status line, the loaded models to choose from and the request time-out.
// Every value lives in the model settings; a model choice goes through the
// application state. A change that config.json refuses shows the store's error on
// the section's error line, until a later write is taken, and leaves the saved
// value in place.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QWidget>

class QLineEdit;
class QListView;
class QPushButton;
class QSlider;
class QStandardItemModel;

namespace melko {

class AppLocator;
class AppState;
class MelkoSymbol;
class MelkoText;
class MelkoValueScreen;
class ModelSettings;
class Workspace;
enum class SettingsWriteSite;

// Shows on `line` the refusal of the last settings write made at `site`; hidden when
// there is none.
void showSaveRefusal(MelkoText& line, const ModelSettings& settings, SettingsWriteSite site);

class LMStudioSection : public QWidget {
    Q_OBJECT
public:
    LMStudioSection(AppState& appState, std::shared_ptr<Workspace> workspace, AppLocator& locator,
                    QWidget* parent = nullptr);

    void openLMStudio();
    // Saves the base URL, then lists the server's models; a refused save puts the
    // saved URL back, whose server is listed.
    void refreshModels();
    // Chooses a listed model by id; a refusal of config.json is shown and nothing changes.
    void selectModel(const std::string& id);

    // Parts, for tests.
    QLineEdit* urlField() const { return m_url; }
    QPushButton* refreshButton() const { return m_refresh; }
    QSlider* timeoutSlider() const { return m_timeout; }
    QString statusText() const;
    QString errorText() const;
    QStringList readouts() const;
    QStringList modelRows() const;
    QListView* modelList() const { return m_list; }
    QPushButton* linkButton(const QString& title) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The list's current row is where its focus is: none while the focus is elsewhere,
    // so that no row is read out as focused beside the control that is.
    void dropCurrentRowUnlessFocused();
    void render();
    void timeoutMoved(int step);

    AppState& m_appState;
    std::shared_ptr<Workspace> m_workspace;
    AppLocator& m_locator;
    QLineEdit* m_url = nullptr;
    QPushButton* m_refresh = nullptr;
    QWidget* m_spinner = nullptr;
    MelkoSymbol* m_statusIcon = nullptr;
    MelkoText* m_status = nullptr;
    MelkoText* m_error = nullptr;
    MelkoValueScreen* m_loaded = nullptr;
    MelkoValueScreen* m_selected = nullptr;
    MelkoText* m_empty = nullptr;
    QListView* m_list = nullptr;
    QStandardItemModel* m_models = nullptr;
    QSlider* m_timeout = nullptr;
    MelkoValueScreen* m_currentTimeout = nullptr;
    std::vector<std::string> m_shownIds;
    std::string m_shownSelection;
};

}  // namespace melko
