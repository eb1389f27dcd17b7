#pragma once
// The Settings sections of the hosted service (a note) and of OpenRouter: entering,
// checking, keeping for this run and removing the user's key. The key is held in
// memory only and never shown; the field masks it and Return does nothing.

#include <memory>

#include <QString>
#include <QWidget>

class QLineEdit;
class QPushButton;

namespace melko {

class AppState;
class MelkoLink;
class MelkoText;
class Workspace;

// What the key flow shows, kept by the Settings screen for as long as it exists.
struct OpenRouterKeyState {
    QString input;
    QString status;
    bool isError = false;
};

QWidget* makeHostedProviderSection();

class OpenRouterSection : public QWidget {
    Q_OBJECT
public:
    OpenRouterSection(AppState& appState, OpenRouterKeyState& state, std::shared_ptr<Workspace> workspace,
                      QWidget* parent = nullptr);

    // Parts, for tests.
    QLineEdit* keyField() const { return m_field; }
    QPushButton* saveButton() const { return m_save; }
    QPushButton* removeButton() const { return m_remove; }
    MelkoLink* keysLink() const { return m_keysLink; }
    QString statusText() const;
    bool statusIsError() const { return m_state.isError; }
    QString storedKeyText() const;
    bool showsStoredKey() const;

    void save();
    void removeKey();

private:
    void render();

    AppState& m_appState;
    OpenRouterKeyState& m_state;
    std::shared_ptr<Workspace> m_workspace;
    QWidget* m_entry = nullptr;
    QWidget* m_stored = nullptr;
    QLineEdit* m_field = nullptr;
    QPushButton* m_save = nullptr;
    QPushButton* m_remove = nullptr;
    MelkoLink* m_keysLink = nullptr;
    MelkoText* m_keyText = nullptr;
    MelkoText* m_status = nullptr;
};

}  // namespace melko
