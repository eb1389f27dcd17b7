#pragma once
// The Project Prep screen: why and how, the drop zone and browse buttons, one
// result card per Live Set being prepared, the strip pass and the plug-in browser.
// It owns its view model and takes over the Live Sets opened with the application
// when it is shown and whenever more arrive.

#include <functional>
#include <map>
#include <memory>

#include <QPointer>
#include <QWidget>

#include "Models/ProjectPrep/ALSViewModel.h"
#include "Models/ProjectPrep/PluginBrowserViewModel.h"

class QVBoxLayout;

namespace melko {

class MelkoDisclosureSection;
class PluginBrowserSection;

// One card of a set being prepared.
class ALSFileResultView : public QWidget {
    Q_OBJECT
public:
    ALSFileResultView(const ALSFileResult& row, std::function<void()> onInject, std::function<void()> onOpen,
                      QWidget* parent = nullptr);
    // The action area's button title, or "spinner", or empty.
    QString actionText() const { return m_action; }
    QStringList texts() const;

private:
    QString m_action;
};

// One card of the strip pass.
class ALSRemoveResultView : public QWidget {
    Q_OBJECT
public:
    ALSRemoveResultView(const ALSRemoveResult& row, std::function<void()> onOpen, QWidget* parent = nullptr);
    QString actionText() const { return m_action; }
    QStringList texts() const;

private:
    QString m_action;
};

class ALSDropZone : public QWidget {
    Q_OBJECT
public:
    ALSDropZone(ALSViewModel& viewModel, QWidget* parent = nullptr);
    void render();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    ALSViewModel& m_viewModel;
    QList<QWidget*> m_tinted;
};

class ALSTab : public QWidget {
    Q_OBJECT
public:
    // Where the Live Sets opened with the application wait: `changes` emits
    // changed() when more arrive, `take` hands them over and empties the list.
    struct PendingFiles {
        QObject* changes = nullptr;
        std::function<QStringList()> take;
    };

    ALSTab(ALSViewModel::Services services, PluginBrowserViewModel::Services browser, PendingFiles pending,
           QWidget* parent = nullptr);
    ~ALSTab() override;

    ALSViewModel& viewModel() { return *m_viewModel; }
    ALSDropZone* dropZone() const { return m_dropZone; }
    MelkoDisclosureSection* stripSection() const { return m_strip; }
    PluginBrowserSection* pluginBrowser() const { return m_browser; }
    // The cards shown, in order.
    std::vector<ALSFileResultView*> resultCards() const;
    std::vector<ALSRemoveResultView*> removeCards() const;
    bool showsResults() const;
    QWidget* button(const QString& title) const;

protected:
    void showEvent(QShowEvent* event) override;

private Q_SLOTS:
    void takePendingLater() { takePending(); }

private:
    void takePending();
    void render();

    std::unique_ptr<ALSViewModel> m_viewModel;
    PendingFiles m_pending;
    ALSDropZone* m_dropZone = nullptr;
    QWidget* m_results = nullptr;
    QVBoxLayout* m_resultsLayout = nullptr;
    MelkoDisclosureSection* m_strip = nullptr;
    QVBoxLayout* m_removeLayout = nullptr;
    PluginBrowserSection* m_browser = nullptr;
    // Cards by row id, with the row they show.
    std::map<std::string, std::pair<ALSFileResult, QPointer<ALSFileResultView>>> m_cards;
    std::map<std::string, std::pair<ALSRemoveResult, QPointer<ALSRemoveResultView>>> m_removeCards;
    std::vector<std::string> m_order;
    std::vector<std::string> m_removeOrder;
};

}  // namespace melko
