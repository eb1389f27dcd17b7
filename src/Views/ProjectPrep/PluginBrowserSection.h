#pragma once
// The collapsible "Plugin Browser" of the Project Prep tab: scan for installed
// plug-ins, narrow the list by type and by a filter text, pick one, pick a Live
// Set, and insert the plug-in into a copy of it. The section owns its model.

#include <QWidget>

#include "Models/ProjectPrep/PluginBrowserViewModel.h"

class QLineEdit;
class QListView;
class QPushButton;
class QVBoxLayout;

namespace melko {

class MelkoDisclosureSection;
class MelkoSegmentedPicker;
class MelkoText;
class PluginListModel;

QColor pluginBadgeColor(const QString& type);

class PluginBrowserSection : public QWidget {
    Q_OBJECT
public:
    explicit PluginBrowserSection(PluginBrowserViewModel::Services services = {}, QWidget* parent = nullptr);
    ~PluginBrowserSection() override;

    PluginBrowserViewModel& viewModel() { return *m_viewModel; }
    MelkoDisclosureSection* disclosure() const { return m_disclosure; }
    QPushButton* scanButton() const { return m_scan; }
    QString countText() const;
    MelkoSegmentedPicker* typePicker() const { return m_types; }
    QLineEdit* filterField() const { return m_filter; }
    QListView* pluginList() const { return m_list; }
    QPushButton* button(const QString& title) const;
    QStringList detailTexts() const;
    bool showsDetails() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void render();

    std::unique_ptr<PluginBrowserViewModel> m_viewModel;
    MelkoDisclosureSection* m_disclosure = nullptr;
    QPushButton* m_scan = nullptr;
    QWidget* m_scanSpinner = nullptr;
    MelkoText* m_count = nullptr;
    QWidget* m_listArea = nullptr;
    MelkoSegmentedPicker* m_types = nullptr;
    QLineEdit* m_filter = nullptr;
    QListView* m_list = nullptr;
    PluginListModel* m_model = nullptr;
    QWidget* m_details = nullptr;
    QVBoxLayout* m_detailsLayout = nullptr;
    QString m_detailsKey;
};

}  // namespace melko
