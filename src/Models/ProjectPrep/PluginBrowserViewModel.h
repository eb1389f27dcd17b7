#pragma once
// The plug-in browser's state: the plug-ins setwright lists, filtered by format and
// by a search text, one chosen plug-in and one chosen Live Set, and the insertion
// of the plug-in into a copy of the set. setwright runs off the main thread; every
// change happens on the main thread and emits changed(). Nothing is saved.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QCoroTask>

#include "Models/ProjectPrep/ALSRecords.h"

namespace melko {

class ALSProcessor;
class FileChooser;
class Workspace;

class PluginBrowserViewModel : public QObject {
    Q_OBJECT
public:
    struct Services {
        std::shared_ptr<const ALSProcessor> processor;  // one that finds setwright when null
        std::shared_ptr<Workspace> workspace;
        std::shared_ptr<FileChooser> fileChooser;
    };
    explicit PluginBrowserViewModel(Services services = {}, QObject* parent = nullptr);
    ~PluginBrowserViewModel() override;

    const std::vector<PluginInfo>& allPlugins() const { return m_allPlugins; }
    bool isScanning() const { return m_isScanning; }
    const std::string& selectedType() const { return m_selectedType; }
    void setSelectedType(const std::string& type);
    const QString& searchText() const { return m_searchText; }
    void setSearchText(const QString& text);
    const std::optional<PluginInfo>& selectedPlugin() const { return m_selectedPlugin; }
    const std::string& selectedALSPath() const { return m_selectedALSPath; }
    const std::string& selectedALSFilename() const { return m_selectedALSFilename; }
    bool isInjecting() const { return m_isInjecting; }
    const std::optional<DeviceInjectOutput>& injectResult() const { return m_injectResult; }
    // Why the last openResult() opened nothing; cleared with the result.
    const std::optional<std::string>& openError() const { return m_openError; }

    // The plug-ins that pass the format and the search filters, in scan order.
    std::vector<PluginInfo> filteredPlugins() const;
    // Their positions in allPlugins() (no copies).
    std::vector<std::size_t> filteredIndexes() const;

    void scan();
    void selectPlugin(const PluginInfo& plugin);
    void browseForALS();
    // Chooses the set directly (the open panel's answer).
    void chooseALS(const std::string& path);
    void injectPlugin();
    void openResult();
    void resetInjection();

    // Replaces the list as a scan would (tests and benchmarks).
    void setAllPlugins(std::vector<PluginInfo> plugins);

Q_SIGNALS:
    void changed();

private:
    static QCoro::Task<void> runScan(QPointer<PluginBrowserViewModel> self);
    static QCoro::Task<void> runInjection(QPointer<PluginBrowserViewModel> self, std::string path, std::string name,
                                          std::string type);

    Services m_services;
    std::vector<PluginInfo> m_allPlugins;
    // Names and vendors as the search compares them, one per plug-in.
    std::vector<std::pair<QString, QString>> m_searchKeys;
    bool m_isScanning = false;
    std::string m_selectedType;
    QString m_searchText;
    std::optional<PluginInfo> m_selectedPlugin;
    std::string m_selectedALSPath;
    std::string m_selectedALSFilename;
    bool m_isInjecting = false;
    std::optional<DeviceInjectOutput> m_injectResult;
    std::optional<std::string> m_openError;
};

}  // namespace melko
