#pragma once
// The main window's left column: header card with status pills, the "Performance"
// and "Rig" navigation sections, the "Recent Takes" conversations with their
// inline rename and context menu, and the "Cue Notes" hints. On every change of
// the objects it watches it builds its input and the pure sidebar model afresh and
// updates its rows in place, by tab and by conversation id.

#include <map>
#include <optional>

#include <QPointer>
#include <QUuid>
#include <QWidget>

#include "Models/Shell/SidebarPaneModel.h"

class QAbstractButton;
class QLabel;
class QLineEdit;
class QMenu;
class QVBoxLayout;

namespace melko {

class AppState;

class SidebarView : public QWidget {
    Q_OBJECT
public:
    static constexpr int width = 230;

    explicit SidebarView(AppState& appState, QWidget* parent = nullptr);
    ~SidebarView() override;

    // The input as the objects stand now.
    SidebarPaneModelInput makeInput() const;
    const SidebarPaneModel& model() const { return *m_model; }

    bool showAllChats() const { return m_showAllChats; }
    const std::optional<QUuid>& editingChatId() const { return m_editingChatId; }

    // The parts a user acts on (tests drive them).
    QAbstractButton* railButton(AppTab tab) const;
    QAbstractButton* newChatButton() const;
    QAbstractButton* chatRowButton(const QUuid& id) const;
    QLineEdit* renameField() const;
    QAbstractButton* toggleButton() const;
    QLabel* statusLine() const;
    QWidget* headerPills() const;
    // The row's context menu, built afresh; the caller owns it.
    QMenu* makeContextMenu(const QUuid& id);

    void beginChatRename(const QUuid& id);
    void commitChatRename(const QUuid& id);
    void cancelChatRename();
    void toggleRecentChats();

    // Rebuilds the model from the objects and updates the rows.
    void render();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class RailRow;
    class ChatRow;
    class Section;

    void appear();
    void scheduleRender();
    void renderHeader(const SidebarHeaderModel& header);
    void renderNavigation(Section& section, const SidebarNavigationSectionModel& model);
    void renderChatHistory(Section& section, const SidebarPresentedChatHistorySectionModel& model);
    void openConversation(const QUuid& id);
    void newChat();

    AppState& m_appState;
    std::optional<SidebarPaneModel> m_model;
    bool m_showAllChats = false;
    std::optional<QUuid> m_editingChatId;
    QString m_editingTitle;
    bool m_renderScheduled = false;

    QVBoxLayout* m_contentLayout = nullptr;
    QWidget* m_header = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    QWidget* m_pills = nullptr;
    QLabel* m_statusLine = nullptr;
    std::map<SidebarContentSectionKind, Section*> m_sections;
    QLabel* m_hintsTitle = nullptr;
    QLabel* m_hintsLines = nullptr;
};

}  // namespace melko
