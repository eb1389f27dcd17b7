#pragma once
// A four-step flow that copies one device of a Live Set into chosen tracks of the
// same set: choose the set, pick a device setwright lists in it, choose the target
// tracks (or all), insert. setwright runs off the main thread; every change happens
// on the main thread and emits changed(). No screen shows it yet.

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QCoroTask>

#include "Models/ProjectPrep/ALSRecords.h"

namespace melko {

class ALSProcessor;
class FileChooser;
class Workspace;

class DeviceInjectionViewModel : public QObject {
    Q_OBJECT
public:
    enum class Step { selectFile = 0, selectDevice = 1, selectTracksAndInject = 2, result = 3 };
    static constexpr const char* extractionFailed = "Failed to extract device template";

    struct Services {
        std::shared_ptr<const ALSProcessor> processor;  // one that finds setwright when null
        std::shared_ptr<Workspace> workspace;
        std::shared_ptr<FileChooser> fileChooser;
    };
    explicit DeviceInjectionViewModel(Services services = {}, QObject* parent = nullptr);
    ~DeviceInjectionViewModel() override;

    Step step() const { return m_step; }
    const std::string& selectedFilePath() const { return m_selectedFilePath; }
    const std::string& selectedFilename() const { return m_selectedFilename; }
    const std::vector<DeviceListEntry>& devices() const { return m_devices; }
    bool isLoadingDevices() const { return m_isLoadingDevices; }
    const std::string& selectedDeviceName() const { return m_selectedDeviceName; }
    const std::optional<std::string>& templateJSON() const { return m_templateJSON; }
    const std::vector<std::string>& trackNames() const { return m_trackNames; }
    bool injectAllTracks() const { return m_injectAllTracks; }
    void setInjectAllTracks(bool all);
    const std::set<std::string>& selectedTracks() const { return m_selectedTracks; }
    void setSelectedTracks(std::set<std::string> tracks);
    bool isInjecting() const { return m_isInjecting; }
    const std::optional<std::string>& resultError() const { return m_resultError; }
    std::int64_t resultInjected() const { return m_resultInjected; }
    std::int64_t resultSkipped() const { return m_resultSkipped; }
    const std::optional<std::string>& resultOutputPath() const { return m_resultOutputPath; }

    void browseForALS();
    // Chooses the set directly (the open panel's answer) and lists its devices.
    void chooseALS(const std::string& path);
    void selectDevice(const DeviceListEntry& entry);
    // With chosen tracks asked for and none chosen, does nothing: an empty list
    // would stand for every track.
    void injectDevice();
    void openResult();
    void reset();

Q_SIGNALS:
    void changed();

private:
    static QCoro::Task<void> runListing(QPointer<DeviceInjectionViewModel> self, std::string path);
    static QCoro::Task<void> runExtraction(QPointer<DeviceInjectionViewModel> self, std::string path, std::string track,
                                           std::int64_t index);
    static QCoro::Task<void> runInjection(QPointer<DeviceInjectionViewModel> self, std::string path,
                                          std::string templateJSON, std::vector<std::string> tracks);

    Services m_services;
    Step m_step = Step::selectFile;
    std::string m_selectedFilePath;
    std::string m_selectedFilename;
    std::vector<DeviceListEntry> m_devices;
    bool m_isLoadingDevices = false;
    std::string m_selectedDeviceName;
    std::optional<std::string> m_templateJSON;
    std::vector<std::string> m_trackNames;
    bool m_injectAllTracks = true;
    std::set<std::string> m_selectedTracks;
    bool m_isInjecting = false;
    std::optional<std::string> m_resultError;
    std::int64_t m_resultInjected = 0;
    std::int64_t m_resultSkipped = 0;
    std::optional<std::string> m_resultOutputPath;
};

}  // namespace melko
